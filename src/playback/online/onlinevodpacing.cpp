// The online FLV reader's delivery: the play timer, the change of part, parts still arriving,
// records made from tags, seek, pause and speed.
#include <cstring>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/util/util.h"
#include "media/adtsheader.h"
#include "playback/online/onlinevodplayer.h"

#ifndef FALSE
#define FALSE 0
#endif

namespace {

// The same step spaces every turn of OnPlayTimer, so a tag can leave up to about one step after it
// falls due.
constexpr uint32_t kPlayTimerMs = 50;       // the reader's pacing step
constexpr uint32_t kDefaultRetryMs = 1000;  // a part fetched again
constexpr uint32_t kDefaultFirstOpenMs = 2000;
constexpr uint32_t kDefaultReopenMs = 1000;  // a part too short to open yet
constexpr size_t kMaxSeekBatch = 100;        // the engine thins batches above this
constexpr size_t kAacConfigLen = 5;
// GetXML stores this value in m_byAudioKind when the index names AAC and stores 1 for other audio,
// so the two must change together.
constexpr uint8_t kAudioKindAac = 2;
// Tag types as the FLV tag header carries them. Assign casts the non-video ones straight to
// TagType.
constexpr uint32_t kTagAudio = 8, kTagVideo = 9, kTagScript = 18;
constexpr uint8_t kVersionExtraHeader = 3;  // parts with an extra block after the header
constexpr uint8_t kVersionRecordTimes = 5;  // parts whose tags carry recording times

// Splits milliseconds into whole seconds and the rest in microseconds: 2500 ms becomes 2 and
// 500000.
CTimeValueWrapper Interval(uint32_t ms) {
    return CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000);
}

}  // namespace

// These waits are static, so a change reaches every reader in the process the next time one of
// them arms its timer.
uint32_t COnlineVodPlayer::s_retryMs = kDefaultRetryMs;
uint32_t COnlineVodPlayer::s_firstOpenMs = kDefaultFirstOpenMs;
uint32_t COnlineVodPlayer::s_reopenMs = kDefaultReopenMs;

// Zero stands for the default, so passing three zeros undoes an earlier change and a wait of zero
// can't be set here.
void COnlineVodPlayer::SetWaitsForTest(uint32_t retryMs, uint32_t firstOpenMs, uint32_t reopenMs) {
    s_retryMs = retryMs ? retryMs : kDefaultRetryMs;
    s_firstOpenMs = firstOpenMs ? firstOpenMs : kDefaultFirstOpenMs;
    s_reopenMs = reopenMs ? reopenMs : kDefaultReopenMs;
}

// Cancelling first makes a new wait replace the one still pending. With 0 ms the work still runs
// from OnTimer and not inside the caller, which lets callers finish changing their state first.
void COnlineVodPlayer::ArmOnce(CTimerWrapper& timer, uint32_t ms) {
    timer.Cancel();
    timer.Schedule(this, Interval(ms), 1);
}

// ---------------------------------------------------------------- control

uint32_t COnlineVodPlayer::Start(unsigned int, unsigned char bAddAdtsHeader, unsigned char) {
    // PS_INIT is reached when the index stage is over, so a Start before that is refused.
    if (m_ps != PS_INIT) {
        MX_ASSERT(m_ps == PS_INIT);
        return RV_ERROR_WRONG_STATUS;
    }
    m_ps = PS_PLAY;
    m_bAddAdts = bAddAdtsHeader;
    m_dwSeekTarget = 0;
    m_dwLastTagTimeStamp = 0;
    if (RV_FAILED(Play(0, std::string(), false))) {
        // Nothing to play (every part refused): the end comes on the next turn.
        m_dwStopTime = 0;
        ArmOnce(m_rangeTimer, 0);
    }
    // A count of 0 keeps this timer repeating, unlike the single shots of ArmOnce; OnPlayTimer
    // doesn't schedule itself again.
    m_playTimer.Schedule(this, Interval(kPlayTimerMs), 0);
    // Ties recording time 0 to this moment. TagDue and ItemDue measure from this pair of values,
    // so whoever moves one must set the other too.
    m_dwStartTime = get_tick_count();
    m_dwOffsetTimeStamp = 0;
    return RV_OK;
}

// Only the pacing ends here. m_ps, the requests and the other timers stay as they are until the
// destructor.
uint32_t COnlineVodPlayer::Stop() {
    m_playTimer.Cancel();
    return RV_OK;
}

// The old start of the clock can't be kept: after 10 s at speed 1, a change to 2 would count those
// 10 s twice over and make 20 s of media due at once.
uint32_t COnlineVodPlayer::Speed(float fSpeed) {
    m_fSpeed = fSpeed;
    m_dwOffsetTimeStamp = kNone;  // the clock starts again at the next tag
    m_dwStartTime = get_tick_count();
    return RV_OK;
}

