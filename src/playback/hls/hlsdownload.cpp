// The HLS recording reader's three download channels, its cache and its choice of base URL.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/file/wholefile.h"
#include "base/log/log.h"
#include "base/rvresult.h"
#include "base/util/util.h"
#include "playback/hls/hlsinternal.h"
#include "playback/hls/hlsplayer.h"
#include "playback/index/recordpath.h"

using namespace hls;

// A name counts as present only when a regular file with at least one byte stands under the cache
// path. An empty file or a directory gives 0, so the channels fetch that name again.
uint8_t CHlsPlayer::IsDownloaded(const std::string& relName) const {
    // Without this an empty name would make the path that of the cache folder itself.
    if (relName.empty())
        return 0;
    struct stat st;
    std::string path = m_strCachePath + relName;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? 1 : 0;
}

// Returns 0 on success and RV_ERROR_FAILURE when the file can't be opened, written, closed or
// renamed. Empty data also returns 0 but leaves no file, so a 0 here doesn't prove that
// IsDownloaded will find the name.
uint32_t CHlsPlayer::SaveFileData(const std::string& path, const std::string& data) {
    if (path.empty() || data.empty())
        return 0;
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        slash = path.rfind('\\');
    if (slash != std::string::npos) {
        // Every missing level: a segment folder may sit two below the cache.
        for (size_t at = path.find('/', 1); at != std::string::npos && at <= slash;
             at = path.find('/', at + 1)) {
            // For /c/a/b.ts the search starts past the leading slash and gives /c, then /c/a; the
            // last slash is included, so the direct parent is made too. A failed mkdir isn't
            // reported here: it shows when the file can't be opened.
            std::string dir = path.substr(0, at);
            struct stat st;
            if (stat(dir.c_str(), &st) != 0) {
                if (mkdir(dir.c_str(), 0755) == 0)
                    MX_INFO_TRACE("CHlsPlayer::SaveFileData Create directory:" << dir);
            }
        }
    }
    // A file counts as downloaded once it has bytes: write aside, rename when whole.
    std::string tmp = path + ".part";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f) {
        MX_ERROR_TRACE("CHlsPlayer::SaveFileData, can't open the file:" << path
                                                                        << ", errorno =" << errno);
        return RV_ERROR_FAILURE;
    }
    size_t n = fwrite(data.data(), 1, data.size(), f);
    // Buffered bytes may reach the disk only on closing, so a full disk can first show here. The
    // rename in the next test runs only if both the write and the close succeeded.
    int closed = fclose(f);
    if (n != data.size() || closed != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        MX_ERROR_TRACE("CHlsPlayer::SaveFileData, fail write the file:" << path
                                                                        << ", errorno =" << errno);
        remove(tmp.c_str());
        return RV_ERROR_FAILURE;
    }
    return 0;
}

// Keeps one running rate per base URL, in which the newest sample weighs half: samples 1000, 3000
// and 1000 give 1000, 2000 and 1500. An index past the table or a sample of kNoRate changes
// nothing.
void CHlsPlayer::SetCdnBps(uint32_t index, uint32_t rate) {
    if (rate == kNoRate || index >= m_vectorBpsURL.size())
        return;
    uint32_t& e = m_vectorBpsURL[index];
    // The sum is made in 64 bits because two large 32-bit rates could wrap before the halving.
    e = e == kNoRate ? rate : uint32_t((uint64_t(e) + rate) / 2);
}

// Picks the base URL to go to next and writes the rate table into text for the log. It changes no
// member, so the caller must store the result in its own channel's cursor.
uint32_t CHlsPlayer::SelectCdnIndex(uint32_t current, std::string& text) const {
    text = "[";
    for (uint32_t r : m_vectorBpsURL)
        text += r == kNoRate ? std::string("NULL,") : std::to_string(r) + " ";
    text += "]";
    uint32_t n = uint32_t(m_vectorBpsURL.size());
    // With fewer than two bases there is nowhere to go, and an index outside the table comes back
    // as it was.
    if (n < 2 || current >= n)
        return current;
    // A base without a rate is tried before measured ones are compared, starting after the current
    // one and wrapping round. With three bases and current 1 the order is 2, then 0.
    for (uint32_t k = 1; k < n; ++k)
        if (m_vectorBpsURL[(current + k) % n] == kNoRate)
            return (current + k) % n;
    // Reached only when the bases other than the current one have rates. With rates 500, 900, 700
    // and current 1, index 2 beats the starting index 0, index 0 then fails to beat it, and 2 is
    // returned.
    uint32_t best = 0;
    for (uint32_t k = 1; k < n; ++k) {
        uint32_t i = (current + k) % n;
        if (m_vectorBpsURL[i] > m_vectorBpsURL[best])
            best = i;
    }
    return best;
}

