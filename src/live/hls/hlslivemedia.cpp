// The HLS live player's media: the play clock paced by the host's audio queue, audio decoding
// on the player's thread, video decoding on its decode thread (or H.264 handed to the host).
#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "live/hls/hlsliveplayer.h"

namespace {

// H.264 NAL unit types the player plays.
constexpr TsTagType kNalSlice = 1;
constexpr TsTagType kNalIdr = 5;
constexpr TsTagType kNalSps = 7;
constexpr TsTagType kNalPps = 8;

constexpr uint32_t kHostAudioFull = 4;  // decoded audio blocks the host holds before we wait
// Value of m_outputKind for which video skips the decoder: units are converted by m_flv2ts and go
// straight to the sink.
constexpr int32_t kPassThrough = 255;
// Marks a tick or timestamp that has no value yet; HandleTsTags and HandleVideoData set the real
// one at the first unit they see.
constexpr uint32_t kNotStarted = uint32_t(-1);

}  // namespace

// One video unit in FLV AVC form to the decode thread.
class CHlsLivePlayer::CVideoMsg : public IMsg {
public:
    CVideoMsg(CHlsLivePlayer* player, std::string bytes, AVCPackageType kind, uint32_t ms,
              bool show)
        : m_player(player), m_bytes(std::move(bytes)), m_kind(kind), m_ms(ms), m_show(show) {}
    RvResult OnMsgHandled() override {
        if (!m_player)
            return RV_ERROR_FAILURE;
        // Runs on the decode thread, so DecodeVideo has to take the decoder's lock and must not
        // call the sink itself.
        m_player->DecodeVideo(m_kind, m_bytes, m_ms, m_show);
        return RV_OK;
    }

private:
    CHlsLivePlayer* m_player;  // outlives the decode thread's queue: Leave joins it
    std::string m_bytes;
    AVCPackageType m_kind;
    uint32_t m_ms;
    bool m_show;
};

// A decoded picture back to the creating thread. It names no player, only the holding of
// CFakeProxyHls it was decoded for: a picture of a player that left is dropped.
class CHlsLivePlayer::CVideoDecodeMsg : public IMsg {
public:
    CVideoDecodeMsg(uint32_t generation, uint32_t ms, std::string picture, uint16_t w, uint16_t h)
        : m_generation(generation), m_ms(ms), m_picture(std::move(picture)), m_w(w), m_h(h) {}
    RvResult OnMsgHandled() override {
        if (IRtmpPlayerSink* sink = CFakeProxyHls::Instance()->GetSink(m_generation))
            sink->OnVideoData(m_ms, reinterpret_cast<const uint8_t*>(m_picture.data()),
                              uint32_t(m_picture.size()), m_w, m_h, 0);
        return RV_OK;
    }

private:
    uint32_t m_generation;
    uint32_t m_ms;
    std::string m_picture;
    uint16_t m_w, m_h;
};

// Audio counts as flowing after a reset, and the silence measurement starts with the next audio or
// video unit rather than from an old tick.
void CHlsLivePlayer::ResetMedia() {
    ResetPlayClock();
    m_bAudioFlowing = 1;
    m_lastAudioTick = kNotStarted;
    m_bGopCacheOn = 0;
    m_gopCache.clear();
}

void CHlsLivePlayer::StopDecodeThread() {
    if (!m_pDecodeThread)
        return;
    // Not under the decoder's lock: the thread may be waiting for it.
    m_pDecodeThread->Stop(nullptr);
    // The join has to come before the thread object is destroyed and before the player goes away,
    // because queued messages hold a bare pointer to the player. Once the pointer is null,
    // PostVideo drops what it is given.
    m_pDecodeThread->Join(0xFFFFFFFFu);
    m_pDecodeThread->Destory(0);
    m_pDecodeThread = nullptr;
}

// Audio is decoded on the player's thread alone and needs no lock; the video decoder is shared
// with the decode thread.
void CHlsLivePlayer::DestroyDecoders() {
    m_media.DestroyAudio();
    CLockObjT<CMutexWrapper> guard(m_media.VideoLock());
    m_media.DestroyVideo();
}

// With four or more audio blocks waiting at the host, nothing is handed out and the clock is
// dropped. The next tick that runs anchors it again on the front unit, so the pause does not count
// as play time and cause a burst. A speaking viewer gets no broadcast audio, so the host's queue
// does not hold the clock back then.
void CHlsLivePlayer::PlayTick() {
    if (!m_bIsSpeaker && (!m_pSink || uint32_t(m_pSink->GetAppAudioLen()) >= kHostAudioFull)) {
        ResetPlayClock();
        return;
    }
    // Sink callbacks can end the player. This copy of the flag outlives it and is tested before
    // members are touched again.
    std::shared_ptr<bool> alive = m_alive;
    HandleTsTags();
    if (!*alive || m_bIsSpeaker || m_bNoAudio || !m_bAudioFlowing || !m_pSink ||
        m_pSink->GetAppAudioLen() != 0)
        return;
    // The host ran dry: what comes next is due at once.
    ResetPlayClock();
    HandleTsTags();
}