uint32_t COnlineVodPlayer::Pause(unsigned char bPause) {
    MX_INFO_TRACE("COnlineVodPlayer::Pause,bPause=" << static_cast<int>(bPause) << ", m_ps=" << m_ps
                                                    << " this=" << this);
    if (bPause) {
        if (m_ps == PS_PLAY) {
            m_ps = PS_PAUSE;
            m_playTimer.Cancel();
            // Playing goes on from the last tag read, so the time spent paused doesn't count. With
            // a last tag at 12000, a tag at 12040 falls due 40 ms after the resume at speed 1,
            // however long the pause was.
            m_dwOffsetTimeStamp = m_dwLastTagTimeStamp;
        }
        return RV_OK;
    }
    // Resuming a reader that isn't paused changes nothing and still answers RV_OK.
    if (m_ps != PS_PAUSE) {
        MX_ASSERT(FALSE);
        return RV_OK;
    }
    m_playTimer.Schedule(this, Interval(kPlayTimerMs), 0);
    m_ps = PS_PLAY;
    m_dwStartTime = get_tick_count();
    MX_INFO_TRACE("COnlineVodPlayer::Pause,m_dwStartTime="
                  << m_dwStartTime << ",m_dwOffsetTimeStamp=" << m_dwOffsetTimeStamp
                  << " this=" << this);
    return RV_OK;
}

// All the timers report here and are told apart by address. Only the play timer looks at m_ps:
// parts go on being fetched and opened during a pause.
void COnlineVodPlayer::OnTimer(CTimerWrapper* timer) {
    if (timer == &m_playTimer) {
        if (m_ps == PS_PLAY)
            OnPlayTimer();
    } else if (timer == &m_retryTimer) {
        const uint32_t n = m_nRetryIndex;
        if (n == m_nIndex)
            m_nIndex = kNone;  // asked again, not ignored as already asked
        Download(n);
    } else if (timer == &m_openTimer) {
        OnOpenTimer();
    } else if (timer == &m_rangeTimer) {
        // Start and Skip_i set m_dwStopTime before they arm this timer.
        EndOfRecording(m_dwStopTime);
    }
}

void COnlineVodPlayer::EndOfRecording(uint32_t t) {
    if (m_bStopped || !m_pSink)
        return;
    // Set before the sink is told, so a call back into the reader from OnStop can't report the end
    // twice. Skip_i clears it, since a seek back from the end must be able to reach the end again.
    m_bStopped = true;
    MX_INFO_TRACE("COnlineVodPlayer::EndOfRecording,dwTimeStamp=" << t << " this=" << this);
    m_pSink->OnStop(t);
}

// ---------------------------------------------------------------- pacing

bool COnlineVodPlayer::TagDue(uint32_t t, uint32_t now) const {
    // Tested before the subtraction below, which is unsigned and would wrap to a huge distance for
    // a tag older than the start of the clock.
    if (t < m_dwOffsetTimeStamp)
        return true;
    // With the clock started at 10000, speed 2 and 300 ms gone by, tags up to and including 10600
    // are due and 10601 is held.
    return static_cast<float>(t - m_dwOffsetTimeStamp) <=
           m_fSpeed * static_cast<float>(now - m_dwStartTime);
}

// Differs from TagDue only in the strict comparison: in the same example a tag at 10600 is due,
// but an item at 10600 waits for a later turn.
bool COnlineVodPlayer::ItemDue(uint32_t t, uint32_t now) const {
    if (t < m_dwOffsetTimeStamp)
        return true;
    return static_cast<float>(t - m_dwOffsetTimeStamp) <
           m_fSpeed * static_cast<float>(now - m_dwStartTime);
}

