// The HLS recording reader's timeline: segments to units, AAC units to frames, paced delivery.
#include <algorithm>

#include "base/file/wholefile.h"
#include "base/log/log.h"
#include "base/rvresult.h"
#include "base/util/util.h"
#include "playback/hls/hlsinternal.h"
#include "playback/hls/hlsplayer.h"
#include "playback/index/recordpath.h"

using namespace hls;

namespace {

constexpr TsTagType kTsAac = 33;

// MPEG-TS times run at 90 kHz, so 900000 becomes 10000 ms. HandleTsData drops negative times
// before it calls this, as they would turn into huge values in the unsigned cast.
uint32_t UnitTime(const CTsTag& tag) {
    return uint32_t(uint64_t(tag.m_timestamp) / 90);
}

}  // namespace

// Moves the download window to a segment that playback needs now. If that very segment is being
// downloaded already, nothing is touched, so repeated calls from Play do not restart it.
void CHlsPlayer::SegmentMissing(uint32_t index) {
    if (!m_bIsDownLoading || m_dwCurDlIndex != index) {
        MX_INFO_TRACE("CHlsPlayer::Play force download m_dwCurIndex="
                      << index << " m_dwCurDlIndex=" << m_dwCurDlIndex
                      << " m_dwEndDlIndex=" << m_dwEndDlIndex);
        AbandonSegmentDownload();
        m_dwCurDlIndex = index;
        m_dwEndDlIndex = index + kWindow;
        ArmOnce(m_downloadTimer, 0);
    }
}

// Slides the window on once a segment has been read. With segment 4 and no download running, the
// next download is 5 and the end 5 + kWindow; a running download keeps its index and only the end
// moves.
void CHlsPlayer::SegmentStored(uint32_t index) {
    if (!m_bIsDownLoading) {
        m_dwCurDlIndex = index + 1;
        ArmOnce(m_downloadTimer, 0);
    }
    m_dwEndDlIndex = m_dwCurDlIndex + kWindow;
}

// True for a segment held in memory or stored in the cache. An index past the list gives false, so
// after a true answer the index is valid for ReadSegment, which does not check it.
bool CHlsPlayer::SegmentReadable(uint32_t index) {
    const std::vector<CM3u8SubInfo>& list = CurList();
    if (index >= list.size())
        return false;
    return m_memSegments.count(list[index].url) || IsDownloaded(list[index].url);
}

// The copy in memory goes before the file. The third argument tells GetAllTags whether it gets the
// bytes themselves or a file name.
uint32_t CHlsPlayer::ReadSegment(uint32_t index) {
    auto mem = m_memSegments.find(CurList()[index].url);
    if (mem != m_memSegments.end())
        return GetAllTags(mem->second, nullptr, 1, 1, 1);
    return GetAllTags(CurList()[index].url, nullptr, 0, 1, 1);
}

