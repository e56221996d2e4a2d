// The HLS recording reader: construction, playlists and the control operations.
#include "playback/hls/hlsplayer.h"

#include "base/file/wholefile.h"
#include "base/log/log.h"
#include "base/rvresult.h"
#include "base/util/util.h"
#include "playback/hls/hlsinternal.h"
#include "playback/index/recordpath.h"

namespace hls {
// Sets a player up and takes it through its states. Init parses a cached playlist or fetches one,
// and both routes end in ProsseM3u8, whose first success moves m_ps from 0 to 1, arms the segment
// download and reports OnInit. Start needs state 1 and enters 2, Pause swaps 2 and 3, and Stop
// sets 4. A seek or mode switch that needs a playlist not yet whole is parked in a member and
// carried out when OnWholeM3u8 or OnFirstM3u8Reply has the complete text. The segment lists, base
// cursors and m_ps are shared without locks, which relies on the single thread.
uint32_t g_watchdogMs = kWatchdogMs;
// These values are process-wide, so a change made through the test setters reaches every player at
// once.
uint32_t g_retryMs = kRetryMs;
uint32_t g_firstPieceMs = kFirstPieceMs;
uint32_t g_maxSegmentBytes = kMaxSegmentBytes;
}  // namespace hls

using namespace hls;

// Each argument stands alone: (0, 50, 0) sets the retry wait to 50 ms and puts the other two back
// to their constants.
void CHlsPlayer::SetTimingsForTest(uint32_t watchdogMs, uint32_t retryMs, uint32_t firstPieceMs) {
    g_watchdogMs = watchdogMs ? watchdogMs : kWatchdogMs;
    g_retryMs = retryMs ? retryMs : kRetryMs;
    g_firstPieceMs = firstPieceMs ? firstPieceMs : kFirstPieceMs;
}

void CHlsPlayer::SetSegmentCapForTest(uint32_t bytes) {
    g_maxSegmentBytes = bytes ? bytes : kMaxSegmentBytes;
}

// Only stores settings; nothing is fetched before Init. The sink is kept as a bare pointer and has
// to stay valid for as long as the player can call it.
CHlsPlayer::CHlsPlayer(IDFlvReaderSink* sink, std::vector<std::string> baseURLs,
                       const std::string& xmlFile, const std::string& m3u8Path,
                       const std::string& m3u8AudioOnlyPath, const std::string& cachePath,
                       unsigned int bandwidth, unsigned char bAudioOnly, unsigned char bMobile,
                       unsigned char bDocBySWF, const std::string& recordId)
    : m_pSink(sink),
      m_vectorBaseURL(std::move(baseURLs)),
      m_strXmlFileName(xmlFile),
      m_strM3u8FileName(m3u8Path),
      m_strM3u8AudioFileName(m3u8AudioOnlyPath),
      m_strCachePath(cachePath),
      m_dwBandwidth(bandwidth),
      m_bAudioOnly(bAudioOnly),
      m_bMobile(bMobile),
      m_bDocBySWF(bDocBySWF),
      m_strRecordId(recordId),
      m_bRecordId(recordId.empty() ? 0 : 1) {
    // Built from the member, because the parameter was moved from in the initializer list.
    std::string urls = "[";
    for (const std::string& u : m_vectorBaseURL) urls += u + ";";
    urls += "]";
    MX_INFO_TRACE("CHlsPlayer::CHlsPlayer new. BUILD TIME="
                  << __DATE__ " " __TIME__ << " urls=" << urls << " xml=" << xmlFile
                  << " m3u8=" << m3u8Path << " audioonly=" << m3u8AudioOnlyPath
                  << " cache=" << cachePath << " bandwidth=" << bandwidth
                  << " bAudioOnly=" << int(bAudioOnly) << " bMobile=" << int(bMobile)
                  << " bDocBySWF=" << int(bDocBySWF) << " recordId=" << recordId);
    m_dwCreateTickAudio = m_dwCreateTickVideo = get_tick_count();
    // One rate slot per base URL, so an index into m_vectorBaseURL is also valid in
    // m_vectorBpsURL.
    m_vectorBpsURL.assign(m_vectorBaseURL.size(), kNoRate);
}

