// The HTTP-FLV live player's media: the 40 ms play timer paced by the host's queued audio, the
// real-time walk through one segment, audio decoded on the player's thread, video on the decode
// thread, script data, and the GOP cache that brings the picture back when video reopens.
#include <tinyxml.h>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "live/http/httpplayer.h"
#include "live/player/conferencemessages.h"
#include "live/rtmp/rtmppdu.h"
#include "media/amf.h"
#include "media/flashstream.h"
#include "media/flvreader.h"
#include "media/h264convert.h"
#include "media/ucflvtag.h"

namespace {

// Plays the record segments queued by the rest of the player. Each timer event goes from
// OnPlayTimer into HandleFlv, which opens the front segment if none is open and sends every tag
// that is due to HandleFlvData, keeping the first early one in m_pendingTag. A tag is due when its
// distance from the anchor tag's timestamp is no more than the ticks passed since dwStartTime, and
// kNone in those two fields asks for a new anchor. Video frames travel to the decode thread as
// messages, and a finished picture comes back through m_picture when a later video tag is handled.
// The host can leave inside a sink call, so m_pSink, and m_reader during the walk, are tested
// again before play goes on.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr int kAudioHeld = 4;           // the host's queued audio that stops the stream's clock
constexpr uint32_t kAudioGapMs = 1000;  // no audio this long: audio counts as not flowing
constexpr uint32_t kStatusPrintMs = 3000;
constexpr uint32_t kFlvVideoHeader = 5;  // frame type and codec, packet type, composition time
constexpr uint8_t kAvcKeyFrame = 0x17;
constexpr uint32_t kScriptEnd = 3;  // the object end marker a script tag closes with
constexpr uint32_t kPictureStep = 1024;

// Kinds of CVideoMsg.
enum : int { VIDEO_CONFIG = 0, VIDEO_KEY = 1, VIDEO_OTHER = 2 };

}  // namespace

// A frame to the decode thread.
class CHttpPlayer::CVideoMsg : public IMsg {
public:
    // The frame bytes are moved into the message, so the decode thread works on its own copy and
    // the tag they came from can be released at once.
    CVideoMsg(CHttpPlayer* player, std::string frame, int kind, uint32_t ts)
        : m_player(player), m_frame(std::move(frame)), m_kind(kind), m_ts(ts) {}
    RvResult OnMsgHandled() override {
        if (!m_player)
            return RV_ERROR_FAILURE;
        m_player->DecodeVideo(m_frame, m_kind, m_ts);
        return RV_OK;
    }

private:
    CHttpPlayer* m_player;  // outlives the decode thread: Leave joins it first
    std::string m_frame;
    int m_kind;
    uint32_t m_ts;
};

void CHttpPlayer::OnPlayTimer() {
    if (m_ctl.CheckEnd())
        return;
    const uint32_t now = get_tick_count();
    // The unsigned difference stays right when the 32-bit tick wraps: from 0xFFFFFF00 to
    // 0x00000100 it gives 512.
    if (now - m_dwStatusPrintTick >= kStatusPrintMs) {
        m_dwStatusPrintTick = now;
        MX_INFO_TRACE("CHttpPlayer::OnTimer, Print Status:flv_dowonload_list_length="
                      << flv_dowonload_list.size()
                      << " flv_play_list_length=" << flv_play_list.size()
                      << " flv_history_list_length=" << flv_history_list.size()
                      << " page_dowonload_list_length=" << page_dowonload_list.size()
                      << " page_history_list_length=" << page_history_list.size()
                      << " app_audio_len=" << (m_pSink ? m_pSink->GetAppAudioLen() : -1));
    }
    // A speaker skips this test and is paced by the clock alone. For everyone else both anchors
    // are dropped, because the ticks spent waiting would otherwise count as play time and a burst
    // of tags would fall due when the host's queue drains.
    if (!m_bIsSpeaker && (!m_pSink || m_pSink->GetAppAudioLen() >= kAudioHeld)) {
        // The stream's clock stands still while the host holds enough audio.
        dwStartTime = dwStartTagTimeStamp = kNone;
        return;
    }
    HandleFlv();
    // With audio closed, absent for over a second, or not played because the user is a speaker, an
    // empty host queue does not mean that playback is late, so the clock must not be reset for it.
    if (!m_pSink || m_bIsSpeaker || m_bNoAudio || !m_bAudioFlowing)
        return;
    if (m_pSink->GetAppAudioLen() == 0) {
        // The host ran dry: the next tag plays at once.
        dwStartTime = dwStartTagTimeStamp = kNone;
        // Runs the walk a second time in the same event. With no anchor the pending tag is played
        // whatever its timestamp, and the next tag read from the segment becomes the new anchor.
        HandleFlv();
    }
}