// Turns one tag's payload into a record for the sink. A failure means that there is no record to
// send, which isn't always an error: an AAC configuration is taken in here and then held back in
// this way. Callers must drop the record then, although its time and source are already filled in.
uint32_t COnlineVodPlayer::Assign(CFlvData& record, uint32_t time, uint32_t type, uint16_t source,
                                  const std::string& payload) {
    record.m_dwTimeStamp = time;
    record.m_wSource = source;
    if (type == kTagVideo) {
        // flags, packet type and composition time come first
        if (payload.size() < 5)
            return RV_ERROR_FAILURE;
        FlvVideoFrame frame;
        FlvVideoCodec codec;
        CUCFlvTag::AnalyzeVideoType(static_cast<uint8_t>(payload[0]), frame, codec);
        const uint8_t packet = static_cast<uint8_t>(payload[1]);
        // By the FLV layout a first byte of 0x17 is an AVC key frame: followed by 0 it gives
        // TAG_AVC_CONFIG, followed by 1 TAG_VIDEO_KEY. A first byte of 0x27 is an inter frame
        // whatever follows.
        if (frame != FLV_FRAME_KEY)
            record.m_type = TAG_VIDEO_INTER;
        else if (codec == FLV_CODEC_AVC && packet == 0)
            record.m_type = TAG_AVC_CONFIG;
        else
            record.m_type = TAG_VIDEO_KEY;
        record.SetPayload(payload.substr(5));
        return RV_OK;
    }
    record.m_type = static_cast<TagType>(type);
    if (type != kTagAudio) {
        record.SetPayload(payload);
        return RV_OK;
    }
    if (payload.empty())
        return RV_ERROR_FAILURE;
    // Only the flags byte is cut here. For AAC without ADTS the packet type byte therefore stays
    // in front of the payload, and configuration tags go out as records like the frames.
    if (m_byAudioKind != kAudioKindAac || !m_bAddAdts) {
        record.SetPayload(payload.substr(1));
        return RV_OK;
    }
    if (payload.size() < 2)  // no AAC packet type
        return RV_ERROR_FAILURE;
    // Packet type 0 carries the decoder configuration and no sound. It is kept for the headers of
    // the frames that follow, so it has to be read before them, also across a seek.
    if (payload[1] == 0) {
        m_strAACConfigure = payload.substr(2);
        if (m_strAACConfigure.length() != kAacConfigLen)
            MX_ASSERT(m_strAACConfigure.length() == 5);
        return RV_ERROR_FAILURE;
    }
    const std::string frameBytes = payload.substr(2);
    // Seven bytes is an ADTS header without a checksum. Each frame gets its own, since the header
    // holds the frame's length.
    unsigned char adts[7];
    int adtsLen = sizeof(adts);
    if (!GetAdtsFromDecInfo(adts, &adtsLen,
                            reinterpret_cast<const unsigned char*>(m_strAACConfigure.data()),
                            static_cast<int>(m_strAACConfigure.size()),
                            static_cast<unsigned int>(frameBytes.size()))) {
        MX_ASSERT(FALSE);
        return RV_ERROR_FAILURE;
    }
    record.SetPayload(std::string(reinterpret_cast<char*>(adts), static_cast<size_t>(adtsLen)) +
                      frameBytes);
    return RV_OK;
}

// Adds pages and other data items behind the media of this turn, in one of two ways. An item
// already pending is timed by the clock; otherwise items are read from the index up to the time of
// the batch's last tag.
void COnlineVodPlayer::TakeDataItems(uint32_t now, bool haveMedia, uint32_t last,
                                     std::list<CFlvData>& batch) {
    // With media up to 5000, items at 4200 and 4900 go out and one at 5000 becomes pending.
    // Without media the limit is 0, which no unsigned start lies below, so the first item read
    // becomes pending and goes by the clock from the next turn on.
    const uint32_t limit = haveMedia ? last : 0;
    if (m_pPendingItem) {
        if (!ItemDue(m_pPendingItem->m_dwStart, now))
            return;
        CFlvData record;
        const uint32_t rv = DataChange(*m_pPendingItem, record);
        // A page waits only for a file still on its way; otherwise it goes out without bytes.
        if (rv == RV_OK || (rv == RV_ERROR_FAILURE && !IsOnItsWay(m_pPendingItem->m_strFile))) {
            batch.push_back(record);
            // An item that went out is forgotten, and so is one with any other error, such as
            // missing data info. A page still on its way stays pending and holds back the items
            // behind it, which keeps them in order.
            m_pPendingItem = nullptr;
        } else if (rv != RV_ERROR_FAILURE) {
            m_pPendingItem = nullptr;
        }
        // At most one pending item leaves per turn; the next one is read on a later turn.
        return;
    }
    for (;;) {
        CDataTimeStampPair* item = nullptr;
        if (RV_FAILED(m_xmlReader.GetNextDataItem(item)) || !item)
            return;
        if (item->m_dwStart >= limit) {
            m_pPendingItem = item;
            return;
        }
        CFlvData record;
        const uint32_t rv = DataChange(*item, record);
        if (rv == RV_OK) {
            batch.push_back(record);
        } else if (rv == RV_ERROR_FAILURE) {
            if (IsOnItsWay(item->m_strFile)) {
                // Reading stops at this page, so nothing behind it overtakes it while its file
                // arrives.
                m_pPendingItem = item;
                return;
            }
            batch.push_back(record);
        }
    }
}