// The chat getter, the requests and the timers were all given this object as their sink, so they
// are let go before the members go. The page array is owned here too: m_pPages is null with a
// count of 0 if it was never built.
CHlsPlayer::~CHlsPlayer() {
    MX_INFO_TRACE("CHlsPlayer::~CHlsPlayer.");
    m_vodChat = nullptr;
    m_mainRequest = nullptr;
    m_dataRequest = nullptr;
    m_otherRequest = nullptr;
    m_playTimer.Cancel();
    m_downloadTimer.Cancel();
    m_dataTimer.Cancel();
    m_otherTimer.Cancel();
    m_watchdogTimer.Cancel();
    FreePageTimestampIndex(m_pPages, m_dwPageCount);
}

// The end of the last segment known so far: segments 0-10000 and 10000-18500 give 18500. While
// only a first piece of the playlist is parsed this is less than the real length, which is why
// Skip_i checks the OK flag beside it.
uint32_t CHlsPlayer::GetTotalTimeByHls(uint8_t audioOnly) const {
    const std::vector<CM3u8SubInfo>& l = audioOnly ? m_m3u8audios : m_m3u8s;
    return l.empty() ? 0 : l.back().stop;
}

// A return of 0 means either that the cached playlist was parsed, in which case the sink got
// OnInit from inside this call, or that a download was started and OnInit follows later. Failures
// found here come back as the return value only. dwInitTime is just logged.
uint32_t CHlsPlayer::Init(unsigned int dwInitTime, unsigned char bDocByData,
                          unsigned char bDocBySwf) {
    MX_INFO_TRACE("CHlsPlayer::Init dwInitTime=" << dwInitTime << " bDocByData=" << int(bDocByData)
                                                 << " bDocBySwf=" << int(bDocBySwf));
    if (!m_pSink || m_vectorBaseURL.empty() || m_strXmlFileName.empty() || m_strCachePath.empty() ||
        m_dwBandwidth == 0 || CurM3u8Name().empty()) {
        MX_ERROR_TRACE("CHlsPlayer::Init error,parament error,m_pSink="
                       << m_pSink << " urls=" << m_vectorBaseURL.size()
                       << " xml=" << m_strXmlFileName << " cache=" << m_strCachePath
                       << " bandwidth=" << m_dwBandwidth << " m3u8=" << CurM3u8Name());
        return RV_ERROR_FAILURE;
    }
    // The engine reads the playlist names from the index: they reach the cache only when they
    // stay inside it.
    if (!IsRecordFileName(CurM3u8Name(), "CHlsPlayer::Init"))
        return RV_ERROR_FAILURE;
    // State 0 is what makes ProsseM3u8 run its one-time setup.
    m_ps = 0;
    m_bDocByData = bDocByData;
    m_bDocBySWF = bDocBySwf;
    // Assumed for now; ProsseM3u8 clears it when the first segment is already in the cache.
    m_bPlayInDownload = 1;
    std::string local = m_strCachePath + CurM3u8Name();
    if (IsDownloaded(CurM3u8Name())) {
        MX_INFO_TRACE("CHlsPlayer::Init m3u8 file already downloaded and parse,url=" << local);
        // A cached playlist counts as complete, since OnFirstM3u8Reply writes the file only after
        // the whole text has come in.
        uint32_t rv = ProsseM3u8(local, 1, m_bAudioOnly, true);
        if (rv == 0)
            (m_bAudioOnly ? m_bM3u8AudioOnlyOK : m_bM3u8OK) = 1;
        if (rv == 0) {
            // The other mode's playlist is fetched ahead, so that SwitchAudioOnly can change over
            // without waiting.
            const std::string& other = m_bAudioOnly ? m_strM3u8FileName : m_strM3u8AudioFileName;
            if (!other.empty())
                QueueFile(other, true);
        }
        return rv;
    }
    return DownloadFirstM3u8();
}

