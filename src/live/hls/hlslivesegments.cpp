// The HLS live player's playlists and segments: polling the live playlist, downloading each new
// segment in turn, demultiplexing it into timed units and the start at the live edge.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/util/util.h"
#include "live/hls/hlsliveplayer.h"
#include "live/hls/hlsplaylistparse.h"
#include "media/playlistlines.h"
#include "media/tsreader.h"

namespace {

constexpr TsTagType kNalSps = 7;  // a sequence parameter set opens a key frame

constexpr size_t kHistoryMax = 11;      // names remembered to tell new ones
constexpr size_t kEdgeSegments = 2;     // segments fetched at the start and after a switch
constexpr uint32_t kAacLookAhead = 20;  // units searched for the AAC unit that ends one
constexpr uint32_t kMinTargetSeconds = 3;

constexpr int64_t kTsWrap = int64_t(1) << 33;  // the 90 kHz clock of a transport stream

// a - b on the 33-bit clock: a wrap between them is no jump of 26 hours.
int64_t TsDiff(int64_t a, int64_t b) {
    int64_t d = (a - b) % kTsWrap;
    if (d < 0)
        d += kTsWrap;
    return d >= kTsWrap / 2 ? d - kTsWrap : d;
}

std::string LogName(const std::string& name) {
    return name.substr(0, 120);
}

}  // namespace

void ParseLivePlaylist(const std::string& text, std::vector<std::string>& names,
                       uint32_t& targetDuration) {
    static const std::string kTarget = "#EXT-X-TARGETDURATION";
    targetDuration = 0;
    bool nextIsName = false;
    size_t pos = 0;
    std::string line;
    // Lines end at "\n" and lose one "\r": a CRLF list reads as an LF one. A last line without
    // "\n" may be cut short and is not read.
    while (NextPlaylistLine(text, pos, false, line)) {
        if (nextIsName) {
            names.push_back(line);
            nextIsName = false;
            continue;
        }
        size_t at;
        if (line.size() < 7 || line.find("#EXTM3U") != std::string::npos)
            continue;
        if (line.size() >= 14 && line.find("#EXT-X-VERSION") != std::string::npos)
            continue;
        if (line.size() >= 21 && (at = line.find(kTarget)) != std::string::npos) {
            const size_t value = at + kTarget.size() + 1;  // past the ':'
            const unsigned long v =
                value < line.size() ? std::strtoul(line.c_str() + value, nullptr, 10) : 0;
            targetDuration = v > 0xFFFFu ? 0xFFFFu : uint32_t(v);
            continue;
        }
        if (line.size() >= 21 && line.find("#EXT-X-MEDIA-SEQUENCE") != std::string::npos)
            continue;
        if (line.find("#EXTINF") != std::string::npos)
            nextIsName = true;
    }
}

void SplitAdtsFrames(const std::string& payload, std::vector<std::pair<size_t, size_t>>& frames) {
    const auto* b = reinterpret_cast<const uint8_t*>(payload.data());
    const size_t size = payload.size();
    bool bad = false;
    for (size_t i = 0; i + 7 < size;) {
        if (b[i] == 0xFF && (b[i + 1] & 1)) {
            const size_t len =
                (size_t(b[i + 3] & 3) << 11) | (size_t(b[i + 4]) << 3) | (b[i + 5] >> 5);
            if (len >= 7 && len <= size - i) {
                frames.emplace_back(i, len);
                i += len;
                continue;
            }
            bad = bad || len != 0;
        }
        ++i;
    }
    if (bad)
        MX_WARNING_TRACE(
            "CHlsLivePlayer::GetAudioPackage frame length under 7 or past the payload");
}

bool CHlsLivePlayer::compare_timestamp(const CSmartPointer<CTsTag>& a,
                                       const CSmartPointer<CTsTag>& b) {
    // Across the 33-bit wrap the later unit stays later: the play clock restarts there.
    return TsDiff(a->m_timestamp, b->m_timestamp) < 0;
}

