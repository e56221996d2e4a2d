// The object through which a host plays one catalogued recording, offline from its downloaded
// folder or online from the web: it places the video, picture and document views in the host's
// controller, makes and starts the process's one engine player, forwards the host's controls,
// and turns the engine's events into pictures, pages, annotations, sound and delegate calls.
// Main loop thread only (the engine's events come inside the heartbeat on that thread).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/catalogue/downitem.h"
#include "app/chat/chatxmlparseoperation.h"
#include "app/engine/vodavdocsink.h"
#include "app/history/vodhistory.h"
#include "app/kit/draw/image.h"
#include "app/kit/view/viewcontroller.h"
#include "morvex/export.h"

class IOfflinePlayer;
class MXVodDocView;
class VodCreateDoc;
class VodGLView;
class ZQOpenALHelper;
namespace mx {
class SerialQueue;
}

struct MX_EXPORT VodDocPage {
    std::string title;
    uint32_t timestamp = 0;
};

struct MX_EXPORT VodDocInfo {
    std::string docName;
    std::vector<VodDocPage> pages;
};

// The host's receiver of player events; every method may be left out.
class MX_EXPORT VodPlayDelegate : public VodHistoryDelegate {
public:
    virtual void onInit(int /*result*/, bool /*haveVideo*/, uint32_t /*duration*/,
                        const std::vector<VodDocInfo>& /*docInfos*/) {}
    virtual void onDocInfo(const std::vector<VodDocInfo>& /*docInfos*/) {}
    virtual void onPage(uint32_t /*ts*/, uint32_t /*width*/, uint32_t /*height*/) {}
    virtual void onPosition(uint32_t /*ms*/) {}
    virtual void onSeek(int /*ms*/) {}
    virtual void onStop() {}
    virtual void onVideoStart() {}
    virtual void onAudioLevel(uint16_t /*level*/) {}
    virtual void OnBuffer(bool /*buffering*/) {}
    virtual void OnChat(const std::vector<VodChatInfo>& /*chats*/) {}
};

class MX_EXPORT VodPlayer : public VodAVDocSinkDelegate, public VodHistoryDelegate {
public:
    static constexpr int kNoPlayer = 10001;  // seekTo without an engine player

    // `init`: the lock and compositor, no views.
    VodPlayer();
    // Destroys the engine player when this player started it.
    ~VodPlayer() override;
    VodPlayer(const VodPlayer&) = delete;
    VodPlayer& operator=(const VodPlayer&) = delete;

    VodPlayer& initPlay(mx::ViewController& controller, const mx::Rect& video, const mx::Rect& doc,
                        const downItem& item, VodPlayDelegate* delegate);
    void OfflinePlay(bool chatApi);
    void OnlinePlay(bool chatApi, bool audioOnly);
    static std::string VodOnLinePlayPath(const std::string& unused = "");
    // Documents/MorvexVodDownloads/<id> and Caches/<id>; "" for an id that names no folder.
    static std::string downloadFolder(const std::string& downloadId);
    static std::string cacheFolder(const std::string& downloadId);

    void pause();
    void resume();
    int seekTo(int ms);
    void SpeedPlay(int index);
    void closeVideo(bool close);
    void reconnect();
    void stop();
    void setDocFrame(const mx::Rect& frame);
    void setVideoFrame(const mx::Rect& frame);
    void addSubViewOnVideoView(mx::View* view);
    void setMXDocModeType(int64_t mode);
    int64_t mXDocModeType() const { return m_mode; }
    void resetAudioPlayer();
    void enableBackgroundMode();
    static std::string copyFrameData(const unsigned char* data, size_t length, int linesize,
                                     int width, int height);
    mx::Rect adjustMovieGLView(double ratio) const;
    void initOffLinePlayEnv(int64_t, int64_t, const std::string&, const std::string&) {}

    // History (owned requests; pages as the host sets them).
    void getChatListWithPageIndex(int page);
    void getQaListWithPageIndex(int page);
    void getChatAndQalistAction();

    // Picture making.
    static std::vector<VodDocInfo> docArray(const CDocumentPageInfo* info, int count);
    static VodDocInfo getDocAry(const CDocumentPageInfo& info);
    void postionHandler(uint32_t ts);
    // RGB24 rows of 3 × width bytes into an image; empty for sizes below 1 or short data.
    static mx::Image convertBitmapRGBA8ToUIImage(const unsigned char* data, size_t length,
                                                 int width, int height);
    static mx::Image imageWithImage(const mx::Image& image, mx::Size size);