void COnlineVodPlayer::OnPlayTimer() {
    // No reader is open while a part is still awaited; OnOpenTimer or PartArrived brings it back.
    if (!m_reader)
        return;
    // Read once, so that tags and items of this turn are measured against the same moment.
    const uint32_t now = get_tick_count();
    const uint8_t version = m_xmlReader.GetVersion();
    std::list<CFlvData> batch;
    bool haveMedia = false;
    uint32_t last = 0;
    // The tag read last turn that wasn't due yet. It has already left the reader, so it must go
    // out before any other is read. After Speed the clock has no start, and the held tag then goes
    // at once.
    if (m_heldTag) {
        const uint32_t t = m_heldTag->GetTimeStampAll();
        if (m_dwOffsetTimeStamp != kNone && !TagDue(t, now)) {
            // Items fall due by the clock in a gap of the media too: a page inside the gap
            // would wait for the media's return. No empty batch: the engine takes that for a
            // stall.
            TakeDataItems(now, false, 0, batch);
            if (!batch.empty())
                m_pSink->OnPackage(batch);
            return;
        }
        CFlvData record;
        const std::string data = m_heldTag->m_data ? m_heldTag->m_data->FlattenPackage() : "";
        if (RV_SUCCEEDED(Assign(record, t, m_heldTag->m_tagType,
                                static_cast<uint16_t>(m_heldTag->m_dwStreamId), data))) {
            batch.push_back(record);
            haveMedia = true;
            last = t;
        }
        m_heldTag = nullptr;
    }
    bool held = false;
    for (;;) {
        CUCFlvTag* raw = nullptr;
        if (RV_FAILED(m_reader->GetNextTag(raw)))
            break;
        // No tag and no error means the file has no whole tag yet. Starting the clock again at the
        // last tag keeps the wait from counting as played time; otherwise a wait of 3 s would make
        // 3 s of media due in one batch.
        if (!raw) {
            m_dwStartTime = now;
            m_dwOffsetTimeStamp = m_dwLastTagTimeStamp;
            MX_INFO_TRACE("COnlineVodPlayer::OnTimer,m_dwOffsetTimeStamp=" << m_dwOffsetTimeStamp
                                                                           << " this=" << this);
            break;
        }
        // The smart pointer takes its own reference before the one handed out by the reader is
        // given back. In the opposite order the tag could be gone before it is used.
        CSmartPointer<CUCFlvTag> tag(raw);
        raw->ReleaseReference();
        if (tag->m_tagType == kTagScript)
            continue;
        uint32_t t = tag->GetTimeStampAll();
        // Tags count from the start of their part, so the part's start is added: in a part that
        // starts at 60000, a tag at 250 becomes 60250. Version 5 parts carry recording times
        // already.
        if (version != kVersionRecordTimes) {
            t += m_dwFlvOffSetTime;
            // Written back into the tag, so that a held tag has its recording time next turn and
            // isn't moved a second time.
            tag->SetTimeStampAll(t);
        }
        // A tag that steps back still goes out with its own time; only m_dwLastTagTimeStamp
        // doesn't follow it. Pause and the end of the recording can thus rely on the latest time
        // read.
        if (t < m_dwLastTagTimeStamp) {
            MX_INFO_TRACE("COnlineVodPlayer::OnTimer,tag timestmap="
                          << t << ",filename=" << m_reader->GetFileName()
                          << ",m_dwFlvOffSetTime=" << m_dwFlvOffSetTime
                          << ",m_dwLastTagTimeStamp=" << m_dwLastTagTimeStamp << " this=" << this);
        } else {
            m_dwLastTagTimeStamp = t;
        }
        // The first tag after a change of speed or a wait for data starts the clock, so it is due
        // at once.
        if (m_dwOffsetTimeStamp == kNone) {
            m_dwOffsetTimeStamp = m_dwLastTagTimeStamp;
            m_dwStartTime = now;
            MX_INFO_TRACE("COnlineVodPlayer::OnTimer,set offsettime,m_dwOffsetTimeStamp="
                          << m_dwOffsetTimeStamp << ",dwCur=" << now
                          << ",m_dwStartTime=" << m_dwStartTime << " this=" << this);
        }
        // One tag too early ends the turn; it waits in m_heldTag because the reader can't take it
        // back.
        if (!TagDue(t, now)) {
            m_heldTag = tag;
            held = true;
            break;
        }
        CFlvData record;
        const std::string data = tag->m_data ? tag->m_data->FlattenPackage() : "";
        if (RV_SUCCEEDED(Assign(record, t, tag->m_tagType, static_cast<uint16_t>(tag->m_dwStreamId),
                                data))) {
            batch.push_back(record);
            haveMedia = true;
            last = t;
        }
    }
    TakeDataItems(now, haveMedia, last, batch);
    // Goes out even when it is empty, unlike the batch of a gap above: here that is how the engine
    // learns of a stall.
    m_pSink->OnPackage(batch);
    // The reader is tested again because the sink may have called Skip from OnPackage, which drops
    // it.
    if (held || !m_reader)
        return;
    // The part is still arriving: the clock rests until the next tag comes.
    if (!m_reader->IsFinish()) {
        m_dwOffsetTimeStamp = kNone;
        return;
    }
    // The part is over.
    const std::string path = m_reader->GetFileName();
    // The name relative to the cache folder, as the index lists it, so that it can be compared
    // with the part names.
    const std::string name = path.compare(0, m_strCachePath.size(), m_strCachePath) == 0
                                 ? path.substr(m_strCachePath.size())
                                 : path.substr(path.rfind('/') + 1);
    m_reader.reset();
    // The end reports the last tag time read: the batch's last tag may be an earlier one of
    // the other stream.
    if (!IsMulti()) {
        // The next-part lookup would name this same file again and never end.
        EndOfRecording(m_dwLastTagTimeStamp);
        return;
    }
    // An empty last batch ends at this part's own end, not at the part fetched ahead.
    const uint32_t t = haveMedia ? last : GetLastTimeStampOfSub(m_nPlayIndex);
    // With no part arriving, the one after the last asked for is fetched now. Download ignores an
    // index past the last part.
    if (m_strDownloadingPart.empty())
        Download(m_nIndex + 1);
    if (RV_FAILED(Play(t, name, false)))
        EndOfRecording(m_dwLastTagTimeStamp);
}

