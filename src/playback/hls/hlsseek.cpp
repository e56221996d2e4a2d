// The HLS recording reader's seek, its use of the index and its page list.
#include "base/log/log.h"
#include "base/rvresult.h"
#include "base/util/util.h"
#include "playback/chat/vodchatinfo.h"
#include "playback/hls/hlsinternal.h"
#include "playback/hls/hlsplayer.h"

using namespace hls;

// Moves play to a new time and holds the use of the recording's index. The public calls resume a
// paused player and hand over to Skip_i, which finds the segment, drops the old position's tags
// and lets SeekAV send the lead-in. If the segments are not there yet, SeekAV directs the download
// to them and leaves m_dwSeekTime set, which marks the seek as unfinished. ProsseRecordXml sets
// m_bXmlOK, without which no page list is built and no document item is positioned.
uint32_t CHlsPlayer::Skip(unsigned int dwTimeStamp, unsigned int& dwRealTime) {
    MX_INFO_TRACE("CHlsPlayer::Skip dwTimeStamp="
                  << dwTimeStamp << " m_ps=" << m_ps << " m_bM3u8OK=" << int(m_bM3u8OK)
                  << " m_bM3u8AudioOnlyOK=" << int(m_bM3u8AudioOnlyOK)
                  << " m_bAudioOnly=" << int(m_bAudioOnly));
    if (m_ps == 3) {
        MX_INFO_TRACE("CHlsPlayer::Skip, in pause, resume it first");
        Pause(0);
    }
    if (m_ps != 2) {
        MX_WARNING_TRACE("CHlsPlayer::Skip status is error m_ps=" << m_ps);
        return RV_ERROR_FAILURE;
    }
    return Skip_i(dwTimeStamp, dwRealTime, nullptr);
}

// Like Skip, except that the lead-in goes into `list` and not to the sink. SeekAV clears the list
// at each key frame it passes, so what the caller had in it may go. It gets no records while the
// segments still have to be fetched.
uint32_t CHlsPlayer::SkipByGetGroupVideo(unsigned int dwTimeStamp, unsigned int& dwRealTime,
                                         std::list<CFlvData>& list) {
    MX_INFO_TRACE("CHlsPlayer::SkipByGetGroupVideo dwTimeStamp="
                  << dwTimeStamp << " m_ps=" << m_ps << " m_bM3u8OK=" << int(m_bM3u8OK)
                  << " m_bM3u8AudioOnlyOK=" << int(m_bM3u8AudioOnlyOK)
                  << " m_bAudioOnly=" << int(m_bAudioOnly));
    if (m_ps == 3) {
        MX_INFO_TRACE("CHlsPlayer::SkipByGetGroupVideo, in pause, resume it first");
        Pause(0);
    }
    if (m_ps != 2) {
        MX_WARNING_TRACE("CHlsPlayer::SkipByGetGroupVideo status is error m_ps=" << m_ps);
        return RV_ERROR_FAILURE;
    }
    return Skip_i(dwTimeStamp, dwRealTime, &list);
}

// Intervals are half open: with 0-10000 and 10000-18000, time 10000 is in segment 1 and 18000 is
// in none. The outputs are left untouched when 0 is returned.
uint8_t CHlsPlayer::GetInfoByTimeStamp(uint32_t time, CM3u8SubInfo& segment, uint32_t& index,
                                       uint8_t audioOnly) const {
    const std::vector<CM3u8SubInfo>& l = audioOnly ? m_m3u8audios : m_m3u8s;
    for (uint32_t i = 0; i < l.size(); ++i) {
        if (l[i].start <= time && time < l[i].stop) {
            segment = l[i];
            index = i;
            return 1;
        }
    }
    return 0;
}