void CHlsPlayer::ArmOnce(CTimerWrapper& timer, uint32_t ms) {
    // Cancelling first keeps a single shot pending, so a later call replaces the earlier delay.
    // GiveUpSegment relies on this when it turns a retry wait already armed by OnMainReply into 0.
    timer.Cancel();
    // The delay is split into seconds and microseconds: 1500 ms becomes 1 and 500000.
    timer.Schedule(this, CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000), 1);
}

// Adds a name to one channel's list unless it is queued there or in flight on either channel. The
// in-flight test is needed because OnTimerChannel takes a name off its list before requesting it.
void CHlsPlayer::QueueFile(const std::string& name, bool other) {
    if (name.empty() || name == m_strCurDownloadDataFile || name == m_strCurDownloadOtherFile)
        return;
    // The name is later appended to both the base URL and the cache path, so it has to pass as a
    // record file name before it enters a list.
    if (!IsRecordFileName(name, "CHlsPlayer::GetPageURL"))
        return;
    std::list<std::string>& l = other ? m_others : m_downloads;
    for (const std::string& n : l)
        if (n == name)
            return;
    l.push_back(name);
}

std::string CHlsPlayer::QueueText() const {
    std::string text = "[data:";
    for (const std::string& n : m_downloads) text += n + ",";
    text += "] [other:";
    for (const std::string& n : m_others) text += n + ",";
    return text + "]";
}

// Queues the files that the XML index names for the given time range. Before the index is usable
// nothing is added, but text still receives the present queues for the caller's log line.
void CHlsPlayer::GetPageURL(uint32_t from, uint32_t to, std::string& text) {
    if (m_bXmlOK) {
        std::list<std::string> files;
        m_xmlReader.GetPageURL(files, from, to);
        for (const std::string& f : files) {
            // These two files go to the other channel because OnChannelReply hands only that
            // channel's files to the XML reader. The empty tests keep an unset member from
            // matching an empty name.
            bool other = (!m_strAnnoFile.empty() && f == m_strAnnoFile) ||
                         (!m_strChatFile.empty() && f == m_strChatFile);
            QueueFile(f, other);
        }
    }
    text = QueueText();
}

// One handler serves the five timers and tells them apart by address. The status line is tried on
// each tick, whichever timer fired.
void CHlsPlayer::OnTimer(CTimerWrapper* timer) {
    PrintStatus();
    if (timer == &m_playTimer) {
        if (m_ps != 2) {
            MX_WARNING_TRACE("CHlsPlayer::OnTimer_play error status:" << m_ps);
            return;
        }
        int queued = m_pSink->OnGetAudioQueueLen();
        // The sign is tested before the cast, since a negative length would turn into a huge
        // unsigned one and hold delivery back.
        if (queued >= 0 && uint32_t(queued) >= kAudioQueueHigh) {
            ResetPacing();
            return;
        }
        HandleTsData();
    } else if (timer == &m_downloadTimer) {
        OnTimerDownload();
    } else if (timer == &m_dataTimer) {
        OnTimerChannel(false);
    } else if (timer == &m_otherTimer) {
        OnTimerChannel(true);
    } else if (timer == &m_watchdogTimer) {
        OnTimerWatchdog();
    }
}