// Hands out the queued units that are due. The clock pairs a media time with a tick: anchored at
// 1000 ms on tick 50000, a unit stamped 93600 (1040 ms) is 40 ahead, so it stays queued at tick
// 50030 and goes out at 50040.
void CHlsLivePlayer::HandleTsTags() {
    if (m_bRateSwitching)
        return;
    std::shared_ptr<bool> alive = m_alive;
    const uint32_t now = get_tick_count();
    while (!m_tags.empty() && m_pSink) {
        // The smart pointer keeps the unit's data valid after it is popped below.
        const CSmartPointer<CTsTag> unit = m_tags.front();
        const uint32_t ms = uint32_t(unit->m_timestamp / 90);
        if (m_playClockTs == kNotStarted) {
            m_playClockTs = ms;
            m_playClockTick = now;
        }
        // The unsigned difference is read as signed to detect a step back: 960 against a clock of
        // 1000 gives -40.
        const uint32_t ahead = ms - m_playClockTs;
        if (int32_t(ahead) < 0) {
            // Earlier than the clock (a step back, the 33-bit wrap): due at once, and the
            // clock goes on from it.
            m_playClockTs = ms;
            m_playClockTick = now;
        } else if (ahead > now - m_playClockTick) {
            // The front unit blocks those behind it, so units leave in queue order even if a later
            // one has a smaller timestamp.
            return;
        }
        m_tags.pop_front();
        CDataPackage* data = unit->m_data;
        if (!data || data->GetPackageLength() == 0)
            continue;
        const TsTagType type = unit->m_tagType;
        if (type == kNalSlice || type == kNalIdr || type == kNalSps || type == kNalPps) {
            AVCPackageType kind = AVC_INTER_FRAME;
            CDataPackage* out = nullptr;
            m_ts2flv.Transfer(type, *data, kind, out);
            // The converted package belongs to this function and is destroyed right after the
            // call, so HandleVideoData copies the bytes it wants to keep.
            if (out) {
                HandleVideoData(kind, *out, ms, 1);
                out->DestroyPackage();
            }
        } else if (type == kTsTagAac) {
            HandleAudioData(*data, ms);
        } else {
            MX_INFO_TRACE("CHlsLivePlayer::HandleTsTags, unknow tag type=" << type);
        }
        if (!*alive)
            return;
    }
}

// Video also serves as the watch on audio: when it keeps coming for longer than m_audioFlowingMs
// after the last audio unit, the flag drops and PlayTick no longer makes its second pass for a dry
// host.
void CHlsLivePlayer::HandleVideoData(AVCPackageType kind, CDataPackage& unit, uint32_t ms,
                                     uint8_t show) {
    const uint32_t now = get_tick_count();
    if (m_lastAudioTick == kNotStarted)
        m_lastAudioTick = now;
    else if (now - m_lastAudioTick > HlsLiveTimes().m_audioFlowingMs)
        m_bAudioFlowing = 0;
    if (unit.GetPackageLength() == 0) {
        MX_INFO_TRACE("CHlsLivePlayer::PlayAV, zero length frame drop it");
        return;
    }
    // Sequence headers are not frames: they are neither cached nor held back by closed video, so
    // the decoder still gets its parameters.
    const bool frame = kind == AVC_KEY_FRAME || kind == AVC_INTER_FRAME;
    if (frame && m_bGopCacheOn) {
        // A key frame can be decoded without what came before, so the older units are no longer
        // needed to catch up.
        if (kind == AVC_KEY_FRAME)
            m_gopCache.clear();
        m_gopCache.push_back(unit.FlattenPackage());
        m_gopCacheTime = ms;
    }
    if (frame && m_bNoVideo)
        return;
    if (m_outputKind == kPassThrough) {
        uint8_t* out = nullptr;
        uint32_t len = 0;
        m_flv2ts.TransferFlv(kind, unit, out, len);
        if (m_pSink && out && len)
            m_pSink->OnVideoData(ms, out, len, 0, 0, 0);
        return;
    }
    // Lets a late decode thread skip ahead: if inter frames of the old group are still queued when
    // a key frame arrives, DecodeVideo discards them until it reaches a key frame.
    if (kind == AVC_KEY_FRAME)
        m_bWaitKeyFrame = 1;
    PostVideo(kind, unit.FlattenPackage(), frame ? ms : 0, !frame || show);
}

