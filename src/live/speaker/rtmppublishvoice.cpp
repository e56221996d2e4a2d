// The speaker's remote voices: RTP audio of the "webvoice" play sorted into at most two channels,
// thinned, decoded and mixed for the host at the pace of its audio queue.
#include <cstring>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/util/util.h"
#include "live/speaker/rtmppublishparts.h"
#include "live/speaker/speakerbody.h"
#include "media/codec/audioencoder.h"

namespace {
constexpr size_t kMaxChannels = 2;
constexpr uint32_t kArrivalGapMs = 300;  // longer gaps are only logged
constexpr int kHostQueueMax = 3;         // decoding waits while the host holds more blocks
}  // namespace

// Gives each channel's id with the number of packets still waiting for HandleAudio.
std::vector<std::pair<uint8_t, size_t>> CRtmpPublish::GetChannels() const {
    std::vector<std::pair<uint8_t, size_t>> out;
    for (const CAudioChannel* c : m_channels) out.emplace_back(c->m_id, c->m_queue.size());
    return out;
}

// Deleting a channel also destroys its decoder, through the destructor, and discards its queued
// packets.
void CRtmpPublish::ClearChannels() {
    for (CAudioChannel* c : m_channels) delete c;
    m_channels.clear();
}

// Only sorts and queues: a packet is checked, matched to its channel by id and appended to that
// channel's queue. Decoding is left to HandleAudio, so a slow host makes queues grow here rather
// than blocking reception.
void CRtmpPublish::OnRecvAVData(CDataPackage& data, uint8_t bIsAudio, uint32_t) {
    if (!bIsAudio)
        return;
    // Counted before the checks, so the number includes packets that are discarded, also while
    // audio is closed.
    ++m_recvAudioNum;
    if (m_bCloseAudio)
        return;
    const std::string body = data.FlattenPackage();
    const auto* bytes = reinterpret_cast<const uint8_t*>(body.data());
    speakerbody::CVoicePacket pkt;
    std::string why;
    if (RV_FAILED(speakerbody::ParseVoiceBody(bytes, uint32_t(body.size()), pkt, why))) {
        if (why == "unknown audio type")
            MX_WARNING_TRACE("CRtmpPublish::OnRecvAVData,RTMP Body first byte="
                             << unsigned(bytes[0])
                             << " unknow audio type=" << unsigned(bytes[0] >> 4));
        else
            MX_WARNING_TRACE("CRtmpPublish::OnRecvAVData," << why << ", len=" << body.size()
                                                           << " dropped");
        return;
    }
    // Codec nibble 10 is AAC and 11 is Speex. A packet that doesn't match the speaker's own mode
    // is dropped, because each channel's decoder is created for that mode.
    if (pkt.codecNibble == 11 && m_bIsAac) {
        MX_WARNING_TRACE("CRtmpPublish::OnRecvAVData,use aac but recv speex rtmp body !!!");
        return;
    }
    if (pkt.codecNibble == 10 && !m_bIsAac) {
        MX_WARNING_TRACE("CRtmpPublish::OnRecvAVData,use speex but recv aac rtmp body !!!");
        return;
    }
    CAudioChannel* channel = nullptr;
    for (CAudioChannel* c : m_channels)
        if (c->m_id == pkt.channel)
            channel = c;
    if (!channel) {
        if (m_channels.size() >= kMaxChannels) {
            MX_WARNING_TRACE("CRtmpPublish::OnRecvAVData,audio channel number >= 2");
            return;
        }
        // The RTP payload type is checked only when a channel is created; later packets with the
        // same id rely on the nibble check above.
        if (pkt.payloadType == speakerbody::kAacPayloadType || pkt.payloadType == 106) {
            if (!m_bIsAac) {
                MX_WARNING_TRACE(
                    "CRtmpPublish::OnRecvAVData,use speex but recv aac rtp payload !!!");
                return;
            }
        } else if (pkt.payloadType == speakerbody::kSpeexPayloadType) {
            if (m_bIsAac) {
                MX_WARNING_TRACE(
                    "CRtmpPublish::OnRecvAVData,use aac but recv speex rtp payload !!!");
                return;
            }
        } else {
            MX_WARNING_TRACE(
                "CRtmpPublish::OnRecvAVData,Unknow rtp payload type=" << unsigned(pkt.payloadType));
            return;
        }
        // The decoder is created before the channel, so a failure leaves no channel without a
        // decoder in the list, and HandleAudio can use m_decoder without a null check.
        IUniAudioDecoder* decoder =
            CreateUniAudioDecode(m_bIsAac ? 0 : 1, int32_t(m_outRate), int32_t(m_outChannels));
        if (!decoder) {
            MX_ERROR_TRACE("CRtmpPublish::OnRecvAVData,CreateUniAudioDecode error");
            return;
        }
        channel = new CAudioChannel(pkt.channel);
        channel->m_decoder = decoder;
        m_channels.push_back(channel);
        MX_INFO_TRACE("CRtmpPublish::OnRecvAVData,Create an new audio channel channelID="
                      << unsigned(pkt.channel));
    }
    const uint32_t now = get_tick_count();
    if (channel->m_haveSeq && now - channel->m_lastTick > kArrivalGapMs)
        MX_INFO_TRACE("CRtmpPublish::OnRecvAVData recv audio diff time is too big channelID:"
                      << unsigned(channel->m_id) << " diff=" << now - channel->m_lastTick);
    // Numbers are compared only within one ssrc, since a new source starts its own sequence. The
    // cast makes 0 the expected successor of 65535.
    if (channel->m_haveSeq && pkt.ssrc == channel->m_lastSsrc &&
        pkt.seq != uint16_t(channel->m_lastSeq + 1)) {
        // Sequence numbers wrap at 16 bits: "ahead" is a difference below half the range.
        const uint16_t ahead = uint16_t(pkt.seq - channel->m_lastSeq);
        // With 10 as the last number, 13 gives 3 and is logged as two lost, while 9 gives 65535
        // and counts as out of order. Only a repeat is dropped; the others are queued in order of
        // arrival. A repeat also leaves m_lastTick alone, so it doesn't keep an idle channel open.
        if (ahead == 0) {
            MX_INFO_TRACE("CRtmpPublish::OnRecvAVData Repeat Package seq=" << pkt.seq);
            return;
        }
        if (ahead >= 0x8000)
            MX_INFO_TRACE("CRtmpPublish::OnRecvAVData Out of Order seq=" << pkt.seq << " last="
                                                                         << channel->m_lastSeq);
        else
            MX_INFO_TRACE("CRtmpPublish::OnRecvAVData Lost Package count=" << ahead - 1
                                                                           << " seq=" << pkt.seq);
    }
    CAudioData a;
    a.channel = pkt.channel;
    a.ssrc = pkt.ssrc;
    a.seq = pkt.seq;
    a.timestamp = pkt.mediaTime;
    a.tick = now;
    a.volume = pkt.volume;
    // The payload is copied because the flattened body ends with this call, while the packet waits
    // in the queue.
    a.payload.assign(reinterpret_cast<const char*>(pkt.payload), pkt.payloadLen);
    channel->m_queue.push_back(std::move(a));
    channel->m_lastSsrc = pkt.ssrc;
    channel->m_lastSeq = pkt.seq;
    channel->m_haveSeq = true;
    channel->m_lastTimestamp = pkt.mediaTime;
    channel->m_lastTick = now;
}