void CHlsLivePlayer::PollPlaylist() {
    if (!m_playlistRequest.Get())
        m_playlistRequest = CreateHttpRequest();
    char query[128];
    snprintf(query, sizeof query, "?sessionid=%u&t=%llu", m_sessionId,
             static_cast<unsigned long long>(get_tick_count()));
    const std::string url = m_strUrlPrefix + m_strM3u8 + query;
    MX_INFO_TRACE("CHlsLivePlayer::OnTimer, start download m3u8 file url=" << LogName(url));
    if (RV_FAILED(m_playlistRequest->Get(url, this, 10, 0))) {
        // A URL the request refuses counts as a failed request: polled again later.
        CDataPackage none(0);
        OnPlaylist(int(RV_ERROR_FAILURE), none);
    }
}

void CHlsLivePlayer::OnPlaylist(int result, CDataPackage& body) {
    if (result != 0) {
        MX_WARNING_TRACE(
            "CHlsLivePlayer::OnRequestEnd, http request m3u8 file failed, code =" << result);
        m_lastPollDelayMs = HlsLiveTimes().m_playlistRetryMs;
        Arm(m_playlistTimer, m_lastPollDelayMs);
        return;
    }
    const std::string text = body.FlattenPackage();
    if (text == m_lastPlaylist)
        MX_INFO_TRACE("CHlsLivePlayer::OnRequestEnd, m3u8 data just like the last time...");
    else
        m_lastPlaylist = text;
    std::vector<std::string> parsed;
    uint32_t target = 0;
    ParseLivePlaylist(text, parsed, target);
    auto taken = [&](const std::string& name) {
        return std::find(m_ts_history_list.begin(), m_ts_history_list.end(), name) !=
               m_ts_history_list.end();
    };
    // Names come oldest first: those before the newest one already taken are older still,
    // also when a playlist of more than 11 names has pushed them out of the history.
    size_t from = parsed.size();
    while (from > 0 && !taken(parsed[from - 1])) --from;
    std::list<std::string> names;
    for (size_t i = from; i < parsed.size(); ++i) {
        if (!taken(parsed[i]))
            names.push_back(std::move(parsed[i]));
    }
    if (m_bRateSwitching && m_ts_dowonload_list.size() + names.size() > kEdgeSegments) {
        if (m_bIsDowonload) {
            MX_INFO_TRACE(
                "CHlsLivePlayer::OnRequestEnd start switch rate but last ts not dowloaded and "
                "cancle it...");
            m_segmentRequest = nullptr;
            m_bIsDowonload = 0;
        }
        names.splice(names.begin(), m_ts_dowonload_list);
        while (names.size() > kEdgeSegments) {
            m_ts_history_list.push_back(std::move(names.front()));
            names.pop_front();
        }
    }
    for (std::string& name : names) {
        if (m_ts_history_list.size() >= kHistoryMax)
            m_ts_history_list.pop_front();
        m_ts_history_list.push_back(name);
        m_ts_dowonload_list.push_back(std::move(name));
        if (!m_bIsDowonload)
            StartSegment("CHlsLivePlayer::OnRequestEnd 1, start download ts file filename=");
    }
    m_lastPollDelayMs = std::max(kMinTargetSeconds, target) * HlsLiveTimes().m_pollMsPerTarget;
    Arm(m_playlistTimer, m_lastPollDelayMs);
}

void CHlsLivePlayer::StartSegment(const char* logText) {
    if (m_ts_dowonload_list.empty()) {
        m_bIsDowonload = 0;
        return;
    }
    m_bIsDowonload = 1;
    if (!m_segmentRequest.Get())
        m_segmentRequest = CreateHttpRequest();
    const std::string& name = m_ts_dowonload_list.front();
    MX_INFO_TRACE(logText << LogName(name)
                          << " m_ts_dowonload_list num=" << m_ts_dowonload_list.size());
    m_lastSegmentUrl = m_strUrlPrefix + name;
    if (RV_FAILED(m_segmentRequest->Get(m_lastSegmentUrl, this, 10, 0))) {
        // A name the request refuses (an absolute URL, say) is a failed segment: skipped.
        CDataPackage none(0);
        OnSegment(int(RV_ERROR_FAILURE), none);
    }
}