// `source` is a path when bFromFile is set, otherwise the playlist text itself. The parsed
// segments are appended to the list of the given mode, so a caller that parses a playlist again
// must empty that list first, as OnWholeM3u8 does.
uint32_t CHlsPlayer::ProsseM3u8(const std::string& source, uint8_t bFromFile, uint8_t audioOnly,
                                bool complete) {
    std::string content;
    if (bFromFile) {
        RvResult rv = ReadWholeFile(source, content);
        if (rv != 0)
            MX_ERROR_TRACE("CHlsPlayer::GetFileData, can't open the file:"
                           << source << ", errorno =" << errno);
    } else {
        content = source;
    }
    if (content.empty()) {
        MX_ERROR_TRACE("CHlsPlayer::ProsseM3u8 error:m3u8 data is empty!!!");
        return RV_ERROR_FAILURE;
    }
    const std::string& name = audioOnly ? m_strM3u8AudioFileName : m_strM3u8FileName;
    std::string prefix;
    // Segment lines are relative to the playlist's folder. The prefix ends at the first '/' of the
    // name: "rec1/live.m3u8" gives "rec1/", and a line "seg0.ts" is stored as "rec1/seg0.ts". A
    // name without a separator gives an empty prefix.
    size_t slash = name.find('/');
    if (slash == std::string::npos)
        slash = name.rfind('\\');
    if (slash != std::string::npos)
        prefix = name.substr(0, slash + 1);
    std::vector<CM3u8SubInfo>& list = audioOnly ? m_m3u8audios : m_m3u8s;
    uint32_t target = 0;
    // The result is not read, because every failure of the parser leaves `target` at 0 and the
    // check below catches that.
    ParseM3u8(content, prefix, complete, list, target);
    if (target)
        m_dwSegDuration = target;
    MX_INFO_TRACE("CHlsPlayer::ProsseM3u8 parse m3u8,strFile="
                  << prefix << " audioOnly=" << int(audioOnly) << " m3u8s=" << m_m3u8s.size()
                  << " m3u8audios=" << m_m3u8audios.size()
                  << " m_dwSegDuration=" << m_dwSegDuration);
    // Tests this parse's `target` and not m_dwSegDuration, which may still hold the value of an
    // earlier playlist. A first piece that ends before its first segment is refused here as well.
    if (list.empty() || target == 0) {
        MX_ERROR_TRACE("CHlsPlayer::ProsseM3u8 error:m3u8 list size="
                       << list.size() << " m_dwSegDuration=" << target);
        return RV_ERROR_FAILURE;
    }
    // Later parses, of the other mode or of the whole copy, only needed the list. Going on would
    // reset the download cursors and report OnInit a second time.
    if (m_ps != 0)
        return 0;
    // Set ahead of OnInit, so a sink that calls Start from that callback finds the state Start
    // asks for.
    m_ps = 1;
    // A first segment already in the cache plays from there: nothing would stream in.
    if (IsDownloaded(list[0].url))
        m_bPlayInDownload = 0;
    if (m_bPlayInDownload) {
        StartPlayInDownload();
        MX_INFO_TRACE("CHlsPlayer::ProsseM3u8 play in download start...");
    }
    m_dwCurDlIndex = m_dwCurIndex;
    m_dwEndDlIndex = m_dwCurIndex + kWindow;
    ArmOnce(m_downloadTimer, 0);
    // Comes last, when the cursors and the timer are ready for whatever the sink calls in return.
    // The failure paths use the same callback with the error code first and zeros after it.
    m_pSink->OnInit(0, 1, m_bAudioOnly ? 0 : 1, 0, 0, 0, nullptr, FlvSoundType(10),
                    FlvVideoCodec(7));
    MX_INFO_TRACE("CHlsPlayer::ProsseM3u8 init ok...");
    return 0;
}

// Prepares for playing the first segment while it streams in, at startup and on a seek to 0. The
// buffer is emptied and its counters zeroed before the reader is initialised on it, and the kept
// index is cleared so that bytes of an earlier attempt are not taken up.
void CHlsPlayer::StartPlayInDownload() {
    m_strInDownload.clear();
    m_dwHandedOn = 0;
    m_dwKeptIndex = kNone;
    m_dwOffset_hls = 0;
    m_tsReader.Init(m_strInDownload, 1, 0);
}

