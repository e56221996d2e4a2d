// The RTMP live player's media: the buffer on the media timeline, the pacing by the host's
// audio queue, audio decoding on the player's thread and video decoding on its decode thread.
#include <algorithm>

#include "base/log/log.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "live/player/rtmpplayer.h"
#include "media/h264convert.h"
#include "media/ucflvtag.h"
#include "playback/engine/offlineplayer.h"

namespace {

// Turns received FLV records into timed playback. For a viewer who is not a speaker, arriving
// records get a time on one shared media timeline and wait in m_buffers; each push takes some out,
// at a rate set by how much audio the host still holds. Audio is decoded on the creating thread,
// while video is posted to the decode thread and its pictures come back as messages tagged with a
// generation. Both threads share the video decoder and m_bDelete under the video lock. ResetMedia
// has to run before StartMedia, because it would undo the start-up state.
constexpr uint32_t kMaxAudioStepMs = 150;  // a gap in audio advances its time at most this
constexpr uint32_t kMaxVideoStepMs = 500;
constexpr uint32_t kStallMs = 1000;     // no media this long: the host is told it buffers
constexpr uint32_t kStartupMs = 5000;   // longest start-up phase
constexpr uint32_t kPushPauseMs = 120;  // a full host queue gets one audio record this often
constexpr uint32_t kAacTarget = 20;     // audio records kept buffered
constexpr uint32_t kSpeexTarget = 10;
constexpr uint32_t kFlvVideoHeader = 5;  // frame type, packet type, composition time
constexpr uint8_t kAvcKeyFrame = 0x17;

}  // namespace

// A frame to the decode thread.
class CRtmpPlayer::CVideoMsg : public IMsg {
public:
    CVideoMsg(CRtmpPlayer* player, std::string frame, int kind, uint32_t ts)
        : m_player(player), m_frame(std::move(frame)), m_kind(kind), m_ts(ts) {}
    RvResult OnMsgHandled() override {
        m_player->DecodeVideo(m_ts, m_frame, m_kind);
        return RV_OK;
    }

private:
    CRtmpPlayer* m_player;  // outlives the decode thread's queue: its destructor joins it
    std::string m_frame;
    int m_kind;
    uint32_t m_ts;
};

// A decoded picture back to the creating thread. It names the player only by its generation:
// a player that left or went is never touched.
class CRtmpPlayer::CVideoDecodeMsg : public IMsg {
public:
    CVideoDecodeMsg(std::weak_ptr<bool> alive, CRtmpPlayer* player, uint32_t generation,
                    uint32_t ts, std::string picture, uint32_t w, uint32_t h)
        : m_alive(std::move(alive)),
          m_player(player),
          m_generation(generation),
          m_ts(ts),
          m_picture(std::move(picture)),
          m_w(w),
          m_h(h) {}
    // A generation that is no longer current yields no sink, so pictures decoded under an earlier
    // holding end here. m_player is a raw pointer, and the weak flag tells whether it may still be
    // followed.
    RvResult OnMsgHandled() override {
        IRtmpPlayerSink* sink = CFakeProxy::Instance()->GetSink(m_generation);
        std::shared_ptr<bool> alive = m_alive.lock();
        if (!sink || !alive || !*alive)
            return RV_OK;
        m_player->OnPicture(m_ts, m_picture, m_w, m_h);
        return RV_OK;
    }

private:
    std::weak_ptr<bool> m_alive;
    CRtmpPlayer* m_player;
    uint32_t m_generation;
    uint32_t m_ts;
    std::string m_picture;
    uint32_t m_w, m_h;
};

// The video decoder is dropped under its lock because the decode thread may be using it. m_bDelete
// is left alone, so a later configuration record can still reach ResetVideo.
void CRtmpPlayer::ResetMedia() {
    ClearBuffer();
    m_media.DestroyAudio();
    {
        CLockObjT<CMutexWrapper> guard(m_media.VideoLock());
        m_media.DestroyVideo();
    }
    m_media.ReopenAudio(true);
    m_dwNextPushTick = 0;
    m_nAudioTarget = kSpeexTarget;
    m_bNormalPace = 1;
    m_bFirstAudio = 1;
    m_bNoAudio = m_bVideoClosed = m_bBuffering = m_bVideoEndPending = 0;
    m_dwPlayClock = m_dwLastAudioTick = m_dwLastVideoTick = 0;
}

// Start-up counts as buffering: with m_bBuffering at 1, PushAudioVideo reports no stall although
// no media has come yet, and the first record it finds gives the host OnBuffering(0). Start-up
// ends with the first audio record pushed or, without one, with the first record received after
// 5000 ms.
void CRtmpPlayer::StartMedia() {
    m_nAudioNum = 0;
    m_bNormalPace = 0;
    m_dwStartupEnd = get_tick_count() + kStartupMs;
    m_bBuffering = 1;
}

