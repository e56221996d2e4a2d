/*
 * Paces the records of one recording from its source to a sink, on the caller's thread.
 * Preparation opens a local index directly, or mirrors a remote one into a cache folder and polls
 * until enough has arrived to open it; the result goes out through the sink's OnInit once the
 * recording is open and Init has been called, whichever comes second. Start then arms timers whose
 * ticks read records in one of two ways: against a playback clock, or in spans of media time. The
 * clock is made of a first tick, a time offset, the last media time and a skip offset, so whatever
 * moves play, such as a seek, a resume or a speed change, has to rewrite these together.
 */
#include "playback/reader/dflvreaderimp.h"

#include <errno.h>
#include <sys/stat.h>

#include "base/file/config.h"
#include "base/file/wholefile.h"
#include "base/log/log.h"
#include "base/util/util.h"
#include "net/http/httputil.h"
#include "playback/index/recordpath.h"

// The string type the assertion texts name.
typedef std::string CStringWrapper;

namespace {

// Marks the start argument and start tick as unset in VOD mode, where no wall clock runs.
constexpr uint32_t kNoTime = 0xFFFFFFFF;
constexpr uint32_t kAllRecords = 0xFFFFFFFF;  // span of a get-all start: everything, now
constexpr uint32_t kPlayLoopMs = 50;          // the ordinary play timer
constexpr uint32_t kMaxBatch = 100;           // a tick ends once its batch holds more than this
constexpr uint32_t kGapSkipMs = 10000;       // longer gaps between media records are not waited for
constexpr uint32_t kBackJumpMs = 1000;       // more than interleaving: the stream's time went back
constexpr uint32_t kPageAheadMs = 30000;     // pages are read this far ahead of the media
constexpr uint32_t kDumpEveryMs = 30000;     // statistics line
constexpr uint32_t kOnlyDataSpanMs = 10000;  // span of a tick in only-get-data mode
constexpr uint32_t kBatchLogSize = 6;        // batches from this size are logged
constexpr uint32_t kAvcCodec = 7;
constexpr uint32_t kGrowingMinBytes = 16384;     // a growing FLV opens once it holds this much
constexpr uint32_t kDefaultFirstPollMs = 15000;  // the first look at a new mirror
constexpr uint32_t kDefaultFirstPollVodMs = 5000;
constexpr uint32_t kDefaultPollMs = 30000;  // later looks while its index or media are not there
constexpr uint32_t kDefaultReadyPollMs = 1000;  // media started but not yet enough to open

// These four are shared by every reader in the process. They are read each time a poll is
// scheduled, so a changed value takes effect at the next scheduling and not on a timer already
// running.
uint32_t g_firstPollMs = kDefaultFirstPollMs;
uint32_t g_firstPollVodMs = kDefaultFirstPollVodMs;
uint32_t g_pollMs = kDefaultPollMs;
uint32_t g_readyPollMs = kDefaultReadyPollMs;
const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// Splits milliseconds into whole seconds and microseconds: 1500 becomes 1 s and 500000 us.
CTimeValueWrapper Interval(uint32_t ms) {
    return CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000);
}

bool IsAudio(const CFlvData& record) {
    return record.m_type == FLV_TAG_AUDIO;
}

// A cache path below the cache root: no empty, "." or ".." component, nothing absolute.
bool IsCachePath(const std::string& rel) {
    // The loop below catches just empty and "." components, so this check has to stay in front of
    // it.
    if (!IsRecordFileName(rel, "CDFlvReaderImp::RemotePlay"))
        return false;
    size_t begin = 0;
    // The test is <= so that a trailing slash is seen as an empty last component: for "a/" the
    // second round has begin = end = 2 and refuses it. After a normal last component begin is size
    // + 1 and the loop ends.
    while (begin <= rel.size()) {
        size_t end = rel.find('/', begin);
        if (end == std::string::npos)
            end = rel.size();
        if (end == begin || (end - begin == 1 && rel[begin] == '.'))
            return false;  // "a//b", a trailing "/" or a "." component
        begin = end + 1;
    }
    return true;
}

