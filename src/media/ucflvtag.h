// The FLV file header and one FLV tag (audio, video or script data) with its data.
// A tag is shared by reference count on one thread (no locking).
#pragma once

#include <cstdint>

#include "base/buffer/refctl.h"
#include "base/rvresult.h"
#include "base/thread/threadctl.h"

class CDataPackage;
class CFlashStream;

enum TagType : uint32_t {
    FLV_TAG_AUDIO = 8,
    FLV_TAG_VIDEO = 9,
    FLV_TAG_SCRIPT = 18,
};

// Sound format: the high four bits of an audio tag's first byte.
enum FlvSoundType : uint32_t {
    FLV_SOUND_PCM = 0,
    FLV_SOUND_ADPCM = 1,
    FLV_SOUND_MP3 = 2,
    FLV_SOUND_PCM_LE = 3,
    FLV_SOUND_NELLYMOSER_16K = 4,
    FLV_SOUND_NELLYMOSER_8K = 5,
    FLV_SOUND_NELLYMOSER = 6,
    FLV_SOUND_G711_ALAW = 7,
    FLV_SOUND_G711_MULAW = 8,
    FLV_SOUND_AAC = 10,
    FLV_SOUND_SPEEX = 11,
    FLV_SOUND_MP3_8K = 14,
    FLV_SOUND_DEVICE = 15,
};

// Bits 3 and 2 of the audio byte.
enum FlvSoundRate : uint32_t {
    FLV_RATE_5_5KHZ = 0,
    FLV_RATE_11KHZ = 1,
    FLV_RATE_22KHZ = 2,
    FLV_RATE_44KHZ = 3,
};

// Frame type: the high four bits of a video tag's first byte.
enum FlvVideoFrame : uint32_t {
    FLV_FRAME_KEY = 1,
    FLV_FRAME_INTER = 2,
    FLV_FRAME_DISPOSABLE = 3,
    FLV_FRAME_GENERATED = 4,
    FLV_FRAME_COMMAND = 5,
};

// Codec id: the low four bits of the video byte.
enum FlvVideoCodec : uint32_t {
    FLV_CODEC_H263 = 2,
    FLV_CODEC_SCREEN = 3,
    FLV_CODEC_VP6 = 4,
    FLV_CODEC_VP6_ALPHA = 5,
    FLV_CODEC_SCREEN2 = 6,
    FLV_CODEC_AVC = 7,
};

constexpr uint32_t kFlvHeaderLen = 13;     // signature, version, flags, offset, PreviousTagSize0
constexpr uint32_t kFlvTagHeaderLen = 11;  // type, size, timestamp, extension, stream id
constexpr uint32_t kFlvTagTrailerLen = 4;  // the previous tag size after the data

class CUCFlvHeader {
public:
    // Up to 3 audio and 16 video streams are counted in the flags.
    CUCFlvHeader(uint16_t audioNum, uint16_t videoNum);

    RvResult Encode(CFlashStream& stream);
    RvResult Decode(CFlashStream& stream);
    RvResult GetAVNumber(uint16_t& audioNum, uint16_t& videoNum) const;

    uint8_t m_signature[3];
    uint8_t m_version;
    uint8_t m_flags;
    uint32_t m_dataOffset;
};

class CUCFlvTag : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CUCFlvTag();
    // Keeps a duplicate of `data`; a timestamp above 24 bits is split into field and extension.
    CUCFlvTag(TagType type, uint32_t timestamp, CDataPackage& data, uint32_t streamId,
              uint8_t byTimeStampExt);
    ~CUCFlvTag() override;
    CUCFlvTag(const CUCFlvTag&) = delete;
    CUCFlvTag& operator=(const CUCFlvTag&) = delete;

    RvResult Encode(CFlashStream& stream);
    // The 11-byte header, then (unless headerOnly) the data and the trailing size.
    RvResult Decode(CFlashStream& stream, uint8_t headerOnly);
    // The 11-byte header in place; RV_ERROR_FAILURE for an unknown tag type.
    RvResult DecodeHeader(const uint8_t* head);
    // The data and the trailing size; the data shares the stream's storage.
    RvResult DecodeNoHeader(CFlashStream& stream);

    uint32_t GetTimeStampAll() const;
    // Writes a full 32-bit time back into the field and its extension.
    void SetTimeStampAll(uint32_t timestamp);

    static uint8_t GetAudioType(FlvSoundType format, FlvSoundRate rate, uint8_t is8Bit,
                                uint8_t isMono);
    static void AnalyzeAudioType(uint8_t audioByte, FlvSoundType& format, FlvSoundRate& rate,
                                 uint8_t& is8Bit, uint8_t& isMono);
    static uint8_t GetVideoType(FlvVideoFrame frame, FlvVideoCodec codec);
    static void AnalyzeVideoType(uint8_t videoByte, FlvVideoFrame& frame, FlvVideoCodec& codec);

    TagType m_tagType;
    uint32_t m_dwDataSize;
    uint32_t m_dwTimeStamp;  // the low 24 bits
    uint8_t m_byTimeStampExt;
    uint32_t m_dwStreamId;
    CDataPackage* m_data;  // owned; null until set
};
