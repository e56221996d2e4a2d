// The engine's audio path: decoding and the tempo processor for speeds other than 1.
#include "playback/engine/offlineplay.h"

#include <soundtouch/SoundTouch.h>

#include "base/log/log.h"
#include "media/codec/audiodecoder.h"

namespace {

// Decodes audio packets to 16-bit PCM and passes it to the sink, directly at normal speed or
// through SoundTouch while a speed is set. The main and the sub source have separate decoders and
// SoundTouch objects, so samples queued for one stream never mix with the other's. StartSpeed and
// ClearSpeed switch the path through m_bSpeedUp, which HandleAudio reads for each packet it
// outputs.
constexpr uint32_t kSlowTempoMs = 10;

}  // namespace

// Only the tempo changes; pitch and rate stay at zero change, so speech keeps its pitch. The
// factor becomes a percentage: 1.5 gives 50, 0.5 gives -50.
void COfflinePlay::SetTempo(soundtouch::SoundTouch& tempo, float factor) {
    tempo.clear();
    tempo.setSampleRate(static_cast<unsigned>(m_nOutRate));
    tempo.setChannels(static_cast<unsigned>(m_nOutChannels));
    tempo.setTempoChange((factor - 1.0f) * 100.0f);
    tempo.setPitchSemiTones(0);
    tempo.setRateChange(0);
    tempo.setSetting(SETTING_USE_AA_FILTER, 1);
}

void COfflinePlay::StartSpeed(float factor) {
    SetTempo(*m_pSoundTouch, factor);
    SetTempo(*m_pSubSoundTouch, factor);
    m_bSpeedUp = true;
    m_fSpeed = factor;
}

// Samples still queued in either object are dropped, not sent to the sink.
void COfflinePlay::ClearSpeed() {
    m_bSpeedUp = false;
    m_fSpeed = 1.0f;
    m_pSoundTouch->clear();
    m_pSubSoundTouch->clear();
}

void COfflinePlay::HandleAudio(uint32_t timestamp, const std::string& data, unsigned char bOutput,
                               uint16_t source) {
    if (!m_pAudioDecoder)
        return;
    const bool second = source == kFlvSourceSub;
    if (second && !m_pSubAudioDecoder)
        m_pSubAudioDecoder = CreateUniAudioDecode(m_bAudioAac ? 0 : 1, m_nOutRate, m_nOutChannels);
    IUniAudioDecoder* decoder = second ? m_pSubAudioDecoder : m_pAudioDecoder;
    soundtouch::SoundTouch& tempo = second ? *m_pSubSoundTouch : *m_pSoundTouch;
    if (!decoder)
        return;
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    uint16_t level = 0;
    decoder->Decode(reinterpret_cast<const uint8_t*>(data.data()),
                    static_cast<int32_t>(data.size()), out, outLen, level);
    // With bOutput 0 the packet has still gone through the decoder; only its PCM is dropped.
    if (!bOutput || !out || outLen == 0)
        return;
    if (!m_bSpeedUp) {
        m_pSink->OnAudio(timestamp, out, outLen, level);
    } else {
        const uint32_t start = get_tick_count();
        const uint32_t channels = static_cast<uint32_t>(m_nOutChannels);
        // A sample takes 2 bytes: 4096 bytes of stereo are 1024 frames, or 2048 floats.
        const uint32_t frames = outLen / channels / 2;
        const int16_t* pcm = reinterpret_cast<const int16_t*>(out);
        m_tempoIn.resize(frames * channels);
        for (uint32_t i = 0; i < frames * channels; ++i) m_tempoIn[i] = pcm[i] / 32768.0f;
        tempo.putSamples(m_tempoIn.data(), frames);
        m_tempoOut.resize(frames * channels);
        m_tempoPcm.resize(frames * channels);
        uint32_t got = 0;
        // SoundTouch buffers, so a packet may yield no chunk or several, all sent with this
        // packet's timestamp. Asking for at most frames keeps each chunk within the two output
        // buffers.
        while (m_pSink && frames && (got = tempo.receiveSamples(m_tempoOut.data(), frames)) > 0) {
            for (uint32_t i = 0; i < got * channels; ++i) {
                const float v = m_tempoOut[i] * 32768.0f;
                // Clamped because 1.0 scales to 32768, one above the int16_t maximum.
                m_tempoPcm[i] =
                    static_cast<int16_t>(v > 32767.0f ? 32767.0f : (v < -32768.0f ? -32768.0f : v));
            }
            m_pSink->OnAudio(timestamp, reinterpret_cast<const uint8_t*>(m_tempoPcm.data()),
                             got * channels * 2, level);
        }
        const uint32_t spent = get_tick_count() - start;
        if (spent > kSlowTempoMs)
            MX_WARNING_TRACE("COfflinePlay::OnPackage_i,SoundTouch handle too slow,diff time ="
                             << spent << " this=" << this);
    }
    // Reached only once a packet has given PCM for output; kNone then stops later packets from
    // logging again.
    if (m_dwFirstOpenAudioTime != kNone) {
        const uint32_t now = get_tick_count();
        MX_INFO_TRACE("COfflinePlay::OnPackage_i COfflinePlay Seconds to open audio time="
                      << (now - m_dwFirstOpenAudioTime) << " dwCurTime=" << now
                      << " m_dwFirstOpenAudioTime=" << m_dwFirstOpenAudioTime << " this=" << this);
        m_dwFirstOpenAudioTime = kNone;
    }
}