    // VodAVDocSinkDelegate
    void OnInit(int nResult, bool bHaveVideo, uint32_t dwTotalLength, const CDocumentPageInfo* info,
                int ndocnum) override;
    void onAudio(uint32_t ts, const unsigned char* data, uint32_t dwLen, uint16_t nLevel) override;
    void onVideo(uint32_t ts, const unsigned char* data, uint32_t dwLen) override;
    void onVideoParam(uint32_t ts, uint32_t dwHeight, uint32_t dwWidth, bool bRealSize) override;
    void onPage(uint32_t ts, const unsigned char* data, uint32_t dwLen, uint32_t dwPageW,
                uint32_t dwPageH) override;
    void onPage(uint32_t ts, const unsigned char* data, uint32_t dwLen, uint32_t dwPageW,
                uint32_t dwPageH, const std::string& strAnimations) override;
    void vodGoToAnimationStep(int step) override;
    void onAnnotaion(uint32_t ts, const std::string& strAnnoXML) override;
    void vodDrawAnno(const std::string& strAnnoXML) override;
    void OnChat(const std::vector<VodChatInfo>& chats) override;
    void onSeek(int ts) override;
    void OnBuffer(bool buffering) override;
    void onStop() override;
    void onDocIndex(const CDocumentPageInfo* info, int ndocnum) override;
    int OnGetAudioQueueLen() override;

    // VodHistoryDelegate: handed on to the host.
    void vodRecChatList(const std::vector<VodHistoryChat>& list, bool more, int page) override;
    void vodRecQaList(const std::vector<VodHistoryQa>& list, bool more, int page) override;

    VodPlayDelegate* delegate() const { return m_delegate; }
    void setDelegate(VodPlayDelegate* delegate) { m_delegate = delegate; }
    // The process's engine player (null when none).
    static IOfflinePlayer* offlinePlayer();

    // Views (owned; null when absent).
    VodGLView* mVideoView() const { return m_videoView.get(); }
    MXVodDocView* docSwfView() const { return m_docSwfView.get(); }
    mx::View* vodDocShowView() const { return m_docShowView.get(); }
    mx::ImageView* msDocView() const { return m_msDocView.get(); }
    VodCreateDoc* docManage() const { return m_docManage.get(); }
    ZQOpenALHelper* mAudioPlay() const { return m_audio.get(); }
    const std::shared_ptr<VodAVDocSink>& psink() const { return m_psink; }
    const downItem& playItem() const { return m_item; }
    void setPlayItem(const downItem& item) { m_item = item; }
    void setMCarriedViewCtl(mx::ViewController* controller) { m_controller = controller; }

    int docType = 0;
    bool videoStart = false;
    std::string vdata;
    mx::Rect mVideoFrame, mDocFrame;
    bool playing = false;
    bool initFlag = false;
    double currentPngRatio = 0.001;
    bool speedPlay = false;
    bool firstAVData = false;
    int vwidth = 0, vheight = 0;
    int fwidth = 0, fheight = 0;
    uint32_t mTotalLength = 0;
    int position = 0;
    std::mutex mlock;  // around the video view's replacement and drawing

private:
    // Shared part of both starts, after the environment: a new sink object and no engine player.
    void newSinkAndNoEnginePlayer();
    void adoptEnginePlayer(IOfflinePlayer* player);
    void addPictureViewIfMissing();
    void placePicture();
    void showPicturePage(const mx::Image& image, bool fit);
    mx::Image decodePage(const unsigned char* data, uint32_t len) const;
    void firstData(const char* what);

    VodPlayDelegate* m_delegate = nullptr;  // not owned; the host clears it before it goes
    mx::ViewController* m_controller = nullptr;
    downItem m_item;
    int64_t m_mode = 0;
    std::unique_ptr<VodGLView> m_videoView;
    std::unique_ptr<MXVodDocView> m_docSwfView;
    std::unique_ptr<mx::View> m_docShowView;
    std::unique_ptr<mx::ImageView> m_msDocView;
    std::unique_ptr<VodCreateDoc> m_docManage;
    std::unique_ptr<ZQOpenALHelper> m_audio;
    std::shared_ptr<VodAVDocSink> m_psink;
    std::unique_ptr<mx::SerialQueue> m_queue;  // annotation parses
    std::unique_ptr<VodHistory> m_history;
    bool m_shortFrameLogged = false;
    // The engine's stop event came for this start: pictures still on their way are dropped.
    bool m_stopEventSeen = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