// Loads the segment at m_dwCurIndex into m_tags and sets up its timeline. A return of 0 also
// covers a segment that is still awaited, so the caller has to look at m_tags to learn whether
// there is something to play.
uint32_t CHlsPlayer::Play() {
    std::vector<CM3u8SubInfo>& list = CurList();
    if (m_dwCurIndex >= list.size()) {
        MX_WARNING_TRACE("CHlsPlayer::Play the end and stop m_dwCurIndex=" << m_dwCurIndex);
        m_pSink->OnStop(m_dwLastTagTime);
        return RV_ERROR_FAILURE;
    }
    const CM3u8SubInfo& seg = list[m_dwCurIndex];
    if (!IsRecordFileName(seg.url, "CHlsPlayer::Play")) {
        // a name that would leave the cache is skipped like a missing segment
        ++m_dwCurIndex;
        return RV_ERROR_FAILURE;
    }
    // A segment that was given up but turned up after all is still played; it is skipped only
    // while it cannot be read.
    if (m_givenUpSegments.count(seg.url) && !SegmentReadable(m_dwCurIndex)) {
        MX_WARNING_TRACE("CHlsPlayer::Play segment given up, play next ts m_dwCurIndex="
                         << m_dwCurIndex << " filename=" << seg.url);
        ++m_dwCurIndex;
        return RV_ERROR_FAILURE;
    }
    if (SegmentReadable(m_dwCurIndex)) {
        // c is the time in ms spanned by the units held back from the former segment. Times from
        // 900000 to 907200 give 7200 / 90 = 80; a single unit spans nothing and gives 0.
        uint32_t c = 0;
        if (m_tags_remain.size() >= 2) {
            int64_t lo = INT64_MAX, hi = INT64_MIN;
            for (const auto& t : m_tags_remain) {
                lo = std::min(lo, t->m_timestamp);
                hi = std::max(hi, t->m_timestamp);
            }
            c = hi > lo ? uint32_t((hi - lo) / 90) : 0;
        }
        // GetAllTags appends to m_tags, so the list has to be empty first.
        m_tags.clear();
        if (ReadSegment(m_dwCurIndex) != 0) {
            MX_ERROR_TRACE("CHlsPlayer::Play GetAllTags error and play next ts file m_dwCurIndex:"
                           << m_dwCurIndex << " filename=" << seg.url);
            ++m_dwCurIndex;
            m_tags.clear();
            // The held-back units were to be joined to this segment; playback goes on with another
            // one, so they go too.
            m_tags_remain.clear();
            return RV_ERROR_FAILURE;
        }
        MX_INFO_TRACE("CHlsPlayer::Play start play ts m_dwCurIndex:"
                      << m_dwCurIndex << " strTsFile:" << seg.url
                      << " m_dwCurDlIndex=" << m_dwCurDlIndex
                      << " m_dwEndDlIndex=" << m_dwEndDlIndex << " m_tags.size=" << m_tags.size()
                      << " m_tags_remain.size=" << m_tags_remain.size());
        SegmentStored(m_dwCurIndex);
        // HandleTsData takes these three from the first unit it meets, which starts the pacing
        // anew for each segment.
        m_dwPacingStartTick = m_dwStartTagTime = m_dwStartAdjustTime = kNone;
        // The held-back units play first, so the timeline starts earlier by their span: a start of
        // 10000 with c = 80 gives 9920. A start smaller than c stays as it is, since the unsigned
        // difference would wrap.
        m_dwStartTsTime = seg.start < c ? seg.start : seg.start - c;
        return 0;
    }
    SegmentMissing(m_dwCurIndex);
    // An empty package tells the sink once that playback is waiting. HandleTsData clears the flag
    // when it next delivers records, so a later wait is reported again.
    if (!m_bBufferingReported) {
        m_bBufferingReported = 1;
        std::list<CFlvData> none;
        m_pSink->OnPackage(none);
    }
    return 0;
}

// Cuts one AAC unit into its ADTS frames and spreads the duration evenly over them: 5760 ticks and
// 3 frames give steps of 1920. With no positive duration the frames all get the unit's own time.
void CHlsPlayer::GetAudioPackage(const std::string& data, long long timestamp, long long duration,
                                 std::list<CSmartPointer<CTsTag>>& out) {
    std::vector<std::pair<size_t, size_t>> frames;
    const auto* b = reinterpret_cast<const uint8_t*>(data.data());
    size_t size = data.size(), i = 0;
    while (i + 7 < size) {
        if (b[i] == 0xFF && (b[i + 1] & 1)) {
            // The ADTS header holds the frame length in 13 bits over three bytes, header included.
            // If the low two bits of b[i + 3] are 0, b[i + 4] is 0x2E and b[i + 5] is 0x60, the
            // length is 368 + 3 = 371.
            size_t len = (size_t(b[i + 3] & 3) << 11) | (size_t(b[i + 4]) << 3) | (b[i + 5] >> 5);
            // a frame shorter than its own header is no frame
            if (len >= 7 && len <= size - i) {
                frames.emplace_back(i, len);
                i += len;
                continue;
            }
        }
        // Where no usable header stands, the search moves on by one byte, so damaged data costs
        // the bytes up to the next header and not the whole unit.
        ++i;
    }
    if (i != size)
        MX_WARNING_TRACE("CHlsPlayer::GetAudioPackage length error");
    if (frames.empty())
        return;
    long long n = (long long)frames.size();
    long long step = duration > 0 ? duration / n : 0;
    for (long long k = 0; k < n; ++k) {
        CDataPackage pkg(uint32_t(frames[k].second), data.data() + frames[k].first,
                         CDataPackage::DONT_DELETE, uint32_t(frames[k].second));
        out.push_back(CSmartPointer<CTsTag>(new CTsTag(kTsAac, timestamp + step * k, pkg)));
    }
}