// The reader and the pending tag go together: a tag kept from one segment must not be timed
// against the anchor of the next.
void CHttpPlayer::DropSegmentReader() {
    delete m_reader;
    m_reader = nullptr;
    m_pendingTag = nullptr;
}

void CHttpPlayer::HandleFlv() {
    if (!m_pSink)
        return;  // left: nothing is played for nobody
    if (!m_reader) {
        if (flv_play_list.empty())
            return;
        // This is a reference into the list, so on each path below the log line and DestroyPackage
        // come before pop_front, which ends the entry's life.
        CFlvInfo& seg = flv_play_list.front();
        // A segment that cannot be opened is dropped, so the next one still plays.
        if (!seg.m_data) {
            MX_WARNING_TRACE(
                "CHttpPlayer::HandleFlv new flv data is null... name=" << LiveLogText(seg.m_name));
            flv_play_list.pop_front();
            return;
        }
        // Held by a unique_ptr until the header has been checked, so that the early returns below
        // free the reader.
        std::unique_ptr<CFlvReader> reader(new CFlvReader());
        if (RV_FAILED(reader->Init(*seg.m_data))) {
            MX_WARNING_TRACE(
                "CHttpPlayer::HandleFlv flv file data fail... name=" << LiveLogText(seg.m_name));
            // CFlvInfo holds a plain pointer and has no destructor, so dropping the entry alone
            // would leak the package.
            seg.m_data->DestroyPackage();
            flv_play_list.pop_front();
            return;
        }
        CUCFlvHeader header(0, 0);
        if (RV_FAILED(reader->ReadHeader(header)) || header.m_signature[0] != 'F' ||
            header.m_signature[1] != 'L' || header.m_signature[2] != 'V') {
            MX_WARNING_TRACE("CHttpPlayer::HandleFlv read flv file header fail... name="
                             << LiveLogText(seg.m_name));
            seg.m_data->DestroyPackage();
            flv_play_list.pop_front();
            return;
        }
        m_reader = reader.release();
        m_bSegmentPause = seg.m_bPause;
        // The clock starts now, but the tag anchor stays open until the first tag is read, so a
        // segment's timestamps need not begin at zero.
        dwStartTime = get_tick_count();
        m_dwPlayStartTick = dwStartTime;
        dwStartTagTimeStamp = kNone;
        m_pendingTag = nullptr;
        MX_INFO_TRACE("CHttpPlayer::HandleFlv start play flv name:" << LiveLogText(seg.m_name));
        seg.m_data->DestroyPackage();
        flv_play_list.pop_front();
    }
    // The very first segment reports status 1 even if it is marked as a pause. Later ones report
    // it only when they are not a pause and status 0 was the last report. The flags change before
    // the call, since the host may leave inside it.
    if (m_bFirstPlayPending) {
        m_bFirstPlayPending = 0;
        m_bPausedReported = 0;
        m_pSink->OnBroadcastStatus(1);
        if (!m_pSink)
            return;
    } else if (!m_bSegmentPause && m_bPausedReported) {
        m_bPausedReported = 0;
        m_pSink->OnBroadcastStatus(1);
        if (!m_pSink)
            return;
    }
    const uint32_t now = get_tick_count();
    if (dwStartTime == kNone)
        dwStartTime = now;
    if (m_pendingTag.Get()) {
        const uint32_t ts = m_pendingTag->GetTimeStampAll();
        // With the anchor tag at 1000 and 40 ms passed, tags up to 1040 are due and one at 1060
        // goes on waiting. The reader is not touched meanwhile, which keeps the tags in order.
        if (dwStartTagTimeStamp != kNone && ts > dwStartTagTimeStamp + (now - dwStartTime))
            return;
        // The member is emptied before the tag is handled, while the local pointer keeps the tag
        // alive even if the handler drops the whole segment.
        CSmartPointer<CUCFlvTag> tag = m_pendingTag;
        m_pendingTag = nullptr;
        if (tag->m_data)
            HandleFlvData(tag->m_tagType, *tag->m_data, ts);
        if (!m_pSink || !m_reader)
            return;
    }
    // The value of now was taken once before this loop, so time spent decoding does not make
    // further tags due within the same call.
    for (;;) {
        CUCFlvTag* raw = nullptr;
        // A read error and the end of the data are treated alike: both finish the segment.
        if (RV_FAILED(m_reader->GetNextTag(raw)) || !raw)
            break;
        CSmartPointer<CUCFlvTag> tag(raw);
        raw->ReleaseReference();  // the reader's reference now lives in `tag`
        const uint32_t ts = tag->GetTimeStampAll();
        if (dwStartTagTimeStamp == kNone)
            dwStartTagTimeStamp = ts;
        // A tag older than the anchor is logged and still handled at once. The anchor itself does
        // not move back.
        if (ts < dwStartTagTimeStamp) {
            MX_INFO_TRACE("CHttpPlayer::HandleFlv,bad timestamp tag timestmap=" << ts);
        } else if (ts > dwStartTagTimeStamp + (now - dwStartTime)) {
            m_pendingTag = tag;
            return;
        }
        if (tag->m_data)
            HandleFlvData(tag->m_tagType, *tag->m_data, ts);
        if (!m_pSink || !m_reader)
            return;
    }
    MX_INFO_TRACE("CHttpPlayer::HandleFlv end play flv dwStartTime:"
                  << dwStartTime << " dwStartTagTimeStamp:" << dwStartTagTimeStamp
                  << " real play time:" << (now - m_dwPlayStartTick));
    // The next segment is opened by the next call of HandleFlv. Status 0 is reported here, after
    // the last tag of a pause segment, and once for a run of such segments.
    DropSegmentReader();
    if (m_bSegmentPause && !m_bPausedReported) {
        m_bPausedReported = 1;
        if (!flv_play_list.empty())
            MX_WARNING_TRACE("CHttpPlayer::HandleFlv status pause but flv_play_list not empty!!!");
        m_pSink->OnBroadcastStatus(0);
    }
}