// Each attempt starts with empty text, since pieces from two bases must not be joined, and with a
// new start tick, against which OnFirstM3u8Reply measures its patience. The return value covers
// only the start of the request.
uint32_t CHlsPlayer::DownloadFirstM3u8() {
    m_dwRequestStartTick = get_tick_count();
    m_strCacheM3u8.clear();
    m_mainRequest = CreateHttpRequest();
    if (!m_mainRequest.Get())
        return RV_ERROR_FAILURE;
    std::string url = m_vectorBaseURL[m_dwCurUrlIndex_hls] + CurM3u8Name();
    uint32_t rv = m_mainRequest->StreamGet(url, this, 0);
    MX_INFO_TRACE("CHlsPlayer::DownloadFirstM3u8 start download m3u8 file,rv=" << rv
                                                                               << " url=" << url);
    return rv;
}

// With `refetch` false only the cursor moves, which affects later requests. With it true the
// playlist is asked for again, and a request that can't be started is reported through OnInit, as
// no caller is waiting for a result.
void CHlsPlayer::SwitchFirstM3u8Cdn(bool refetch) {
    std::string text;
    m_dwCurUrlIndex_hls = SelectCdnIndex(m_dwCurUrlIndex_hls, text);
    MX_INFO_TRACE("CHlsPlayer::OnRequestEnd main request switch cdn 1 m_dwCurUrlIndex_hls="
                  << m_dwCurUrlIndex_hls << " bps list=" << text);
    if (!refetch)
        return;
    uint32_t rv = DownloadFirstM3u8();
    if (rv != 0)
        m_pSink->OnInit(rv, 0, 0, 0, 0, 0, nullptr, FlvSoundType(10), FlvVideoCodec(7));
}

