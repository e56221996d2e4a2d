/*
 * Runs the session side of the HLS viewer, from set-up through join and control replies to
 * leaving, plus chat, speaking and file shares. Join opens the control channel; its texts come
 * back through OnControlText, and HandleJoinResult turns an accepted reply into playlist URLs.
 * OnControlJoined then arms two timers, and OnTimer hands their ticks to PollPlaylist and
 * PlayTick. The HTTP requests share this object as their sink, and OnRequestEnd tells them apart
 * by pointer. Leave takes all this down again and may be reached from the host, the channel or the
 * destructor.
 */
#include "live/hls/hlsliveplayer.h"

#include <cstdio>
#include <ctime>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "live/hls/hlslivetext.h"
#include "live/player/docpage.h"
#include "playback/engine/offlineplayer.h"

namespace {

constexpr uint32_t kRollCallAnswered = 512;
constexpr uint32_t kRollCallUnanswered = 1536;
constexpr int kPassThrough = 255;

// "http://" + server + path cut after its last "/"; an empty path leaves the pair alone.
void SplitStreamPath(const std::string& server, const std::string& path, std::string& prefix,
                     std::string& name) {
    if (path.empty())
        return;
    const std::string url = "http://" + server + path;
    const size_t slash = url.rfind('/');
    prefix = url.substr(0, slash + 1);
    name = url.substr(slash + 1);
}

}  // namespace

// The one object is made at the first call and handed out by reference, so a changed wait is seen
// by each later reader.
CHlsLiveTimes& HlsLiveTimes() {
    static CHlsLiveTimes s_times;
    return s_times;
}

CFakeProxyHls* CFakeProxyHls::Instance() {
    static CFakeProxyHls* s_instance = new CFakeProxyHls();
    return s_instance;
}

ILivePlayer* MakeHlsLivePlayer(const CLivePlayerSettings& settings, IRtmpPlayer::RateValue rate) {
    return new CHlsLivePlayer(settings, rate);
}

CHlsLivePlayer::CHlsLivePlayer(const CLivePlayerSettings& settings, RateValue rate)
    : m_settings(settings), m_rate(rate) {
    const VideoRawType video = settings.m_videoType;
    // Values up to 5 are kept as they are, 255 stays 255, and the rest become -1: 3 gives 3, 9
    // gives -1.
    m_outputKind = video <= 5 ? int32_t(video) : video == kPassThrough ? kPassThrough : -1;
    const AudioOutputFormat out = GetAudioOutputFormat(settings.m_audioType);
    m_outRate = out.rate;
    m_outChannels = out.channels;
    m_pageDir = LivePageDir(settings.m_pageDir, m_bPrivatePageDir);
    // A page directory that is not private gets its LivePageDirEmpty call here, with false; a
    // private one gets it in the destructor, with true.
    if (!m_bPrivatePageDir)
        LivePageDirEmpty(m_pageDir, false);
    CThreadWrapper* thread = CThreadManager::Instance()->GetCurrentThread();
    // Stays null when the creating thread has no CThreadWrapper.
    m_creatorQueue = thread ? thread->GetMsgQueue() : nullptr;
    m_control.SetViewer(settings.m_siteId, settings.m_userId, settings.m_userName);
    ResetVar();
}

// The flag goes down before Leave, so a caller further up the stack that holds a copy of m_alive
// can tell the player is gone without touching its members.
CHlsLivePlayer::~CHlsLivePlayer() {
    *m_alive = false;
    Leave(0);
    m_playlistRequest = nullptr;
    m_segmentRequest = nullptr;
    m_tags.clear();
    m_heldTags.clear();
    if (m_bPrivatePageDir)
        LivePageDirEmpty(m_pageDir, true);
}

void CHlsLivePlayer::ResetVar() {
    m_control.Reset();
    m_dwPubChatId = 0;
    m_bNoAudio = m_bNoVideo = 0;
    m_statusLogTick = 0;
    m_audioType = 1;
    m_strStreamurlPrefix.clear();
    m_strStreamurlM3u8.clear();
    m_strAudioonlyurlPrefix.clear();
    m_strAudioonlyurlM3u8.clear();
    m_strLowvideourlPrefix.clear();
    m_strLowvideourlM3u8.clear();
    m_strUrlPrefix.clear();
    m_strM3u8.clear();
    ResetMedia();
}

