/*
 * Starts, controls and ends the playback of one recording and looks after the views it is shown
 * in. initPlay stores the item and builds the views; OfflinePlay or OnlinePlay then destroys the
 * engine player left from before, creates a new one with a fresh sink pair, and sets playing once
 * the engine accepts the start. Pause, resume, seek and speed act on that process-wide engine
 * player. stop halts it without destroying it, so its sinks stay in the shared list until the next
 * start or the destructor of the object that started it.
 */
#include "app/player/vodplayer.h"

#include <algorithm>
#include <vector>

#include "api/offlineplayinstance.h"
#include "app/catalogue/vodmanage.h"
#include "app/compose/vodcreatedoc.h"
#include "app/docview/mxvoddocview.h"
#include "app/engine/vodevnmanage.h"
#include "app/kit/audio/audiosession.h"
#include "app/kit/log.h"
#include "app/kit/loop/serialqueue.h"
#include "app/kit/net/urlparts.h"
#include "app/kit/store/appdirs.h"
#include "app/kit/store/files.h"
#include "app/output/vodglview.h"
#include "app/output/zqopenalhelper.h"
#include "morvex/rvresult.h"

namespace {

// The process's one engine player, the player object that started it, and the sink pairs
// given to it: they stay alive until that engine player is destroyed, as it may call them
// until then.
IOfflinePlayer* s_offlinePlayer = nullptr;
const VodPlayer* s_starter = nullptr;
// Allocated once and never deleted, so no static destructor frees the pairs at exit while the
// engine might still call one.
std::vector<std::shared_ptr<VodAVDocSink>>& engineSinks() {
    static auto* sinks = new std::vector<std::shared_ptr<VodAVDocSink>>();
    return *sinks;
}

// Ends the engine player first and lets go of its sinks afterwards, because the engine may call
// them until DestroyOfflinePlayer returns. The early return loses nothing: adoptEnginePlayer adds
// a pair only together with a live engine player.
void destroyEnginePlayer() {
    if (!s_offlinePlayer)
        return;
    DestroyOfflinePlayer();
    s_offlinePlayer = nullptr;
    s_starter = nullptr;
    // Freed after the loop turn: an adapter's call may be on the stack (it keeps its own pair,
    // but not the others').
    std::vector<std::shared_ptr<VodAVDocSink>> gone;
    // The swap empties the shared list at once, so a following start begins with no old pairs. The
    // posted closure has no work to do; it holds the last shared references, and destroying it
    // frees them.
    gone.swap(engineSinks());
    if (!gone.empty())
        mx::RunLoop::main().post([gone = std::move(gone)] {});
}

// An empty result means no chat API: either the caller did not ask for it or the domain is not of
// the form host[:port]. Playback still starts in both cases, with "" handed to the engine.
std::string chatApiUrl(const downItem& item, bool give) {
    if (!give)
        return "";
    // The domain becomes the URL's authority: host[:port] only.
    if (!mx::isHostPort(item.mDomain)) {
        MXA_ERROR("VodPlayer: the domain cannot be used in the chat API URL");
        return "";
    }
    return "http://" + item.mDomain + "/clientapi/apichannel?sc=" + std::to_string(item.sc);
}

// A refused start reports nothing more: a player left "playing" would wait for ever.
bool startedOrSaid(uint32_t rv, const std::string& what) {
    // On false the caller returns with playing still unset. The engine player and its pair remain
    // adopted, and the next start or the destructor clears them away.
    if (RV_SUCCEEDED(rv))
        return true;
    MXA_ERROR("VodPlayer: the engine refused to play " << what << ": " << RvResultName(rv) << " ("
                                                       << rv << ")");
    return false;
}

}  // namespace

VodPlayer::VodPlayer() : m_docManage(std::make_unique<VodCreateDoc>()) {}

