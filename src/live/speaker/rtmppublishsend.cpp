// The speaker's media send path: PCM blocks and camera frames to the encode threads, their output
// back to the speaker's thread as RTP-in-RTMP bodies.
#include <sstream>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "live/speaker/rtmppublishparts.h"
#include "live/speaker/speakerbody.h"
#include "media/codec/audioencoder.h"
#include "media/codec/h264encoder.h"
#include "media/h264convert.h"

namespace {
constexpr size_t kAudioBacklogMax = 10;  // unsent audio messages kept after a refusal
// EncodeAndPostVideo and SendH264 choose one of these kinds for each payload. SendVideoPackage
// then uses it to pick the body layout and to decide what a new key frame may push out of the
// waiting list. The values must stay in step with those listed at CVideoData_Send.
constexpr int kKindConfig = 0;
constexpr int kKindKey = 1;
constexpr int kKindInter = 2;

// Zero means the session took the body. A missing session gives an error instead, which the
// callers treat like a refusal, so they keep the body and try again later.
uint32_t SendBody(IUCRtmpCliSession* session, const std::string& body, uint32_t ts, uint8_t audio) {
    if (!session)
        return RV_ERROR_NULL_POINTER;
    // The package is built over the string's own memory and told not to delete it, so body has to
    // stay alive and unchanged until SendAVData returns.
    CDataPackage pkg(uint32_t(body.size()), body.data(), CDataPackage::DONT_DELETE,
                     uint32_t(body.size()));
    return session->SendAVData(pkg, ts, audio);
}
}  // namespace

// The subtraction is unsigned, so it survives the wrap of the 32-bit tick counter: with a base of
// 5000, a publish tick of 4294967000 and a tick of 200, the difference is 496 and the result 5496.
uint32_t CRtmpPublish::MediaTime(uint32_t tick) const {
    return m_dwPublishTimeBase + (tick - m_dwPublishTick);
}

// Ownership moves to the queue only when Post succeeds. Without a thread or queue, or after a
// failed Post, the unique_ptr still owns the message and frees it on return, so callers need no
// cleanup of their own.
void CRtmpPublish::PostToSpeaker(std::unique_ptr<IMsg> msg) {
    IMsgQueue* queue = m_thread ? m_thread->GetMsgQueue() : nullptr;
    if (queue && RV_SUCCEEDED(queue->Post(msg.get())))
        msg.release();
}

void CRtmpPublish::DropSendQueues() {
    m_audioBacklog.clear();
    for (CVideoData_Send* v : m_unsentVideo) delete v;
    m_unsentVideo.clear();
    // Only the raw list needs the lock, because SendVideo fills it while the video thread takes
    // frames from it. The two lists above are used in the send step, without a lock.
    std::lock_guard<std::mutex> lock(m_rawMutex);
    for (CVideoData_Endoce* v : m_rawVideo) delete v;
    m_rawVideo.clear();
}

// ---------------------------------------------------------------------------------------------
// Audio

int CRtmpPublish::SendAudio(const uint8_t* pcm, uint32_t len) {
    // An m_dwAVType of 2 shuts audio out here, just as 1 shuts video out in SendVideo.
    if (m_publishstatus != PUBLISH_STATUS_PLAY || m_dwAVType == 2 || !pcm || !len ||
        !m_audioEncoder)
        return RV_ERROR_FAILURE;
    // Callers may pass PCM of any length; the buffer carries the remainder over to the next call.
    // With blocks of 2048 bytes, 500 bytes left over and 4000 new ones make 4500: two blocks are
    // posted and 404 bytes stay. The block size must be above zero, or the loop below would not
    // advance.
    m_audioSendBuffer.append(reinterpret_cast<const char*>(pcm), len);
    size_t used = 0;
    while (m_audioSendBuffer.size() - used >= m_audioBlockBytes) {
        IMsgQueue* queue = m_audioThread ? m_audioThread->GetMsgQueue() : nullptr;
        if (queue) {
            queue->Post(new CAudioMsg(this, m_alive,
                                      m_audioSendBuffer.substr(used, m_audioBlockBytes), 0, 0));
            ++m_getAudioNum;
        }
        used += m_audioBlockBytes;
    }
    // The consumed bytes are removed once, after the loop, so the remainder isn't moved again for
    // each block.
    m_audioSendBuffer.erase(0, used);
    return 0;
}