void CHlsLivePlayer::OnSegment(int result, CDataPackage& body) {
    if (m_ts_dowonload_list.empty()) {
        MX_WARNING_TRACE("CHlsLivePlayer::OnRequestEnd, m_ts_dowonload_list is empty...");
        m_bIsDowonload = 0;
        return;
    }
    const std::string name = std::move(m_ts_dowonload_list.front());
    m_ts_dowonload_list.pop_front();
    if (result != 0) {
        // Skipped; a start at the live edge waits for the next segment that arrives.
        MX_WARNING_TRACE("CHlsLivePlayer::OnRequestEnd, http request ts file failed, code ="
                         << result << " ts file=" << LogName(name));
        StartSegment("CHlsLivePlayer::OnRequestEnd 2, start download ts file filename=");
        return;
    }
    if (GetTsTags(body.FlattenPackage()) != 0)
        MX_WARNING_TRACE(
            "CHlsLivePlayer::OnRequestEnd, GetTsTags ts file fail filename=" << LogName(name));
    ResetPlayClock();
    if (m_bRateSwitching) {
        if (m_ts_dowonload_list.size() == 1) {
            m_dwLast2TsTags = uint32_t(m_tags.size());
            MX_INFO_TRACE(
                "CHlsLivePlayer::OnRequestEnd SwitchRate wait next ts file current ts tag num="
                << m_dwLast2TsTags);
        } else if (m_ts_dowonload_list.size() > 1) {
            MX_INFO_TRACE(
                "CHlsLivePlayer::OnRequestEnd SwitchRate unexpected status dowonload_list_size="
                << m_ts_dowonload_list.size());
        } else {
            std::shared_ptr<bool> alive = m_alive;
            StartAtLiveEdge();
            if (!*alive || !m_pSink)
                return;  // the host left inside a picture of the start
        }
    }
    StartSegment("CHlsLivePlayer::OnRequestEnd 2, start download ts file filename=");
}

void CHlsLivePlayer::StartAtLiveEdge() {
    m_bRateSwitching = 0;
    size_t n = m_dwLast2TsTags;
    if (n >= m_tags.size()) {
        MX_INFO_TRACE("CHlsLivePlayer::OnRequestEnd SwitchRate m_dwLast2TsTags="
                      << m_dwLast2TsTags << " tmp_tags.size()=" << m_tags.size());
        n = 0;
        m_dwLast2TsTags = 0;
    }
    const size_t keep = m_tags.size() - n;
    // From the end back to the last key frame (its SPS).
    std::list<CSmartPointer<CTsTag>> taken;
    while (!m_tags.empty()) {
        const bool sps = m_tags.back()->m_tagType == kNalSps;
        taken.splice(taken.begin(), m_tags, std::prev(m_tags.end()));
        if (sps)
            break;
    }
    if (taken.empty() || taken.front()->m_tagType != kNalSps)
        MX_WARNING_TRACE("CHlsLivePlayer::OnRequestEnd SwitchRate no idr frame and clear tags...");
    m_tags.clear();
    const size_t back = std::min(keep, taken.size());
    m_tags.splice(m_tags.begin(), taken, std::prev(taken.end(), long(back)), taken.end());
    MX_INFO_TRACE("CHlsLivePlayer::OnRequestEnd Decode tags list start,tmp_tags="
                  << taken.size() << " m_tags=" << m_tags.size());
    // The units from the key frame up to the first one played only prime the decoder.
    const uint32_t t = taken.empty() ? 0 : uint32_t(taken.back()->m_timestamp / 90);
    for (const CSmartPointer<CTsTag>& unit : taken) {
        if (unit->m_tagType == kTsTagMp3 || unit->m_tagType == kTsTagAac || !unit->m_data ||
            unit->m_data->GetPackageLength() == 0)
            continue;
        AVCPackageType kind = AVC_INTER_FRAME;
        CDataPackage* out = nullptr;
        m_ts2flv.Transfer(unit->m_tagType, *unit->m_data, kind, out);
        if (!out)
            continue;
        std::shared_ptr<bool> alive = m_alive;
        HandleVideoData(kind, *out, t, 0);
        out->DestroyPackage();
        if (!*alive || !m_pSink)
            return;
    }
    MX_INFO_TRACE("CHlsLivePlayer::OnRequestEnd Decode tags list end");
}