// The order matters: callbacks are cut off first, then the worker is joined, then the engine
// player goes, and the views come last, so nothing that runs during the teardown finds a member
// half gone.
VodPlayer::~VodPlayer() {
    // Nothing reaches this object any more: not its pairs, nor its queued hand-overs.
    m_alive.reset();
    // The list can also hold pairs that belong to another player object, so only those that still
    // point here are cleared.
    for (const auto& sink : engineSinks())
        if (sink->delegate() == this)
            sink->setDelegate(nullptr);
    // The current pair is missing from the list when the engine player could not be created, hence
    // this separate check.
    if (m_psink && m_psink->delegate() == this)
        m_psink->setDelegate(nullptr);
    m_queue.reset();  // cancels waiting parses, joins the running one
    m_history.reset();
    // Only the engine player this object started: an older player must not end a newer one's.
    if (s_starter == this)
        destroyEnginePlayer();
    // The picture and document views hang in m_docShowView, so they are released before their
    // container.
    m_audio.reset();
    m_videoView.reset();
    m_msDocView.reset();
    m_docSwfView.reset();
    m_docShowView.reset();
}

IOfflinePlayer* VodPlayer::offlinePlayer() {
    return s_offlinePlayer;
}

VodPlayer& VodPlayer::initPlay(mx::ViewController& controller, const mx::Rect& video,
                               const mx::Rect& doc, const downItem& item,
                               VodPlayDelegate* delegate) {
    MXA_ASSERT_MAIN_RETURN(*this);
    initFlag = true;
    m_delegate = delegate;
    mVideoFrame = video;
    mDocFrame = doc;
    m_controller = &controller;
    m_item = item;
    m_docManage = std::make_unique<VodCreateDoc>();
    {
        // mlock is not recursive: nothing called while it is held may enter another method that
        // takes it, such as stop or setVideoFrame.
        std::lock_guard<std::mutex> lock(mlock);
        if (m_videoView)
            m_videoView->removeFromSuperview();
        m_videoView = std::make_unique<VodGLView>(video);
        controller.view().addSubview(m_videoView.get());
    }
    // Built once and kept by later calls, unlike the video view above. The container goes to the
    // back of the controller's view; inside it the document view lies at the bottom and the
    // picture view on top, which is why onPage has to hide the picture view to show a document
    // page.
    if (!m_docSwfView) {
        m_docSwfView = std::make_unique<MXVodDocView>(doc);
        m_docShowView = std::make_unique<mx::View>(doc);
        controller.view().addSubview(m_docShowView.get());
        controller.view().sendSubviewToBack(m_docShowView.get());
        m_msDocView = std::make_unique<mx::ImageView>(mx::Rect{});
        m_docShowView->addSubview(m_msDocView.get());
        // Children take the container's bounds, not doc, because doc is measured in the
        // controller's view.
        m_msDocView->setFrame(m_docShowView->bounds());
        m_docSwfView->setFrame(m_docShowView->bounds());
        m_docShowView->addSubview(m_docSwfView.get());
        m_docShowView->sendSubviewToBack(m_docSwfView.get());
    }
    // 0 means no page yet. onPage sets 1 for a picture page and 2 for one drawn by the document
    // view, and annotations are routed by this value.
    docType = 0;
    currentPngRatio = 0.001;
    return *this;
}

// The argument is ignored: all online playback shares one folder, which is created here when
// missing.
std::string VodPlayer::VodOnLinePlayPath(const std::string&) {
    const std::string dir = mx::AppDirs::documents() + "/" + VodManage::kOnlineFolder;
    mx::makeFolders(dir);
    return dir;
}

std::string VodPlayer::downloadFolder(const std::string& downloadId) {
    return VodManage::downloadFolder(downloadId);
}

// Only forms the path; the folder is not created. The check keeps an id that is no plain folder
// name from forming a path elsewhere.
std::string VodPlayer::cacheFolder(const std::string& downloadId) {
    if (!mx::isFolderName(downloadId))
        return "";
    return mx::AppDirs::caches() + "/" + downloadId;
}

// The new pair is in place before the old engine player is destroyed. Replacing m_psink does not
// free the old pair, since the shared list still holds it for the engine's last calls.
void VodPlayer::newSinkAndNoEnginePlayer() {
    m_psink = VodAVDocSink::init();
    m_psink->setDelegate(this);
    m_stopEventSeen = false;
    destroyEnginePlayer();
}

// The previous engine player must already be destroyed, or its pointer would be lost here. The
// list takes a second reference to the pair, so stop can drop m_psink while the engine still uses
// it.
void VodPlayer::adoptEnginePlayer(IOfflinePlayer* player) {
    s_offlinePlayer = player;
    s_starter = player ? this : nullptr;
    if (player)
        engineSinks().push_back(m_psink);
}