void CHttpPlayer::HandleFlvData(uint32_t tagType, CDataPackage& data, uint32_t timestamp) {
    const uint32_t now = get_tick_count();
    // The first tag starts the count, so a stream that opens with video gets the full second
    // before its audio counts as missing.
    if (m_dwLastAudioTick == kNone)
        m_dwLastAudioTick = now;
    if (tagType == FLV_TAG_AUDIO) {
        m_bAudioFlowing = 1;
        m_dwLastAudioTick = now;
    } else if (now - m_dwLastAudioTick > kAudioGapMs) {
        m_bAudioFlowing = 0;
    }
    switch (tagType) {
        case FLV_TAG_AUDIO:
            HandleAudioData(data, timestamp);
            break;
        case FLV_TAG_VIDEO:
            HandleVideoData(data, timestamp);
            break;
        case FLV_TAG_SCRIPT:
            HandleMetaData(data, timestamp);
            break;
        default:
            MX_WARNING_TRACE("CHttpPlayer::HandleFlvData unknow tagType=" << tagType);
            break;
    }
}

void CHttpPlayer::HandleAudioData(CDataPackage& data, uint32_t timestamp) {
    if (m_bIsSpeaker)
        return;
    const std::string body = data.FlattenPackage();
    if (body.empty())
        return;
    const AudioOutputFormat out = GetAudioOutputFormat(m_settings.m_audioType);
    std::string frame;
    // Every segment opens with the AAC configuration again: taken, not decoded as a frame; nor
    // is the first AAC tag.
    if (m_media.TakeFlvAudio(body, out.rate, out.channels, frame) !=
        CLiveMediaDecode::FlvAudio::kFrame)
        return;
    if (m_media.IsAac()) {
        // Only an AudioSpecificConfig of at least two bytes describes an ADTS header.
        if (m_media.AacConfig().size() < 2) {
            MX_WARNING_TRACE("CHttpPlayer::HandleAudioData no AAC configuration, frame dropped");
            return;
        }
        // Taken before the call because AddAdts works on the frame in place, and the log should
        // give the original length.
        const size_t frameLen = frame.size();
        if (!m_media.AddAdts(frame)) {
            MX_WARNING_TRACE(
                "CHttpPlayer::HandleAudioData ADTS header failed, frame length=" << frameLen);
            return;
        }
    }
    // Tested this late on purpose of order: TakeFlvAudio has already seen the tag, so a
    // configuration that arrives while audio is closed is kept and decoding can resume when it
    // reopens.
    if (m_bNoAudio || !m_media.HasAudio())
        return;
    m_media.DecodeAudio(frame, timestamp, m_pSink);
}