// One class serves both directions. Type 0 runs on the audio thread and may use the plain speaker
// pointer; type 1 runs on the speaker's thread and has to go through the weak reference, since by
// then Stop may have released m_alive.
RvResult CRtmpPublish::CAudioMsg::OnMsgHandled() {
    if (m_type == 0) {
        // Audio thread: the speaker lives until Stop has joined this thread.
        if (m_speaker->m_publishstatus != PUBLISH_STATUS_PLAY)
            return RV_ERROR_FAILURE;
        m_speaker->EncodeAndPostAudio(std::move(m_data), m_alive);
        return RV_OK;
    }
    std::shared_ptr<CAlive> alive = m_alive.lock();
    if (!alive || alive->m_owner->m_publishstatus != PUBLISH_STATUS_PLAY)
        return RV_ERROR_FAILURE;
    alive->m_owner->SendAudioPackage(m_data, m_energy);
    return RV_OK;
}

// Runs on the audio thread and touches neither the session nor the backlog; the encoded frame
// travels back as a type 1 message, and SendAudioPackage does the rest on the speaker's thread.
void CRtmpPublish::EncodeAndPostAudio(std::string pcm, const std::weak_ptr<CAlive>& alive) {
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    const RvResult rv = m_audioEncoder->EncodeFrame(reinterpret_cast<const uint8_t*>(pcm.data()),
                                                    uint32_t(pcm.size()), out, outLen);
    if (RV_FAILED(rv)) {
        MX_ERROR_TRACE("CRtmpPublish::EncodeAndPostAudio EncodeFrame fail,ret=" << rv);
        return;
    }
    // A successful call without output posts nothing, so the number of sent frames can be lower
    // than the number of PCM blocks.
    if (!out || !outLen)
        return;
    // The energy is measured on the 16-bit PCM, because it can't be read from the encoded bytes,
    // and it travels with the frame into the body.
    const uint16_t energy = CodecUtil::CalcFrameEnergy(reinterpret_cast<const uint8_t*>(pcm.data()),
                                                       uint32_t(pcm.size()), 16);
    PostToSpeaker(std::unique_ptr<IMsg>(new CAudioMsg(
        this, alive, std::string(reinterpret_cast<const char*>(out), outLen), energy, 1)));
}

void CRtmpPublish::SendAudioPackage(const std::string& frame, uint16_t energy) {
    const uint32_t now = get_tick_count();
    std::string body = speakerbody::AudioBody(
        m_bIsAac, m_audioCounter, uint32_t(uint64_t(m_userId)), energy, MediaTime(now),
        reinterpret_cast<const uint8_t*>(frame.data()), uint32_t(frame.size()));
    // The number is used up even if the session refuses the body, so a body later dropped from the
    // backlog leaves a gap in the numbering.
    ++m_audioCounter;
    ++m_postAudioNum;
    if (m_audioBacklog.empty()) {
        if (SendBody(m_session.Get(), body, MediaTime(now), 1) == 0) {
            ++m_sendAudioNum;
            return;
        }
        m_audioBacklog.push_back(std::move(body));
        return;
    }
    // While older bodies wait, the new one joins the end to keep the order, and the backlog is
    // then sent from the front until the first refusal. If nothing goes out and eleven are
    // waiting, the oldest is dropped and ten stay. Waiting bodies are retried only when the next
    // frame arrives here.
    m_audioBacklog.push_back(std::move(body));
    while (!m_audioBacklog.empty()) {
        if (SendBody(m_session.Get(), m_audioBacklog.front(), MediaTime(now), 1) != 0)
            break;
        ++m_sendAudioNum;
        m_audioBacklog.pop_front();
    }
    while (m_audioBacklog.size() > kAudioBacklogMax) m_audioBacklog.pop_front();
}