void CHlsPlayer::PrintStatus() {
    uint32_t now = get_tick_count();
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFF00 to 0x00000B00
    // it gives 3072, so the line is printed. Lines are thus at least 3000 ms apart.
    if (now - m_dwLastStatusTick <= 2999)
        return;
    m_dwLastStatusTick = now;
    std::string bps;
    // Called only for the text it builds; the chosen index is ignored and no channel changes base.
    SelectCdnIndex(0, bps);
    MX_INFO_TRACE("CHlsPlayer::OnTimer, Print Status:status="
                  << m_ps << " m_dwSeekIndex=" << m_dwSeekIndex << " m_dwCurIndex=" << m_dwCurIndex
                  << " m_dwCurDlIndex=" << m_dwCurDlIndex << " m_dwEndDlIndex=" << m_dwEndDlIndex
                  << " m_bIsDownLoading=" << int(m_bIsDownLoading) << " m_nSpeed=" << m_nSpeed
                  << " m_dwLastTagTime=" << m_dwLastTagTime
                  << " m_downloads_size=" << m_downloads.size() << " app_audio_len="
                  << (m_pSink ? uint32_t(m_pSink->OnGetAudioQueueLen()) : kNone)
                  << " UrlIndexList=[" << m_dwCurUrlIndex_hls << "," << m_dwCurUrlIndex_data << ","
                  << m_dwCurUrlIndex_other << "] UrlBpsList=" << bps);
}

// The kept bytes, the segment they belong to and the resume offset are cleared together. An offset
// left without its bytes would make the next request start in the middle of a segment.
void CHlsPlayer::DropKept() {
    m_strKept.clear();
    m_dwKeptIndex = kNone;
    m_dwOffset_hls = 0;
}

// Gives up the segment in flight unless it is the one played while it arrives: that request and
// its busy flag stay. The kept bytes go in both cases.
void CHlsPlayer::AbandonSegmentDownload() {
    if (m_bIsDownLoading && !m_bPlayInDownload)
        m_mainRequest = nullptr;
    if (!m_bPlayInDownload)
        m_bIsDownLoading = 0;
    DropKept();
}

void CHlsPlayer::OnTimerDownload() {
    if (m_ps == 0) {
        // the first playlist's retry after a network error
        if (m_bFirstM3u8Retry) {
            m_bFirstM3u8Retry = 0;
            SwitchFirstM3u8Cdn(true);
        }
        return;
    }
    // While a request runs, this returns without arming the timer again. The reply, the watchdog
    // or GiveUpSegment arms it when the channel is free.
    if (m_ps == 4 || m_bIsDownLoading)
        return;
    if (m_dwEndDlIndex < m_dwCurDlIndex) {
        ArmOnce(m_downloadTimer, kIdlePollMs);
        return;
    }
    std::vector<CM3u8SubInfo>& list = CurList();
    while (m_dwCurDlIndex <= m_dwEndDlIndex) {
        if (m_dwCurDlIndex < list.size()) {
            const CM3u8SubInfo& seg = list[m_dwCurDlIndex];
            std::string text;
            // Done before the test for a cached segment, so the page files of a segment already on
            // disk are queued too.
            GetPageURL(seg.start, seg.stop, text);
            bool refused = !IsRecordFileName(seg.url, "CHlsPlayer::OnTimer_download");
            // A segment is passed over if its name is refused, it is on disk, it is held in memory
            // after a failed write, or it was given up. Dropping the last test would make the loop
            // fetch a given-up segment again.
            if (!refused && !IsDownloaded(seg.url) && !m_memSegments.count(seg.url) &&
                !m_givenUpSegments.count(seg.url)) {
                // Kept bytes belong to one segment; the streaming first one keeps its own
                // buffer. Others stream too, into the kept bytes: the request object holds no
                // bytes of an unfinished body, and a restart resumes after what came.
                bool streaming = m_bPlayInDownload && m_dwCurDlIndex == 0;
                if (!streaming) {
                    // Bytes kept for another segment are useless here. For the same segment they
                    // stay, and their count becomes the offset: with 5000 bytes kept the request
                    // starts at byte 5000.
                    if (m_dwKeptIndex != m_dwCurDlIndex)
                        DropKept();
                    m_dwKeptIndex = m_dwCurDlIndex;
                    m_dwOffset_hls = uint32_t(m_strKept.size());
                }
                m_bIsDownLoading = 1;
                m_strCurDownloadTsFile = seg.url;
                m_dwRequestStartTick = get_tick_count();
                if (!m_mainRequest.Get())
                    m_mainRequest = CreateHttpRequest();
                std::string url = m_vectorBaseURL[m_dwCurUrlIndex_hls] + seg.url;
                uint32_t rv;
                rv = m_mainRequest->StreamGet(url, this, m_dwOffset_hls);
                MX_INFO_TRACE("CHlsPlayer::OnTimer_download start download ts file,Get_rv="
                              << rv << " offset=" << m_dwOffset_hls
                              << " url index=" << m_dwCurUrlIndex_hls << " " << seg.url
                              << " dwIndex=" << m_dwCurDlIndex << " current data list=" << text);
                m_dwOffset_hls = 0;
                if (rv != 0) {
                    m_bIsDownLoading = 0;
                    m_mainRequest = nullptr;
                    ArmOnce(m_downloadTimer, g_retryMs);
                }
                return;
            }
        }
        // Reached only for a segment that needs no fetch. During a download the index stays put,
        // because OnMainReply and the watchdog use it to tell which segment the bytes belong to.
        ++m_dwCurDlIndex;
    }
    ArmOnce(m_downloadTimer, kIdlePollMs);
}