// A result of 0 ends the file, 1 brings a piece with more to follow, and anything else is a
// failure. Play need not wait for a long playlist: once kFirstPieceBytes are in, the beginning is
// parsed and the whole file is queued on the other channel.
void CHlsPlayer::OnFirstM3u8Reply(int result, CDataPackage& data) {
    if (result != 0 && result != 1) {
        MX_ERROR_TRACE("CHlsPlayer::OnRequestEnd main request m3u8 file failed, code ="
                       << result << " urls=" << m_vectorBaseURL.size());
        // An HTTP status error is final even when there are more bases; other failures are final
        // only when there is no second base to try.
        if (result == int(RV_ERROR_NETWORK_HTTP_STATUS) || m_vectorBaseURL.size() < 2) {
            m_mainRequest = nullptr;
            m_pSink->OnInit(result, 0, 0, 0, 0, 0, nullptr, FlvSoundType(10), FlvVideoCodec(7));
            return;
        }
        // A refused port answers at once: wait before the next base rather than spin.
        m_mainRequest = nullptr;
        // The timer armed next also starts segment downloads, so this flag marks that a playlist
        // retry is due instead.
        m_bFirstM3u8Retry = 1;
        ArmOnce(m_downloadTimer, g_retryMs);
        return;
    }
    m_strCacheM3u8 += data.FlattenPackage();
    if (result == 1 && m_strCacheM3u8.size() < kFirstPieceBytes) {
        // Unsigned subtraction stays right when the tick counter wraps: a start of 0xFFFFFF00 and
        // a present tick of 0x100 give 512 ms. The check runs only when a piece arrives.
        uint32_t diff = get_tick_count() - m_dwRequestStartTick;
        if (diff > g_firstPieceMs && m_vectorBaseURL.size() >= 2) {
            MX_WARNING_TRACE(
                "CHlsPlayer::OnRequestEnd main request m3u8 file spend too much time and retry "
                "dwDiffTime="
                << diff);
            m_mainRequest = nullptr;
            SwitchFirstM3u8Cdn(true);
        }
        return;
    }
    // The member is cleared before parsing, because that arms segment downloads on the same
    // channel. The local reference keeps the request alive for GetBW further down.
    CSmartPointer<IHttpRequest> request = m_mainRequest;
    m_mainRequest = nullptr;
    bool complete = result == 0;
    MX_INFO_TRACE("CHlsPlayer::OnRequestEnd main request get m3u8 file success and Parse rv="
                  << result << " size=" << m_strCacheM3u8.size());
    uint32_t rv = ProsseM3u8(m_strCacheM3u8, 0, m_bAudioOnly, complete);
    if (rv != 0) {
        MX_ERROR_TRACE("CHlsPlayer::OnRequestEnd ParseM3u8 fail");
        m_pSink->OnInit(rv, 0, 0, 0, 0, 0, nullptr, FlvSoundType(10), FlvVideoCodec(7));
        return;
    }
    // Only the complete text is saved, since Init takes any cached playlist for a whole one. A
    // failed save is just logged: play works from the list in memory.
    if (complete) {
        if (SaveFileData(m_strCachePath + CurM3u8Name(), m_strCacheM3u8) != 0)
            MX_ERROR_TRACE("CHlsPlayer::OnRequestEnd main request write m3u8 file failed,file="
                           << CurM3u8Name());
        (m_bAudioOnly ? m_bM3u8AudioOnlyOK : m_bM3u8OK) = 1;
        MX_INFO_TRACE(
            "CHlsPlayer::OnRequestEnd main 1 m3u8 total time=" << GetTotalTimeByHls(m_bAudioOnly));
        // The OK flag is set by now, so a seek parked by Skip_i is resolved against the full list
        // and not parked again.
        RunPendingSeek("CHlsPlayer::OnRequestEnd main 1 start seek time=");
    } else {
        QueueFile(CurM3u8Name(), true);
    }
    const std::string& other = m_bAudioOnly ? m_strM3u8FileName : m_strM3u8AudioFileName;
    if (!other.empty())
        QueueFile(other, true);
    if (m_strCacheM3u8.size() > kRateMinBytes && request.Get()) {
        SetCdnBps(m_dwCurUrlIndex_hls, request->GetBW());
        std::string text;
        // Called for its log text alone; the index it returns is dropped.
        SelectCdnIndex(m_dwCurUrlIndex_hls, text);
        MX_INFO_TRACE("CHlsPlayer::OnRequestEnd main SetCdnBps dwBandwidth="
                      << m_vectorBpsURL[m_dwCurUrlIndex_hls] << " " << text);
        // A base slower than the recording's bandwidth is left for the next requests. The playlist
        // is already in hand, so nothing is fetched again.
        if (m_vectorBaseURL.size() >= 2 && m_vectorBpsURL[m_dwCurUrlIndex_hls] < m_dwBandwidth)
            SwitchFirstM3u8Cdn(false);
    }
}

// Uses Skip_i directly, so m_ps is not checked. Callers set the OK flag of the current mode first.
void CHlsPlayer::RunPendingSeek(const char* logLine) {
    if (m_dwPendingSeekTime == kNone)
        return;
    uint32_t time = m_dwPendingSeekTime;
    // Cleared before the seek runs, because Skip_i may park a time in this same member and a later
    // clear would lose it.
    m_dwPendingSeekTime = kNone;
    MX_INFO_TRACE(logLine << time);
    uint32_t real = 0;
    Skip_i(time, real, nullptr);
}