// ---------------------------------------------------------------------------------------------
// Video

int CRtmpPublish::SendVideo(const uint8_t* frame, uint32_t len, uint32_t width, uint32_t height) {
    if (m_publishstatus != PUBLISH_STATUS_PLAY || m_dwAVType == 1 || !frame || !len)
        return RV_ERROR_FAILURE;
    // Pass-through skips the raw list and the video thread: SendH264 calls SendVideoPackage
    // directly, within this call. That path uses the unsent list without a lock, so this method
    // belongs on the thread that handles CVideoSendMsg.
    if (m_VideoTypeSend == kVideoRawPassThrough) {
        SendH264(frame, len);
        return 0;
    }
    if (!width || !height || m_inPixFormat < 0)
        return RV_ERROR_FAILURE;
    // The encoder reads width x height of the camera format: a shorter buffer is refused.
    if (len < speakerbody::RawFrameBytes(m_inPixFormat, width, height)) {
        MX_WARNING_TRACE("CRtmpPublish::SendVideo short frame, len=" << len << " width=" << width
                                                                     << " height=" << height);
        return RV_ERROR_FAILURE;
    }
    const uint32_t now = get_tick_count();
    auto* raw = new CVideoData_Endoce;
    raw->width = width;
    raw->height = height;
    raw->bytes.assign(reinterpret_cast<const char*>(frame), len);
    // The flag makes the first frame a key frame whatever the tick value is; after that, one is
    // forced as soon as keyFrameMs has passed since the last. The unsigned difference stays right
    // across a tick wrap.
    if (!m_forcedKeyYet || now - m_dwLastForceKeyTime >= Times().keyFrameMs) {
        m_forcedKeyYet = true;
        m_dwLastForceKeyTime = now;
        raw->forceKey = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_rawMutex);
        // A forced key frame doesn't depend on earlier pictures, so raw frames still waiting are
        // dropped rather than encoded late. Their messages stay queued: with three frames dropped
        // and one added, four messages meet one frame, and the later ones find the list empty and
        // return.
        if (raw->forceKey && !m_rawVideo.empty()) {
            std::string kinds;
            for (CVideoData_Endoce* v : m_rawVideo) {
                kinds += v->forceKey ? "K" : "P";
                delete v;
            }
            m_rawVideo.clear();
            MX_INFO_TRACE("CRtmpPublish::SendVideo delete frame list=[" << kinds << "]");
        }
        m_rawVideo.push_back(raw);
    }
    IMsgQueue* queue = m_videoThread ? m_videoThread->GetMsgQueue() : nullptr;
    if (queue)
        queue->Post(new CVideoMsg(this, m_alive));
    ++m_getVideoNum;
    ++m_framesSinceStatus;
    return 0;
}

RvResult CRtmpPublish::CVideoMsg::OnMsgHandled() {
    // Video thread: the speaker lives until Stop has joined this thread.
    if (m_speaker->m_publishstatus != PUBLISH_STATUS_PLAY)
        return RV_ERROR_FAILURE;
    m_speaker->EncodeAndPostVideo(m_alive);
    return RV_OK;
}