void CRtmpPlayer::DestroyDecoders() {
    m_media.DestroyAudio();
    CLockObjT<CMutexWrapper> guard(m_media.VideoLock());
    // Set under the lock, so a frame still queued either finishes before the decoder goes or finds
    // the flag and returns. Without it a queued configuration could set the decoder up again.
    m_bDelete = true;
    m_media.DestroyVideo();
}

// m_nAudioNum has to equal the number of audio records in m_buffers, since the pacing compares it
// with m_nAudioTarget. Code that adds or removes records must change both.
void CRtmpPlayer::ClearBuffer() {
    m_buffers.clear();
    m_nAudioNum = 0;
}

void CRtmpPlayer::OnRecvAVData(CDataPackage& data, uint8_t bIsAudio, uint32_t delta) {
    // A speaker's video skips the buffer and the timeline, with the raw delta passed on as its
    // timestamp; audio records are dropped.
    if (m_bIsSpeaker) {
        if (!bIsAudio)
            PlayVideo(delta, data.FlattenPackage());
        return;
    }
    const uint32_t now = get_tick_count();
    // The signed difference keeps the comparison right when the tick counter wraps.
    if (!m_bNormalPace && int32_t(now - m_dwStartupEnd) >= 0)
        m_bNormalPace = 1;
    // An emptied buffer starts a new timeline at the current tick. uint32_t(-1) marks a track that
    // has no record yet; it will start at the other track's time, or at 0. With a base of 10000, a
    // first audio record followed by deltas of 20 and 400 gives 10000, 10020 and 10170, the last
    // step being capped at 150.
    if (m_buffers.empty()) {
        m_nAudioNum = 0;
        m_bFirstAudio = 1;
        m_dwBaseTick = now;
        m_dwAudioTimeStamp = m_dwVideoTimeStamp = uint32_t(-1);
    }
    uint32_t mediaTime;
    if (bIsAudio) {
        m_bFirstAudio = 0;
        if (m_dwAudioTimeStamp == uint32_t(-1))
            m_dwAudioTimeStamp = m_dwVideoTimeStamp == uint32_t(-1) ? 0 : m_dwVideoTimeStamp;
        else
            m_dwAudioTimeStamp += std::min(delta, kMaxAudioStepMs);
        // A track that lags is lifted to the other, so timestamps do not decrease from the front
        // of the buffer to its back. With video at 300 and audio stepping from 100 to 120, the
        // audio record gets 300.
        if (m_dwVideoTimeStamp != uint32_t(-1) && m_dwVideoTimeStamp > m_dwAudioTimeStamp) {
            MX_INFO_TRACE("CRtmpPlayer::OnRecvAVData,wrong audio timestamp,m_dwAudioTimeStamp="
                          << m_dwAudioTimeStamp);
            m_dwAudioTimeStamp = m_dwVideoTimeStamp;
        }
        ++m_nAudioNum;
        mediaTime = m_dwAudioTimeStamp;
    } else {
        if (m_dwVideoTimeStamp == uint32_t(-1))
            m_dwVideoTimeStamp = m_dwAudioTimeStamp == uint32_t(-1) ? 0 : m_dwAudioTimeStamp;
        else
            m_dwVideoTimeStamp += std::min(delta, kMaxVideoStepMs);
        if (m_dwAudioTimeStamp != uint32_t(-1) && m_dwAudioTimeStamp > m_dwVideoTimeStamp) {
            MX_INFO_TRACE("CRtmpPlayer::OnRecvAVData,wrong video timestamp,m_dwAudioTimeStamp="
                          << m_dwAudioTimeStamp);
            m_dwVideoTimeStamp = m_dwAudioTimeStamp;
        }
        mediaTime = m_dwVideoTimeStamp;
    }
    m_buffers.push_back({m_dwBaseTick + mediaTime, data.FlattenPackage(), bIsAudio != 0});
}