// Reads units until the reader has no more, puts the held-back ones in front, splits the audio and
// appends the result to m_tags. With a null reader a local one serves for this call; bNeedInit of
// 0 continues a reader whose state the caller keeps.
uint32_t CHlsPlayer::GetAllTags(const std::string& name, CTSReader* reader, uint8_t bIsData,
                                uint8_t bFinished, uint8_t bNeedInit) {
    uint32_t t0 = get_tick_count();
    CTSReader fresh;
    CTSReader* r = reader ? reader : &fresh;
    if (bNeedInit) {
        std::string source = bIsData ? name : m_strCachePath + name;
        if (r->Init(source, bIsData, bFinished) != 0)
            return RV_ERROR_FAILURE;
    }
    std::list<CSmartPointer<CTsTag>> units;
    for (;;) {
        int rv = r->mpegts_read_packet(units);
        if (rv != 0)
            break;
    }
    MX_INFO_TRACE("CHlsPlayer::GetAllTags tags size="
                  << units.size() << " m_tags_remain size=" << m_tags_remain.size()
                  << " parse time=" << get_tick_count() - t0 << " File="
                  << (bIsData ? std::string("[Memory Data]") : name) << " ptsreader=" << reader
                  << " bFinished=" << int(bFinished) << " bNeedInit=" << int(bNeedInit));
    // An end and an error of the reader look alike here; only a read without units is a failure.
    // It leaves before m_tags_remain is touched, so the held-back units survive it.
    if (units.empty())
        return RV_ERROR_FAILURE;
    // The splice also empties m_tags_remain, which SplitAudio may fill again with the tail of this
    // segment.
    units.splice(units.begin(), m_tags_remain);
    SplitAudio(units);
    MX_INFO_TRACE("CHlsPlayer::GetAllTags tags size=" << units.size() << " m_tags_remain size="
                                                      << m_tags_remain.size()
                                                      << " m_tags size=" << m_tags.size());
    m_tags.splice(m_tags.end(), units);
    return 0;
}

// Replaces each AAC unit by its frames, sorted in among the other units by time. A unit's duration
// is the distance to the next AAC unit, so the last one usually has to wait. merge marks where the
// units not yet interleaved with audio begin.
void CHlsPlayer::SplitAudio(std::list<CSmartPointer<CTsTag>>& units) {
    auto merge = units.begin();
    for (auto it = units.begin(); it != units.end();) {
        if ((*it)->m_tagType != kTsAac) {
            ++it;
            continue;
        }
        auto next = std::next(it);
        auto endUnit = units.end();
        uint32_t k = 0;
        for (auto j = next; j != units.end() && k < kAacLookAhead; ++j, ++k) {
            if ((*j)->m_tagType == kTsAac) {
                endUnit = j;
                break;
            }
        }
        if (endUnit == units.end()) {
            // The list ended within the look-ahead. Everything from merge on is held back, not
            // just the audio unit, because its frames may belong between the units before it.
            if (next == units.end() || k < kAacLookAhead) {
                // its length is not known yet: it waits for the next segment's units
                m_tags_remain.splice(m_tags_remain.end(), units, merge, units.end());
                return;
            }
            // There are plenty of units but no audio among the next kAacLookAhead, so the time of
            // the very next unit serves as the end.
            endUnit = next;
        }
        int64_t ts = (*it)->m_timestamp;
        int64_t d = (*endUnit)->m_timestamp - ts;
        if (d >= kAacTooLong) {
            MX_WARNING_TRACE(
                "CHlsPlayer::GetAllTags aac duration is too big dwDurationAudio=" << d);
            // Erasing the unit would leave merge dangling if it stood there, so it moves on
            // together with it.
            bool atMerge = merge == it;
            it = units.erase(it);
            if (atMerge)
                merge = it;
            continue;
        }
        std::list<CSmartPointer<CTsTag>> frames;
        std::string bytes = (*it)->m_data ? (*it)->m_data->FlattenPackage() : std::string();
        GetAudioPackage(bytes, ts, d, frames);
        // Each frame goes before the first unit that is not earlier than it. Units at 0 and 3600
        // with frames at 1000, 2920 and 4840 give 0, 1000, 2920, 3600, 4840; the last comes from
        // the splice behind the loop.
        for (auto pos = merge; pos != it && !frames.empty();) {
            if ((*pos)->m_timestamp >= frames.front()->m_timestamp)
                units.splice(pos, frames, frames.begin());
            else
                ++pos;
        }
        units.splice(it, frames);
        // The unit goes even if no frame was found in it. merge then starts behind it, so later
        // frames are not sorted in before this point.
        it = units.erase(it);
        merge = it;
    }
}