// ---------------------------------------------------------------- parts

bool COnlineVodPlayer::GetSubFlvInfo(uint32_t t, const std::string& current, std::string& name,
                                     uint32_t& start, uint32_t& end, uint32_t& index) const {
    uint32_t i = 0;
    for (const auto& part : *m_parts) {
        const bool contains = part->m_dwStart <= t && t < part->m_dwStop;
        // The first match in list order wins: another part that holds t, or else the first one
        // starting at or after it. With parts 0 to 60000 and 60000 to 120000, a last tag at 59980
        // still lies in the first, so its name must rule it out. The second test also crosses
        // gaps: with nothing between 60000 and 90000, a time of 70000 finds the part at 90000.
        if ((contains && part->m_strFlvName != current) || part->m_dwStart >= t) {
            name = part->m_strFlvName;
            start = part->m_dwStart;
            end = part->m_dwStop;
            index = i;
            return true;
        }
        ++i;
    }
    return false;
}

// Gives 0 for a single FLV and for an index beyond the list, kNone included.
uint32_t COnlineVodPlayer::GetLastTimeStampOfSub(uint32_t n) const {
    if (!IsMulti())
        return 0;
    uint32_t i = 0;
    for (const auto& part : *m_parts)
        if (i++ == n)
            return part->m_dwStop;
    return 0;
}

// After this m_reader is either a part whose header has been read, ready for GetNextTag, or null.
// A growing file may be too short for its header, which fails here and is tried again by
// OnOpenTimer.
RvResult COnlineVodPlayer::OpenPart(const std::string& name, bool growing) {
    m_reader.reset(new CFlvReader);
    const uint8_t plain = m_xmlReader.GetVersion() != kVersionExtraHeader ? 1 : 0;
    // The last argument says whether the file is complete. For a growing one PartArrived says so
    // later through SetFinish, and until then running out of tags isn't the end.
    RvResult rv = m_reader->Init(m_strCachePath + name, plain, 0, growing ? 0 : 1);
    if (RV_SUCCEEDED(rv)) {
        CUCFlvHeader header(1, 1);
        rv = m_reader->ReadHeader(header);
    }
    if (RV_FAILED(rv))
        m_reader.reset();
    return rv;
}