// Puts the whole playlist in place of the partial or empty list, then carries out what waited for
// it: first a parked mode switch, then a parked seek.
void CHlsPlayer::OnWholeM3u8(const std::string& name, const std::string& content) {
    uint8_t audioOnly = name == m_strM3u8AudioFileName && !m_strM3u8AudioFileName.empty();
    std::vector<CM3u8SubInfo>& list = audioOnly ? m_m3u8audios : m_m3u8s;
    // ParseM3u8 appends, so the old list is moved aside: a first piece of 12 segments followed by
    // a whole copy of 40 would otherwise give 52, with the first 12 listed twice.
    std::vector<CM3u8SubInfo> old;
    old.swap(list);
    if (ProsseM3u8(content, 0, audioOnly, true) != 0) {
        list.swap(old);  // a broken copy leaves the list it had
        return;
    }
    (audioOnly ? m_bM3u8AudioOnlyOK : m_bM3u8OK) = 1;
    if (audioOnly && m_bPendingAudioOnly) {
        MX_INFO_TRACE("CHlsPlayer::OnRequestEnd other SwitchAudioOnly audioonly file dowload ok ");
        // The mode changes before Skip, because Skip_i picks its list and OK flag by m_bAudioOnly.
        m_bAudioOnly = 1;
        m_bPendingAudioOnly = 0;
        uint32_t real = 0;
        Skip(m_dwLastTagTime, real);
    } else if (!audioOnly && m_bPendingAudioVideo) {
        MX_INFO_TRACE("CHlsPlayer::OnRequestEnd other SwitchAudioOnly audiovideo file dowload ok ");
        m_bAudioOnly = 0;
        m_bPendingAudioVideo = 0;
        uint32_t real = 0;
        Skip(m_dwLastTagTime, real);
    }
    if (audioOnly)
        MX_INFO_TRACE(
            "CHlsPlayer::OnRequestEnd other 3 m3u8 audioonly total time=" << GetTotalTimeByHls(1));
    else
        MX_INFO_TRACE("CHlsPlayer::OnRequestEnd other 2 m3u8 total time=" << GetTotalTimeByHls(0));
    // Compared after a possible switch, so the list just read has to be the one now in play. The
    // parked seek comes after the switch's own Skip, and so decides the final position.
    if (audioOnly == m_bAudioOnly)
        RunPendingSeek(audioOnly ? "CHlsPlayer::OnRequestEnd other 3 start seek time="
                                 : "CHlsPlayer::OnRequestEnd other 2 start seek time=");
}

// Works once per Init: a second call, or one after Stop, finds m_ps other than 1 and is refused.
// Both flag arguments are only logged.
uint32_t CHlsPlayer::Start(unsigned int dwStartTime, unsigned char bAddAdtsHeader,
                           unsigned char bForceGetAllDataInCall) {
    MX_INFO_TRACE("CHlsPlayer::Start dwSecPackageWhenStart="
                  << dwStartTime << " bAddAdtsHeader=" << int(bAddAdtsHeader)
                  << " bForceGetAllDataInCall=" << int(bForceGetAllDataInCall) << " m_ps=" << m_ps);
    if (m_ps != 1)
        return RV_ERROR_WRONG_STATUS;
    m_ps = 2;
    // kNone marks the pacing and timeline origins as not yet taken.
    m_dwPacingStartTick = m_dwStartAdjustTime = m_dwStartTagTime = kNone;
    m_dwStartTsTime = 0;
    Play();
    // A start time beyond the piece of playlist read so far is parked by Skip_i and runs when the
    // whole file is there.
    if (dwStartTime != 0) {
        uint32_t real = 0;
        Skip_i(dwStartTime, real, nullptr);
    }
    if (!m_playTimer.IsScheduled())
        m_playTimer.Schedule(this, CTimeValueWrapper(0, kPlayTimerMs * 1000));
    if (!m_dataTimer.IsScheduled())
        ArmOnce(m_dataTimer, 0);
    if (!m_otherTimer.IsScheduled())
        ArmOnce(m_otherTimer, 0);
    // The period is split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    if (!m_watchdogTimer.IsScheduled())
        m_watchdogTimer.Schedule(
            this, CTimeValueWrapper(g_watchdogMs / 1000, (g_watchdogMs % 1000) * 1000));
    return 0;
}

// Forgets the points that pacing is measured from, so they are taken anew. m_dwStartTagTime and
// m_dwStartTsTime stay, since they map tag times to recording time and a pause or speed change
// does not alter that.
void CHlsPlayer::ResetPacing() {
    m_dwPacingStartTick = kNone;
    m_dwStartAdjustTime = kNone;
}

// Acts only on 1 in state 2 and on 0 in state 3; any other combination does nothing and still
// returns 0. Just the play timer stops, so downloads go on filling the cache during a pause.
uint32_t CHlsPlayer::Pause(unsigned char bPause) {
    MX_INFO_TRACE("CHlsPlayer::Pause,bPause=" << int(bPause) << " m_ps=" << m_ps);
    if (bPause == 1 && m_ps == 2) {
        m_ps = 3;
        m_playTimer.Cancel();
    } else if (bPause == 0 && m_ps == 3) {
        m_ps = 2;
        m_playTimer.Schedule(this, CTimeValueWrapper(0, kPlayTimerMs * 1000));
        // Without this the time spent paused would count as time played.
        ResetPacing();
    }
    return 0;
}