// Turns a unit into a record for the sink. A failure means that the unit yields no record, and
// HandleTsData then passes over it.
uint32_t CHlsPlayer::Assign(CFlvData& record, uint32_t time, TsTagType type, CDataPackage* data) {
    if (type > 33 || !data)
        return RV_ERROR_FAILURE;
    // These are H.264 NAL unit types: inter slice, key slice, and the sequence and picture
    // parameter sets. Transfer may take one without giving output, which counts as a failure here.
    if (type == 1 || type == 5 || type == 7 || type == 8) {
        AVCPackageType kind = AVC_INTER_FRAME;
        CDataPackage* out = nullptr;
        m_h264.Transfer(type, *data, kind, out);
        if (!out)
            return RV_ERROR_FAILURE;
        TagType tag = kind == AVC_SEQUENCE_HEADER ? TAG_AVC_CONFIG
                      : kind == AVC_KEY_FRAME     ? TAG_VIDEO_KEY
                                                  : TAG_VIDEO_INTER;
        record = CFlvData(time, tag, kFlvSourceMain, out, false);
        return 0;
    }
    if (type == kTsAac) {
        record = CFlvData(time, TagType(8), kFlvSourceMain, data, true);
        return 0;
    }
    return RV_ERROR_FAILURE;
}

// Gives 0 for a finished record, RV_ERROR_WRONG_STATUS for an item without data, and
// RV_ERROR_FAILURE for a page whose file cannot be used yet. In the last case the record is filled
// already, so HandleDataItems can send it without the file.
uint32_t CHlsPlayer::DataChange(const CDataTimeStampPair& item, CFlvData& record) {
    if (!item.m_dataInfo) {
        MX_ERROR_TRACE("dt.m_dataInfo platform/dflvreader/hlsplayer 2195");
        return RV_ERROR_WRONG_STATUS;
    }
    record = CFlvData(item.m_dataInfo, item.m_dwStart);
    if (item.m_dataInfo->m_nDataType != DATA_PAGE)
        return 0;
    if (!IsDownloaded(item.m_strFile) ||
        !IsRecordFileName(item.m_strFile, "CHlsPlayer::DataChange")) {
        MX_WARNING_TRACE("CHlsPlayer::DataChange,waiting file=" << item.m_strFile);
        return RV_ERROR_FAILURE;
    }
    MX_INFO_TRACE("CHlsPlayer::DataChange,get file=" << item.m_strFile);
    std::string path = m_strCachePath + item.m_strFile;
    // The sink gets either the path of the page's file or, with m_bDocByData set, its bytes as the
    // payload.
    if (!m_bDocByData) {
        record.m_pDataInfo->m_strInfo = path;
    } else {
        std::string bytes;
        ReadWholeFile(path, bytes);
        record.SetPayload(bytes);
    }
    return 0;
}

bool CHlsPlayer::ItemFileOnItsWay(const std::string& file) const {
    // only its exact name queued or in flight: an empty current name is no file
    if (!file.empty() && file == m_strCurDownloadDataFile)
        return true;
    for (const std::string& n : m_downloads)
        if (n == file)
            return true;
    return false;
}