void CRtmpPublish::EncodeAndPostVideo(const std::weak_ptr<CAlive>& alive) {
    std::unique_ptr<CVideoData_Endoce> raw;
    {
        // The lock covers only taking the frame off the list. Encoding happens outside it, so
        // SendVideo isn't held up for the length of an encode.
        std::lock_guard<std::mutex> lock(m_rawMutex);
        if (m_rawVideo.empty())
            return;
        raw.reset(m_rawVideo.front());
        m_rawVideo.pop_front();
    }
    // An encoder is set up for one picture size. A frame of another size replaces it, and the new
    // one is told to start with a key frame even if the raw frame didn't ask for it.
    if (m_videoEncoder && m_encWidth == raw->width && m_encHeight == raw->height) {
        if (raw->forceKey)
            m_videoEncoder->ForceKey();
    } else {
        if (m_videoEncoder)
            DestroyUniH264Enecode(m_videoEncoder);
        m_videoEncoder = CreateUniH264Enecode();
        if (!m_videoEncoder) {
            MX_ERROR_TRACE("CRtmpPublish::EncodeAndPostVideo CreateUniH264Enecode fail");
            return;
        }
        if (RV_FAILED(m_videoEncoder->Init(int32_t(raw->width), int32_t(raw->height),
                                           int32_t(m_realFps.load()), m_inPixFormat, 0))) {
            MX_ERROR_TRACE("CRtmpPublish::EncodeAndPostVideo VideoEncoder Init fail");
            // Clearing the pointer and the size makes the next frame attempt a new encoder; this
            // frame is lost.
            DestroyUniH264Enecode(m_videoEncoder);
            m_videoEncoder = nullptr;
            m_encWidth = m_encHeight = 0;
            return;
        }
        m_encWidth = raw->width;
        m_encHeight = raw->height;
        m_videoEncoder->ForceKey();
    }
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    uint32_t tag = 0;
    const int32_t ret = m_videoEncoder->EncodeFrame(
        reinterpret_cast<const uint8_t*>(raw->bytes.data()), uint32_t(raw->bytes.size()),
        int32_t(raw->width), int32_t(raw->height), out, outLen, tag);
    // Results 1 and 2 are sent as key frames and 3 as an inter frame; with any other result
    // nothing is posted.
    if (ret != 1 && ret != 2 && ret != 3) {
        MX_WARNING_TRACE("CRtmpPublish::EncodeAndPostVideo EncodeFrame ret=" << ret);
        return;
    }
    // Copied before GetAvgData is called, so the picture no longer depends on the encoder's output
    // buffer.
    const std::string picture(reinterpret_cast<const char*>(out), out ? outLen : 0);
    if (ret != 3) {
        uint8_t* record = nullptr;
        uint32_t recordLen = 0;
        if (RV_SUCCEEDED(m_videoEncoder->GetAvgData(record, recordLen)) && record && recordLen) {
            std::string config(reinterpret_cast<const char*>(record), recordLen);
            // The configuration is posted only when it differs from the last one made, and ahead
            // of the picture that needs it.
            if (config != m_lastConfigMade) {
                m_lastConfigMade = config;
                PostToSpeaker(std::unique_ptr<IMsg>(new CVideoSendMsg(alive, std::move(config),
                                                                      get_tick_count(), raw->width,
                                                                      raw->height, kKindConfig)));
            }
        }
    }
    PostToSpeaker(
        std::unique_ptr<IMsg>(new CVideoSendMsg(alive, picture, get_tick_count(), raw->width,
                                                raw->height, ret == 3 ? kKindInter : kKindKey)));
}

RvResult CRtmpPublish::CVideoSendMsg::OnMsgHandled() {
    std::shared_ptr<CAlive> alive = m_alive.lock();
    if (!alive || alive->m_owner->m_publishstatus != PUBLISH_STATUS_PLAY)
        return RV_ERROR_FAILURE;
    alive->m_owner->SendVideoPackage(m_payload, m_tick, m_width, m_height, m_kind);
    return RV_OK;
}