// Runs one step of the data or the other channel, the references picking that channel's list,
// current name, request and timer. It starts at most one request and skips names that are already
// cached.
void CHlsPlayer::OnTimerChannel(bool other) {
    std::list<std::string>& l = other ? m_others : m_downloads;
    std::string& cur = other ? m_strCurDownloadOtherFile : m_strCurDownloadDataFile;
    CSmartPointer<IHttpRequest>& request = other ? m_otherRequest : m_dataRequest;
    CTimerWrapper& timer = other ? m_otherTimer : m_dataTimer;
    uint32_t cursor = other ? m_dwCurUrlIndex_other : m_dwCurUrlIndex_data;
    if (m_ps == 4)
        return;
    while (!l.empty()) {
        std::string name = l.front();
        l.pop_front();
        if (IsDownloaded(name))
            continue;
        cur = name;
        if (!request.Get())
            request = CreateHttpRequest();
        // A playlist streams in, so that its cap holds before the bytes pile up. The pieces are
        // the other channel's alone: the data channel runs beside it.
        if (other)
            m_strOtherBody.clear();
        uint32_t rv = other && IsPlaylist(name)
                          ? request->StreamGet(m_vectorBaseURL[cursor] + name, this, 0)
                          : request->Get(m_vectorBaseURL[cursor] + name, this, 2, 0);
        if (other)
            MX_INFO_TRACE("CHlsPlayer::OnTimer_other start download data file, Get_rv="
                          << rv << " cursor=" << cursor << " " << name);
        else
            MX_INFO_TRACE("CHlsPlayer::OnTimer_data start download data file, Get_rv="
                          << rv << " cursor=" << cursor << " " << name);
        if (rv != 0) {
            cur.clear();
            ArmOnce(timer, g_retryMs);
        }
        // With a request running the timer stays unarmed; OnChannelReply arms it again, which
        // keeps each channel to one file at a time.
        return;
    }
    ArmOnce(timer, kIdlePollMs);
}

// Finds the channel by comparing the request pointer with the three held ones. A request that was
// released or replaced no longer matches and ends in the last branch, so its late bytes aren't
// added to a newer download.
void CHlsPlayer::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) {
    // The null test matters because an idle channel holds a null pointer, which a null request
    // would otherwise match.
    if (request && request == m_mainRequest.Get()) {
        if (m_ps == 0)
            OnFirstM3u8Reply(result, data);
        else if (m_ps == 4)
            MX_WARNING_TRACE("CHlsPlayer::OnRequestEnd main request,error status:" << m_ps);
        else
            OnMainReply(result, data);
    } else if (request && request == m_dataRequest.Get()) {
        OnChannelReply(false, result, data);
    } else if (request && request == m_otherRequest.Get()) {
        OnChannelReply(true, result, data);
    } else {
        MX_ERROR_TRACE("CHlsPlayer::OnRequestEnd unknow request  pRequest =" << request);
    }
}

void CHlsPlayer::SwitchMainCdn() {
    std::string text;
    m_dwCurUrlIndex_hls = SelectCdnIndex(m_dwCurUrlIndex_hls, text);
    MX_INFO_TRACE("CHlsPlayer::OnRequestEnd main request switch cdn 2 m_dwCurUrlIndex_hls="
                  << m_dwCurUrlIndex_hls << " bps list=" << text);
}