void VodPlayer::addPictureViewIfMissing() {
    // stop drops the picture view; a new start brings one back above the document view.
    if (!initFlag || m_msDocView || !m_docShowView)
        return;
    m_msDocView = std::make_unique<mx::ImageView>(m_docShowView->bounds());
    m_docShowView->addSubview(m_msDocView.get());
    m_docShowView->bringSubviewToFront(m_msDocView.get());
    // The page type survives a stop, so a picture page gets its mode's placement back at once.
    if (docType == 1)
        placePicture();
}

void VodPlayer::OfflinePlay(bool chatApi) {
    MXA_ASSERT_MAIN_RETURN();
    // Runs before the id is checked, so a start with an unusable id still ends the current
    // playback.
    if (playing)
        stop();
    // The record folder is named by the download id: one that names no folder plays nothing.
    const std::string download = downloadFolder(m_item.strDownloadID);
    if (download.empty()) {
        MXA_ERROR("VodPlayer: the download id cannot name a folder; nothing is played");
        return;
    }
    VodEvnManage::shareManage()->setVodEvn(m_item);
    newSinkAndNoEnginePlayer();
    addPictureViewIfMissing();
    IOfflinePlayer* player =
        CreateOfflinePlayer(m_item.llSiteID, m_item.llUserID, m_item.strUserName,
                            m_item.strAlbAddress, chatApiUrl(m_item, chatApi));
    adoptEnginePlayer(player);
    if (!player)
        return;
    // A real directory under the downloads is played from there; otherwise the record is looked
    // for in the caches folder of the same id. exists serves the log only.
    const bool isDir = mx::isRealDirectory(download);
    const bool exists = mx::pathExists(download);
    const std::string folder = isDir ? download : cacheFolder(m_item.strDownloadID);
    const std::string record = folder + "/record.xml";
    MXA_INFO("record path: " << record);
    MXA_INFO(isDir << ", " << exists);
    enableBackgroundMode();
    const uint32_t rv = player->Play(record, m_psink->psink(), 1, "", "", m_item.hostID, 0,
                                     m_item.cdnList.value_or(""));
    if (!startedOrSaid(rv, record))
        return;
    // Set only after the engine accepted the start. Dropping the sound helper here makes the first
    // onAudio build a new one with no sound left from before.
    playing = true;
    resetAudioPlayer();
}

void VodPlayer::OnlinePlay(bool chatApi, bool audioOnly) {
    MXA_ASSERT_MAIN_RETURN();
    if (playing)
        stop();
    // Lets firstData log the arrival of this start's first sound or picture.
    firstAVData = false;
    MXA_INFO("~~~reset firsetAVData");
    VodEvnManage::shareManage()->setVodEvn(m_item);
    m_psink = VodAVDocSink::init();
    m_psink->setDelegate(this);
    // Emptied afresh; a link inside is removed, never followed.
    mx::removeTree(VodOnLinePlayPath(m_item.strDownloadID));
    // Called again for its side effect: the line above removed the folder itself, and this call
    // creates it empty.
    const std::string folder = VodOnLinePlayPath(m_item.strDownloadID);
    destroyEnginePlayer();
    addPictureViewIfMissing();
    IOfflinePlayer* player =
        CreateOnlinePlayer(m_item.llSiteID, m_item.llUserID, m_item.strUserName,
                           m_item.strAlbAddress, folder, chatApiUrl(m_item, chatApi));
    adoptEnginePlayer(player);
    if (!player)
        return;
    enableBackgroundMode();
    const uint32_t rv =
        player->Play(m_item.strURL.value_or(""), m_psink->psink(), 1, m_item.strDownloadID,
                     m_item.tid, m_item.hostID, audioOnly ? 1 : 0, m_item.cdnList.value_or(""));
    if (!startedOrSaid(rv, m_item.strURL.value_or("")))
        return;
    playing = true;
    resetAudioPlayer();
}

void VodPlayer::pause() {
    if (!s_offlinePlayer)
        return;
    s_offlinePlayer->Pause();
    playing = false;
}

void VodPlayer::resume() {
    if (!s_offlinePlayer)
        return;
    s_offlinePlayer->Resume();
    playing = true;
}