// Adds the data items that are due to the records of this round. One that has to wait stays in
// m_pPendingItem, and no further item is fetched until it is settled, which keeps the items in
// order.
void CHlsPlayer::HandleDataItems(uint32_t now, std::list<CFlvData>& records) {
    if (!m_bXmlOK)
        return;
    if (m_pPendingItem) {
        uint32_t start = m_pPendingItem->m_dwStart;
        // An item at 5000 with the anchor at 4000, speed 2 and 600 ms gone is due, as 1000 < 1200.
        // One before the anchor is due at once; the first test also keeps the unsigned difference
        // from wrapping.
        bool due = start < m_dwStartAdjustTime ||
                   float(start - m_dwStartAdjustTime) < m_nSpeed * float(now - m_dwPacingStartTick);
        if (!due)
            return;
        CFlvData rec;
        uint32_t rv = DataChange(*m_pPendingItem, rec);
        if (rv == 0) {
            records.push_back(rec);
            m_pPendingItem = nullptr;
        } else if (rv == RV_ERROR_FAILURE && !ItemFileOnItsWay(m_pPendingItem->m_strFile)) {
            // its file is not coming: the page goes out without it rather than hold every
            // later item
            MX_WARNING_TRACE(
                "CHlsPlayer::HandleTsData not in download list and ignore it "
                "m_strCurDownloadDataFile="
                << m_strCurDownloadDataFile << " wait download list=" << QueueText());
            records.push_back(rec);
            m_pPendingItem = nullptr;
        } else if (rv != RV_ERROR_FAILURE) {
            // The item has no data to send, so it is dropped and the loop below goes on with the
            // next.
            m_pPendingItem = nullptr;
        } else {
            return;
        }
    }
    for (;;) {
        CDataTimeStampPair* item = nullptr;
        if (m_xmlReader.GetNextDataItem(item) != 0 || !item)
            return;
        // Items older than the last unit played go out now. The first one that is not becomes the
        // pending item and is paced by the clock from the next round on.
        if (item->m_dwStart >= m_dwLastTagTime) {
            m_pPendingItem = item;
            return;
        }
        CFlvData rec;
        uint32_t rv = DataChange(*item, rec);
        if (rv == 0) {
            records.push_back(rec);
        } else if (rv == RV_ERROR_FAILURE) {
            if (ItemFileOnItsWay(item->m_strFile)) {
                m_pPendingItem = item;
                return;
            }
            MX_WARNING_TRACE(
                "CHlsPlayer::HandleTsData not in download list and ignore it "
                "m_strCurDownloadDataFile="
                << m_strCurDownloadDataFile << " wait download list=" << QueueText());
            records.push_back(rec);
        }
    }
}