void CRtmpPlayer::PushAudioVideo() {
    if (!m_pSink)
        return;
    const uint32_t now = get_tick_count();
    if (m_buffers.empty()) {
        // The later of the two ticks counts, so either audio or video alone holds off the stall
        // report.
        const uint32_t last = int32_t(m_dwLastAudioTick - m_dwLastVideoTick) > 0
                                  ? m_dwLastAudioTick
                                  : m_dwLastVideoTick;
        if (!m_bIsSpeaker && !m_bBuffering && now - last > kStallMs) {
            m_bBuffering = 1;
            m_pSink->OnBuffering(1);
        }
        return;
    }
    // A sink call may destroy the player. The local copy keeps the flag readable afterwards, and
    // it has to be tested before m_pSink, which is a member of the object that may be gone.
    std::shared_ptr<bool> alive = m_alive;
    if (!m_bIsSpeaker && m_bBuffering) {
        m_bBuffering = 0;
        m_pSink->OnBuffering(0);
        if (!*alive || !m_pSink)
            return;
    }
    if (!m_bNormalPace) {
        // Start-up plays buffered video without pacing until the first audio record, which sets
        // the clock and switches to normal pace. Video taken here leaves m_dwPlayClock unchanged.
        while (!m_buffers.empty()) {
            CBufferData record = std::move(m_buffers.front());
            m_buffers.pop_front();
            if (!record.m_isAudio) {
                PlayRecord(record, true);
                if (!*alive || !m_pSink)
                    return;
                continue;
            }
            --m_nAudioNum;
            m_bNormalPace = 1;
            m_dwPlayClock = record.m_timestamp;
            MX_INFO_TRACE("CRtmpPlayer::PushAudioVideo,get audio,begin normal");
            PlayRecord(record, m_pSink->GetAppAudioLen() < 2);
            return;
        }
        return;
    }
    // The quota is the number of audio records this pass may take. A host holding 0 gets 2, one
    // holding 1 to 5 gets 1, and one holding 6 or more gets 1 once the 120 ms pause is over. While
    // the buffer is below its target, a host holding 3 or more gets no audio within the pause,
    // though a video record can still go.
    const int held = m_pSink->GetAppAudioLen();
    uint32_t quota;
    if (m_nAudioNum < m_nAudioTarget && held >= 3 && int32_t(now - m_dwNextPushTick) < 0) {
        quota = 0;
    } else if (held < 6) {
        quota = held > 1 ? 1 : uint32_t(2 - std::max(held, 0));
    } else {
        if (int32_t(now - m_dwNextPushTick) < 0)
            return;
        quota = 1;
    }
    m_dwNextPushTick = now + kPushPauseMs;
    bool videoTaken = false;
    // Once the audio quota is used up, the loop continues only for a first video record. From A V
    // V A V with a quota of 2 it takes A, V, V, A and leaves the last V; with a quota of 0 it
    // takes at most one V and stops at an A.
    while (!m_buffers.empty()) {
        const bool audio = m_buffers.front().m_isAudio;
        if (audio && quota == 0)
            break;
        if (!audio && quota == 0 && videoTaken)
            break;
        if (audio)
            --quota;
        else
            videoTaken = true;
        // Moved out and uncounted before it is played, because a sink call inside PlayRecord may
        // end the player; the local record stays valid through that.
        CBufferData record = std::move(m_buffers.front());
        m_buffers.pop_front();
        if (audio)
            --m_nAudioNum;
        m_dwPlayClock = record.m_timestamp;
        PlayRecord(record, true);
        if (!*alive || !m_pSink)
            return;
    }
}

void CRtmpPlayer::PlayRecord(const CBufferData& record, bool deliverAudio) {
    if (record.m_isAudio)
        PlayAudio(record.m_timestamp, record.m_body, deliverAudio);
    else
        PlayVideo(record.m_timestamp, record.m_body);
}

void CRtmpPlayer::PlayAudio(uint32_t ts, const std::string& body, bool deliver) {
    if (body.empty())
        return;
    const AudioOutputFormat out = GetAudioOutputFormat(m_settings.m_audioType);
    std::string frame;
    // A Speex stream keeps the target ResetMedia gave it.
    switch (m_media.TakeFlvAudio(body, out.rate, out.channels, frame)) {
        case CLiveMediaDecode::FlvAudio::kAacOpened:
            m_nAudioTarget = kAacTarget;
            return;
        case CLiveMediaDecode::FlvAudio::kConfig:
            return;
        case CLiveMediaDecode::FlvAudio::kShort:
            // A short record still counts as arriving audio for the stall check, though nothing is
            // decoded.
            m_dwLastAudioTick = get_tick_count();
            return;
        case CLiveMediaDecode::FlvAudio::kFrame:
            m_dwLastAudioTick = get_tick_count();
            break;
    }
    // Without a configuration the frame goes to the decoder as it came.
    if (m_media.IsAac() && !m_media.AacConfig().empty() && !m_media.AddAdts(frame)) {
        MX_WARNING_TRACE("FALSE");
        return;
    }
    if (m_bNoAudio || !m_media.HasAudio())
        return;
    m_media.DecodeAudio(frame, ts, deliver ? m_pSink : nullptr);
}