// Gives the engine's own result, or kNoPlayer when there is none to ask. ms must not be negative,
// as it is converted to unsigned: -1 would become 4294967295.
int VodPlayer::seekTo(int ms) {
    if (!s_offlinePlayer)
        return kNoPlayer;
    return static_cast<int>(s_offlinePlayer->Seek(static_cast<unsigned>(ms)));
}

// The unsigned comparison checks both ends at once: -1 becomes 4294967295 and is refused like 9,
// leaving 0 to 8. Index 0 is the one that does not count as speed play.
void VodPlayer::SpeedPlay(int index) {
    if (!s_offlinePlayer || static_cast<unsigned>(index) >= 9)
        return;
    speedPlay = index != 0;
    s_offlinePlayer->SpeedPlay(index);
}

void VodPlayer::closeVideo(bool close) {
    if (s_offlinePlayer)
        s_offlinePlayer->CloseVideo(close ? 1 : 0);
}

void VodPlayer::reconnect() {
    NetChange();
}

void VodPlayer::stop() {
    MXA_ASSERT_MAIN_RETURN();
    resetAudioPlayer();
    playing = false;
    if (s_offlinePlayer)
        s_offlinePlayer->Stop();
    // Gives up only this object's reference; the engine player still exists, and the shared list
    // keeps the pair alive for it.
    m_psink.reset();
    // The document view and its container stay. The video view comes back with the next picture in
    // onVideo, the picture view with the next start.
    if (initFlag) {
        std::lock_guard<std::mutex> lock(mlock);
        if (m_videoView)
            m_videoView->removeFromSuperview();
        m_videoView.reset();
        if (m_msDocView)
            m_msDocView->removeFromSuperview();
        m_msDocView.reset();
    }
}

void VodPlayer::setDocFrame(const mx::Rect& frame) {
    MXA_ASSERT_MAIN_RETURN();
    mDocFrame = frame;
    if (m_docShowView)
        m_docShowView->setFrame(frame);
    // Reached when a controller was set without initPlay. The picture view is made with the outer
    // frame and gets its real place from placePicture at the end.
    if (!m_docSwfView && m_controller) {
        m_docShowView = std::make_unique<mx::View>(frame);
        m_controller->view().addSubview(m_docShowView.get());
        m_controller->view().sendSubviewToBack(m_docShowView.get());
        m_docSwfView = std::make_unique<MXVodDocView>(frame);
        m_docSwfView->setFrame(m_docShowView->bounds());
        m_docShowView->addSubview(m_docSwfView.get());
        m_docShowView->sendSubviewToBack(m_docSwfView.get());
        if (m_msDocView)
            m_msDocView->removeFromSuperview();
        m_msDocView = std::make_unique<mx::ImageView>(frame);
        m_docShowView->addSubview(m_msDocView.get());
        m_docShowView->bringSubviewToFront(m_msDocView.get());
    }
    if (m_docSwfView && m_docShowView)
        m_docSwfView->setFrame(m_docShowView->bounds());
    placePicture();
}

// Replaces the view instead of moving it, so views added through addSubViewOnVideoView are not
// carried over. Without a controller only the frame is remembered, and onVideo uses it later.
void VodPlayer::setVideoFrame(const mx::Rect& frame) {
    MXA_ASSERT_MAIN_RETURN();
    std::lock_guard<std::mutex> lock(mlock);
    mVideoFrame = frame;
    if (m_videoView)
        m_videoView->removeFromSuperview();
    m_videoView.reset();
    if (!m_controller)
        return;
    m_videoView = std::make_unique<VodGLView>(frame);
    m_controller->view().addSubview(m_videoView.get());
    m_controller->view().sendSubviewToBack(m_videoView.get());
}

void VodPlayer::addSubViewOnVideoView(mx::View* view) {
    if (view && m_videoView)
        m_videoView->addSubview(view);
}

void VodPlayer::setMXDocModeType(int64_t mode) {
    m_mode = mode;
    if (m_docSwfView)
        m_docSwfView->setMXDocModeType(mode);
    if (docType == 1)
        placePicture();
}