// Cancelling first keeps an earlier schedule from firing beside the new one. The default count of
// 1 suits the playlist timer, which OnPlaylist arms again after each reply.
void CHlsLivePlayer::Arm(CTimerWrapper& timer, uint32_t ms, uint32_t count) {
    timer.Cancel();
    timer.Schedule(this, LiveMillis(ms), count);
}

void CHlsLivePlayer::RegisterWrapper(CLivePlayerWrapper* wrapper, std::string& connectSvr,
                                     std::string& topSvr, uint8_t bFailover, UserStatus& status) {
    m_control.RegisterWrapper(wrapper, connectSvr, topSvr, bFailover, status);
}

int CHlsLivePlayer::Join(IRtmpPlayerSink* sink, ServiceType type, const std::string& confId,
                         const std::string&, const std::string& userData, uint8_t, RateValue) {
    // Checked before anything is changed: RegisterWrapper must have supplied a wrapper, or the
    // join fails here.
    if (!sink || !m_control.GetWrapper() || confId.empty())
        return int(RV_ERROR_FAILURE);
    m_pSink = sink;
    // The number returned marks this player's turn as holder of the sink; Leave uses it to see
    // whether a later player has taken over.
    m_generation = CFakeProxyHls::Instance()->SetSink(sink);
    if (!m_pDecodeThread &&
        RV_FAILED(CThreadManager::Instance()->CreateTaskThread(m_pDecodeThread, false))) {
        MX_ERROR_TRACE("CHlsLivePlayer::Join CreateTaskThread error ");
        m_pDecodeThread = nullptr;
        return int(RV_ERROR_FAILURE);
    }
    // A join made without a Leave before it could still have the play timer running; it stays off
    // until OnControlJoined arms it.
    m_playTimer.Cancel();
    return m_control.Open(confId, uint32_t(type), userData);
}

void CHlsLivePlayer::StartForTest(IRtmpPlayerSink* sink, const std::string& prefix,
                                  const std::string& m3u8) {
    m_pSink = sink;
    m_generation = CFakeProxyHls::Instance()->SetSink(sink);
    if (!m_pDecodeThread &&
        RV_FAILED(CThreadManager::Instance()->CreateTaskThread(m_pDecodeThread, false)))
        m_pDecodeThread = nullptr;
    // Both pairs are filled because SwitchRate copies the stream pair over the current one through
    // ChoosePlaylist; with an empty stream pair, a switch would lose the URL.
    m_strStreamurlPrefix = m_strUrlPrefix = prefix;
    m_strStreamurlM3u8 = m_strM3u8 = m3u8;
    m_control.SetPlayStatus(CLiveControl::ST_PLAYING);
    OnControlJoined();
}

void CHlsLivePlayer::PlayTagsForTest(IRtmpPlayerSink* sink, bool decodeThread) {
    m_pSink = sink;
    m_generation = CFakeProxyHls::Instance()->SetSink(sink);
    if (decodeThread && !m_pDecodeThread &&
        RV_FAILED(CThreadManager::Instance()->CreateTaskThread(m_pDecodeThread, false)))
        m_pDecodeThread = nullptr;
    // StartAtLiveEdge normally clears this after a download; no download happens here, so it is
    // cleared by hand.
    m_bRateSwitching = 0;
    m_control.SetPlayStatus(CLiveControl::ST_PLAYING);
}

void CHlsLivePlayer::OnControlText(const std::string& text) {
    std::string json;
    switch (HlsLiveText::SplitReply(text, json)) {
        case HlsLiveText::kJoinResult:
            HandleJoinResult(json);
            return;
        case HlsLiveText::kMetaData:
            HandleMetaData(json);
            return;
        case HlsLiveText::kTooShort:
            MX_WARNING_TRACE("CHlsLivePlayer::OnReceive bad message length < prefix + 4 ,strData="
                             << HlsLiveText::LogCut(text));
            return;
        case HlsLiveText::kNoBrackets:
            MX_WARNING_TRACE("CHlsLivePlayer::OnReceive bad message no ({ or }) ,strData="
                             << HlsLiveText::LogCut(text));
            return;
        default:
            MX_WARNING_TRACE(
                "CHlsLivePlayer::OnReceive unknow message,strData=" << HlsLiveText::LogCut(text));
    }
}