uint32_t CHlsPlayer::Skip_i(uint32_t time, uint32_t& realTime, std::list<CFlvData>* list) {
    // Worked out first, since m_dwLastTagTime is zeroed further down.
    bool wasSharing = m_bXmlOK && m_xmlReader.IsInAS(m_dwLastTagTime, 0, nullptr);
    uint32_t total = GetTotalTimeByHls(m_bAudioOnly);
    uint8_t complete = m_bAudioOnly ? m_bM3u8AudioOnlyOK : m_bM3u8OK;
    // The time may lie in the part of the playlist still to come, so it is parked for
    // RunPendingSeek and reported as success. Only one time is held; a later seek replaces it.
    if (time >= total && !complete) {
        MX_WARNING_TRACE(
            "CHlsPlayer::Skip_i error m3u8 file is not downoload ok please wait a little while... "
            "now HlsTotalTime="
            << total);
        m_dwPendingSeekTime = time;
        realTime = time;
        m_tags.clear();
        return 0;
    }
    // The target is checked before the streaming first segment is torn down: a refused seek
    // leaves play where it was.
    CM3u8SubInfo seg;
    uint32_t index = 0;
    // Here the list is complete or the time lies within it, so a miss means a time past the end:
    // the sink is told to stop at the total length.
    if (!GetInfoByTimeStamp(time, seg, index, m_bAudioOnly)) {
        MX_WARNING_TRACE(
            "CHlsPlayer::Skip_i,seek too big,dwTimeStamp=" << time << ", HlsTotalTime=" << total);
        m_pSink->OnStop(total);
        return RV_ERROR_FAILURE;
    }
    // The bytes streamed so far belong to the old position. The request is dropped with them, so
    // that it can't add more to the emptied buffer.
    if (m_bPlayInDownload) {
        MX_WARNING_TRACE("CHlsPlayer::Skip_i breakdown hls download m_bPlayInDownload="
                         << int(m_bPlayInDownload)
                         << " m_bIsDownLoading=" << int(m_bIsDownLoading));
        m_strInDownload.clear();
        m_dwHandedOn = 0;
        m_mainRequest = nullptr;
        m_bIsDownLoading = 0;
        m_bPlayInDownload = 0;
        DropKept();
    }
    m_dwLastTagTime = 0;
    // SeekAV takes its target from these two members, so they are set before it is called.
    m_dwSeekTime = time;
    m_dwSeekIndex = index;
    realTime = time;
    m_tags.clear();
    m_tags_remain.clear();
    ResetPacing();
    m_dwCurIndex = 0;
    // The sharing window closes before anything of the new position goes out, the lead-in
    // that the seek step may send at once included.
    if (wasSharing && !m_xmlReader.IsInAS(time, 0, nullptr)) {
        CDataInfo stop(DATA_AS_STOP, 0, "");
        std::list<CFlvData> one;
        one.emplace_back(&stop, 0);
        m_pSink->OnPackage(one);
    }
    // 0 can't go through SeekAV, which reads a seek time of 0 as no seek. A start from 0 needs no
    // lead-in: m_dwCurIndex is already 0, and only an unreadable first segment calls for action.
    if (time != 0) {
        SeekAV(list);
        // The first tag left is where play really goes on. When the segments are still to be
        // fetched there is none, and realTime stays at the time asked for.
        if (!m_tags.empty()) {
            const CTsTag& first = *m_tags.front();
            realTime =
                uint32_t(uint64_t(first.m_timestamp) / 90) + m_dwStartTsTime - m_dwStartTagTime;
        }
    } else if (!CurList().empty() && !CurList()[0].url.empty() && !SegmentReadable(0)) {
        AbandonSegmentDownload();
        m_mainRequest = nullptr;
        m_bIsDownLoading = 0;
        m_bPlayInDownload = 1;
        StartPlayInDownload();
        m_dwCurIndex = m_dwCurDlIndex = 0;
        // The download window covers segment 0 alone.
        m_dwEndDlIndex = 1;
        ArmOnce(m_downloadTimer, 0);
        MX_INFO_TRACE("CHlsPlayer::Skip_i play in download start...");
    }
    if (m_bXmlOK) {
        std::string page;
        // The page on show at the target time began before it, so it is queued by name rather than
        // left to the items still ahead.
        if (m_xmlReader.GetLastPage(time, page) == 0 && !page.empty()) {
            QueueFile(page, false);
            MX_INFO_TRACE("CHlsPlayer::Skip_i,timestamp=" << time << ",last page=" << page);
        }
        // The old pointer belongs to the position just left, so it is cleared before the index
        // sets it for the new time.
        m_pPendingItem = nullptr;
        m_xmlReader.SetDataItemTimeStamp(time, m_pPendingItem);
        if (m_pPendingItem)
            MX_INFO_TRACE(
                "CHlsPlayer::Skip_i,timestamp="
                << time << ",data timestamp=" << m_pPendingItem->m_dwStart << ",type="
                << (m_pPendingItem->m_dataInfo ? m_pPendingItem->m_dataInfo->m_nDataType : -1)
                << ",url" << m_pPendingItem->m_strFile);
    }
    return 0;
}