void CHttpPlayer::HandleVideoData(CDataPackage& data, uint32_t timestamp) {
    const std::string body = data.FlattenPackage();
    // A body of exactly five bytes is all header and carries no frame, so it is dropped as well.
    if (body.size() <= kFlvVideoHeader) {
        MX_INFO_TRACE("CHttpPlayer::PlayAV, zero length frame drop it");
        return;
    }
    const uint8_t head = uint8_t(body[0]);
    const uint8_t packetType = uint8_t(body[1]);
    // Bytes 0x17 0x00 give VIDEO_CONFIG, 0x17 0x01 give VIDEO_KEY, and a first byte of 0x27 gives
    // VIDEO_OTHER whatever the second byte is.
    const int kind =
        head == kAvcKeyFrame ? (packetType != 1 ? VIDEO_CONFIG : VIDEO_KEY) : VIDEO_OTHER;
    std::string frame = body.substr(kFlvVideoHeader);
    // The configuration is passed on before the cache and the m_bNoVideo test, so the converter or
    // decoder is set up even while the host has video closed. Nothing goes to the host for it.
    if (kind == VIDEO_CONFIG) {
        if (m_bPassThrough) {
            if (!m_h264Converter)
                m_h264Converter.reset(new CFlv2TsH264());
            uint8_t* out = nullptr;
            uint32_t len = 0;
            m_h264Converter->TransferFlv(AVCPackageType(0),
                                         reinterpret_cast<const uint8_t*>(frame.data()),
                                         uint32_t(frame.size()), out, len);
        } else if (m_pDecodeThread) {
            m_pDecodeThread->GetMsgQueue()->Post(new CVideoMsg(this, std::move(frame), kind, 0),
                                                 IMsgQueue::MP_NORMAL);
        }
        return;
    }
    // The cache fills while video is closed. A key frame starts it over, so it holds no more than
    // one group of pictures, and m_dwGopTimestamp follows the newest frame. The frame is copied
    // here because it is moved into a message further down.
    if (m_bGopCacheOn) {
        if (kind == VIDEO_KEY)
            m_gopCache.clear();
        m_dwGopTimestamp = timestamp;
        m_gopCache.push_back(frame);
    }
    if (m_bNoVideo)
        return;
    if (m_bPassThrough) {
        if (!m_h264Converter)
            m_h264Converter.reset(new CFlv2TsH264());
        uint8_t* out = nullptr;
        uint32_t len = 0;
        // The kind values serve directly as package types here, so the numbers of the enum must
        // not be rearranged.
        m_h264Converter->TransferFlv(AVCPackageType(kind),
                                     reinterpret_cast<const uint8_t*>(frame.data()),
                                     uint32_t(frame.size()), out, len);
        if (out && len && m_pSink)
            m_pSink->OnVideoData(timestamp, out, len, 0, 0, 0);
        return;
    }
    if (!m_pDecodeThread)
        return;
    // Raised before the key frame is posted: dependent frames still waiting in the queue are then
    // skipped, and the decode thread catches up instead of working through an old group.
    if (kind == VIDEO_KEY)
        m_bWaitKeyFrame = 1;
    m_pDecodeThread->GetMsgQueue()->Post(new CVideoMsg(this, std::move(frame), kind, timestamp),
                                         IMsgQueue::MP_NORMAL);
    m_bSizeChanged = 0;
    // The picture ready now normally belongs to an earlier frame than the one just posted, so its
    // own stored timestamp and size are handed over, not this tag's.
    if (!m_bPictureReady || m_bNoVideo || !m_pSink)
        return;
    // The picture is taken out under the lock and handed over without it: the host may leave
    // inside the call, and Leave joins the decode thread.
    uint32_t ts, len, w, h;
    {
        CLockObjT<CMutexWrapper> guard(m_pictureLock);
        // Swapping exchanges the two buffers without copying and leaves the old one for the decode
        // thread to fill. The length is kept apart because the string's size is rounded up.
        m_handOut.swap(m_picture);
        len = m_dwPictureLen;
        ts = m_dwPictureTs;
        w = m_width;
        h = m_height;
        m_dwPictureLen = 0;
        m_bPictureReady = 0;
    }
    m_pSink->OnVideoData(ts, reinterpret_cast<const uint8_t*>(m_handOut.data()), len, w, h, 0);
}