// Units in m_heldTags do not count: they cannot be played until a later segment brings the AAC
// unit that ends them.
bool CHlsLivePlayer::HasMediaToPlay() {
    return !m_tags.empty() || !m_ts_dowonload_list.empty();
}

void CHlsLivePlayer::OnControlJoined() {
    // A delay of 0 leaves the first poll to the timer instead of starting a request inside the
    // channel's call.
    Arm(m_playlistTimer, 0);
    Arm(m_playTimer, LiveTimes().m_playTickMs, 0);
}

void CHlsLivePlayer::HandleJoinResult(const std::string& json) {
    if (m_control.GetPlayStatus() != CLiveControl::ST_CONNECTING) {
        MX_WARNING_TRACE(
            "CHlsLivePlayer::HandleJoinResult error play status:" << m_control.GetPlayStatus());
        return;
    }
    // The status moves on before the text is parsed, so even an unreadable reply uses up the
    // connecting state and a second joinresult is dropped above.
    m_control.SetPlayStatus(CLiveControl::ST_OPENED);
    m_control.SetFailover(1);
    CHlsJoinResult r;
    if (!HlsLiveText::ParseJoinResult(json, r)) {
        // The connect limit decides.
        MX_WARNING_TRACE("CHlsLivePlayer::HandleJoinResult  cJSON_Parse fail,strData="
                         << HlsLiveText::LogCut(json));
        return;
    }
    // One video URL is enough, normal or low; an audio-only URL alone counts as a refusal.
    if (r.m_result != 0 || (r.m_streamUrl.empty() && r.m_lowVideoUrl.empty())) {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleJoinResult join fail ,result="
                         << r.m_result << " streamurl=" << HlsLiveText::LogCut(r.m_streamUrl)
                         << " lowvideourl=" << HlsLiveText::LogCut(r.m_lowVideoUrl));
        m_control.JoinRefused();
        return;
    }
    m_sessionId = r.m_sessionId;
    m_control.SetSession(std::to_string(r.m_sessionId), 0);
    const std::string& server = m_control.GetConnectSvr();
    // The paths are relative to the connect server. A low-video pair left empty is how
    // ChoosePlaylist and SwitchRate know that there is no low rate.
    SplitStreamPath(server, r.m_streamUrl, m_strStreamurlPrefix, m_strStreamurlM3u8);
    SplitStreamPath(server, r.m_audioOnlyUrl, m_strAudioonlyurlPrefix, m_strAudioonlyurlM3u8);
    SplitStreamPath(server, r.m_lowVideoUrl, m_strLowvideourlPrefix, m_strLowvideourlM3u8);
    MX_INFO_TRACE("CHlsLivePlayer::HandleJoinResult audio only="
                  << HlsLiveText::LogCut(m_strAudioonlyurlPrefix + m_strAudioonlyurlM3u8));
    // Must come before JoinAccepted, since the first poll builds its URL from the pair chosen
    // here. The choice follows m_rate, which an earlier SwitchRate has stored even if it returned
    // a failure for want of a low playlist.
    ChoosePlaylist(true);
    m_control.JoinAccepted(
        HlsLiveText::Play(LiveQueryValue(m_control.GetConfId()), m_sessionId, get_tick_count()),
        false);
}

void CHlsLivePlayer::HandleMetaData(const std::string& json) {
    const uint32_t status = m_control.GetPlayStatus();
    if (status != CLiveControl::ST_OPENED && status != CLiveControl::ST_PLAYING) {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleMetaData error play status:" << status);
        return;
    }
    CHlsMetaData meta;
    if (!HlsLiveText::ParseMetaData(json, meta)) {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleMetaData cJSON_Parse fail,strData="
                         << HlsLiveText::LogCut(json));
        return;
    }
    // The host may leave or delete the player inside a sink call. This copy outlives the object,
    // and *alive is tested before m_pSink because m_pSink is a member and may be gone.
    std::shared_ptr<bool> alive = m_alive;
    for (const std::string& content : meta.m_contents) {
        if (!HandleXmlText(content, meta.m_timestamp) || !*alive || !m_pSink)
            return;
    }
}

