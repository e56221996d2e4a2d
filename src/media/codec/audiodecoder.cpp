/*
 * Turns compressed packets into one run of 16-bit PCM and a volume level, through two decoders
 * behind one interface. Each Decode call collects the packet's frames in a buffer the decoder
 * keeps for later calls, measures the level there, then resamples to the host's format unless an
 * AAC stream already has it. Library state is created on the first accepted packet and carries
 * over to the next ones, so one object should serve one stream, in order.
 */
#include "media/codec/audiodecoder.h"

#include <neaacdec.h>
#include <speex/speex.h>

#include <cstring>

#include "base/log/log.h"
#include "media/codec/audiolevel.h"
#include "media/codec/audioresample.h"

namespace {

constexpr int kAppendMargin = 100;      // spare bytes behind appended PCM
constexpr int kSpeexMinPacket = 10;     // shorter packets hold no wideband frame
constexpr int kSpeexFramesAtFirst = 6;  // the PCM buffer's first size, in frames
constexpr int kSpeexRate = 16000;
constexpr int kSpeexMaxFrames = 500;  // ten seconds: no real packet carries more

// Runs the PCM through the resampler: its output and result become the call's.
RvResult Resample(IAudioResample* resample, uint8_t*& out, uint32_t& outLen) {
    if (!resample)
        return RV_OK;
    const uint8_t* pcm = out;
    const int32_t pcmLen = static_cast<int32_t>(outLen);
    uint8_t* res = nullptr;
    int32_t resLen = 0;
    const RvResult rv = resample->ReSample(pcm, pcmLen, res, resLen);
    // The length is cleared before the result is known, so a failed conversion reports zero bytes
    // even though out still points at the decoded PCM.
    outLen = 0;
    if (rv == RV_OK) {
        out = res;
        outLen = static_cast<uint32_t>(resLen);
    }
    return rv;
}

}  // namespace

// ---- CDecodeUtil

uint16_t CDecodeUtil::GetVolumeLevel(const int16_t* samples, int32_t count) {
    return mxaudio::VolumeLevel(samples, count);
}

// The caller keeps track of capacity (size) and fill (used). A first append of 4096 bytes
// allocates 4196; 4096 more find only 100 spare and move to a block of 4096 + 4096 + 100 = 8292.
// An exact fit also counts as no room.
uint8_t* CDecodeUtil::AppendBuffer(uint8_t* buffer, int size, int used, const uint8_t* bytes,
                                   int count, int& newLen, int& newSize) {
    if (!buffer || size <= 0) {
        uint8_t* fresh = new uint8_t[size_t(count) + kAppendMargin];
        memcpy(fresh, bytes, size_t(count));
        newLen = count;
        newSize = count + kAppendMargin;
        return fresh;
    }
    if (size - used > count) {
        memcpy(buffer + used, bytes, size_t(count));
        newLen = used + count;
        newSize = size;
        return buffer;
    }
    uint8_t* grown = new uint8_t[size_t(used) + count + kAppendMargin];
    memcpy(grown, buffer, size_t(used));
    memcpy(grown + used, bytes, size_t(count));
    newLen = used + count;
    newSize = newLen + kAppendMargin;
    return grown;
}

void CDecodeUtil::ReleaseBuffer(uint8_t* buffer) {
    delete[] buffer;
}

// ---- CUniAacCodec

CUniAacCodec::CUniAacCodec(int32_t outRate, int32_t outChannels)
    : m_iOutRate(outRate), m_iOutChannels(outChannels) {
    MX_INFO_TRACE("CUniAacCodec::CUniAacCodec");
}

CUniAacCodec::~CUniAacCodec() {
    if (m_hDecoder)
        NeAACDecClose(static_cast<NeAACDecHandle>(m_hDecoder));
    CDecodeUtil::ReleaseBuffer(m_pPcm);
    DestoryAudioResample(m_pResample);
}