void CRtmpPlayer::PlayVideo(uint32_t ts, const std::string& body) {
    if (body.size() < 2)
        return;
    const uint8_t header = uint8_t(body[0]);
    const uint8_t packetType = uint8_t(body[1]);
    if (body.size() <= kFlvVideoHeader) {
        MX_INFO_TRACE("CRtmpPlayer::PlayAV, zero length frame drop it");
        return;
    }
    // In FLV, 0x17 combines the key frame type with the AVC codec, and packet type 1 carries
    // picture data while 0 carries the decoder configuration. So bytes 17 00 give kind 0, 17 01
    // give kind 1, and an inter frame 27 01 gives kind 2.
    const int kind = header == kAvcKeyFrame ? (packetType != 1 ? 0 : 1) : 2;
    // With this setting nothing is decoded: the converter runs on the calling thread and the host
    // gets its output with width and height 0.
    if (m_settings.m_videoType == 255) {
        if (!m_passThrough)
            m_passThrough.reset(new CFlv2TsH264());
        uint8_t* out = nullptr;
        uint32_t len = 0;
        m_passThrough->TransferFlv(AVCPackageType(kind),
                                   reinterpret_cast<const uint8_t*>(body.data()) + kFlvVideoHeader,
                                   uint32_t(body.size() - kFlvVideoHeader), out, len);
        if (out && len && m_pSink)
            m_pSink->OnVideoData(ts, out, len, 0, 0, 0);
        return;
    }
    if (!m_pDecodeThread)
        return;
    // Has to be set before the key frame is posted. Set afterwards, it could come when the decode
    // thread had already handled that key frame, and the inter frames that follow would be dropped
    // until the next one.
    if (kind == 1)
        m_bWaitKeyFrame = 1;
    m_pDecodeThread->GetMsgQueue()->Post(
        new CVideoMsg(this, body.substr(kFlvVideoHeader), kind, ts), IMsgQueue::MP_NORMAL);
}

void CRtmpPlayer::DecodeVideo(uint32_t ts, const std::string& frame, int kind) {
    if (m_playstatus != PLAY_PLAYING)
        return;
    CLockObjT<CMutexWrapper> guard(m_media.VideoLock());
    if (m_bDelete)
        return;
    // A configuration prepares the decoder and gives no picture. Frames that come before the first
    // one are dropped by the HasVideo test.
    if (kind == 0) {
        m_media.ResetVideo(m_settings.m_videoType, frame);
        return;
    }
    if (!m_media.HasVideo())
        return;
    if (m_bWaitKeyFrame) {
        if (kind == 2)
            return;  // queued before a newer key frame
        m_bWaitKeyFrame = 0;
    }
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    int w = 0, h = 0;
    m_media.DecodeVideo(reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()),
                        kind == 1, out, outLen, w, h);
    // The picture is copied into the message, so it no longer depends on the decoder once the lock
    // is released.
    if (out && outLen && m_creatorQueue) {
        m_creatorQueue->Post(new CVideoDecodeMsg(m_alive, this, m_generation, ts,
                                                 std::string(reinterpret_cast<char*>(out), outLen),
                                                 uint32_t(w) & 0xFFFF, uint32_t(h) & 0xFFFF),
                             IMsgQueue::MP_NORMAL);
    }
}

void CRtmpPlayer::OnPicture(uint32_t ts, const std::string& picture, uint32_t w, uint32_t h) {
    if (IRtmpPlayerSink* sink = CFakeProxy::Instance()->GetSink(m_generation))
        sink->OnVideoData(ts, reinterpret_cast<const uint8_t*>(picture.data()),
                          uint32_t(picture.size()), w, h, 0);
    m_dwLastVideoTick = get_tick_count();
}

// The end is held back while video is still buffered, so the host does not hear of it before those
// frames are taken out. The flag is cleared ahead of the sink call, which may end the player.
void CRtmpPlayer::CheckVideoEnd() {
    if (!m_bVideoEndPending || !m_pSink)
        return;
    for (const CBufferData& r : m_buffers) {
        if (!r.m_isAudio)
            return;
    }
    m_bVideoEndPending = 0;
    m_pSink->OnVideoEnd();
}

// A begin that arrives while an end is still pending cancels that end, and the host is told of
// neither.
void CRtmpPlayer::OnShowVideo(uint8_t begin) {
    if (begin) {
        if (m_bVideoEndPending)
            m_bVideoEndPending = 0;
        else if (m_pSink)
            m_pSink->OnVideoBegin();
    } else {
        m_bVideoEndPending = 1;
    }
}

// Buffered media is dropped for every status, so the next record starts a new timeline. Status 3
// reaches the host as 0 and the others as 1; those others also set m_bBuffering, which holds back
// the stall report until media returns.
void CRtmpPlayer::OnBroadcastStatus(uint32_t status) {
    if (status == 3) {
        m_bFirstAudio = 1;
        ClearBuffer();
        if (m_pSink)
            m_pSink->OnBroadcastStatus(0);
        return;
    }
    m_bBuffering = 1;
    ClearBuffer();
    if (m_pSink)
        m_pSink->OnBroadcastStatus(1);
}