// Creates every prefix that is followed by a slash, so the last component is made only if the path
// ends in one: "/a/b/" makes "/a" and "/a/b", while "/a/b" makes just "/a". The search starts at 1
// to step over a leading slash. Folders that exist already are accepted, which lets a second run
// reuse the cache.
bool MakeDirs(const std::string& folder) {
    for (size_t pos = folder.find('/', 1); pos != std::string::npos;
         pos = folder.find('/', pos + 1)) {
        const std::string dir = folder.substr(0, pos);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

}  // namespace

// One value sets both first polls, and 0 gives each of them back its own default.
void CDFlvReaderImp::SetMirrorPollsForTest(uint32_t firstMs, uint32_t laterMs, uint32_t readyMs) {
    g_firstPollMs = firstMs ? firstMs : kDefaultFirstPollMs;
    g_firstPollVodMs = firstMs ? firstMs : kDefaultFirstPollVodMs;
    g_pollMs = laterMs ? laterMs : kDefaultPollMs;
    g_readyPollMs = readyMs ? readyMs : kDefaultReadyPollMs;
}

CDFlvReaderImp::CDFlvReaderImp() = default;

// The timers are cancelled before the mirror is dropped because a poll tick works on the mirror.
// Once the mirror is null, the arriving query handed to the source in RemotePlay answers false.
CDFlvReaderImp::~CDFlvReaderImp() {
    m_lastFlv.clear();
    MX_INFO_TRACE("CDFlvReaderImp::~CDFlvReaderImp this=" << this);
    FreePageTimestampIndex(m_pPageIndex, m_dwPageIndexNum);
    m_initPackages.clear();
    m_playTimer.Cancel();
    m_pollTimer.Cancel();
    m_mirror = nullptr;
}

// ---------------------------------------------------------------- preparation

RvResult CDFlvReaderImp::InitPrepare(IDFlvReaderSink* pSink, const std::string& strRequestFile,
                                     const std::string& strSelfBaseURL, unsigned char bVOD,
                                     unsigned int dwSecInLoop, unsigned char bOnlyGetData,
                                     unsigned char unused, const std::string& strTempPath,
                                     unsigned char bDocBySWF, const std::string& strChatId) {
    // The state stays PS_NONE until StartPlay has opened the source.
    if (m_ps != PS_NONE) {
        MX_ASSERT(m_ps == PS_NONE);
        return RV_ERROR_WRONG_STATUS;
    }
    if (strRequestFile.empty()) {
        MX_ASSERT(strRequestFile.length() > 0);
        return RV_ERROR_INVALID_ARG;
    }
    m_pSink = pSink;
    m_bVOD = bVOD;
    // In VOD mode the loop length is both the timer period and the media span read per tick: 5
    // gives a tick every 5000 ms that reads about 5000 ms of records. Otherwise the timer runs
    // every 50 ms and the clock decides what is due.
    m_dwMSecInLoop = bVOD ? dwSecInLoop * 1000 : kPlayLoopMs;
    FreePageTimestampIndex(m_pPageIndex, m_dwPageIndexNum);
    m_bPageIndexBuilt = false;
    m_bOnlyGetData = bOnlyGetData;
    m_bUnused = unused;
    m_strTempPath = strTempPath;
    m_bDocBySWF = bDocBySWF;
    m_bChatFileNamed = strChatId.empty() ? 0 : 1;
    m_bPagesAsData = 1;
    m_strChatId = strChatId;

    // Local paths are no URLs: they are not parsed, so they give no empty-host log line.
    CHttpUrl request, base;
    if (strRequestFile.find("://") != std::string::npos)
        request.Initialize(strRequestFile);
    if (strSelfBaseURL.find("://") != std::string::npos)
        base.Initialize(strSelfBaseURL);
    MX_INFO_TRACE("CDFlvReaderImp::InitPrepare,strRequestFile="
                  << strRequestFile << ", strSelfBaseURL=" << strSelfBaseURL
                  << ", strBaseHost=" << base.GetHost() << ", strRequestHost=" << request.GetHost()
                  << ",m_bVOD=" << m_bVOD << ", m_dwMSecInLoop=" << m_dwMSecInLoop
                  << ", m_bOnlyGetData=" << m_bOnlyGetData << ",temppath=" << strTempPath
                  << " this=" << this);
    // Equal hosts mean either two local paths (both hosts empty) or a recording on our own server,
    // whose URL path can be mapped to the disk. With different hosts, a base URL sends the request
    // to the mirror; without a base the request is opened exactly as given.
    if (request.GetHost() == base.GetHost()) {
        if (request.GetHost().empty())
            return LocalPlay(strRequestFile, strSelfBaseURL);
        return LocalPlay(request.GetPath(), base.GetPath());
    }
    if (!strSelfBaseURL.empty())
        return RemotePlay(strRequestFile);
    return LocalPlay(strRequestFile, "");
}

// Replaces everything up to and including the base by the record home folder: with base "/rec/",
// the file "/rec/a/i.xml" becomes the home folder plus "a/i.xml". A file that doesn't contain the
// base is refused. All parts must be present, since nothing is going to fetch them later.
RvResult CDFlvReaderImp::LocalPlay(const std::string& file, const std::string& base) {
    std::string path = file;
    if (!base.empty()) {
        const size_t nPos = file.find(base);
        if (nPos == std::string::npos) {
            MX_ASSERT(nPos != CStringWrapper::npos);
            return RV_ERROR_INVALID_ARG;
        }
        path = std::string(GetRPHome(0)) + file.substr(nPos + base.length());
    }
    return StartPlay(path, 1, 1);
}

// Derives the cache path from the URL, so that the same recording lands in the same folder next
// time: after the scheme is cut, "host:8080/a/i.xml?x=1" becomes "host_8080/a/i.xml" below the
// cache root. Returning RV_OK may just mean that the download has begun; CheckMirror then finishes
// the job from the poll timer.
RvResult CDFlvReaderImp::RemotePlay(const std::string& url) {
    std::string root = m_strTempPath.empty() ? std::string(GetRPHome(1)) : m_strTempPath;
    if (root.empty() || root.back() != '/')
        root += '/';
    const size_t scheme = url.find("://");
    std::string rel = scheme == std::string::npos ? url : url.substr(scheme + 3);
    rel = rel.substr(0, rel.find('?'));  // a query names no folder
    for (char& c : rel)
        if (c == ':')
            c = '_';
    // This must come before any folder is made, because the path is built from text the URL
    // supplies.
    if (!IsCachePath(rel)) {
        MX_WARNING_TRACE("CDFlvReaderImp::RemotePlay, refused url=" << url << " this=" << this);
        return RV_ERROR_INVALID_ARG;
    }
    const std::string path = root + rel;
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    if (!MakeDirs(folder)) {
        MX_WARNING_TRACE("CDFlvReaderImp::RemotePlay, can't make folder=" << folder
                                                                          << " this=" << this);
        return RV_ERROR_FAILURE;
    }
    m_strRemoteIndex = path;
    const int pageMode = m_bDocBySWF ? 0 : 2;
    // Set before any StartPlay, so that the source can tell a file still on its way from one that
    // is absent.
    m_source.SetArrivingQuery(
        [this](const std::string& name) { return m_mirror && m_mirror->IsPending(name); });
    if (IsRegularFile(path)) {
        // Resumed first, so that the source opens the files still to come as growing.
        m_mirror = new CRemotePlayback;
        m_mirror->Init(url, path, folder, 1, pageMode, m_strChatId);
        // m_bCanCallInit is left as it is here, so Init, if called meanwhile, waits for
        // CheckMirror to report.
        if (!m_mirror->IsReadyToPlay(kGrowingMinBytes)) {
            m_pollTimer.Schedule(this, Interval(g_readyPollMs), 1);
            return RV_OK;
        }
        // The first flag is 0 so that a cache that fails to open leaves no result behind: the code
        // below can then start a fresh mirror as if nothing had been tried. On success the two
        // fields are set here instead, and the next Init reports.
        if (RV_SUCCEEDED(StartPlay(path, 0, 0))) {
            MX_INFO_TRACE("CDFlvReaderImp::RemotePlay, use cache data, strRequestFile="
                          << url << ", strFullFileName=" << path << " this=" << this);
            m_bCanCallInit = 1;
            m_nInitResult = 0;
            return RV_OK;
        }
        m_mirror = nullptr;
    }
    m_mirror = new CRemotePlayback;
    m_mirror->Init(url, path, folder, 0, pageMode, m_strChatId);
    // The state is still PS_NONE, which is how OnTimer knows to pass this tick to CheckMirror.
    m_pollTimer.Schedule(this, Interval(m_bVOD ? g_firstPollVodMs : g_firstPollMs), 1);
    return RV_OK;
}

// Looks at the download and does one of three things: gives up, arms the next poll, or opens the
// recording. Each poll is a single shot, so a path that must go on waiting has to schedule again;
// failure and StartPlay don't, which ends the polling.
void CDFlvReaderImp::CheckMirror() {
    const uint32_t state = m_mirror ? m_mirror->GetState() : CRemotePlayback::kFailed;
    if (state == CRemotePlayback::kFailed) {
        // A set flag means Init has been called and is waiting, so the failure goes out now.
        // Otherwise it is stored for Init to report.
        if (m_bCanCallInit) {
            ReportInitFailure(static_cast<int>(RV_ERROR_FAILURE));
        } else {
            m_bCanCallInit = 1;
            m_nInitResult = static_cast<int>(RV_ERROR_FAILURE);
        }
        return;
    }
    // In only-get-data mode media that is still coming isn't enough, and the slow poll goes on
    // until the mirror's state says otherwise.
    const bool open = state == CRemotePlayback::kNoMediaWaiting ||
                      (state == CRemotePlayback::kMediaComing && !m_bOnlyGetData);
    if (!open) {
        m_pollTimer.Schedule(this, Interval(g_pollMs), 1);
        return;
    }
    // A growing FLV needs its header and first tags on disk; parts of a multi-record recording
    // are read only once they have all arrived.
    if (!m_mirror->IsReadyToPlay(kGrowingMinBytes)) {
        // The media has started, so the remaining wait is expected to be short and the faster poll
        // is used.
        m_pollTimer.Schedule(this, Interval(g_readyPollMs), 1);
        return;
    }
    StartPlay(m_strRemoteIndex, 1, 0);
}

// Opens the source and settles who reports the result. bSetCanCallInit stores the outcome for
// Init; bRequireAllParts is passed on to the source. The state becomes PS_INIT only on success, so
// after a failure Start is refused.
RvResult CDFlvReaderImp::StartPlay(const std::string& path, uint8_t bSetCanCallInit,
                                   uint8_t bRequireAllParts) {
    // Read before it is set below. If it is already 1, Init came first and is waiting for its
    // answer, so this call reports; if it is 0, the report is left to Init. Reading it later would
    // report twice.
    const uint8_t report = m_bCanCallInit;
    RvResult rv = m_source.Init(path, m_bVOD, m_bOnlyGetData, m_bUnused, m_bDocBySWF,
                                m_bChatFileNamed, bRequireAllParts);
    if (bSetCanCallInit) {
        m_bCanCallInit = 1;
        m_nInitResult = static_cast<int>(rv);
    }
    if (RV_SUCCEEDED(rv))
        m_ps = PS_INIT;
    if (report) {
        if (RV_FAILED(rv))
            ReportInitFailure(static_cast<int>(rv));
        else
            CallbackInitParameter(0);
    }
    m_dwDiffTime = 0;
    return rv;
}

// The sink gets a null document list here, not an empty one, and must look at the result first.
void CDFlvReaderImp::ReportInitFailure(int result) {
    m_pSink->OnInit(result, 0, 0, 0, 0, 0, nullptr, FlvSoundType(2), FlvVideoCodec(kAvcCodec));
}

// Asks for the OnInit report. If the recording is not open yet, this just leaves a mark for
// StartPlay or CheckMirror and returns RV_OK, so RV_OK says nothing about the recording itself;
// that comes in OnInit. It may be called again in PS_INIT, for example after Stop, and reports
// again.
uint32_t CDFlvReaderImp::Init(unsigned int t, unsigned char bPagesAsData, unsigned char bDocBySWF) {
    m_bPagesAsData = bPagesAsData;
    m_source.SetPagesAsData(bPagesAsData);
    m_bDocBySWF = bDocBySWF;
    m_fSpeed = 1.0f;
    MX_INFO_TRACE("CDFlvReaderImp::Init, m_ps=" << m_ps << ",m_bCanCallInit=" << m_bCanCallInit
                                                << " this=" << this);
    if (!m_pSink) {
        MX_ASSERT(m_pSink);
        return RV_ERROR_WRONG_STATUS;
    }
    if (m_ps != PS_NONE && m_ps != PS_INIT) {
        MX_ASSERT(FALSE);
        return RV_ERROR_WRONG_STATUS;
    }
    if (!m_bCanCallInit) {
        // The time t is not kept, so the later report describes the video at time 0.
        m_bCanCallInit = 1;
        return RV_OK;
    }
    if (m_ps == PS_INIT && m_nInitResult == 0) {
        CallbackInitParameter(t);
        return RV_OK;
    }
    if (m_ps == PS_NONE && RV_SUCCEEDED(static_cast<RvResult>(m_nInitResult)))
        MX_ASSERT(RV_FAILED(m_nInitResult));
    ReportInitFailure(m_nInitResult);
    return RV_OK;
}

// Collects the documents for the sink and, unless only data is wanted, the records that Start
// hands over as its first package. Those are cleared first so that a repeated Init doesn't deliver
// them twice.
void CDFlvReaderImp::CallbackInitParameter(uint32_t t) {
    m_initPackages.clear();
    std::list<CDocumentInfo*> docs;
    m_source.GetDocuments(docs, m_bOnlyGetData ? nullptr : &m_initPackages);
    MX_INFO_TRACE("CDFlvReaderImp::CallbackInitParameter, docs num="
                  << static_cast<uint32_t>(docs.size()) << " this=" << this);
    m_pSink->OnInit(0, m_source.GetAudioNum(), m_source.GetVideoNum(t),
                    static_cast<unsigned short>(m_source.GetVideoWidth(t)),
                    static_cast<unsigned short>(m_source.GetVideoHeight(t)),
                    m_source.GetTotalTimeStamp(), &docs, FlvSoundType(m_source.GetAudioType()),
                    FlvVideoCodec(kAvcCodec));
    // The document list is freed as soon as OnInit returns, so a sink that needs it later must
    // copy it.
    FreeDocumentList(docs);
}

// ---------------------------------------------------------------- control

void CDFlvReaderImp::StartPlayTimer() {
    // The count of 0 makes the timer repeat until cancelled, unlike the single shots of the poll
    // timer.
    m_playTimer.Schedule(this, Interval(m_dwMSecInLoop), 0);
}

void CDFlvReaderImp::ResetDump(uint32_t now) {
    m_dwDumpNum = 0;
    m_dwDumpTime = now + kDumpEveryMs;
}

// Begins delivery from PS_INIT. The first argument has two meanings: in VOD mode it is the length
// in seconds of the first span, otherwise it is the start time in milliseconds that delivered
// times build on. With bGetAll the records are read inside this call and no timer is armed.
uint32_t CDFlvReaderImp::Start(unsigned int dwSecPackageWhenStart, unsigned char bAddAdtsHeader,
                               unsigned char bGetAll) {
    if (m_ps != PS_INIT)
        return RV_ERROR_WRONG_STATUS;
    MX_INFO_TRACE("CDFlvReaderImp::Start, dwSecPackageWhenStart=" << dwSecPackageWhenStart
                                                                  << " this=" << this);
    const uint32_t now = get_tick_count();
    m_dwLastTimeStamp = 0;
    m_ps = PS_PLAY;
    if (m_bVOD) {
        m_dwStartSpan = dwSecPackageWhenStart * 1000;
        m_dwStartArg = kNoTime;
        m_dwStartTick = kNoTime;
    } else {
        m_dwStartSpan = m_dwMSecInLoop;
        m_dwStartTimeStamp = m_dwStartArg = dwSecPackageWhenStart;
        m_dwStartTick = now;
    }
    m_lastFlv.clear();
    m_source.SetAddAdtsHeader(bAddAdtsHeader);
    m_source.Reset();
    m_source.SetPlaying(1);
    m_dwSkipTimeStamp = 0;
    if (bGetAll) {
        if (!m_bOnlyGetData)
            MX_ASSERT(m_bOnlyGetData);
        GetPackages(kAllRecords);
    } else {
        m_dwFirstTick = now;
        m_bWaiting = false;  // the clock starts afresh
        if (m_bVOD) {
            // The zero delay lets Start return before the first span is delivered. OnTimer reads
            // that span and then arms the regular timer.
            m_pollTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
        } else {
            StartPlayTimer();
            ResetDump(now);
        }
    }
    m_dwDiffTime = 0;
    if (!m_initPackages.empty()) {
        m_pSink->OnPackage(m_initPackages);
        m_initPackages.clear();
    }
    return RV_OK;
}

// Pausing stops the play timer and keeps any held record. A poll timer still pending may fire
// meanwhile, but OnTimer ignores it because the state isn't PS_PLAY.
uint32_t CDFlvReaderImp::Pause(unsigned char bPause) {
    MX_INFO_TRACE("CDFlvReaderImp::Pause, bPause=" << bPause << " this=" << this);
    if (bPause) {
        if (m_ps != PS_PLAY)
            return RV_ERROR_WRONG_STATUS;
        m_ps = PS_PAUSE;
        m_playTimer.Cancel();
        return RV_OK;
    }
    if (m_ps != PS_PAUSE)
        return RV_ERROR_WRONG_STATUS;
    const uint32_t now = get_tick_count();
    m_ps = PS_PLAY;
    StartPlayTimer();
    // The clock counts from the last media time again; the offset of a Skip moves into the start
    // time so that delivered times go on where they stopped.
    m_dwStartTimeStamp -= m_dwSkipTimeStamp;
    m_dwSkipTimeStamp = 0;
    m_dwFirstTick = now;
    m_bWaiting = false;  // the clock starts afresh
    // The skip offset is now 0, so the last media time alone is the clock's origin. If play
    // stopped at 42000, a record at 42100 falls due 100 ms after the resume at normal speed,
    // however long the pause was.
    m_dwDiffTime = m_dwLastTimeStamp;
    ResetDump(now);
    return RV_OK;
}

// Works from PS_END as well as from play or pause, and goes back to PS_INIT, so that Start may be
// called again.
uint32_t CDFlvReaderImp::Stop() {
    if (m_ps == PS_NONE || m_ps == PS_INIT) {
        MX_ASSERT(FALSE);
        return RV_ERROR_WRONG_STATUS;
    }
    MX_INFO_TRACE("CDFlvReaderImp::Stop this=" << this);
    m_playTimer.Cancel();
    m_pollTimer.Cancel();
    m_ps = PS_INIT;
    m_lastFlv.clear();
    m_source.SetPlaying(0);
    return RV_OK;
}

// Moves the clock's origin to the present before the new factor counts. With the last media time
// at 60000 and no skip, a change to 2.0 makes a record at 61000 due after 500 ms. Without the new
// origin, the time already elapsed would be multiplied too and play would jump.
uint32_t CDFlvReaderImp::Speed(float fSpeed) {
    m_fSpeed = fSpeed;
    // The clock counts from the last media time, in the same terms as the due test.
    m_dwDiffTime = m_dwLastTimeStamp - m_dwSkipTimeStamp;
    m_dwFirstTick = get_tick_count();
    m_bWaiting = false;  // the clock starts afresh
    MX_INFO_TRACE("CDFlvReaderImp::Speed,nSpeed=" << fSpeed << ", m_dwDiffTime=" << m_dwDiffTime
                                                  << ",m_dwLastTimeStamp=" << m_dwLastTimeStamp
                                                  << ",m_dwFirstTick=" << m_dwFirstTick
                                                  << " this=" << this);
    return RV_OK;
}

// Makes sure a tick follows a seek without disturbing a timer that is already running. In VOD mode
// the poll timer is used, so that while playing a whole start span is delivered at once instead of
// one loop period later.
void CDFlvReaderImp::KeepDelivering() {
    if (m_bVOD) {
        if (!m_pollTimer.IsScheduled())
            m_pollTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
    } else if (!m_playTimer.IsScheduled()) {
        StartPlayTimer();
    }
    m_source.SetPlaying(1);
}

// Seeks and makes the position found the new zero of the clock: after landing on 90000, a record
// at 90200 is due 200 ms later at normal speed. The start time takes up what was played before, so
// delivered times keep running forward across the seek.
uint32_t CDFlvReaderImp::Skip(unsigned int dwTimeStamp, unsigned int& dwReal) {
    if (m_ps == PS_PAUSE) {
        MX_INFO_TRACE("CDFlvReaderImp::Skip,in pause, resume it first this=" << this);
        Pause(0);
    }
    // A held record belongs to the old position and must not be delivered after the seek.
    m_lastFlv.clear();
    CFlvData unused;
    m_source.Skip(dwTimeStamp, dwReal, unused, nullptr);
    const uint32_t now = get_tick_count();
    // Before any media time is known, a nonzero start time is kept as it stands. Otherwise VOD
    // mode adds the media time played since the last skip (skip at 30000, last record at 42000:
    // 12000 more), and clocked play takes the wall time since Start plus the start argument.
    if (!(m_dwLastTimeStamp == 0 && m_dwStartTimeStamp != 0)) {
        if (m_bVOD)
            m_dwStartTimeStamp += m_dwLastTimeStamp - m_dwSkipTimeStamp;
        else
            m_dwStartTimeStamp = now - m_dwStartTick + m_dwStartArg;
    }
    m_dwLastTimeStamp = m_dwSkipTimeStamp = dwReal;
    m_dwFirstTick = now;
    m_bWaiting = false;  // the clock starts afresh
    m_dwDiffTime = 0;
    KeepDelivering();
    MX_INFO_TRACE("CDFlvReaderImp::Skip, dwTimeStamp="
                  << dwTimeStamp << ", dwRealSkipTime=" << dwReal
                  << ", m_dwStartTimeStamp=" << m_dwStartTimeStamp
                  << ",m_dwLastTimeStamp=" << m_dwLastTimeStamp << " this=" << this);
    return RV_OK;
}

// Seeks like Skip but also collects frames for the caller. The skip offset and start time are left
// alone, so only the clock's origin moves to the position found.
uint32_t CDFlvReaderImp::SkipByGetGroupVideo(unsigned int dwTimeStamp, unsigned int& dwReal,
                                             std::list<CFlvData>& frames) {
    if (m_ps == PS_PAUSE) {
        MX_INFO_TRACE(
            "CDFlvReaderImp::SkipByGetGroupVideo,in pause, resume it first this=" << this);
        Pause(0);
    }
    m_lastFlv.clear();
    CFlvData unused;
    m_source.Skip(dwTimeStamp, dwReal, unused, &frames);
    m_dwLastTimeStamp = dwReal;
    m_dwFirstTick = get_tick_count();
    m_bWaiting = false;  // the clock starts afresh
    // In the due test's terms (the offset of an earlier Skip taken off).
    m_dwDiffTime = dwReal - m_dwSkipTimeStamp;
    KeepDelivering();
    MX_INFO_TRACE("CDFlvReaderImp::SkipByGetGroupVideo, dwTimeStamp="
                  << dwTimeStamp << ", dwRealSkipTime=" << dwReal
                  << ", m_dwStartTimeStamp=" << m_dwStartTimeStamp
                  << ",m_dwLastTimeStamp=" << m_dwLastTimeStamp << " this=" << this);
    return RV_OK;
}

uint32_t CDFlvReaderImp::QueryTimestamp(unsigned int dwTimeStamp, unsigned int& dwBefore,
                                        unsigned int& dwAfter) {
    return m_source.QueryKeyFrameTimeStamp(dwTimeStamp, dwBefore, dwAfter);
}

uint32_t CDFlvReaderImp::GetPageAnnoByTimeStamp(unsigned int dwTimeStamp,
                                                std::list<CFlvData>& records) {
    return m_source.GetPageAnnoByTimeStamp(dwTimeStamp, records);
}

// A recording without document text gives RV_OK and leaves strXml untouched, so the caller should
// pass in an empty string.
uint32_t CDFlvReaderImp::QueryDocumentXML(std::string& strXml, unsigned char bWrapped) {
    if (m_ps == PS_NONE || RV_FAILED(static_cast<RvResult>(m_nInitResult)))
        return RV_ERROR_FAILURE;
    std::string module;
    m_source.GetDocXML(module, 0);
    if (module.empty())
        return RV_OK;
    if (bWrapped)
        m_source.GetDocXML(strXml, 1);
    else
        strXml = kXmlHead + module;
    return RV_OK;
}

// Builds the index on the first call and returns the same array afterwards. The reader owns it:
// the pointer is good until the reader is destroyed, and the caller must not free it.
uint32_t CDFlvReaderImp::GetPageTimestampIndex(const CDocumentPageInfo*& pInfo,
                                               unsigned int& count) {
    MX_INFO_TRACE("CDFlvReaderImp::GetPageTimestampIndex this=" << this);
    if (!m_bPageIndexBuilt) {
        std::list<CDocumentInfo*> docs;
        m_source.GetDocuments(docs, nullptr);
        std::list<CPageTimeStampPair> pages;
        m_source.GetPageList(pages, 0);
        BuildPageTimestampIndex(docs, pages, m_pPageIndex, m_dwPageIndexNum);
        FreeDocumentList(docs);
        m_bPageIndexBuilt = true;
    }
    pInfo = m_pPageIndex;
    count = m_dwPageIndexNum;
    return RV_OK;
}

// ---------------------------------------------------------------- pacing

void CDFlvReaderImp::OnTimer(CTimerWrapper* timer) {
    // The poll timer serves two phases: it watches the mirror before the recording is open, and
    // after Start or a seek it delivers the first span in VOD mode.
    if (timer == &m_pollTimer) {
        if (m_ps == PS_NONE && m_mirror) {
            CheckMirror();
            return;
        }
        if (m_ps != PS_PLAY)
            return;
        if (m_bVOD) {
            GetPackages(m_dwStartSpan);
        } else {
            const uint32_t now = get_tick_count();
            m_dwFirstTick = now;
            m_bWaiting = false;  // the clock starts afresh
            ResetDump(now);
        }
        // Checked again because GetPackages may have reached the end, or the sink may have stopped
        // or paused play from within its callback.
        if (m_ps == PS_PLAY)
            StartPlayTimer();
        return;
    }
    if (timer != &m_playTimer || m_ps != PS_PLAY)
        return;
    if (m_bVOD)
        GetPackages(m_dwMSecInLoop);
    else if (m_bOnlyGetData)
        GetPackages(kOnlyDataSpanMs);
    else
        GetPackages();
}

// Compares the time elapsed on the clock, scaled by speed, with how far the record lies beyond the
// clock's origin. With skip 0, offset 5000 and speed 2, a record at 5400 is 400 ahead and due
// after 200 ms. While the last media time is 0 there is nothing to pace by and everything is due.
bool CDFlvReaderImp::IsDue(uint32_t time, uint32_t now) const {
    if (m_dwLastTimeStamp == 0)
        return true;
    const int64_t elapsed = static_cast<int64_t>(now) - static_cast<int64_t>(m_dwFirstTick);
    const uint32_t rel = time - m_dwSkipTimeStamp;
    // Signed: an item from before the clock's origin (the page shown at a seek target, say) is
    // overdue, not 49 days ahead.
    const int32_t ahead = static_cast<int32_t>(rel - m_dwDiffTime);
    return m_fSpeed * static_cast<float>(elapsed) >= static_cast<float>(ahead);
}

// Moves the pages up to 30 s past the last media time into the batch: at 60000, those up to 90000.
// With paced set their times are converted as for the other records; the span reader leaves source
// times as they are.
void CDFlvReaderImp::PrefetchPages(std::list<CFlvData>& batch, bool front, bool paced) {
    const uint32_t limit = m_dwLastTimeStamp + kPageAheadMs;
    std::list<CFlvData> pages;
    while (m_source.IsPageDue(limit)) {
        pages.emplace_back();
        if (RV_FAILED(m_source.GetNextPagePackage(pages.back(), limit)))
            pages.pop_back();
        else if (paced)
            pages.back().m_dwTimeStamp = Delivered(pages.back().m_dwTimeStamp);
    }
    batch.splice(front ? batch.begin() : batch.end(), pages);
}

// The state test gives one OnStop per play, and none if the sink stopped or paused while taking
// the last batch. The state is changed before the callback, so the sink already finds play ended.
void CDFlvReaderImp::EndOfRecording(uint32_t stopTime) {
    if (m_ps != PS_PLAY)
        return;
    m_ps = PS_END;
    m_playTimer.Cancel();
    m_source.SetPlaying(0);
    m_pSink->OnStop(stopTime);
}

// The clocked tick: delivers everything due by now and holds back the first record that isn't.
// That record has already been taken from the source, so it waits in m_lastFlv and goes first in a
// later batch.
void CDFlvReaderImp::GetPackages() {
    if (m_bVOD)
        MX_ASSERT(!m_bVOD);
    const uint32_t now = get_tick_count();
    // The signed difference survives the tick counter's wrap: with a dump time of 0xFFFFFFF0 and
    // now at 5, the difference is 21 and the line is due.
    if (static_cast<int32_t>(now - m_dwDumpTime) >= 0) {
        MX_INFO_TRACE("CDFlvReaderImp::GetPackages,dumpnum="
                      << m_dwDumpNum << ", m_dwDumpAudioNum=" << m_dwDumpAudioNum
                      << ", lastflv=" << static_cast<uint32_t>(m_lastFlv.size())
                      << ",m_dwLastTimeStamp=" << m_dwLastTimeStamp << ",dwCurrent - m_dwFirstTick="
                      << (now - m_dwFirstTick) << ",diff=" << m_dwDiffTime << " this=" << this);
        m_dwDumpNum = 0;
        m_dwDumpAudioNum = 0;
        m_dwDumpTime = now + kDumpEveryMs;
    }
    std::list<CFlvData> batch;
    if (!m_lastFlv.empty()) {
        // A held data item counts at the last media time.
        if (m_dwLastTimeStamp >= m_dwSkipTimeStamp && !IsDue(m_dwLastTimeStamp, now))
            return;
        if (IsAudio(m_lastFlv.front()))
            ++m_dwDumpAudioNum;
        batch.splice(batch.end(), m_lastFlv);
    }
    bool ended = false;
    for (;;) {
        // The record is read straight into the batch, so each path that gets no record must pop
        // the empty entry, or the sink would receive it.
        batch.emplace_back();
        CFlvData& record = batch.back();
        const RvResult rv = m_source.GetNextDataPackage(record);
        if (rv == RV_ERROR_PARTIAL_DATA) {
            // A file still arriving: the clock stands until its bytes come.
            batch.pop_back();
            if (!m_bWaiting) {
                m_bWaiting = true;
                m_dwWaitTick = now;
            }
            break;
        }
        if (RV_FAILED(rv)) {
            batch.pop_back();
            ended = true;
            break;
        }
        if (m_bWaiting) {
            m_bWaiting = false;
            // Takes the stall out of the elapsed time. If the source ran dry at tick 1000 and a
            // record comes at 4000, the first tick moves 3000 later and play goes on as though no
            // time had passed.
            m_dwFirstTick += now - m_dwWaitTick;
        }
        const uint32_t time = record.m_dwTimeStamp;
        // Data and AVC configuration records don't move the clock; they are just tested against
        // it.
        if (record.m_type != kFlvTagData && record.m_type != TAG_AVC_CONFIG) {
            // The clock jumps over long gaps, and back over backward jumps: after a timestamp far
            // ahead (a damaged tag, say) the stream's own would otherwise all be overdue at once,
            // and a stream that starts again lower would wait for the clock to come back.
            // Wrapping sums keep it exact.
            // A lone tag far back is undone by the next one returning to where it left.
            const uint32_t last = m_dwLastTimeStamp;
            if (time > last && time - last > kGapSkipMs) {
                // Raising the offset by the gap cancels it in the due test: from 5000 to 65000
                // adds 60000, so the record is due at the same moment as the one before it.
                m_dwDiffTime += time - last;
                m_bJumpedBack = false;
            } else if (time < last && last - time > kBackJumpMs) {
                m_dwDiffTime -= last - time;
                m_bJumpedBack = true;
                m_dwJumpedFrom = last;
            } else if (m_bJumpedBack && time > last && time - last > kBackJumpMs &&
                       static_cast<int32_t>(time - m_dwJumpedFrom) > -int32_t(kBackJumpMs)) {
                // Example: after 50000 a lone tag at 45000 lowers the offset by 5000; the next, at
                // 50040, raises it by 5040. The clock is then 40 ms from where it was, and the
                // records that follow are not held back.
                m_dwDiffTime += time - last;
                m_bJumpedBack = false;
            } else {
                m_bJumpedBack = false;
            }
            m_dwLastTimeStamp = time;
        }
        // Tested with the source's time, before the next line replaces it with the delivered one.
        const bool due = IsDue(time, now);
        record.m_dwTimeStamp = Delivered(time);
        if (due) {
            if (IsAudio(record))
                ++m_dwDumpAudioNum;
            // Nothing is held here: the record stays in the batch, and the next tick reads on from
            // the source.
            if (batch.size() > kMaxBatch)
                break;
            continue;
        }
        // Takes just the last record out of the batch; the pages read ahead then go in front of
        // the media that remains.
        m_lastFlv.splice(m_lastFlv.end(), batch, std::prev(batch.end()));
        PrefetchPages(batch, true, true);
        break;
    }
    m_dwDumpNum += static_cast<uint32_t>(batch.size());
    if (!batch.empty()) {
        if (batch.size() >= kBatchLogSize)
            MX_INFO_TRACE("CDFlvReaderImp::GetPackages size="
                          << static_cast<uint32_t>(batch.size())
                          << ", time diff=" << (now - m_dwFirstTick) << " this=" << this);
        m_pSink->OnPackage(batch);
    }
    // The last batch goes out before OnStop, so the sink sees every record first.
    if (ended) {
        MX_INFO_TRACE("CDFlvReaderImp::GetPackages, stop, m_ps=" << m_ps << " this=" << this);
        EndOfRecording(m_dwLastTimeStamp - m_dwSkipTimeStamp);
    }
}

// The span tick: reads records without a clock until their media time passes the first one by more
// than span, and sends them as one batch. With kAllRecords each record goes out in a package of
// its own within this call, until the source fails. The result returned at the end is the source's
// last one.
RvResult CDFlvReaderImp::GetPackages(uint32_t span) {
    std::list<CFlvData> batch;
    batch.splice(batch.end(), m_lastFlv);
    if (!m_bOnlyGetData)
        PrefetchPages(batch, false, false);
    bool haveBase = false;
    uint32_t base = 0;
    RvResult rv = RV_OK;
    for (;;) {
        batch.emplace_back();
        rv = m_source.GetNextDataPackage(batch.back());
        if (rv == RV_ERROR_PARTIAL_DATA) {
            // Unlike the clocked tick, this one calls the sink even when the batch is empty.
            batch.pop_back();  // the rest comes at a later tick
            if (span != kAllRecords)
                m_pSink->OnPackage(batch);
            return RV_OK;
        }
        if (RV_FAILED(rv)) {
            batch.pop_back();
            break;
        }
        const CFlvData& record = batch.back();
        // Records of type 0 are dropped before they can set the base or the last media time.
        if (record.m_type == TagType(0)) {
            batch.pop_back();
            continue;
        }
        if (span == kAllRecords) {
            m_pSink->OnPackage(batch);
            batch.clear();
            continue;
        }
        const uint32_t time = record.m_dwTimeStamp;
        m_dwLastTimeStamp = time;
        if (!haveBase) {
            base = time;
            haveBase = true;
        } else if (time > base && time - base > span) {
            m_pSink->OnPackage(batch);
            return RV_OK;
        }
    }
    if (span != kAllRecords)
        m_pSink->OnPackage(batch);
    EndOfRecording(m_dwLastTimeStamp);
    return rv;
}

// ---------------------------------------------------------------- factory

IDFlvReader* CreateDFlvReader(IDFlvReaderSink* pSink, const std::string& strRequestFile,
                              const std::string& strSelfBaseURL, unsigned char bVOD,
                              unsigned int dwSecInLoop, unsigned char bOnlyGetData,
                              unsigned char unused, const std::string& strTempPath,
                              unsigned char bDocBySWF, const std::string& strChatId) {
    // A failed preparation deletes the reader, so the caller gets either a usable reader or null.
    // The reader may still be downloading when it is returned; Init leads to the final result.
    CDFlvReaderImp* reader = new CDFlvReaderImp;
    RvResult rv = reader->InitPrepare(pSink, strRequestFile, strSelfBaseURL, bVOD, dwSecInLoop,
                                      bOnlyGetData, unused, strTempPath, bDocBySWF, strChatId);
    if (RV_FAILED(rv)) {
        delete reader;
        return nullptr;
    }
    return reader;
}

int DestroyDFlvReader(IDFlvReader* reader) {
    // Relies on the interface's virtual destructor, so it serves every kind of reader, and a null
    // pointer does nothing.
    delete reader;
    return 0;
}