// Sends everything from the last key frame before the target in one burst and leaves m_tags at the
// first tag to be played normally. It does nothing until the target segment and the one before it
// are both readable; m_dwSeekTime stays set so far.
void CHlsPlayer::SeekAV(std::list<CFlvData>* list) {
    if (m_dwSeekTime == 0)
        return;
    uint32_t s = m_dwSeekIndex;
    bool needPrev = s > 0;
    bool stored = SegmentReadable(s) && (!needPrev || SegmentReadable(s - 1));
    if (!stored) {
        // A download already running for either of the two segments is left to finish; abandoning
        // it would throw away its bytes.
        bool running =
            m_bIsDownLoading && (m_dwCurDlIndex == s || (needPrev && m_dwCurDlIndex == s - 1));
        if (!running) {
            MX_INFO_TRACE("CHlsPlayer::SeekAV force download m_dwSeekIndex="
                          << s << " m_dwCurIndex=" << m_dwCurIndex << " m_dwCurDlIndex="
                          << m_dwCurDlIndex << " m_dwEndDlIndex=" << m_dwEndDlIndex
                          << " m_bIsDownLoading=" << int(m_bIsDownLoading));
            AbandonSegmentDownload();
            // Starts at the previous segment, as both are needed: for target 5 the cursor is 4 and
            // the window end 16.
            m_dwCurDlIndex = needPrev ? s - 1 : s;
            m_dwEndDlIndex = needPrev ? s + 11 : kWindow;
            ArmOnce(m_downloadTimer, 0);
        }
        return;
    }
    m_dwCurIndex = s;
    m_tags.clear();
    m_tags_remain.clear();
    if (needPrev) {
        ReadSegment(s - 1);
        // the previous segment's last AAC unit is carried into the target's units
    }
    ReadSegment(s);
    // Taken after both reads, so the origin is the first tag of the earlier segment when there is
    // one.
    m_dwStartTagTime = m_tags.empty() ? 0 : uint32_t(uint64_t(m_tags.front()->m_timestamp) / 90);
    if (!m_bIsDownLoading) {
        m_dwCurDlIndex = s + 1;
        ArmOnce(m_downloadTimer, 0);
    }
    m_dwEndDlIndex = m_dwCurDlIndex + kWindow;
    const std::vector<CM3u8SubInfo>& l = CurList();
    // Must name the same segment that m_dwStartTagTime came from: with 10 s segments and target 3,
    // reading begins at segment 2, so this is 20000.
    m_dwStartTsTime = l[needPrev ? s - 1 : s].start;
    if (m_tags.empty())
        return;
    MX_INFO_TRACE("CHlsPlayer::SeekAV start dwSeekTimeStamp="
                  << m_dwSeekTime << " dwSeekIndex=" << s << " m_dwStartTagTime="
                  << m_dwStartTagTime << " return video=" << (list ? "yes" : "no"));
    std::list<CFlvData> local;
    std::list<CFlvData>& out = list ? *list : local;
    CSmartPointer<CTsTag> sps, pps;
    bool videoMet = false;
    while (!m_tags.empty()) {
        CSmartPointer<CTsTag> tag = m_tags.front();
        // 90 kHz ticks to ms, then shifted from stream time to recording time: a tag at 1800000 is
        // 20000 ms; with a first tag at 19000 and a segment start of 30000 it lands at 31000.
        uint32_t t = uint32_t(uint64_t(tag->m_timestamp) / 90) + m_dwStartTsTime - m_dwStartTagTime;
        TsTagType type = tag->m_tagType;
        // Types 1, 5, 7 and 8 are the H.264 NAL unit numbers for a plain slice, a key frame, SPS
        // and PPS. Records before the target are all stamped with the seek time, so that they are
        // not spread over their real duration. The first frame at or after the target ends the
        // loop and stays in m_tags.
        if (type == 1) {
            if (t >= m_dwSeekTime)
                break;
            CFlvData rec;
            if (Assign(rec, m_dwSeekTime, type, tag->m_data) == 0)
                out.push_back(rec);
        } else if (type == 5) {
            if (t >= m_dwSeekTime)
                break;
            // A key frame needs nothing before it, so the records gathered so far are dropped:
            // with key frames at 20000 and 24000 and a target of 25000, only those from 24000 on
            // go out. The parameter sets last seen are put in front of it.
            out.clear();
            CFlvData rec;
            if (pps.Get() && Assign(rec, m_dwSeekTime, 8, pps->m_data) == 0)
                out.push_back(rec);
            if (sps.Get() && Assign(rec, m_dwSeekTime, 7, sps->m_data) == 0)
                out.push_back(rec);
            if (Assign(rec, m_dwSeekTime, type, tag->m_data) == 0)
                out.push_back(rec);
            videoMet = true;
        } else if (type == 7 || type == 8) {
            (type == 7 ? sps : pps) = tag;
            videoMet = true;
        } else if (type == 32 || type == 33) {
            if (!videoMet && t >= m_dwSeekTime)
                break;
        }
        m_tags.pop_front();
    }
    if (!list && !local.empty()) {
        m_bBufferingReported = 0;
        // a long lead-in goes out in batches, as a pass would
        while (!local.empty()) {
            std::list<CFlvData> batch;
            auto end = local.begin();
            for (uint32_t k = 0; k < kSeekBatch && end != local.end(); ++k) ++end;
            batch.splice(batch.begin(), local, local.begin(), end);
            m_pSink->OnPackage(batch);
        }
    }
    // Both segments were used up by the lead-in, so play goes on with the next one.
    if (m_tags.empty())
        ++m_dwCurIndex;
    m_dwSeekIndex = 0;
    // Cleared only here, which marks the seek as done.
    m_dwSeekTime = 0;
    MX_INFO_TRACE("CHlsPlayer::SeekAV end skip size=" << out.size()
                                                      << " m_tags size=" << m_tags.size());
}