// Handles a segment's reply: 0 is the finished body with its last piece, 1 is a piece on the way,
// and other values are failures. A failure keeps what has arrived so that the next request can
// resume.
void CHlsPlayer::OnMainReply(int result, CDataPackage& data) {
    if (result != 0 && result != 1) {
        m_bIsDownLoading = 0;
        ArmOnce(m_downloadTimer, g_retryMs);
        MX_ERROR_TRACE("CHlsPlayer::OnRequestEnd main request file failed, code ="
                       << result << " status=" << m_ps
                       << " ts filename=" << m_strCurDownloadTsFile);
        m_mainRequest = nullptr;
        bool streaming = m_bPlayInDownload && m_dwCurDlIndex == 0;
        if (result == int(RV_ERROR_NETWORK_HTTP_STATUS)) {
            // An HTTP status error skips the segment only once playback waits for it. Further
            // ahead, the same segment is asked for again after the retry delay until the play
            // position reaches it.
            if (m_dwCurDlIndex == m_dwCurIndex) {
                MX_ERROR_TRACE(
                    "CHlsPlayer::OnRequestEnd main request current ts file 404 failed and play "
                    "next ts code ="
                    << m_strCurDownloadTsFile << " " << m_dwCurIndex);
                if (streaming) {
                    // nothing more comes for the segment that streams in: play on past it
                    m_bPlayInDownload = 0;
                    m_strInDownload.clear();
                    m_dwHandedOn = 0;
                    m_tags.clear();
                }
                DropKept();
                m_dwCurIndex += 1;
                m_dwCurDlIndex = m_dwCurIndex;
                // The window moves with the play position: after a skip at index 7, playing and
                // downloading go on at 8 and the window ends at 20.
                m_dwEndDlIndex = m_dwCurIndex + kWindow;
            }
        } else {
            // resume after what came, not a second copy of it
            m_dwOffset_hls = uint32_t(streaming ? m_strInDownload.size() : m_strKept.size());
            // When this is true GiveUpSegment has already reset the channel and armed the timer,
            // so nothing more may be done for the old segment.
            if (AttemptsSpent(m_dwOffset_hls))
                return;
            if (m_vectorBaseURL.size() >= 2)
                SwitchMainCdn();
        }
        return;
    }
    std::string piece = data.FlattenPackage();
    // Counts what is already held for this segment, in whichever buffer it uses, so that the cap
    // is tested before the new piece is appended.
    const size_t held = m_bPlayInDownload && m_dwCurDlIndex == 0 ? m_strInDownload.size()
                        : m_dwKeptIndex == m_dwCurDlIndex        ? m_strKept.size()
                                                                 : 0;
    if (held + piece.size() > g_maxSegmentBytes) {
        GiveUpSegment("over the cap");
        return;
    }
    if (result == 1) {
        if (!(m_bPlayInDownload && m_dwCurDlIndex == 0)) {
            if (m_dwKeptIndex == m_dwCurDlIndex)
                m_strKept += piece;
            return;
        }
        m_strInDownload += piece;
        // The first bytes of a body say little about speed, so the rate is taken only above 20480
        // bytes.
        if (m_strInDownload.size() > kRateMinBytes && m_mainRequest.Get())
            SetCdnBps(m_dwCurUrlIndex_hls, m_mainRequest->GetBW());
        return;
    }
    // The rate must be read before the request is released on the next line.
    uint32_t bw = m_mainRequest.Get() ? m_mainRequest->GetBW() : kNoRate;
    m_mainRequest = nullptr;
    uint32_t index = m_dwCurDlIndex;
    std::string body;
    if (m_bPlayInDownload && index == 0) {
        m_strInDownload += piece;
        MX_INFO_TRACE("CHlsPlayer::OnRequestEnd main request download part ts file ok ,cur size="
                      << piece.size() << " now size=" << m_strInDownload.size()
                      << " PlayStatus=" << m_ps);
        if (m_ps == 2 || m_ps == 3) {
            // The reader gets the complete bytes and the remaining tags are drawn out before the
            // buffer is swapped away below. If no tag is waiting afterwards, the segment has
            // nothing left to play and the position moves on.
            m_tsReader.Finished(m_strInDownload, 1, 1);
            m_dwHandedOn = uint32_t(m_strInDownload.size());
            size_t before = m_tags.size();
            GetAllTags(m_strInDownload, &m_tsReader, 1, 1, 0);
            if (m_tags.size() == before && m_tags.empty())
                m_dwCurIndex += 1;
        }
        m_bPlayInDownload = 0;
        body.swap(m_strInDownload);
        m_dwHandedOn = 0;
    } else {
        // The last reply carries only the final piece, so the earlier pieces go in front. This
        // must come before DropKept, which empties them.
        body = m_strKept + piece;
    }
    DropKept();
    ArmOnce(m_downloadTimer, 0);
    m_bIsDownLoading = 0;
    // Once stored, on disk or in memory, the segment is passed over by the next OnTimerDownload,
    // which moves on to the following index.
    StoreSegment(body);
    SetCdnBps(m_dwCurUrlIndex_hls, bw);
    std::string text;
    SelectCdnIndex(m_dwCurUrlIndex_hls, text);
    MX_INFO_TRACE("CHlsPlayer::OnRequestEnd main request download ts file ok ,filename="
                  << m_strCurDownloadTsFile << " file size=" << body.size()
                  << " download time=" << get_tick_count() - m_dwRequestStartTick
                  << " dwBandwidth=" << m_dwBandwidth << " " << text);
    // The rate table must have an entry for the base in use. An unmeasured base holds kNoRate, the
    // largest value, and so doesn't count as too slow.
    if (m_vectorBaseURL.size() >= 2 && m_vectorBpsURL[m_dwCurUrlIndex_hls] < m_dwBandwidth)
        SwitchMainCdn();
}