void CHlsLivePlayer::PostVideo(AVCPackageType kind, const std::string& bytes, uint32_t ms,
                               bool show) {
    if (m_pDecodeThread)
        m_pDecodeThread->GetMsgQueue()->Post(new CVideoMsg(this, bytes, kind, ms, show),
                                             IMsgQueue::MP_NORMAL);
}

void CHlsLivePlayer::DecodeVideo(AVCPackageType kind, const std::string& bytes, uint32_t ms,
                                 bool show) {
    if (!m_control.IsMediaShown())
        return;
    // CloseVideo and DestroyDecoders use the same decoder from the player's thread.
    CLockObjT<CMutexWrapper> guard(m_media.VideoLock());
    if (kind == AVC_SEQUENCE_HEADER) {
        m_media.ResetVideo(m_outputKind, bytes);
        return;
    }
    if (m_bWaitKeyFrame) {
        if (kind == AVC_INTER_FRAME)
            return;  // queued before a newer key frame
        m_bWaitKeyFrame = 0;
    }
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    int w = 0, h = 0;
    if (!m_media.DecodeVideo(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()),
                             kind == AVC_KEY_FRAME, out, outLen, w, h))
        return;
    if (show && out && outLen && m_creatorQueue) {
        // The picture is copied into the message while the lock is held, so the message does not
        // depend on the decoder's output buffer.
        m_creatorQueue->Post(
            new CVideoDecodeMsg(m_generation, ms, std::string(reinterpret_cast<char*>(out), outLen),
                                uint16_t(w), uint16_t(h)),
            IMsgQueue::MP_NORMAL);
    }
}

// Arrival is noted before the checks for speaking and closed audio, so audio that is merely not
// played still counts as flowing.
void CHlsLivePlayer::HandleAudioData(CDataPackage& frame, uint32_t ms) {
    m_bAudioFlowing = 1;
    m_lastAudioTick = get_tick_count();
    if (m_bIsSpeaker)
        return;  // the broadcast's audio is not played while the viewer speaks
    if (!m_media.OpenAdtsAudio(int32_t(m_outRate), int32_t(m_outChannels))) {
        MX_ERROR_TRACE("CHlsLivePlayer::HandleAudioData CreateUniAudioDecode error...");
        return;
    }
    if (m_bNoAudio)
        return;
    m_media.DecodeAudio(frame.FlattenPackage(), ms, m_pSink);
}

int CHlsLivePlayer::CloseAudio(uint8_t close) {
    MX_INFO_TRACE("CHlsLivePlayer::CloseAudio bClose=" << int(close)
                                                       << " m_bNoAudio=" << int(m_bNoAudio)
                                                       << " m_bIsSpeaker=" << int(m_bIsSpeaker));
    // While the viewer speaks the request is ignored, though the call still returns 0.
    if (!m_bIsSpeaker)
        m_bNoAudio = close;
    return 0;
}

// Closing starts to cache the current group of frames; reopening runs them through the decoder so
// that the next inter frame finds its reference pictures. Those pictures are not shown, except
// that pass-through output sends the units to the sink. Repeating the current state leaves the
// cache alone.
int CHlsLivePlayer::CloseVideo(uint8_t close) {
    if (close && !m_bNoVideo) {
        m_bGopCacheOn = 1;
        m_gopCache.clear();
    } else if (!close && m_bNoVideo) {
        m_bGopCacheOn = 0;
        MX_INFO_TRACE(
            "CHlsLivePlayer::CloseVideo Decode cache list start,len=" << m_gopCache.size());
        std::list<std::string> cache;
        // The list is moved to a local, so the loop stays valid even if a sink callback destroys
        // the player.
        cache.swap(m_gopCache);
        std::shared_ptr<bool> alive = m_alive;
        bool first = true;
        for (const std::string& bytes : cache) {
            const AVCPackageType kind = first ? AVC_KEY_FRAME : AVC_INTER_FRAME;
            first = false;
            const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
            uint8_t* out = nullptr;
            uint32_t len = 0;
            if (m_outputKind == kPassThrough) {
                m_flv2ts.TransferFlv(kind, p, uint32_t(bytes.size()), out, len);
                // One time is kept for the whole cache, so each replayed unit carries that of the
                // last cached frame.
                if (m_pSink && out && len)
                    m_pSink->OnVideoData(m_gopCacheTime, out, len, 0, 0, 0);
                if (!*alive)
                    return 0;
                continue;
            }
            CLockObjT<CMutexWrapper> guard(m_media.VideoLock());
            int w = 0, h = 0;
            // Later frames build on this one, so a failure ends the replay.
            if (!m_media.DecodeVideo(p, uint32_t(bytes.size()), kind == AVC_KEY_FRAME, out, len, w,
                                     h))
                break;
        }
        MX_INFO_TRACE("CHlsLivePlayer::CloseVideo Decode cache list end");
    }
    m_bNoVideo = close;
    return 0;
}