uint32_t CHlsPlayer::NotifyXmlOK() {
    MX_INFO_TRACE("CHlsPlayer::NotifyXmlOK parse xml filename=" << m_strXmlFileName);
    return ProsseRecordXml(m_strXmlFileName);
}

// Reads the index from the cache folder, so the file must be stored there first. A failed parse
// leaves m_bXmlOK as it was.
uint32_t CHlsPlayer::ProsseRecordXml(const std::string& name) {
    MX_INFO_TRACE("CHlsPlayer::ParseRecordXml begin strFileName==" << name << " m_bPlayInDownload="
                                                                   << int(m_bPlayInDownload));
    RvResult rv = m_xmlReader.Parse(m_strCachePath + name, 1, m_bDocBySWF, m_bRecordId);
    if (rv != 0) {
        MX_ERROR_TRACE("CHlsPlayer::ParseRecordXml parse xml file failed,file=" << name);
        return rv;
    }
    // Has to be set before GetPageTimestampIndex below, which builds nothing without it.
    m_bXmlOK = 1;
    m_strChatFile = m_xmlReader.GetChatFileName();
    m_strAnnoFile = m_xmlReader.GetAnnoFileName();
    MX_INFO_TRACE("CHlsPlayer::ParseRecordXml ChatFile=" << m_strChatFile
                                                         << " AnnoInFile=" << m_strAnnoFile);
    // Chat is requested only for a recording with an id whose index names no chat file and gives
    // both its start and end time. The result arrives in OnChatGetEnd.
    if (m_bRecordId && !m_xmlReader.IsChatFileNamed() && m_xmlReader.GetStartTime() != 0 &&
        m_xmlReader.GetEndTime() != 0) {
        const CVodChatInfo* info = CVodChatInfo::Instance();
        m_vodChat = new CVodChat;
        m_vodChat->Init(info->m_strURL, m_strRecordId, info->m_llUserID, info->m_llSiteID,
                        m_strCachePath + "chat.xml", long(m_xmlReader.GetStartTime()),
                        long(m_xmlReader.GetEndTime()), this);
    }
    const CDocumentPageInfo* pages = nullptr;
    unsigned int count = 0;
    GetPageTimestampIndex(pages, count);
    if (count)
        m_pSink->OnDocIndex(pages, count);
    std::string text;
    // A last tag time of 0 means nothing has been played yet, so the first 10 seconds are taken.
    uint32_t to = m_dwLastTagTime ? m_dwLastTagTime : 10000;
    GetPageURL(0, to, text);
    MX_INFO_TRACE("CHlsPlayer::ParseRecordXml end current data list==" << text << " dwTime=" << to);
    return 0;
}

// Ignored unless the index is read and knows this file. The pending item was chosen before the
// chat was reported, so it is looked up again at the current time; with a last tag time of 0 there
// is no position to look up.
void CHlsPlayer::OnChatGetEnd(const std::string& path) {
    if (!m_bXmlOK || !m_xmlReader.IsNotifyFile(path))
        return;
    m_xmlReader.NotifyFileDownload(path);
    if (m_pPendingItem && m_dwLastTagTime != 0)
        m_xmlReader.SetDataItemTimeStamp(m_dwLastTagTime, m_pPendingItem);
}

// Built once and then handed out again from the members. The array stays the player's own until
// the destructor frees it, so callers must neither free it nor keep it longer.
uint32_t CHlsPlayer::GetPageTimestampIndex(const CDocumentPageInfo*& pages, unsigned int& count) {
    MX_INFO_TRACE("CHlsPlayer::GetPageTimestampIndex START");
    // Before the index is read there is no list to keep: an empty one would stay for good.
    if (!m_bPagesBuilt && m_bXmlOK) {
        std::list<CDocumentInfo*> docs;
        std::list<CPageTimeStampPair> list;
        m_xmlReader.GetDocs(docs);
        m_xmlReader.GetPageList(list, 0);
        BuildPageTimestampIndex(docs, list, m_pPages, m_dwPageCount);
        // The documents were needed only for building and are released here; the finished index
        // stays.
        FreeDocumentList(docs);
        m_bPagesBuilt = 1;
    }
    pages = m_pPages;
    count = m_dwPageCount;
    MX_INFO_TRACE("CHlsPlayer::GetPageTimestampIndex END");
    return 0;
}