// Finds the part for t and either opens it or sees to its download. RV_OK therefore doesn't mean
// that a reader is open: a part still arriving is opened later by m_openTimer. The name in current
// is the part just left, or on a seek the part that was awaited.
uint32_t COnlineVodPlayer::Play(uint32_t t, const std::string& current, bool seek) {
    std::string name;
    uint32_t start = 0, end = m_xmlReader.GetTotalTimeStamp(), index = 0;
    if (IsMulti()) {
        // A seek may land in the very part that was current, so nothing is ruled out then.
        if (!GetSubFlvInfo(t, seek ? std::string() : current, name, start, end, index)) {
            MX_INFO_TRACE("COnlineVodPlayer::Play,dwTimeSTamp=" << t << ", no part this=" << this);
            return RV_ERROR_FAILURE;
        }
    } else {
        name = m_xmlReader.GetFlvFileName();
    }
    if (name.empty())
        return RV_OK;
    // The part stays the same, and with it its start time and its download; only the wait for it
    // is taken up again.
    if (name == current) {
        m_strDownloadFLV = current;
        MX_INFO_TRACE("COnlineVodPlayer::Play,same file=" << current << " this=" << this);
        // A seek back into the part still arriving opens it again.
        if (seek && !m_reader)
            ArmOnce(m_openTimer, 0);
        return RV_OK;
    }
    if (m_givenUp.count(name)) {
        MX_WARNING_TRACE("COnlineVodPlayer::Play, part given up=" << name << " this=" << this);
        if (!IsMulti())
            return RV_ERROR_FAILURE;
        // Given the end of the missing part, the lookup moves past it: a part from 60000 to 120000
        // that can't be had is followed by the one for 120000.
        return Play(end, name, false);  // on with the next part
    }
    MX_INFO_TRACE("COnlineVodPlayer::Play,dwTimeSTamp="
                  << t << ",strFlvName=" << name << ",dwIndex=" << index << ",m_nIndex=" << m_nIndex
                  << ",dwStartTime=" << start << " this=" << this);
    // The part being played. m_nIndex is the part last asked for and often runs ahead of it.
    m_nPlayIndex = index;
    if (IsDownloaded(name)) {
        if (RV_FAILED(OpenPart(name, false))) {
            MX_WARNING_TRACE("COnlineVodPlayer::Play, can't open part=" << name
                                                                        << " this=" << this);
            return RV_ERROR_FAILURE;
        }
        m_dwStartTime = get_tick_count();
        m_dwOffsetTimeStamp = t;
        // After a seek the fetching ahead goes on from the part landed in, not from where it had
        // got to before.
        if (seek)
            m_nIndex = index;
        MX_INFO_TRACE("COnlineVodPlayer::Play,m_dwOffsetTimeStamp=" << m_dwOffsetTimeStamp
                                                                    << " this=" << this);
    } else {
        m_strDownloadFLV = name;
        bool onItsWay = false;
        if (m_main_request) {
            MX_INFO_TRACE("COnlineVodPlayer::Play,main is download,cancel it,m_main_request="
                          << static_cast<const void*>(m_main_request.Get())
                          << ", file=" << m_main_request->GetURL() << " this=" << this);
            // A running request helps only if it fetches this very part; any other is dropped
            // below to make way.
            onItsWay = m_strDownloadingPart == name && m_main_request->IsDownloading();
        }
        if (onItsWay) {
            ArmOnce(m_openTimer, 0);
        } else {
            // Dropped before Download, which would otherwise find the request busy and only wait
            // for it. The index is cleared as well, since Download ignores the one it was last
            // asked for.
            DropRequest(m_main_request);
            m_strDownloadingPart.clear();
            m_nIndex = kNone;
            Download(index);
            ArmOnce(m_openTimer, s_firstOpenMs);
        }
        std::list<CFlvData> empty;
        // Tells the engine at once that the media stalls until the part opens.
        m_pSink->OnPackage(empty);
    }
    // Added to the tag times of this part by OnPlayTimer and SeekAV. A single FLV keeps 0.
    m_dwFlvOffSetTime = start;
    return RV_OK;
}

void COnlineVodPlayer::OnOpenTimer() {
    // The part may have been opened, or given up, since the timer was armed.
    if (m_reader || m_strDownloadFLV.empty())
        return;
    if (IsDownloaded(m_strDownloadFLV)) {
        // Complete by now: opened as a file that ends.
        PartArrived(m_strCachePath + m_strDownloadFLV);
        m_strDownloadFLV.clear();
        return;
    }
    MX_INFO_TRACE("COnlineVodPlayer::OnTimer,m_reader=" << static_cast<const void*>(m_reader.get())
                                                        << ",m_strDownloadFLV=" << m_strDownloadFLV
                                                        << " this=" << this);
    if (RV_FAILED(OpenPart(m_strDownloadFLV, true))) {
        ArmOnce(m_openTimer, s_reopenMs);
        return;
    }
    // The seek target isn't in the file yet. The search has used up the tags, so the file is
    // closed and read from its beginning on the next try; m_dwSeekTarget is kept for it.
    if (m_dwSeekTarget && RV_FAILED(SeekAV())) {
        m_reader.reset();
        ArmOnce(m_openTimer, s_reopenMs);
        return;
    }
    m_dwStartTime = get_tick_count();
    // Times of the part before must not count against this one's tags, so the last time starts at
    // the part's start, and the clock waits for the first tag read.
    m_dwLastTagTimeStamp = m_dwFlvOffSetTime;
    m_dwOffsetTimeStamp = kNone;
    m_heldTag = nullptr;
    MX_INFO_TRACE("COnlineVodPlayer::OnTimer,m_reader="
                  << static_cast<const void*>(m_reader.get())
                  << ", begin to play,m_dwOffsetTimeStamp=" << m_dwOffsetTimeStamp
                  << ",m_dwFlvOffSetTime=" << m_dwFlvOffSetTime << " this=" << this);
}