// Each unit goes through the converter, which reports the kind of package it made or gives none.
// Units found before a split error are still sent, although the method then returns a failure.
int CRtmpPublish::SendH264(const uint8_t* data, uint32_t len) {
    std::vector<std::pair<uint32_t, uint32_t>> units;
    const bool whole = speakerbody::SplitAnnexB(data, len, units);
    if (!m_passThrough)
        m_passThrough.reset(new CTs2FlvH264);
    for (const auto& u : units) {
        if (!u.second)
            continue;
        CDataPackage unit(u.second, data + u.first, CDataPackage::DONT_DELETE, u.second);
        AVCPackageType kind = AVC_SEQUENCE_HEADER;
        CDataPackage* out = nullptr;
        // The low five bits of a unit's first byte hold its H.264 type: 0x67 gives 7, a sequence
        // parameter set, and 0x65 gives 5, an IDR slice.
        m_passThrough->Transfer(data[u.first] & 0x1F, unit, kind, out);
        if (!out)
            continue;
        const std::string payload = out->FlattenPackage();
        out->DestroyPackage();
        const uint32_t now = get_tick_count();
        if (kind == AVC_SEQUENCE_HEADER) {
            // A stream may repeat its parameter sets; an unchanged configuration isn't sent again.
            // Until the first one exists, pictures are discarded below, as they couldn't be
            // decoded.
            if (payload != m_lastConfigSent) {
                m_lastConfigSent = payload;
                SendVideoPackage(payload, now, 0, 0, kKindConfig);
            }
        } else if (m_lastConfigSent.empty()) {
            MX_INFO_TRACE("CRtmpPublish::SendH264 frame but avcconfig is null and wait...");
        } else {
            ++m_getVideoNum;
            ++m_framesSinceStatus;
            SendVideoPackage(payload, now, 0, 0, kind == AVC_KEY_FRAME ? kKindKey : kKindInter);
        }
    }
    if (!whole) {
        MX_WARNING_TRACE("CRtmpPublish::ParseNal FindFirstNalu error dwBeginPos="
                         << (units.empty() ? 0 : units.back().first + units.back().second));
        return RV_ERROR_FAILURE;
    }
    return 0;
}

void CRtmpPublish::SendVideoPackage(const std::string& payload, uint32_t tick, uint32_t width,
                                    uint32_t height, int kind) {
    const uint32_t ssrc = uint32_t(uint64_t(m_userId));
    const uint32_t ts = MediaTime(tick);
    auto* msg = new CVideoData_Send;
    msg->kind = kind;
    msg->tick = tick;
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
    if (kind == kKindConfig) {
        // Recorded even when the session refuses the body, because the body then waits in the
        // unsent list. Configurations take no picture number.
        m_lastConfigSent = payload;
        msg->body = speakerbody::VideoConfigBody(uint16_t(width), uint16_t(height),
                                                 uint16_t(m_realFps.load()), bytes,
                                                 uint32_t(payload.size()));
    } else {
        msg->body = speakerbody::VideoFrameBody(kind == kKindKey, uint16_t(m_videoCounter), ssrc,
                                                ts, bytes, uint32_t(payload.size()));
        ++m_videoCounter;
    }
    if (m_unsentVideo.empty()) {
        if (SendBody(m_session.Get(), msg->body, ts, 0) == 0) {
            if (kind != kKindConfig)
                ++m_sendVideoNum;
            delete msg;
        } else {
            m_unsentVideo.push_back(msg);
        }
        return;
    }
    if (kind == kKindKey) {
        // A key frame makes the waiting pictures useless; the newest configuration still counts.
        CVideoData_Send* config = nullptr;
        std::string kinds;
        for (CVideoData_Send* v : m_unsentVideo) {
            kinds += v->kind == kKindConfig ? "C" : v->kind == kKindKey ? "K" : "P";
            if (v->kind == kKindConfig) {
                // Each newer configuration replaces the one held so far; the first delete gets a
                // null pointer, which does nothing. A waiting list of C K P C P therefore shrinks
                // to its second C, and the new key frame follows it.
                delete config;
                config = v;
            } else {
                delete v;
            }
        }
        m_unsentVideo.clear();
        MX_INFO_TRACE("CRtmpPublish::SendVideoPackage delete frame list=[" << kinds << "]");
        if (config)
            m_unsentVideo.push_back(config);
    }
    m_unsentVideo.push_back(msg);
    // Sending stops at the first refusal so that order is kept. Every body sent here goes out
    // under the timestamp of the current call, while the time written by VideoFrameBody remains
    // that of its own picture.
    while (!m_unsentVideo.empty()) {
        CVideoData_Send* v = m_unsentVideo.front();
        if (SendBody(m_session.Get(), v->body, ts, 0) != 0)
            break;
        if (v->kind != kKindConfig)
            ++m_sendVideoNum;
        delete v;
        m_unsentVideo.pop_front();
    }
}