void CHttpPlayer::DecodeVideo(const std::string& frame, int kind, uint32_t timestamp) {
    if (!m_ctl.IsMediaShown())
        return;
    // Held until the function returns, so the decoder cannot be reset or destroyed before its
    // output has been copied. The picture lock is taken inside it, and code that holds the picture
    // lock must not ask for this one.
    CLockObjT<CMutexWrapper> guard(m_media.VideoLock());
    if (kind == VIDEO_CONFIG) {
        m_media.ResetVideo(m_videoKind, frame);
        return;
    }
    if (!m_media.HasVideo())
        return;
    if (m_bWaitKeyFrame) {
        if (kind == VIDEO_OTHER)
            return;  // queued before a newer key frame
        m_bWaitKeyFrame = 0;
    }
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    int w = 0, h = 0;
    m_media.DecodeVideo(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()),
                        kind == VIDEO_KEY, out, outLen, w, h);
    if (!out || !outLen)
        return;
    CLockObjT<CMutexWrapper> pictureGuard(m_pictureLock);
    // The size is updated on key frames alone. It starts at 0 by 0, so the first decoded key frame
    // counts as a change.
    if (kind == VIDEO_KEY && (uint32_t(w) != m_width || uint32_t(h) != m_height)) {
        m_width = uint32_t(w);
        m_height = uint32_t(h);
        m_bSizeChanged = 1;
    }
    // An untaken picture is kept and the new one dropped, unless the size has just changed; then
    // the new one overwrites it.
    if (m_bPictureReady && !m_bSizeChanged)
        return;  // the host has not taken the previous picture
    // The buffer grows and does not shrink: 1500 bytes make it 2048, and exactly 1024 also make it
    // 2048, as a full step is added before dividing.
    if (m_picture.size() < outLen)
        m_picture.resize((outLen + kPictureStep) / kPictureStep * kPictureStep);
    memcpy(&m_picture[0], out, outLen);
    m_dwPictureLen = outLen;
    m_dwPictureTs = timestamp;
    // Set last, because the player's thread tests this flag before it takes the lock.
    m_bPictureReady = 1;
}

void CHttpPlayer::DestroyDecoders() {
    // Audio needs no lock, being decoded on the player's thread; the video decoder is shared with
    // the decode thread.
    m_media.DestroyAudio();
    CLockObjT<CMutexWrapper> guard(m_media.VideoLock());
    m_media.DestroyVideo();
}