// Adopts a new stream format and rebuilds the conversion to the host's. The pointer is cleared
// after the old resampler goes, because the pass-through path returns without creating another.
bool CUniAacCodec::ResetResampler(unsigned long rate, unsigned char channels) {
    DestoryAudioResample(m_pResample);
    m_pResample = nullptr;
    m_dwStreamRate = rate;
    m_cStreamChannels = channels;
    // The stream already in the host's format is given out as decoded: a resampler between equal
    // formats would only copy it.
    m_bPassThrough = static_cast<int32_t>(rate) == m_iOutRate && channels == m_iOutChannels;
    if (m_bPassThrough)
        return true;
    m_pResample = CreateAudioResample();
    return m_pResample->Init(m_iOutChannels, 16, m_iOutRate, channels, 16,
                             static_cast<int32_t>(rate)) == RV_OK;
}

RvResult CUniAacCodec::Decode(const uint8_t* packet, int32_t len, uint8_t*& out, uint32_t& outLen,
                              uint16_t& volume) {
    if (!packet || len <= 0)
        return RV_ERROR_FAILURE;
    unsigned char* data = const_cast<unsigned char*>(packet);  // FAAD2 only reads its input
    // Rate and channels are known only from the bitstream, so setup waits for the first packet. If
    // it fails, the handle stays null and the next packet tries again.
    if (!m_hDecoder) {
        NeAACDecHandle h = NeAACDecOpen();
        if (!h)
            return RV_OK;
        NeAACDecConfigurationPtr cfg = NeAACDecGetCurrentConfiguration(h);
        if (!cfg) {
            NeAACDecClose(h);
            return RV_ERROR_FAILURE;
        }
        // The configuration goes back unchanged; the library's default output is 16-bit samples,
        // which the two bytes per sample below depend on.
        NeAACDecSetConfiguration(h, cfg);
        unsigned long rate = 0;
        unsigned char channels = 0;
        if (NeAACDecInit(h, data, static_cast<unsigned long>(len), &rate, &channels) < 0) {
            NeAACDecClose(h);
            return RV_ERROR_FAILURE;
        }
        m_hDecoder = h;
        ResetResampler(rate, channels);
    }
    int used = 0;
    int32_t pos = 0;
    while (pos < len) {
        NeAACDecFrameInfo info;
        memset(&info, 0, sizeof info);
        void* pcm = NeAACDecDecode(static_cast<NeAACDecHandle>(m_hDecoder), &info, data + pos,
                                   static_cast<unsigned long>(len - pos));
        // A bad frame ends the packet, but PCM from the frames before it is still given out.
        if (info.error)
            break;
        if (pcm && info.samples > 0) {
            // The stream may change its rate or channels mid-way: the resampler follows.
            if (info.samplerate != m_dwStreamRate || info.channels != m_cStreamChannels) {
                // The resampler converts the whole buffer as one source format, so PCM of two
                // formats must not meet in it. The switch waits for a call in which no PCM has
                // been collected yet.
                if (used > 0)
                    break;  // keep one format per call
                ResetResampler(info.samplerate, info.channels);
            }
            int newLen = 0;
            int newSize = 0;
            // The sample count covers all channels together: 1024 stereo pairs are 2048 samples,
            // or 4096 bytes.
            uint8_t* buf = CDecodeUtil::AppendBuffer(
                m_pPcm, m_iPcmSize, used, static_cast<const uint8_t*>(pcm),
                static_cast<int>(info.samples * 2), newLen, newSize);
            if (buf != m_pPcm)
                CDecodeUtil::ReleaseBuffer(m_pPcm);
            m_pPcm = buf;
            m_iPcmSize = newSize;
            used = newLen;
        }
        // Without progress the loop would decode the same bytes forever.
        if (info.bytesconsumed == 0)
            break;
        pos += static_cast<int32_t>(info.bytesconsumed);
    }
    // m_pPcm may still hold the previous call's sound, so out is null when this packet gave none.
    out = used > 0 ? m_pPcm : nullptr;
    outLen = static_cast<uint32_t>(used);
    volume = used > 0
                 ? CDecodeUtil::GetVolumeLevel(reinterpret_cast<const int16_t*>(m_pPcm), used / 2)
                 : 0;
    if (!m_pResample && !m_bPassThrough)
        return RV_OK;
    if (used == 0)
        return RV_ERROR_FAILURE;
    return m_bPassThrough ? RV_OK : Resample(m_pResample, out, outLen);
}