// Counts attempts on one segment that bring no more bytes, from both failed replies and watchdog
// restarts. With two bases the limit is 3 * 2: six calls in a row with 1000 bytes held give the
// segment up, while a call with 1500 starts the count again at 1.
bool CHlsPlayer::AttemptsSpent(uint32_t held) {
    if (m_strTriedSegment != m_strCurDownloadTsFile || held > m_dwTriedBytes) {
        m_strTriedSegment = m_strCurDownloadTsFile;
        m_dwTriedBytes = held;
        m_dwFruitless = 0;
    }
    // The lower bound of 1 keeps the limit above zero when the list of bases is empty.
    const size_t bases = std::max<size_t>(1, m_vectorBaseURL.size());
    if (++m_dwFruitless < kFruitlessAttempts * bases)
        return false;
    GiveUpSegment("no byte more");
    return true;
}

// Ends work on the current segment for good: its name goes into the set that OnTimerDownload
// passes over, and the channel is freed for the next one.
void CHlsPlayer::GiveUpSegment(const char* why) {
    MX_ERROR_TRACE("CHlsPlayer::OnRequestEnd main request ts file given up, "
                   << why << " filename=" << m_strCurDownloadTsFile << " dwIndex=" << m_dwCurDlIndex
                   << " m_dwCurIndex=" << m_dwCurIndex);
    m_mainRequest = nullptr;
    m_bIsDownLoading = 0;
    m_givenUpSegments.insert(m_strCurDownloadTsFile);
    m_strTriedSegment.clear();
    // Also clears the resume offset that OnMainReply set just before, so the next segment doesn't
    // inherit it.
    DropKept();
    if (m_bPlayInDownload && m_dwCurDlIndex == 0) {
        // What has arrived of the streaming segment is still played: the reader is told that the
        // bytes are complete and its tags are collected. The position moves on at once only if
        // there are none.
        if (m_ps == 2 || m_ps == 3) {
            m_tsReader.Finished(m_strInDownload, 1, 1);
            GetAllTags(m_strInDownload, &m_tsReader, 1, 1, 0);
            if (m_tags.empty())
                m_dwCurIndex += 1;
        }
        m_bPlayInDownload = 0;
        m_strInDownload.clear();
        m_dwHandedOn = 0;
    }
    ArmOnce(m_downloadTimer, 0);
}

void CHlsPlayer::StoreSegment(const std::string& body) {
    if (SaveFileData(m_strCachePath + m_strCurDownloadTsFile, body) != 0) {
        MX_ERROR_TRACE("CHlsPlayer::OnRequestEnd main request write ts file failed,file="
                       << m_strCurDownloadTsFile);
        // plays from memory rather than being fetched again and again
        m_memSegments[m_strCurDownloadTsFile] = body;
    }
}