void CHttpPlayer::HandleMetaData(CDataPackage& data, uint32_t timestamp) {
    const uint32_t len = data.GetPackageLength();
    if (len < 4)
        return;
    std::string body = data.FlattenPackage();
    body.resize(len - kScriptEnd);
    CDataPackage trimmed(uint32_t(body.size()), body.data(), 0, uint32_t(body.size()));
    CFlashStream stream(trimmed, 0);
    CRtmpNotify notify;
    if (RV_FAILED(notify.Decode(stream))) {
        MX_WARNING_TRACE("CHttpPlayer::HandleMetaData parse metadata fail...");
        return;
    }
    // The message text is the value of the first property of the first parameter. The property's
    // name is not looked at, and further properties are ignored.
    const CAmfType* first = notify.GetParam(0);
    const CAmfProperties* props = nullptr;
    if (first && first->GetType() == AMF_ECMA_ARRAY)
        props = &static_cast<const CAmfECMAArray*>(first)->GetProperties();
    else if (first && first->GetType() == AMF_OBJECT)
        props = &static_cast<const CAmfSimpleObject*>(first)->GetProperties();
    if (!props || props->empty() || !props->front()->GetValue())
        return;
    const CAmfType* value = props->front()->GetValue();
    if (value->GetType() != AMF_STRING && value->GetType() != AMF_LONG_STRING)
        return;
    const std::string& xml = static_cast<const CAmfString*>(value)->GetString();
    TiXmlDocument doc;
    const TiXmlElement* root = ParseServerXml(doc, xml) ? doc.RootElement() : nullptr;
    if (!root) {
        MX_WARNING_TRACE(
            "CHttpPlayer::HandleMetaData XML get FirstChildElement fail,data:" << LiveLogText(xml));
        return;
    }
    // Each child of the root is one message. The loop stops as soon as a handler has led to the
    // host leaving.
    for (const TiXmlElement* e = root->FirstChildElement(); e && m_pSink;
         e = e->NextSiblingElement())
        HandleXmlData(xml, e, timestamp);
}

int CHttpPlayer::CloseAudio(uint8_t close) {
    // For a speaker the request changes nothing, and the result is still 0.
    if (!m_bIsSpeaker)
        m_bNoAudio = close;
    return 0;
}

int CHttpPlayer::CloseVideo(uint8_t close) {
    // Acts on changes alone: closing twice keeps the frames cached so far, and opening twice
    // replays nothing.
    if (close && !m_bNoVideo) {
        m_bGopCacheOn = 1;
        m_gopCache.clear();
    } else if (!close && m_bNoVideo) {
        m_bGopCacheOn = 0;
        ReplayGop();
        m_gopCache.clear();
    }
    m_bNoVideo = close;
    return 0;
}

void CHttpPlayer::ReplayGop() {
    // The first cached frame is the key frame; the decoder (or the host) catches up at once.
    for (size_t i = 0; i < m_gopCache.size(); ++i) {
        const std::string& frame = m_gopCache[i];
        const int kind = i == 0 ? VIDEO_KEY : VIDEO_OTHER;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(frame.data());
        if (m_bPassThrough) {
            if (!m_h264Converter)
                m_h264Converter.reset(new CFlv2TsH264());
            uint8_t* out = nullptr;
            uint32_t len = 0;
            m_h264Converter->TransferFlv(AVCPackageType(kind), p, uint32_t(frame.size()), out, len);
            // Each replayed frame carries the newest cached timestamp, so the host has no reason
            // to spread them over time.
            if (out && len && m_pSink)
                m_pSink->OnVideoData(m_dwGopTimestamp, out, len, 0, 0, 0);
            if (!m_pSink)
                return;
            continue;
        }
        // Decodes on the player's thread and discards the pictures, since the aim is to bring the
        // decoder's reference frames up to date. The lock is taken anew for each frame, and a
        // failed decode ends the replay.
        CLockObjT<CMutexWrapper> guard(m_media.VideoLock());
        uint8_t* out = nullptr;
        uint32_t outLen = 0;
        int w = 0, h = 0;
        if (!m_media.DecodeVideo(p, uint32_t(frame.size()), kind == VIDEO_KEY, out, outLen, w, h))
            return;
    }
}