// Called when an awaited part is complete. If it is already playing as a growing file, its reader
// keeps its place and only learns that no more bytes come; otherwise the whole file is opened and
// a waiting seek is carried out.
void COnlineVodPlayer::PartArrived(const std::string& path) {
    if (m_reader && m_reader->GetFileName() == path) {
        m_reader->SetFinish();
    } else {
        const std::string name = path.substr(m_strCachePath.size());
        if (RV_SUCCEEDED(OpenPart(name, false))) {
            m_dwStartTime = get_tick_count();
            m_dwOffsetTimeStamp = m_dwFlvOffSetTime;
            MX_INFO_TRACE("COnlineVodPlayer::OnEnd,m_dwOffsetTimeStamp=" << m_dwOffsetTimeStamp
                                                                         << " this=" << this);
            SeekAV();
        } else {
            MX_WARNING_TRACE("COnlineVodPlayer::OnEnd, can't open part=" << path
                                                                         << " this=" << this);
        }
    }
    m_openTimer.Cancel();
}

void COnlineVodPlayer::PartGivenUp(const std::string& name) {
    m_openTimer.Cancel();
    // Cleared before Play, which may set it to the next part awaited.
    m_strDownloadFLV.clear();
    if (m_ps != PS_PLAY && m_ps != PS_PAUSE)
        return;
    if (!IsMulti()) {
        EndOfRecording(m_dwLastTagTimeStamp);
        return;
    }
    // Playing goes on at the end of the lost part, so the recording skips its time rather than
    // stopping.
    const uint32_t end = GetLastTimeStampOfSub(PartIndexOf(name));
    if (RV_FAILED(Play(end, name, false)))
        EndOfRecording(m_dwLastTagTimeStamp);
}

// ---------------------------------------------------------------- seek

uint32_t COnlineVodPlayer::SeekAV() {
    // Reads from the part's present position up to the target and hands over the pictures needed
    // to show it, without pacing. Records are only sent after the loop, so a try that fails sends
    // nothing, keeps the target and can be repeated.
    if (!m_dwSeekTarget || !m_reader)
        return RV_OK;
    m_heldTag = nullptr;
    const uint32_t target = m_dwSeekTarget;
    const uint8_t version = m_xmlReader.GetVersion();
    std::list<CFlvData> list;
    std::string sequence;  // the latest AVC sequence header
    uint32_t sequenceTime = 0;
    bool haveSequence = false, seenVideo = false, endListed = false;
    CSmartPointer<CUCFlvTag> endTag;
    int getType = 0;
    for (;;) {
        CUCFlvTag* raw = nullptr;
        const RvResult rv = m_reader->GetNextTag(raw);
        if (RV_FAILED(rv)) {
            // The end of a complete file ends the search with what was gathered; in a growing file
            // the target may still come.
            if (m_reader->IsFinish())
                break;
            return rv;
        }
        if (!raw)
            return RV_ERROR_FAILURE;
        CSmartPointer<CUCFlvTag> tag(raw);
        raw->ReleaseReference();
        uint32_t t = tag->GetTimeStampAll();
        if (version != kVersionRecordTimes)
            t += m_dwFlvOffSetTime;
        const std::string data = tag->m_data ? tag->m_data->FlattenPackage() : "";
        if (tag->m_tagType == kTagAudio) {
            // The configuration is kept even from here: the frames after the target need it.
            if (m_byAudioKind == kAudioKindAac && data.size() >= 2 && data[1] == 0)
                m_strAACConfigure = data.substr(2);
            // Once there is video, only video times end the search. Sound ends it just where no
            // picture has come before the target.
            if (seenVideo)
                continue;
            if (t >= target) {
                endTag = tag;
                break;
            }
            continue;
        }
        if (tag->m_tagType != kTagVideo || data.size() < 2)
            continue;
        seenVideo = true;
        FlvVideoFrame frame;
        FlvVideoCodec codec;
        CUCFlvTag::AnalyzeVideoType(static_cast<uint8_t>(data[0]), frame, codec);
        const bool key = frame == FLV_FRAME_KEY;
        const bool isSequence = key && codec == FLV_CODEC_AVC && data[1] == 0;
        if (key && !isSequence) {
            // A key frame starts the pictures over, behind the sequence header it needs.
            list.clear();
            getType = 1;
            if (haveSequence) {
                CFlvData record;
                if (RV_SUCCEEDED(Assign(record, sequenceTime, kTagVideo, 1, sequence)))
                    list.push_back(record);
                getType = 2;
            }
        }
        CFlvData record;
        // The pictures before the target carry the target's time too, so in that example the one
        // from 8000 is stamped 9000.
        if (RV_SUCCEEDED(Assign(record, target, kTagVideo, 1, data)))
            list.push_back(record);
        if (isSequence) {
            sequence = data;
            sequenceTime = t;
            haveSequence = true;
            if (getType == 0)
                getType = 1;
        }
        // The first picture at or past the target is still included; the next GetNextTag goes on
        // right behind it.
        if (t >= target) {
            endListed = true;
            break;
        }
    }
    // This tag has left the reader already and would be lost if it weren't sent here.
    if (endTag && !endListed) {
        CFlvData record;
        const std::string data = endTag->m_data ? endTag->m_data->FlattenPackage() : "";
        if (RV_SUCCEEDED(Assign(record, target, endTag->m_tagType, 1, data)))
            list.push_back(record);
    }
    // In batches the engine's flood guard leaves whole: a long GOP must not be thinned.
    while (!list.empty()) {
        std::list<CFlvData> batch;
        auto cut = list.begin();
        std::advance(cut, std::min(list.size(), kMaxSeekBatch));
        batch.splice(batch.end(), list, list.begin(), cut);
        m_pSink->OnPackage(batch);
    }
    m_dwOffsetTimeStamp = target;
    m_dwSeekTarget = 0;
    MX_INFO_TRACE("COnlineVodPlayer::SeekAV,m_dwOffsetTimeStamp="
                  << m_dwOffsetTimeStamp << ",nGetType=" << getType << " this=" << this);
    return RV_OK;
}