// Handles a reply on the data or the other channel. A finished file is saved first and then passed
// on, because the XML reader is given a path in the cache and not the bytes.
void CHlsPlayer::OnChannelReply(bool other, int result, CDataPackage& data) {
    std::string& cur = other ? m_strCurDownloadOtherFile : m_strCurDownloadDataFile;
    CTimerWrapper& timer = other ? m_otherTimer : m_dataTimer;
    uint32_t& cursor = other ? m_dwCurUrlIndex_other : m_dwCurUrlIndex_data;
    IHttpRequest* request = other ? m_otherRequest.Get() : m_dataRequest.Get();
    const char* who = other ? "other" : "data";
    if (result == 1) {
        // a piece of a playlist
        m_strOtherBody += data.FlattenPackage();
        // The name is cleared and not queued again, so an endless playlist is dropped and the
        // channel goes on with the next file.
        if (m_strOtherBody.size() > kMaxPlaylistBytes) {
            MX_ERROR_TRACE(
                "CHlsPlayer::OnRequestEnd other request file given up, over the cap "
                "filename="
                << cur);
            m_otherRequest = nullptr;
            m_strOtherBody.clear();
            cur.clear();
            ArmOnce(timer, 0);
        }
        return;
    }
    std::string name;
    // Takes the name and empties the channel's current one in a single step, so that QueueFile no
    // longer sees the file as in flight.
    name.swap(cur);
    bool switchUrl = false;
    if (result == 0) {
        ArmOnce(timer, 0);
        std::string body = data.FlattenPackage();
        if (other) {
            // The final reply holds only the last piece of a streamed playlist; the earlier pieces
            // belong before it.
            body.insert(0, m_strOtherBody);
            m_strOtherBody.clear();
        }
        // Tested again because the last piece wasn't counted when the earlier ones were.
        if (body.size() > kMaxPlaylistBytes && IsPlaylist(name)) {
            MX_ERROR_TRACE(
                "CHlsPlayer::OnRequestEnd other request file given up, over the cap "
                "filename="
                << name);
            return;
        }
        if (SaveFileData(m_strCachePath + name, body) != 0)
            MX_ERROR_TRACE("CHlsPlayer::OnRequestEnd "
                           << who << " request write data file failed,file=" << name);
        SetCdnBps(cursor, request ? request->GetBW() : kNoRate);
        MX_INFO_TRACE("CHlsPlayer::OnRequestEnd "
                      << who << " request dowonload data file ok ,filename=" << name
                      << " dwBandwidth=" << m_dwBandwidth << " m_vectorBpsURL[" << cursor
                      << "]=" << m_vectorBpsURL[cursor]);
        if (other) {
            if (name == m_strM3u8FileName || name == m_strM3u8AudioFileName) {
                // The playlist is passed on from memory, so it is used even if saving it failed.
                OnWholeM3u8(name, body);
            } else if (m_bXmlOK) {
                std::string path = m_strCachePath + name;
                if (m_xmlReader.IsNotifyFile(path)) {
                    m_xmlReader.NotifyFileDownload(path);
                    if (m_pPendingItem && m_dwLastTagTime != 0)
                        m_xmlReader.SetDataItemTimeStamp(m_dwLastTagTime, m_pPendingItem);
                }
            }
        }
        switchUrl = m_vectorBaseURL.size() >= 2 && m_vectorBpsURL[cursor] < kSlowFileBps;
    } else {
        ArmOnce(timer, g_retryMs);
        if (other)
            m_strOtherBody.clear();
        MX_ERROR_TRACE("CHlsPlayer::OnRequestEnd "
                       << who << " request file failed, code =" << result << " filename=" << name
                       << " cursor=" << cursor);
        // After an HTTP status error the name isn't put back. After other errors a data file
        // returns to the front and keeps its turn, while an other file goes to the back and lets
        // those waiting go first.
        if (result != int(RV_ERROR_NETWORK_HTTP_STATUS)) {
            if (other)
                m_others.push_back(name);
            else
                m_downloads.push_front(name);
            switchUrl = m_vectorBaseURL.size() >= 2;
        }
    }
    if (switchUrl) {
        std::string text;
        // The cursor is a reference to the channel's member, so the next request uses the new
        // base.
        cursor = SelectCdnIndex(cursor, text);
        if (other)
            MX_INFO_TRACE("CHlsPlayer::OnRequestEnd other request switch cdn m_dwCurUrlIndex_other="
                          << cursor << " bps list=" << text);
        else
            MX_INFO_TRACE("CHlsPlayer::OnRequestEnd data request switch cdn m_dwCurUrlIndex_data="
                          << cursor << " bps list=" << text);
    }
}