int CHlsLivePlayer::GetTsTags(const std::string& segment) {
    if (segment.empty())
        return 0;
    CTSReader reader;
    if (RV_FAILED(reader.Init(segment, 1, 1)))
        return int(RV_ERROR_FAILURE);
    std::list<CSmartPointer<CTsTag>> units;
    while (reader.mpegts_read_packet(units) == 0) {
    }
    units.splice(units.begin(), m_heldTags);
    units.sort(compare_timestamp);  // stable: equal times keep their order
    for (auto it = units.begin(); it != units.end();) {
        if ((*it)->m_tagType != kTsTagAac) {
            ++it;
            continue;
        }
        // The next AAC unit ends this one's payload.
        auto end = units.end();
        uint32_t looked = 0;
        for (auto j = std::next(it); j != units.end() && looked < kAacLookAhead; ++j, ++looked) {
            if ((*j)->m_tagType == kTsTagAac) {
                end = j;
                break;
            }
        }
        if (end == units.end()) {
            if (looked < kAacLookAhead) {
                // Its length is not known yet: it waits for the next segment's units.
                m_heldTags.splice(m_heldTags.end(), units, it, units.end());
                break;
            }
            end = std::next(it);
        }
        std::list<CSmartPointer<CTsTag>> frames;
        if ((*it)->m_data)
            GetAudioPackage((*it)->m_data->FlattenPackage(), (*it)->m_timestamp,
                            TsDiff((*end)->m_timestamp, (*it)->m_timestamp), frames);
        auto pos = std::next(it);
        while (!frames.empty()) {
            while (pos != end && compare_timestamp(*pos, frames.front())) ++pos;
            units.splice(pos, frames, frames.begin());
        }
        units.erase(it);
        it = end;
    }
    m_tags.splice(m_tags.end(), units);
    return 0;
}

void CHlsLivePlayer::GetAudioPackage(const std::string& payload, int64_t ts, int64_t duration,
                                     std::list<CSmartPointer<CTsTag>>& out) {
    std::vector<std::pair<size_t, size_t>> frames;
    SplitAdtsFrames(payload, frames);
    size_t used = 0;
    for (const auto& f : frames) used += f.second;
    if (used != payload.size())
        MX_WARNING_TRACE("PullHlsStream::GetAudioPackage length error");
    if (frames.empty())
        return;
    const int64_t step = duration / int64_t(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        CDataPackage pkg(uint32_t(frames[i].second), payload.data() + frames[i].first,
                         CDataPackage::DONT_DELETE, uint32_t(frames[i].second));
        out.push_back(CSmartPointer<CTsTag>(new CTsTag(kTsTagAac, ts + step * int64_t(i), pkg)));
    }
}

void CHlsLivePlayer::ChoosePlaylist(bool fromJoin) {
    m_strUrlPrefix = m_strStreamurlPrefix;
    m_strM3u8 = m_strStreamurlM3u8;
    if (m_rate != RATE_LOW)
        return;
    if (!m_strLowvideourlPrefix.empty() && !m_strLowvideourlM3u8.empty()) {
        m_strUrlPrefix = m_strLowvideourlPrefix;
        m_strM3u8 = m_strLowvideourlM3u8;
    } else if (fromJoin) {
        MX_WARNING_TRACE("CHlsLivePlayer::Handlejoinresult not support low rate !!! m_strUrlPrefix="
                         << LogName(m_strUrlPrefix));
    }
}

int CHlsLivePlayer::SwitchRate(RateValue rate) {
    if (rate == m_rate)
        return 0;
    m_rate = rate;
    // Without a low-rate playlist the stream in play goes on: nothing is emptied.
    if (rate == RATE_LOW && (m_strLowvideourlPrefix.empty() || m_strLowvideourlM3u8.empty())) {
        MX_WARNING_TRACE("CHlsLivePlayer::SwitchRate not support low rate !!! m_strUrlPrefix="
                         << LogName(m_strUrlPrefix));
        return int(RV_ERROR_FAILURE);
    }
    m_tags.clear();
    m_ts_dowonload_list.clear();
    m_ts_history_list.clear();
    m_segmentRequest = nullptr;
    m_playlistRequest = nullptr;
    m_bIsDowonload = 0;
    m_lastPlaylist.clear();
    m_bRateSwitching = 1;
    m_dwLast2TsTags = 0;
    ChoosePlaylist(false);
    MX_INFO_TRACE("CHlsLivePlayer::SwitchRate Now m_strUrlPrefix=" << LogName(m_strUrlPrefix));
    if (!m_strUrlPrefix.empty())
        Arm(m_playlistTimer, 0);
    return 0;
}
