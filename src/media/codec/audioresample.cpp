/*
 * Converts interleaved 16-bit PCM between sample rates and channel counts through a libswresample
 * context. Init builds the context and has to succeed before ReSample can convert; a further Init
 * replaces it. ReSample sizes one output buffer held by the object, converts into it and lends the
 * pointer to the caller, so the next call or the destructor ends the life of that data.
 */
#include "media/codec/audioresample.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "base/log/log.h"

namespace {

// The legacy resampler's settings, given to libswresample as options.
constexpr int kFilterSize = 16;
constexpr int kPhaseShift = 10;
constexpr double kCutoff = 0.8;

}  // namespace

CUcAudioConvert::~CUcAudioConvert() {
    swr_free(&m_pContext);
    av_freep(&m_pOut);
}

RvResult CUcAudioConvert::Init(int32_t outChannels, int32_t outBits, int32_t outRate,
                               int32_t inChannels, int32_t inBits, int32_t inRate) {
    if (outChannels < 0 || outBits < 0 || outRate < 0 || inChannels < 0 || inBits < 0 ||
        inRate < 0) {
        return RV_ERROR_FAILURE;
    }
    // The old context goes before the new one is built, so a failed Init leaves none behind.
    swr_free(&m_pContext);
    // av_audio_resample_init of old maps to swr_alloc_set_opts2 with default layouts; both sides
    // s16.
    AVChannelLayout outLayout;
    AVChannelLayout inLayout;
    av_channel_layout_default(&outLayout, outChannels);
    av_channel_layout_default(&inLayout, inChannels);
    SwrContext* swr = nullptr;
    if (outChannels > 0 && inChannels > 0 && outRate > 0 && inRate > 0 &&
        swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout,
                            AV_SAMPLE_FMT_S16, inRate, 0, nullptr) == 0) {
        // Options are read by swr_init, so they must be set before it.
        av_opt_set_int(swr, "filter_size", kFilterSize, 0);
        av_opt_set_int(swr, "phase_shift", kPhaseShift, 0);
        av_opt_set_int(swr, "linear_interp", 0, 0);
        av_opt_set_double(swr, "cutoff", kCutoff, 0);
        if (swr_init(swr) < 0)
            swr_free(&swr);
    }
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&inLayout);
    m_pContext = swr;
    m_iOutRate = outRate;
    m_iOutChannels = outChannels;
    m_iInRate = inRate;
    m_iInChannels = inChannels;
    MX_INFO_TRACE("CUcAudioConvert::Init " << static_cast<const void*>(m_pContext) << " in chann = "
                                           << inChannels << " sample rate = " << inRate
                                           << " out chann = " << outChannels << " this=" << this);
    return m_pContext ? RV_OK : RV_ERROR_FAILURE;
}

RvResult CUcAudioConvert::ReSample(const uint8_t* in, int32_t len, uint8_t*& out, int32_t& outLen) {
    if (len < 1 || !in)
        return RV_ERROR_FAILURE;
    if (!m_pContext)
        return outLen > 0 ? RV_OK : RV_ERROR_FAILURE;
    // A frame is one sample for each channel, and a trailing part of a frame is dropped: 1923
    // bytes of stereo give 1923 / 4 = 480 frames, leaving 3 bytes unread.
    const int frames = len / (2 * m_iInChannels);
    // Room for what the call may give out, counted in 64 bits.
    const int64_t outFrames = swr_get_out_samples(m_pContext, frames);
    if (outFrames < 0)
        return RV_ERROR_FAILURE;
    const int64_t bytes = outFrames * 2 * m_iOutChannels;
    if (bytes > INT32_MAX)
        return RV_ERROR_FAILURE;
    // The block grows when needed without keeping its old contents, as each conversion writes it
    // afresh. Asking for at least len bytes keeps the request above zero even when no output
    // frames are expected.
    av_fast_malloc(&m_pOut, &m_dwOutSize, size_t(bytes > len ? bytes : len));
    if (!m_pOut) {
        m_dwOutSize = 0;
        return RV_ERROR_OUT_OF_MEMORY;
    }
    uint8_t* dst = m_pOut;
    const uint8_t* src = in;
    const int n = swr_convert(m_pContext, &dst, static_cast<int>(outFrames), &src, frames);
    // swr_convert counts frames per channel, so 480 stereo frames make 1920 bytes.
    outLen = n > 0 ? n * 2 * m_iOutChannels : 0;
    out = m_pOut;
    return outLen > 0 ? RV_OK : RV_ERROR_FAILURE;
}

IAudioResample* CreateAudioResample() {
    return new CUcAudioConvert();
}

int DestoryAudioResample(IAudioResample* resample) {
    delete resample;
    return 0;
}