uint32_t COnlineVodPlayer::Skip(unsigned int dwTimeStamp, unsigned int& dwReal) {
    return Skip_i(dwTimeStamp, dwReal, "COnlineVodPlayer::Skip");
}

// The same seek as Skip. The pictures go to the sink through OnPackage, and the list passed in is
// left as it is.
uint32_t COnlineVodPlayer::SkipByGetGroupVideo(unsigned int dwTimeStamp, unsigned int& dwReal,
                                               std::list<CFlvData>&) {
    return Skip_i(dwTimeStamp, dwReal, "COnlineVodPlayer::SkipByGetGroupVideo");
}

uint32_t COnlineVodPlayer::Skip_i(uint32_t t, uint32_t& realTime, const char* who) {
    // Resumed first, because a pause has cancelled the play timer and nothing else here would
    // start it again.
    if (m_ps == PS_PAUSE) {
        MX_INFO_TRACE(who << ", in pause, resume it first this=" << this);
        Pause(0);
    }
    realTime = t;
    m_reader.reset();
    m_heldTag = nullptr;
    m_dwLastTagTimeStamp = 0;
    m_bStopped = false;
    // Kept aside before it is cleared: Play compares it with the part landed in, to go on waiting
    // for that one.
    const std::string awaited = m_strDownloadFLV;
    m_strDownloadFLV.clear();
    const uint32_t total = m_xmlReader.GetTotalTimeStamp();
    // A time equal to the total already counts as the end. The report goes through a timer, so
    // OnStop doesn't come from inside this call.
    if (t >= total) {
        m_dwStopTime = total;
        ArmOnce(m_rangeTimer, 0);
        MX_WARNING_TRACE("COnlineVodPlayer::Skip_i,seek too big,dwTimeStamp="
                         << t << ", total=" << total << " this=" << this);
        return RV_OK;
    }
    // An earlier seek past the end may still have its report waiting, which would end the
    // recording after this seek.
    m_rangeTimer.Cancel();
    std::string page;
    if (RV_SUCCEEDED(m_xmlReader.GetLastPage(t, page)) && !page.empty()) {
        m_dataQueue.push_back(page);
        StartNextData(true);  // the page the seek lands on starts an idle data request
    }
    const uint32_t rv = Play(t, awaited, true);
    if (RV_FAILED(rv))
        return rv;
    // A target of 0 means no seek is waiting, so a seek to 0 just plays the part from its
    // beginning.
    if (t != 0) {
        m_dwSeekTarget = t;
        SeekAV();  // a part still arriving keeps the target until it opens
    }
    // The item pending from the old position is dropped, and the list of items is set to the new
    // time.
    m_pPendingItem = nullptr;
    m_xmlReader.SetDataItemTimeStamp(t, m_pPendingItem);
    MX_INFO_TRACE(
        "COnlineVodPlayer::Skip_i,timestamp="
        << t << ",last page=" << page
        << ",data timestamp=" << (m_pPendingItem ? m_pPendingItem->m_dwStart : 0) << ",type="
        << (m_pPendingItem && m_pPendingItem->m_dataInfo ? m_pPendingItem->m_dataInfo->m_nDataType
                                                         : -1)
        << ",url" << (m_pPendingItem ? m_pPendingItem->m_strFile : "") << " this=" << this);
    m_heldTag = nullptr;
    return RV_OK;
}