void CHlsLivePlayer::LogStatus() {
    const uint32_t now = get_tick_count();
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000B00
    // gives 3072 ms, so with the default 3000 the line is logged.
    if (now - m_statusLogTick < HlsLiveTimes().m_statusLogMs)
        return;
    m_statusLogTick = now;
    MX_INFO_TRACE("CHlsLivePlayer::OnTimer, Print Status:ts_dowonload_list_length="
                  << m_ts_dowonload_list.size() << " ts_tags=" << m_tags.size()
                  << " ts_history_list_length=" << m_ts_history_list.size()
                  << " m_bIsDowonload=" << int(m_bIsDowonload) << " page_dowonload_list_length=0"
                  << " page_history_list_length=0"
                  << " app_audio_len=" << (m_pSink ? m_pSink->GetAppAudioLen() : -1));
}

void CHlsLivePlayer::OnTimer(CTimerWrapper* timer) {
    LogStatus();
    // True ends the tick with neither playing nor polling. The playlist timer fires once per
    // arming, so a poll skipped here is not armed again by this tick.
    if (m_control.CheckEnd())
        return;
    if (timer == &m_playTimer)
        PlayTick();
    else if (timer == &m_playlistTimer)
        PollPlaylist();
}

int CHlsLivePlayer::Leave(int) {
    MX_INFO_TRACE("CHlsLivePlayer::Leave status=" << m_control.GetPlayStatus());
    m_playlistTimer.Cancel();
    m_playTimer.Cancel();
    // The channel's part: its timer, status 4 to 5, the transport, the status to the wrapper.
    m_control.Leave();
    // The decode thread works on m_media, so it has to stop before the decoders are destroyed.
    StopDecodeThread();
    DestroyDecoders();
    m_shareRequest = nullptr;
    // Cleared together with the request: no reply will come to clear it, and a player joined again
    // would turn down each DlFileShare as busy.
    m_shareBusy = false;
    // If another HLS player has joined since, the holder carries that one's sink, and clearing it
    // would cut off its pictures.
    if (m_pSink && CFakeProxyHls::Instance()->GetSink(m_generation))
        CFakeProxyHls::Instance()->SetSink(nullptr);
    m_pSink = nullptr;
    ResetVar();
    return 0;
}

int CHlsLivePlayer::ChatToAll(const std::string& text, const std::string& richText) {
    // Refused while chat is muted or no transport is up. The public message goes to m_dwPubChatId,
    // which ResetVar puts back to 0.
    if (m_control.IsChatMuted() || !m_control.HasTransport())
        return int(RV_ERROR_FAILURE);
    return m_control.SendCommand(HlsLiveText::Chat(m_control.SendPrefix(), true, m_dwPubChatId,
                                                   m_control.GetUserNameXml(), m_settings.m_userId,
                                                   text, richText));
}

int CHlsLivePlayer::Chat(const std::string& text, const std::string& richText, uint32_t receiver) {
    // Muting blocks private messages as well as public ones.
    if (m_control.IsChatMuted() || !m_control.HasTransport())
        return int(RV_ERROR_FAILURE);
    return m_control.SendCommand(HlsLiveText::Chat(m_control.SendPrefix(), false, receiver,
                                                   m_control.GetUserNameXml(), m_settings.m_userId,
                                                   text, richText));
}

int CHlsLivePlayer::Question(const std::string& questionId, const std::string& text) {
    return m_control.Question(questionId, text);
}

int CHlsLivePlayer::VoteSubmit(const std::string& xml) {
    return m_control.VoteSubmit(xml);
}

int CHlsLivePlayer::HandleInvite(uint32_t type, uint8_t accept) {
    return m_control.HandleInvite(type, accept);
}

