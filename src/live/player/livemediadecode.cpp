/*
 * Turns FLV audio tags and H.264 frames into decoded output, holding at most one decoder for each.
 * TakeFlvAudio opens the audio decoder and strips the tag header, AddAdts prefixes an AAC frame
 * with a header built from the stored configuration, and DecodeAudio passes the PCM to the sink.
 * Video needs ResetVideo first, since DecodeVideo refuses frames without a decoder.
 */
#include "live/player/livemediadecode.h"

#include "base/log/log.h"
#include "media/adtsheader.h"
#include "media/codec/audiodecoder.h"
#include "media/codec/h264decoder.h"
#include "media/ucflvtag.h"
#include "morvex/liveplayer.h"

namespace {

constexpr size_t kAacConfigMax = 5;  // the longest AudioSpecificConfig an ADTS header describes
constexpr int32_t kDecodeAac = 0;
constexpr int32_t kDecodeSpeex = 1;
constexpr uint8_t kAacSequenceHeader = 0;

}  // namespace

CLiveMediaDecode::~CLiveMediaDecode() {
    DestroyAudio();
    CLockObjT<CMutexWrapper> guard(m_videoLock);
    DestroyVideo();
}

CLiveMediaDecode::FlvAudio CLiveMediaDecode::TakeFlvAudio(const std::string& body, int32_t outRate,
                                                          int32_t outChannels, std::string& frame) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(body.data());
    const bool sequenceHeader = body.size() >= 2 && p[1] == kAacSequenceHeader;
    if (m_needAudioOpen && !body.empty()) {
        DestroyAudio();
        m_needAudioOpen = false;
        FlvSoundType format = FlvSoundType(2);
        FlvSoundRate rate = FlvSoundRate(1);
        uint8_t size = 0, channels = 1;
        CUCFlvTag::AnalyzeAudioType(p[0], format, rate, size, channels);
        // The tag that opens AAC yields no frame, even when it carries audio instead of a
        // configuration; m_aacConfig then keeps what it held before.
        if (format == FlvSoundType(10)) {
            if (sequenceHeader) {
                MX_INFO_TRACE("GET AUDIO CONFIG");
                // The configuration follows the two header bytes: a 4-byte body gives 2 bytes, a
                // 9-byte body the first 5 of its 7. A 2-byte body gives an empty one, as substr
                // accepts a start at the very end.
                m_aacConfig = body.substr(2, kAacConfigMax);
            }
            m_audio = CreateUniAudioDecode(kDecodeAac, outRate, outChannels);
            m_flvHeaderLen = 2;
            return FlvAudio::kAacOpened;
        }
        // This branch goes on to the code below, so unlike AAC the opening tag already yields its
        // frame.
        m_audio = CreateUniAudioDecode(kDecodeSpeex, outRate, outChannels);
        m_flvHeaderLen = 1;
    } else if (IsAac() && sequenceHeader) {
        // The publisher restarted, or a segment opens with it again.
        m_aacConfig = body.substr(2, kAacConfigMax);
        return FlvAudio::kConfig;
    }
    if (body.size() <= m_flvHeaderLen)
        return FlvAudio::kShort;
    frame = body.substr(m_flvHeaderLen);
    return FlvAudio::kFrame;
}

bool CLiveMediaDecode::AddAdts(std::string& frame) const {
    unsigned char adts[7];
    int len = sizeof adts;
    // The length passed is that of the bare frame, so the header is inserted only afterwards.
    if (!GetAdtsFromDecInfo(adts, &len, reinterpret_cast<const unsigned char*>(m_aacConfig.data()),
                            int(m_aacConfig.size()), unsigned(frame.size())))
        return false;
    frame.insert(0, reinterpret_cast<const char*>(adts), size_t(len));
    return true;
}

bool CLiveMediaDecode::OpenAdtsAudio(int32_t outRate, int32_t outChannels) {
    // An open decoder is kept, and the rate and channels given are then ignored.
    if (!m_audio)
        m_audio = CreateUniAudioDecode(kDecodeAac, outRate, outChannels);
    return m_audio != nullptr;
}

void CLiveMediaDecode::DecodeAudio(const std::string& frame, uint32_t ts, IRtmpPlayerSink* sink) {
    if (!m_audio)
        return;
    uint8_t* pcm = nullptr;
    uint32_t pcmLen = 0;
    uint16_t level = 0;
    m_audio->Decode(reinterpret_cast<const uint8_t*>(frame.data()), int32_t(frame.size()), pcm,
                    pcmLen, level);
    if (sink && pcm && pcmLen)
        sink->OnAudioData(ts, pcm, pcmLen, level);
}

void CLiveMediaDecode::ReopenAudio(bool forgetConfig) {
    // Only a flag: the old decoder lives on until TakeFlvAudio sees the next non-empty tag and
    // replaces it.
    m_needAudioOpen = true;
    if (forgetConfig)
        m_aacConfig.clear();
}

void CLiveMediaDecode::DestroyAudio() {
    if (m_audio) {
        DestroyUniAudioDecode(m_audio);
        m_audio = nullptr;
    }
}

void CLiveMediaDecode::ResetVideo(int32_t outputKind, const std::string& config) {
    DestroyVideo();
    m_video = CreateUniH264Decode(outputKind);
    int w = 0, h = 0;
    if (m_video)
        m_video->SetAVG(reinterpret_cast<const uint8_t*>(config.data()), uint32_t(config.size()), w,
                        h);
}

bool CLiveMediaDecode::DecodeVideo(const uint8_t* data, uint32_t len, bool key, uint8_t*& out,
                                   uint32_t& outLen, int& w, int& h) {
    if (!m_video)
        return false;
    // The decoder's own result is not passed on, so true means only that the frame was handed to
    // it.
    m_video->DecodeFrame(data, len, key ? 1 : 0, out, outLen, w, h);
    return true;
}

void CLiveMediaDecode::DestroyVideo() {
    if (m_video) {
        DestroyUniH264Decode(m_video);
        m_video = nullptr;
    }
}
