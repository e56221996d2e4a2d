// The engine's audio path: decoding and the tempo processor for speeds other than 1.
#include "playback/engine/offlineplay.h"

#include <soundtouch/SoundTouch.h>

#include "base/log/log.h"
#include "media/codec/audiodecoder.h"

namespace {

constexpr uint32_t kSlowTempoMs = 10;

}  // namespace

void COfflinePlay::StartSpeed(float factor) {
    m_pSoundTouch->clear();
    m_pSoundTouch->setSampleRate(static_cast<unsigned>(m_nOutRate));
    m_pSoundTouch->setChannels(static_cast<unsigned>(m_nOutChannels));
    m_pSoundTouch->setTempoChange((factor - 1.0f) * 100.0f);
    m_pSoundTouch->setPitchSemiTones(0);
    m_pSoundTouch->setRateChange(0);
    m_pSoundTouch->setSetting(SETTING_USE_AA_FILTER, 1);
    m_bSpeedUp = true;
    m_fSpeed = factor;
}

void COfflinePlay::ClearSpeed() {
    m_bSpeedUp = false;
    m_fSpeed = 1.0f;
    m_pSoundTouch->clear();
}

void COfflinePlay::HandleAudio(uint32_t timestamp, const std::string& data, unsigned char bOutput) {
    if (!m_pAudioDecoder)
        return;
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    uint16_t level = 0;
    m_pAudioDecoder->Decode(reinterpret_cast<const uint8_t*>(data.data()),
                            static_cast<int32_t>(data.size()), out, outLen, level);
    if (!bOutput || !out || outLen == 0)
        return;
    if (!m_bSpeedUp) {
        m_pSink->OnAudio(timestamp, out, outLen, level);
    } else {
        const uint32_t start = get_tick_count();
        const uint32_t channels = static_cast<uint32_t>(m_nOutChannels);
        const uint32_t frames = outLen / channels / 2;
        const int16_t* pcm = reinterpret_cast<const int16_t*>(out);
        m_tempoIn.resize(frames * channels);
        for (uint32_t i = 0; i < frames * channels; ++i) m_tempoIn[i] = pcm[i] / 32768.0f;
        m_pSoundTouch->putSamples(m_tempoIn.data(), frames);
        m_tempoOut.resize(frames * channels);
        m_tempoPcm.resize(frames * channels);
        uint32_t got = 0;
        while (m_pSink && frames &&
               (got = m_pSoundTouch->receiveSamples(m_tempoOut.data(), frames)) > 0) {
            for (uint32_t i = 0; i < got * channels; ++i) {
                const float v = m_tempoOut[i] * 32768.0f;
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
    if (m_dwFirstOpenAudioTime != kNone) {
        const uint32_t now = get_tick_count();
        MX_INFO_TRACE("COfflinePlay::OnPackage_i COfflinePlay Seconds to open audio time="
                      << (now - m_dwFirstOpenAudioTime) << " dwCurTime=" << now
                      << " m_dwFirstOpenAudioTime=" << m_dwFirstOpenAudioTime << " this=" << this);
        m_dwFirstOpenAudioTime = kNone;
    }
}
