// AAC (FAAD2) and Speex wideband decoding to 16-bit PCM at the host's rate and channels, with a
// level. A decoder is used by one thread, the one that plays audio.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "base/rvresult.h"

class IAudioResample;
struct SpeexBits;

class IUniAudioDecoder {
public:
    // out points into the decoder (or its resampler) until the next call; callers use it whenever
    // it is set.
    virtual RvResult Decode(const uint8_t* packet, int32_t len, uint8_t*& out, uint32_t& outLen,
                            uint16_t& volume) = 0;
    virtual int32_t GetDecodeType() = 0;  // 0 AAC, 1 Speex
    virtual ~IUniAudioDecoder() {}
};

class CDecodeUtil {
public:
    static uint16_t GetVolumeLevel(const int16_t* samples, int32_t count);
    // Appends count bytes behind the used part; returns the buffer that holds the result, which is
    // a new one (the old left to the caller) when the old had no room.
    static uint8_t* AppendBuffer(uint8_t* buffer, int size, int used, const uint8_t* bytes,
                                 int count, int& newLen, int& newSize);
    static void ReleaseBuffer(uint8_t* buffer);
};

// AAC in ADTS frames.
class CUniAacCodec : public IUniAudioDecoder {
public:
    CUniAacCodec(int32_t outRate, int32_t outChannels);
    ~CUniAacCodec() override;
    CUniAacCodec(const CUniAacCodec&) = delete;
    CUniAacCodec& operator=(const CUniAacCodec&) = delete;

    RvResult Decode(const uint8_t* packet, int32_t len, uint8_t*& out, uint32_t& outLen,
                    uint16_t& volume) override;
    int32_t GetDecodeType() override { return 0; }

private:
    bool ResetResampler(unsigned long rate, unsigned char channels);

    void* m_hDecoder = nullptr;  // NeAACDecHandle
    uint8_t* m_pPcm = nullptr;
    int m_iPcmSize = 0;
    IAudioResample* m_pResample = nullptr;  // null while m_bPassThrough
    bool m_bPassThrough = false;
    unsigned long m_dwStreamRate = 0;
    unsigned char m_cStreamChannels = 0;
    const int32_t m_iOutRate;
    const int32_t m_iOutChannels;
};

// Speex wideband packets of one or more 20 ms frames.
class CUniSpeexCodec : public IUniAudioDecoder {
public:
    CUniSpeexCodec(int32_t outRate, int32_t outChannels);
    ~CUniSpeexCodec() override;
    CUniSpeexCodec(const CUniSpeexCodec&) = delete;
    CUniSpeexCodec& operator=(const CUniSpeexCodec&) = delete;

    RvResult Decode(const uint8_t* packet, int32_t len, uint8_t*& out, uint32_t& outLen,
                    uint16_t& volume) override;
    int32_t GetDecodeType() override { return 1; }

private:
    void* m_pState = nullptr;
    int m_iFrameSize = 0;  // samples
    SpeexBits* m_pBits;
    uint8_t* m_pPcm = nullptr;
    int m_iPcmSize = 0;  // bytes; starts at six frames and grows
    IAudioResample* m_pResample = nullptr;
};

MX_CAPI IUniAudioDecoder* CreateUniAudioDecode(int32_t kind, int32_t outRate, int32_t outChannels);
MX_CAPI int DestroyUniAudioDecode(IUniAudioDecoder* decoder);