// Judges the running segment download against the segment's own play time. If it is too slow, the
// request is released and the download is resumed, from another base where there is one.
void CHlsPlayer::OnTimerWatchdog() {
    if (!m_bIsDownLoading || m_ps == 4)
        return;
    std::vector<CM3u8SubInfo>& list = CurList();
    // A start at or after the stop would give a zero or wrapped duration, and the rate below
    // divides by it.
    if (m_dwCurDlIndex >= list.size() || list[m_dwCurDlIndex].start >= list[m_dwCurDlIndex].stop) {
        MX_WARNING_TRACE(
            "CHlsPlayer::OnTimer_timeout GetInfoByIndex error m_dwCurDlIndex=" << m_dwCurDlIndex);
        return;
    }
    const CM3u8SubInfo& seg = list[m_dwCurDlIndex];
    IHttpRequest* req = m_mainRequest.Get();
    uint32_t received = req ? req->GetRecvLen(1) : 0;
    uint32_t total = req ? req->GetContentLength(1) : 0;
    if (req)
        SetCdnBps(m_dwCurUrlIndex_hls, req->GetBW());
    uint32_t elapsed = get_tick_count() - m_dwRequestStartTick;
    uint32_t duration = seg.stop - seg.start;
    if (elapsed > 1000 && m_dwCurDlIndex == m_dwCurIndex) {
        uint32_t r = m_dwCurUrlIndex_hls < m_vectorBpsURL.size()
                         ? m_vectorBpsURL[m_dwCurUrlIndex_hls]
                         : kNoRate;
        MX_WARNING_TRACE("CHlsPlayer::OnTimer_timeout downloading this ts and waitting diff time="
                         << elapsed << " " << m_dwCurIndex << " "
                         << (r == kNoRate ? std::string("NULL") : std::to_string(r))
                         << " total length=" << total << " cur length=" << received);
    }
    bool slow = false;
    if (elapsed <= duration) {
        // Judged early only after 3 s and with a known total. For a 10 s segment of 4,000,000
        // bytes, 1,000,000 received in 4 s is 250 bytes per ms against 400 needed; 0.625 is below
        // 0.8, so it is slow.
        if (elapsed > 3000 && received != 0 && total != 0 && total != 0xFFFFFFFFu) {
            float got = float(double(received) / double(elapsed));
            float need = float(double(total) / double(duration));
            float fRate = got / need;
            if (fRate < 0.8f) {
                MX_WARNING_TRACE("CHlsPlayer::OnTimer_timeout download too slow dwDiffTime="
                                 << elapsed << " dwSegDuration=" << duration << " dwRecvLen="
                                 << received << " dwTotalLen=" << total << " fRate=" << fRate);
                slow = true;
            }
        }
        if (!slow)
            return;
    }
    // With one base a restart can only ask the same host again, so it waits for three durations,
    // 30 s for a 10 s segment. With two or more, being slow or past the duration is enough. The
    // product is made in 64 bits so that it can't wrap.
    bool restart = elapsed > 3 * uint64_t(duration) || (m_vectorBaseURL.size() >= 2);
    if (!restart)
        return;
    std::string text;
    m_dwCurUrlIndex_hls = SelectCdnIndex(m_dwCurUrlIndex_hls, text);
    const uint32_t held = uint32_t(m_bPlayInDownload && m_dwCurDlIndex == 0
                                       ? m_strInDownload.size()  // the streaming one resumes
                                       : m_strKept.size());
    // A host that takes the bytes slowly, and a server that answers a range with the whole
    // body, give restarts that only fetch again what is held: they end as failed attempts do.
    if (AttemptsSpent(held))
        return;
    m_dwOffset_hls = held;
    // Releasing the request makes a late reply from it unknown to OnRequestEnd. The busy flag must
    // be cleared as well, or OnTimerDownload would return without starting the new request.
    m_mainRequest = nullptr;
    m_bIsDownLoading = 0;
    ArmOnce(m_downloadTimer, 0);
    MX_WARNING_TRACE(
        "CHlsPlayer::OnTimer_timeout download too slow and switch cdn redownload diff "
        "time="
        << elapsed << " dwSegDuration=" << duration << " m_dwCurIndex=" << m_dwCurIndex
        << " m_dwCurUrlIndex_hls=" << m_dwCurUrlIndex_hls << " m_dwOffset_hls=" << m_dwOffset_hls
        << " bps list=" << text);
}