int CHlsLivePlayer::HandleRollCall(uint8_t answer) {
    // One kind of roll call here, whichever the server announced.
    if (!m_control.HasTransport())
        return int(RV_ERROR_FAILURE);
    // Stored before the send, because SendRollCall takes no argument and the answer has to be in
    // the user status by then.
    m_control.GetUserStatus().m_extra = answer ? kRollCallAnswered : kRollCallUnanswered;
    m_control.SendRollCall();
    return 0;
}

int CHlsLivePlayer::HandUp(uint8_t up) {
    return m_control.HandUp(up);
}

int CHlsLivePlayer::StartSpeaker(uint8_t isSpeaker, uint32_t avType) {
    // Speaking forces m_bNoAudio on and gives back the earlier value at the end: 1 before speaking
    // is still 1 afterwards. A repeated start must fall through to the last branch, or it would
    // save the forced 1 and leave the sound off for good.
    if (isSpeaker && !m_bIsSpeaker) {
        m_bSavedNoAudio = m_bNoAudio;
        m_bIsSpeaker = 1;
        m_bNoAudio = 1;
    } else if (!isSpeaker && m_bIsSpeaker) {
        m_bIsSpeaker = 0;
        m_bNoAudio = m_bSavedNoAudio;
    } else {
        return 0;
    }
    m_control.SetSpeaking(isSpeaker, avType);
    return 0;
}

int CHlsLivePlayer::GetAudioType(uint8_t& type) {
    // Outside ST_PLAYING the caller's variable is left untouched.
    if (m_control.GetPlayStatus() != CLiveControl::ST_PLAYING)
        return int(RV_ERROR_FAILURE);
    type = m_audioType;
    return 0;
}

int CHlsLivePlayer::DlFileShare(const std::string& url, const std::string& savePath) {
    // The outcome reaches the host through OnFileShareDownloaded, 1 for success and 0 for failure;
    // the return value is 0 either way. A request made while one is running is reported as failed
    // at once.
    if (m_shareBusy) {
        // One download at a time: the running one keeps its URL and path.
        if (m_pSink)
            m_pSink->OnFileShareDownloaded(0, url, savePath);
        return 0;
    }
    m_shareFileUrl = url;
    m_shareFilePath = savePath;
    if (!m_shareRequest.Get())
        m_shareRequest = CreateHttpRequest();
    m_shareBusy = RV_SUCCEEDED(m_shareRequest->Get(url, this, 1, 0));
    if (!m_shareBusy && m_pSink)
        m_pSink->OnFileShareDownloaded(0, url, savePath);
    return 0;
}

void CHlsLivePlayer::OnShareFile(int result, CDataPackage& body) {
    // Cleared before the sink is told, so a DlFileShare made inside that callback is not turned
    // away as busy.
    m_shareBusy = false;
    int ok = 0;
    if (result != 0) {
        MX_WARNING_TRACE("CHlsLivePlayer::OnRequestEnd, http dowonload share file failed, code = "
                         << result << " ShareFileUrl=" << HlsLiveText::LogCut(m_shareFileUrl));
    } else if (FILE* f = fopen(m_shareFilePath.c_str(), "wb")) {
        const std::string bytes = body.FlattenPackage();
        // An empty body counts as success and leaves an empty file, since 0 bytes written equals 0
        // wanted.
        ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() ? 1 : 0;
        // Buffered bytes may reach the disk only at the close, so a full disk can show up here
        // after fwrite has reported every byte.
        if (fclose(f) != 0)
            ok = 0;
        if (ok)
            MX_INFO_TRACE("CHlsLivePlayer::OnRequestEnd, write share file ok, ShareFilePath = "
                          << m_shareFilePath);
    }
    if (m_pSink)
        m_pSink->OnFileShareDownloaded(ok, m_shareFileUrl, m_shareFilePath);
}

void CHlsLivePlayer::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) {
    // A reply from a request that has since been dropped, as SwitchRate does with two of them,
    // matches no pointer and is ignored. The null test keeps a null request from matching a member
    // that is not set.
    if (request && request == m_playlistRequest.Get())
        OnPlaylist(result, body);
    else if (request && request == m_segmentRequest.Get())
        OnSegment(result, body);
    else if (request && request == m_shareRequest.Get())
        OnShareFile(result, body);
}