// Mode 2 keeps the picture's proportions and centres it; other modes fill the container. In an
// area of 320×240, a ratio of 1.6 gives 320×200 at (0, 20). Only the size of the fitted rectangle
// is used, not its origin.
void VodPlayer::placePicture() {
    if (!m_msDocView || !m_docShowView)
        return;
    if (m_mode == 2) {
        const mx::Rect fit = adjustMovieGLView(currentPngRatio);
        const mx::Size area = m_docShowView->bounds().size;
        m_msDocView->setFrame(
            {{(area.width - fit.size.width) / 2, (area.height - fit.size.height) / 2}, fit.size});
    } else {
        m_msDocView->setFrame(m_docShowView->bounds());
    }
}

void VodPlayer::resetAudioPlayer() {
    if (!m_audio)
        return;
    m_audio->clean();
    m_audio.reset();
}

// A session already in this category is taken as set up and left alone. A failure to set the
// category is logged and activation is still tried, so playback goes on either way.
void VodPlayer::enableBackgroundMode() {
    mx::AudioSession& session = mx::AudioSession::sharedInstance();
    if (session.category() == mx::AudioSession::kCategoryPlayAndRecord)
        return;
    std::string error;
    if (!session.setCategory(mx::AudioSession::kCategoryPlayAndRecord,
                             mx::AudioSession::kMixWithOthers | mx::AudioSession::kAllowBluetooth |
                                 mx::AudioSession::kDefaultToSpeaker,
                             &error))
        MXA_ERROR("AVAudioSession error setting category:" << error);
    if (session.setActive(true, &error))
        MXA_INFO("audioSession active");
    else
        MXA_ERROR("AVAudioSession error activating: " << error);
}

// Packs the rows of a padded plane without their padding. With linesize 8, width 6, height 3 and
// 20 bytes, rows start at 0, 8 and 16; the last has 4 bytes left, so 6 + 6 + 4 = 16 come out. The
// result can thus be shorter than width × height.
std::string VodPlayer::copyFrameData(const unsigned char* data, size_t length, int linesize,
                                     int width, int height) {
    if (!data || height < 1 || linesize < 1 || width < 1)
        return "";
    const size_t row = static_cast<size_t>(std::min(linesize, width));
    const size_t stride = static_cast<size_t>(linesize);
    std::string out;
    out.reserve(row * static_cast<size_t>(height));
    // Rows past the source's end are not read.
    for (size_t r = 0; r < static_cast<size_t>(height); ++r) {
        const size_t at = r * stride;
        if (at >= length)
            break;
        out.append(reinterpret_cast<const char*>(data) + at, std::min(row, length - at));
        if (length - at < row)
            break;
    }
    return out;
}

// The largest size of the given width-to-height ratio inside the container: in 320×240, ratio 1
// gives 240×240 and ratio 2 gives 320×160. A ratio below 0.001 takes the whole area. Without a
// container W / H is NaN, the comparison fails, and the last line returns a zero size.
mx::Rect VodPlayer::adjustMovieGLView(double ratio) const {
    const mx::Size area = m_docShowView ? m_docShowView->bounds().size : mx::Size{};
    const double W = area.width, H = area.height;
    constexpr double kOrigin = 0.001;
    if (ratio < kOrigin)
        return {{kOrigin, kOrigin}, {W, H}};
    if (ratio < W / H)
        return {{kOrigin, kOrigin}, {H * ratio, H}};
    return {{kOrigin, kOrigin}, {W, W / ratio}};
}

// The request object is made on first use and shared by the three history calls. It reports to
// this object, which hands the lists on to the host in vodRecChatList and vodRecQaList.
void VodPlayer::getChatListWithPageIndex(int page) {
    if (!m_history)
        m_history = std::make_unique<VodHistory>(this);
    m_history->getChatListWithPageIndex(m_item, page);
}

void VodPlayer::getQaListWithPageIndex(int page) {
    if (!m_history)
        m_history = std::make_unique<VodHistory>(this);
    m_history->getQaListWithPageIndex(m_item, page);
}

void VodPlayer::getChatAndQalistAction() {
    if (!m_history)
        m_history = std::make_unique<VodHistory>(this);
    m_history->getChatAndQalistAction(m_item);
}

void VodPlayer::vodRecChatList(const std::vector<VodHistoryChat>& list, bool more, int page) {
    if (m_delegate)
        m_delegate->vodRecChatList(list, more, page);
}

void VodPlayer::vodRecQaList(const std::vector<VodHistoryQa>& list, bool more, int page) {
    if (m_delegate)
        m_delegate->vodRecQaList(list, more, page);
}