// Each pass takes at most one packet from each channel and hands the host one block, until the
// queues are empty or the host holds more than kHostQueueMax blocks. What is left is then thinned
// by HandleDrop.
void CRtmpPublish::HandleAudio() {
    auto anyQueued = [this] {
        for (const CAudioChannel* c : m_channels)
            if (!c->m_queue.empty())
                return true;
        return false;
    };
    // A local copy, because the host's callback may end the speaker; after that no member may be
    // read, not even m_alive.
    const std::weak_ptr<CAlive> alive = m_alive;
    while (!m_channels.empty() && anyQueued() && m_pSink &&
           m_pSink->GetAppAudioLen() <= kHostQueueMax) {
        if (m_channels.size() > kMaxChannels) {
            MX_ERROR_TRACE("CRtmpPublish::HandleAudio,audio channel is more than 2 !!!!! ");
            break;
        }
        const uint32_t now = get_tick_count();
        struct CDecoded {
            std::string pcm;
            uint16_t volume;
        };
        std::vector<CDecoded> decoded;
        for (auto it = m_channels.begin(); it != m_channels.end();) {
            CAudioChannel* c = *it;
            // A channel that has been silent too long goes together with its queue, which frees a
            // place for a new id. The test sits inside the loop, so it runs only while some
            // channel has packets and the host has room.
            if (now - c->m_lastTick > Times().channelIdleMs) {
                MX_INFO_TRACE(
                    "CRtmpPublish::HandleAudio,Long time no audio data and delete a "
                    "channel channelID="
                    << unsigned(c->m_id));
                delete c;
                it = m_channels.erase(it);
                continue;
            }
            // Advanced before the steps that may skip the channel, so each continue below moves on
            // to the next one.
            ++it;
            if (c->m_queue.empty())
                continue;
            CAudioData a = std::move(c->m_queue.front());
            c->m_queue.pop_front();
            uint8_t* pcm = nullptr;
            uint32_t pcmLen = 0;
            uint16_t volume = a.volume;
            if (RV_FAILED(c->m_decoder->Decode(reinterpret_cast<const uint8_t*>(a.payload.data()),
                                               int32_t(a.payload.size()), pcm, pcmLen, volume)) ||
                !pcm) {
                // The packet has already left the queue, so a decode failure costs one packet and
                // can't make the loop repeat it.
                MX_WARNING_TRACE("CRtmpPublish::HandleAudio,AudioDecodeFrame error");
                continue;
            }
            // The PCM is copied out of the decoder's buffer, which also lets the shorter block be
            // padded before mixing.
            decoded.push_back({std::string(reinterpret_cast<const char*>(pcm), pcmLen), volume});
        }
        if (decoded.size() == 2) {
            // Mixed over the longer of the two, the shorter padded with silence.
            std::string& a = decoded[0].pcm;
            std::string& b = decoded[1].pcm;
            const size_t len = std::max(a.size(), b.size());
            a.resize(len, '\0');
            b.resize(len, '\0');
            const uint8_t* mixed =
                m_mixer->AudioMix(reinterpret_cast<const uint8_t*>(a.data()),
                                  reinterpret_cast<const uint8_t*>(b.data()), uint32_t(len), 16);
            if (mixed) {
                // The level is taken from the mixed samples, as neither packet's volume fits the
                // sum. It counts 16-bit samples, not bytes: 1280 bytes are 640 samples.
                const uint16_t level = CodecUtil::GetVolumeLevel(
                    reinterpret_cast<const int16_t*>(mixed), int32_t(len / 2));
                m_pSink->OnMixedAudio(mixed, uint32_t(len), level);
            }
        } else if (decoded.size() == 1) {
            m_pSink->OnMixedAudio(reinterpret_cast<const uint8_t*>(decoded[0].pcm.data()),
                                  uint32_t(decoded[0].pcm.size()), decoded[0].volume);
        }
        // The host may have stopped (or destroyed, deferred) the speaker inside the call.
        if (alive.expired() || m_publishstatus != PUBLISH_STATUS_PLAY)
            return;
    }
    HandleDrop();
}

// Thins long queues evenly instead of cutting off one end, so the delay shrinks in small steps. Of
// 120 packets every third goes and 80 stay; of 60 every fifth goes and 48 stay; of 25 the 10th and
// 20th go and 23 stay. Up to 20 are left alone.
void CRtmpPublish::HandleDrop() {
    for (CAudioChannel* c : m_channels) {
        const size_t n = c->m_queue.size();
        const size_t every = n > 100 ? 3 : n > 50 ? 5 : n > 20 ? 10 : 0;
        if (!every)
            continue;
        std::deque<CAudioData> kept;
        // Counting from i + 1 keeps the oldest packet and drops the last of each group. The kept
        // packets stay in order.
        for (size_t i = 0; i < n; ++i)
            if ((i + 1) % every != 0)
                kept.push_back(std::move(c->m_queue[i]));
        c->m_queue.swap(kept);
    }
}