uint32_t CHlsPlayer::Speed(float nSpeed) {
    MX_INFO_TRACE("CHlsPlayer::Speed nSpeed=" << nSpeed << " old=" << m_nSpeed);
    // The old pacing points were taken at the old speed, hence the reset after the change.
    m_nSpeed = nSpeed;
    ResetPacing();
    return 0;
}

// With m_ps at 4, Start, Pause and Skip no longer act. Lists and queues keep their content; only
// the requests and timers are ended.
uint32_t CHlsPlayer::Stop() {
    MX_INFO_TRACE("CHlsPlayer::Stop");
    m_ps = 4;
    m_mainRequest = nullptr;
    m_otherRequest = nullptr;
    m_dataRequest = nullptr;
    m_playTimer.Cancel();
    m_dataTimer.Cancel();
    m_otherTimer.Cancel();
    m_downloadTimer.Cancel();
    m_watchdogTimer.Cancel();
    return 0;
}

uint32_t CHlsPlayer::QueryTimestamp(unsigned int, unsigned int&, unsigned int&) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

uint32_t CHlsPlayer::QueryDocumentXML(std::string&, unsigned char) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

uint32_t CHlsPlayer::GetPageAnnoByTimeStamp(unsigned int, std::list<CFlvData>&) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

// Returns 0 when the mode is already set, when it changes at once, and when the change is parked
// until the playlist arrives, so a caller can't tell these apart. In the parked case m_bAudioOnly
// keeps its old value until OnWholeM3u8 changes it.
uint32_t CHlsPlayer::SwitchAudioOnly(unsigned char bAudioOnly) {
    MX_INFO_TRACE("CHlsPlayer::SwitchAudioOnly bAudioOnly=" << int(bAudioOnly) << " m_bAudioOnly="
                                                            << int(m_bAudioOnly));
    const std::string& target = bAudioOnly ? m_strM3u8AudioFileName : m_strM3u8FileName;
    if (target.empty()) {
        MX_ERROR_TRACE("CHlsPlayer::SwitchAudioOnly m_strM3u8FileName="
                       << m_strM3u8FileName
                       << " m_strM3u8AudioFileName=" << m_strM3u8AudioFileName);
        return RV_ERROR_FAILURE;
    }
    uint8_t mode = bAudioOnly ? 1 : 0;
    if (mode == m_bAudioOnly)
        return 0;
    if (mode ? m_bM3u8AudioOnlyOK : m_bM3u8OK) {
        m_bAudioOnly = mode;
        uint32_t real = 0;
        // Goes back to the current position in the other list. The time is passed by value, so
        // Skip_i may zero m_dwLastTagTime meanwhile. Skip also resumes a paused player.
        Skip(m_dwLastTagTime, real);
        return 0;
    }
    // A file being fetched is named in m_strCurDownloadOtherFile, so both that and the queue are
    // searched before adding it a second time.
    bool queued = target == m_strCurDownloadOtherFile;
    for (const std::string& n : m_others) queued = queued || n == target;
    if (!queued)
        m_others.push_back(target);
    (mode ? m_bPendingAudioOnly : m_bPendingAudioVideo) = 1;
    return 0;
}

IDFlvReader* CreateHlsPlayer(IDFlvReaderSink* sink, std::vector<std::string> baseURLs,
                             const std::string& xmlFile, const std::string& m3u8Path,
                             const std::string& m3u8AudioOnlyPath, const std::string& cachePath,
                             unsigned int bandwidth, unsigned char bAudioOnly,
                             unsigned char bMobile, unsigned char bDocBySWF,
                             const std::string& recordId) {
    return new CHlsPlayer(sink, std::move(baseURLs), xmlFile, m3u8Path, m3u8AudioOnlyPath,
                          cachePath, bandwidth, bAudioOnly, bMobile, bDocBySWF, recordId);
}
