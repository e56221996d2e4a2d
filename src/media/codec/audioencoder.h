// Speex wideband encoding of microphone PCM, and the speaker's level meter and two-voice mix.
// An encoder and a CodecUtil are used by one thread each; the mix gain is process-wide (one mixing
// thread).
#pragma once

#include <cstdint>
#include <vector>

#include "base/export.h"
#include "base/rvresult.h"

struct SpeexBits;

class AudioEncoder {
public:
    virtual RvResult EncodeFrame(const uint8_t* data, uint32_t len, uint8_t*& out,
                                 uint32_t& outLen) = 0;
    virtual const char* GetEncodeType() = 0;

protected:
    ~AudioEncoder() = default;  // destroyed only through DestroyAudioEncode
};

class SpeexEncode final : public AudioEncoder {
public:
    explicit SpeexEncode(int32_t rate) : m_iRate(rate) {}
    ~SpeexEncode();
    SpeexEncode(const SpeexEncode&) = delete;
    SpeexEncode& operator=(const SpeexEncode&) = delete;

    // Whole 20 ms frames of 16-bit samples in one packet; out is the encoder's until the next call.
    RvResult EncodeFrame(const uint8_t* data, uint32_t len, uint8_t*& out,
                         uint32_t& outLen) override;
    const char* GetEncodeType() override { return "speex"; }

private:
    uint32_t m_dwFrameBytes = 640;  // 320 samples of 16 bits
    const int32_t m_iRate;
    void* m_pState = nullptr;
    SpeexBits* m_pBits = nullptr;
    std::vector<uint8_t> m_out;
};

class CodecUtil {
public:
    CodecUtil() = default;
    CodecUtil(const CodecUtil&) = delete;
    CodecUtil& operator=(const CodecUtil&) = delete;

    // 16 bits: the level step 0 to 9 of the peak; 8 bits: root of the sum of squares / 20.
    static uint16_t CalcFrameEnergy(const uint8_t* data, uint32_t len, uint8_t bits);
    static uint16_t GetVolumeLevel(const int16_t* samples, int32_t count);
    // The mix of two streams in the object's buffer (valid until the next call), or null.
    uint8_t* AudioMix(const uint8_t* a, const uint8_t* b, uint32_t len, uint16_t bits);

    static double MixGain();
    static void SetMixGain(double gain);

private:
    std::vector<uint8_t> m_mix;
};

MX_CAPI AudioEncoder* CreateAudioEncode(int32_t aac, int32_t rate);
MX_CAPI void DestroyAudioEncode(AudioEncoder* encoder);