// ---- CUniSpeexCodec

CUniSpeexCodec::CUniSpeexCodec(int32_t outRate, int32_t outChannels) : m_pBits(new SpeexBits()) {
    m_pResample = CreateAudioResample();
    // The source format is fixed at mono 16000 Hz, so unlike for AAC the resampler can be built
    // before any packet arrives.
    m_pResample->Init(outChannels, 16, outRate, 1, 16, kSpeexRate);
}

CUniSpeexCodec::~CUniSpeexCodec() {
    if (m_pState)
        speex_decoder_destroy(m_pState);
    delete m_pBits;
    delete[] m_pPcm;
    DestoryAudioResample(m_pResample);
}

RvResult CUniSpeexCodec::Decode(const uint8_t* packet, int32_t len, uint8_t*& out, uint32_t& outLen,
                                uint16_t& volume) {
    if (!packet || len < kSpeexMinPacket)
        return RV_ERROR_FAILURE;
    if (!m_pState) {
        m_pState = speex_decoder_init(&speex_wb_mode);
        if (!m_pState)
            return RV_ERROR_FAILURE;
        speex_decoder_ctl(m_pState, SPEEX_GET_FRAME_SIZE, &m_iFrameSize);
        int enhance = 1;
        speex_decoder_ctl(m_pState, SPEEX_SET_ENH, &enhance);
    }
    if (!m_pPcm) {
        m_iPcmSize = kSpeexFramesAtFirst * m_iFrameSize * 2;
        m_pPcm = new uint8_t[size_t(m_iPcmSize)];
    }
    // The bits object reads straight from the packet, so that memory must stay in place until the
    // loop ends.
    speex_bits_set_bit_buffer(m_pBits, const_cast<uint8_t*>(packet), len);  // read only, no copy
    const int frameBytes = m_iFrameSize * 2;
    int used = 0;
    for (;;) {
        // Packets of more than six frames grow the buffer instead of running past it.
        if (used >= kSpeexMaxFrames * frameBytes)
            break;
        // One doubling is enough, since the buffer starts at six frames and a single frame is
        // added. With 320-sample frames it holds 3840 bytes; the seventh frame needs 4480, so it
        // becomes 7680.
        if (used + frameBytes > m_iPcmSize) {
            uint8_t* grown = new uint8_t[size_t(m_iPcmSize) * 2];
            memcpy(grown, m_pPcm, size_t(used));
            delete[] m_pPcm;
            m_pPcm = grown;
            m_iPcmSize *= 2;
        }
        // A nonzero result means the end of the stream or a corrupt frame; neither adds to used.
        if (speex_decode_int(m_pState, m_pBits, reinterpret_cast<spx_int16_t*>(m_pPcm + used)) != 0)
            break;
        used += frameBytes;
        if (speex_bits_remaining(m_pBits) <= 0)
            break;
    }
    out = m_pPcm;
    outLen = static_cast<uint32_t>(used);
    volume = CDecodeUtil::GetVolumeLevel(reinterpret_cast<const int16_t*>(m_pPcm), used / 2);
    if (!m_pResample)
        return RV_OK;
    if (used == 0)
        return RV_ERROR_FAILURE;
    return Resample(m_pResample, out, outLen);
}

// ---- exported pair

IUniAudioDecoder* CreateUniAudioDecode(int32_t kind, int32_t outRate, int32_t outChannels) {
    if (kind == 0)
        return new CUniAacCodec(outRate, outChannels);
    if (kind == 1)
        return new CUniSpeexCodec(outRate, outChannels);
    return nullptr;
}

// An unknown type returns -1 and leaves the object alive. The interface's virtual destructor lets
// one delete serve both decoders.
int DestroyUniAudioDecode(IUniAudioDecoder* decoder) {
    if (!decoder)
        return -1;
    const int32_t type = decoder->GetDecodeType();
    if (type != 0 && type != 1)
        return -1;
    delete decoder;
    return 0;
}