// One round of delivery: refill m_tags if it is empty, release the units whose time has come, add
// the data items, and move to the next segment once this one is used up.
void CHlsPlayer::HandleTsData() {
    if (m_dwPendingSeekTime != kNone)
        return;
    if (m_tags.empty()) {
        if (m_bPlayInDownload) {
            // m_dwHandedOn is the length already given to the reader, so it is called again only
            // after the download has grown. GetAllTags does no Init here and does not load the
            // string itself, so Finished has to pass it first.
            if (m_strInDownload.size() > m_dwHandedOn) {
                m_dwHandedOn = uint32_t(m_strInDownload.size());
                m_tsReader.Finished(m_strInDownload, 1, 0);
                GetAllTags(m_strInDownload, &m_tsReader, 1, 0, 0);
                MX_INFO_TRACE("CHlsPlayer::HandleTsData play in download tag size="
                              << m_tags.size() << " ts length=" << m_strInDownload.size());
            }
        } else {
            // Both calls may leave m_tags empty, for instance while a segment is awaited; the
            // round then ends and a later one tries again.
            if (m_dwSeekTime != 0)
                SeekAV(nullptr);
            else
                Play();
            if (m_tags.empty())
                return;
            MX_INFO_TRACE("CHlsPlayer::HandleTsData start play ts m_dwCurIndex:"
                          << m_dwCurIndex << " m_dwStartTsTime=" << m_dwStartTsTime
                          << " tag size=" << m_tags.size());
        }
        if (m_tags.empty())
            return;
        m_bFirstAudio = m_bFirstVideo = 1;
    }
    uint32_t now = get_tick_count();
    std::list<CFlvData> records;
    bool jumped = false;
    while (!m_tags.empty()) {
        CTsTag& tag = *m_tags.front();
        if (tag.m_timestamp == int64_t(kNone) || tag.m_timestamp < 0) {
            MX_WARNING_TRACE("CHlsPlayer::HandleTsData error ts tag tagType="
                             << tag.m_tagType << " dwCurTagTime=" << m_dwLastTagTime
                             << " tag->GetTimeStamp()=" << tag.m_timestamp);
            m_tags.pop_front();
            continue;
        }
        uint32_t unitTime = UnitTime(tag);
        if (m_dwStartTagTime == kNone)
            m_dwStartTagTime = unitTime;
        if (m_dwPacingStartTick == kNone)
            m_dwPacingStartTick = now;
        // Moves the unit's time onto the recording's timeline: a unit at 20000 ms, with the first
        // at 19900 and the segment starting at 9920, plays at 10020.
        uint32_t t = unitTime + m_dwStartTsTime - m_dwStartTagTime;
        if (m_dwStartAdjustTime == kNone)
            m_dwStartAdjustTime = t;
        // A last time of 0 means that nothing has played yet, so the first unit may lie anywhere.
        // After a jump the unit stays in m_tags and the round stops; with the last time set to t,
        // it passes this test next time.
        if (m_dwLastTagTime != 0 && t > m_dwLastTagTime + kJumpMs) {
            MX_WARNING_TRACE("CHlsPlayer::HandleTsData diff time too big and rest play time diff="
                             << t - m_dwLastTagTime << " dwCurTagTime=" << t);
            m_dwLastTagTime = t;
            ResetPacing();
            jumped = true;
            break;
        }
        // At speed 1 a unit 100 ms behind the anchor waits until 100 ms have gone by, at speed 2
        // until 50 ms have. A unit before the anchor does not wait.
        if (t >= m_dwStartAdjustTime &&
            float(t - m_dwStartAdjustTime) > m_nSpeed * float(now - m_dwPacingStartTick))
            break;
        m_dwLastTagTime = std::max(t, m_dwStartAdjustTime);
        CFlvData rec;
        if (Assign(rec, t, tag.m_tagType, tag.m_data) == 0)
            records.push_back(rec);
        if (tag.m_tagType == 32 || tag.m_tagType == kTsAac) {
            if (m_bFirstAudio) {
                MX_INFO_TRACE("CHlsPlayer::HandleTsData play first audio frame,TagTimeStamp="
                              << unitTime << " AdjustTime=" << m_dwStartAdjustTime
                              << " TagType=" << tag.m_tagType);
                m_bFirstAudio = 0;
            }
            if (m_dwCreateTickAudio != kNone) {
                MX_INFO_TRACE("CHlsPlayer::HandleTsData Seconds to open audio time="
                              << get_tick_count() - m_dwCreateTickAudio);
                m_dwCreateTickAudio = kNone;
            }
        } else if (tag.m_tagType == 1 || tag.m_tagType == 5) {
            if (m_bFirstVideo) {
                MX_INFO_TRACE("CHlsPlayer::HandleTsData play first video frame,TagTimeStamp="
                              << unitTime << " AdjustTime=" << m_dwStartAdjustTime
                              << " TagType=" << tag.m_tagType);
                m_bFirstVideo = 0;
            }
            if (m_dwCreateTickVideo != kNone) {
                MX_INFO_TRACE("CHlsPlayer::HandleTsData Seconds to open video time="
                              << get_tick_count() - m_dwCreateTickVideo);
                m_dwCreateTickVideo = kNone;
            }
        }
        m_tags.pop_front();
    }
    // Runs after the units, as it compares the items with the m_dwLastTagTime they have just set.
    if (!jumped)
        HandleDataItems(now, records);
    if (!records.empty()) {
        m_bBufferingReported = 0;
        m_pSink->OnPackage(records);
    }
    // Records gathered before the jump have gone out above; the data items and the move to the
    // next segment wait for a later round.
    if (jumped)
        return;
    // During play from a running download an empty list just means that more bytes are awaited, so
    // the index stays.
    if (m_tags.empty() && !m_bPlayInDownload) {
        MX_INFO_TRACE("CHlsPlayer::HandleTsData end play ts m_dwCurIndex:"
                      << m_dwCurIndex << " dwStartTime:" << m_dwStartTsTime << " dwCurTime:" << now
                      << " dwStartTagTime:" << m_dwStartTagTime << " m_dwStartAdjustTime:"
                      << m_dwStartAdjustTime << " dwLastTagTime:" << m_dwLastTagTime);
        if (m_dwCurIndex + 1 == CurList().size()) {
            MX_INFO_TRACE("CHlsPlayer::HandleTsData play last index m_dwCurIndex:"
                          << m_dwCurIndex << " m_tags_remain.size=" << m_tags_remain.size());
            // Behind the last segment no further audio unit can end the held-back ones, so they
            // are played as they are, unsplit. The index moves past the list only when they are
            // gone too, and Play then reports the stop.
            if (m_tags_remain.empty())
                ++m_dwCurIndex;
            else
                m_tags.splice(m_tags.end(), m_tags_remain);
        } else {
            ++m_dwCurIndex;
        }
    }
}
