/*
 * Compresses 16-bit PCM into Speex packets, and measures the loudness of PCM or mixes two streams
 * of it. The encoder sets up its library state on the first call and keeps it, with its output
 * buffer, for later ones. Mixing 16-bit sound uses a process-wide gain that changes when a sum
 * clips and creeps back towards 1.0 sample by sample, so one mix affects the loudness of the next.
 */
#include "media/codec/audioencoder.h"

#include <speex/speex.h>

#include <cmath>
#include <cstring>

#include "media/codec/audiolevel.h"

namespace {

constexpr int kQuality = 9;
constexpr int kComplexity = 6;
constexpr double kGainRecovery = 0.03125;  // a thirty-second of the way back to 1.0 each sample

// Shared by every mixer; the system mixes on one thread only.
double g_mixGain = 1.0;

}  // namespace

SpeexEncode::~SpeexEncode() {
    if (m_pState)
        speex_encoder_destroy(m_pState);
    if (m_pBits) {
        speex_bits_destroy(m_pBits);
        delete m_pBits;
    }
}

RvResult SpeexEncode::EncodeFrame(const uint8_t* data, uint32_t len, uint8_t*& out,
                                  uint32_t& outLen) {
    if (!data || len == 0)
        return RV_ERROR_INVALID_ARG;
    if (!m_pState) {
        m_pState = speex_encoder_init(&speex_wb_mode);
        if (!m_pState)
            return RV_ERROR_FAILURE;
        int quality = kQuality;
        int rate = m_iRate;
        int complexity = kComplexity;
        int frameSize = 0;
        speex_encoder_ctl(m_pState, SPEEX_SET_QUALITY, &quality);
        speex_encoder_ctl(m_pState, SPEEX_SET_SAMPLING_RATE, &rate);
        speex_encoder_ctl(m_pState, SPEEX_SET_COMPLEXITY, &complexity);
        speex_encoder_ctl(m_pState, SPEEX_GET_FRAME_SIZE, &frameSize);
        m_dwFrameBytes = static_cast<uint32_t>(frameSize) * 2;
        m_pBits = new SpeexBits();
        speex_bits_init(m_pBits);
    }
    // Partial frames are refused before anything is encoded: with 640-byte frames, 1280 bytes pass
    // and 1000 do not. The zero test keeps the modulo from dividing by zero.
    if (m_dwFrameBytes == 0 || len % m_dwFrameBytes != 0)
        return RV_ERROR_INVALID_ARG;
    speex_bits_reset(m_pBits);
    for (uint32_t pos = 0; pos < len; pos += m_dwFrameBytes) {
        // Speex reads the samples only; the cast drops const for its API.
        speex_encode_int(m_pState, reinterpret_cast<spx_int16_t*>(const_cast<uint8_t*>(data + pos)),
                         m_pBits);
    }
    // The terminator fills up the last byte, so a decoder does not take leftover bits for another
    // frame.
    speex_bits_insert_terminator(m_pBits);
    const int bytes = speex_bits_nbytes(m_pBits);
    if (bytes < 1)
        return RV_ERROR_FAILURE;
    // The buffer only grows, so the packet's length is the count written, not the vector's size.
    if (m_out.size() < size_t(bytes))
        m_out.resize(size_t(bytes));
    const int written = speex_bits_write(m_pBits, reinterpret_cast<char*>(m_out.data()),
                                         static_cast<int>(m_out.size()));
    out = m_out.data();
    outLen = static_cast<uint32_t>(written);
    return RV_OK;
}

uint16_t CodecUtil::CalcFrameEnergy(const uint8_t* data, uint32_t len, uint8_t bits) {
    if (!data || len == 0)
        return 0;
    if (bits == 16) {
        const int32_t count = static_cast<int32_t>(len / 2);
        // The bytes may not be aligned for int16_t, so they are copied; an odd last byte is
        // dropped.
        std::vector<int16_t> samples(static_cast<size_t>(count));
        memcpy(samples.data(), data, size_t(count) * 2);
        return static_cast<uint16_t>(mxaudio::LevelStep(mxaudio::PeakOf(samples.data(), count)));
    }
    if (bits == 8) {
        double sum = 0;
        // The sum is not divided by the length: 100 bytes of value 10 give 100 / 20 = 5, while 400
        // such bytes give 10.
        for (uint32_t i = 0; i < len; ++i) {
            const double s = static_cast<int8_t>(data[i]);
            sum += s * s;
        }
        return static_cast<uint16_t>(std::sqrt(sum) / 20);
    }
    return 0;
}

uint16_t CodecUtil::GetVolumeLevel(const int16_t* samples, int32_t count) {
    return mxaudio::VolumeLevel(samples, count);
}

double CodecUtil::MixGain() {
    return g_mixGain;
}

void CodecUtil::SetMixGain(double gain) {
    g_mixGain = gain;
}

uint8_t* CodecUtil::AudioMix(const uint8_t* a, const uint8_t* b, uint32_t len, uint16_t bits) {
    if (bits != 16 && bits != 8) {
        std::vector<uint8_t>().swap(m_mix);
        return nullptr;
    }
    if (m_mix.size() < len)
        m_mix.resize(len);
    if (bits == 8) {
        // Adding 128 modulo 256 takes away one of the two midpoints: silence, 128 + 128 + 128 =
        // 384, stays 128.
        for (uint32_t i = 0; i < len; ++i) m_mix[i] = static_cast<uint8_t>(a[i] + b[i] + 128);
        return m_mix.data();
    }
    for (uint32_t i = 0; i + 1 < len; i += 2) {
        int16_t sa;
        int16_t sb;
        memcpy(&sa, a + i, 2);
        memcpy(&sb, b + i, 2);
        const int32_t s = static_cast<int32_t>((int32_t(sa) + int32_t(sb)) * g_mixGain);
        int16_t o;
        // From gain 1.0, a sum of 40000 is held at 32767 and sets the gain to 32767 / 40000, about
        // 0.819. The recovery step below then lifts it to about 0.825 for the next sample.
        if (s >= 32768) {
            g_mixGain = 32767.0 / s;
            o = 32767;
        } else if (s < -32768) {
            g_mixGain = -32768.0 / s;
            o = -32768;
        } else {
            o = static_cast<int16_t>(s);
        }
        if (g_mixGain < 1.0)
            g_mixGain += (1.0 - g_mixGain) * kGainRecovery;
        memcpy(&m_mix[i], &o, 2);
    }
    return m_mix.data();
}

AudioEncoder* CreateAudioEncode(int32_t aac, int32_t rate) {
    if (aac != 0)
        return nullptr;  // there is no AAC encoder
    return new SpeexEncode(rate);
}

void DestroyAudioEncode(AudioEncoder* encoder) {
    if (!encoder || strcmp(encoder->GetEncodeType(), "speex") != 0)
        return;
    // The base destructor is protected and not virtual, so the delete needs the concrete type,
    // which the name check has confirmed.
    delete static_cast<SpeexEncode*>(encoder);
}
