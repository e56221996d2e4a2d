/*
 * Writes and parses the FLV file header and its tags, passing fields through a CFlashStream in
 * file order and stopping at the first step that fails. A tag can be read in one go with Decode,
 * or in two phases: Decode with headerOnly set, or DecodeHeader on raw bytes, supplies the payload
 * size that DecodeNoHeader then relies on. A tag owns its payload package and destroys it. The
 * static helpers pack and unpack the format bits of audio and video payloads.
 */
#include "media/ucflvtag.h"

#include <cstring>
#include <string>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "media/flashstream.h"

namespace {

constexpr uint8_t kFlvVersion = 1;
constexpr uint8_t kFlvVersionMulti = 2;  // more than one audio or video stream counted
// Signature 3, version 1, flags 1 and this offset field 4 make 9 bytes.
constexpr uint32_t kFlvDataOffset = 9;
// Also limits the stream id, which is 24 bits wide too.
constexpr uint32_t kTimeStampMask = 0x00FFFFFF;

bool IsTagType(uint32_t type) {
    return type == FLV_TAG_AUDIO || type == FLV_TAG_VIDEO || type == FLV_TAG_SCRIPT;
}

}  // namespace

CUCFlvHeader::CUCFlvHeader(uint16_t dwAudioNum, uint16_t dwVedioNumber) {
    m_signature[0] = 'F';
    m_signature[1] = 'L';
    m_signature[2] = 'V';
    uint8_t flags = 0;
    // Bit 0x04 marks audio as present, 0x02 adds a second stream and 0x08 a third; GetAVNumber
    // tests them in that order.
    switch (dwAudioNum) {
        case 0:
            break;
        case 1:
            flags = 0x04;
            break;
        case 2:
            flags = 0x06;
            break;
        case 3:
            flags = 0x0E;
            break;
        default:
            MX_ASSERT(dwAudioNum <= 3);
            flags = 0x06;
            break;
    }
    if (dwVedioNumber > 0) {
        MX_ASSERT(dwVedioNumber <= 16);
        // Bit 0 marks video as present and the high four bits hold the count minus one, so 16 is
        // the largest count that fits. Two audio and three video streams give 0x06 | 0x01 | 0x20 =
        // 0x27.
        flags |= uint8_t(0x01 | ((dwVedioNumber - 1) & 0x0F) << 4);
    }
    m_flags = flags;
    m_version = (dwAudioNum > 1 || dwVedioNumber > 1) ? kFlvVersionMulti : kFlvVersion;
    m_dataOffset = kFlvDataOffset;
}

RvResult CUCFlvHeader::Encode(CFlashStream& stream) {
    RvResult rv = stream.PutData(m_signature, 3);
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI8(m_version);
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI8(m_flags);
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI32(m_dataOffset, 1);
    // The zero is the size of the tag before the first one, so the output is 13 bytes long and the
    // first tag can follow directly.
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI32(0, 1);
    return rv;
}

RvResult CUCFlvHeader::Decode(CFlashStream& stream) {
    RvResult rv = stream.GetData(m_signature, 3);
    if (RV_SUCCEEDED(rv))
        rv = stream.GetUI8(m_version);
    if (RV_SUCCEEDED(rv))
        rv = stream.GetUI8(m_flags);
    if (RV_SUCCEEDED(rv))
        rv = stream.GetUI32(m_dataOffset, 1);
    // Read only to move the stream on to the first tag; the value is dropped.
    UI32 previous = 0;
    if (RV_SUCCEEDED(rv))
        rv = stream.GetUI32(previous, 1);
    return rv;
}

RvResult CUCFlvHeader::GetAVNumber(uint16_t& audioNum, uint16_t& videoNum) const {
    if (!(m_flags & 0x04))
        audioNum = 0;
    else if (!(m_flags & 0x02))
        audioNum = 1;
    else
        audioNum = (m_flags & 0x08) ? 3 : 2;
    // For flags 0x27 the high bits are 2, which gives three streams.
    videoNum = (m_flags & 0x01) ? uint16_t((m_flags >> 4) + 1) : 0;
    return RV_OK;
}

CUCFlvTag::CUCFlvTag()
    : m_tagType(TagType(0)),
      m_dwDataSize(0),
      m_dwTimeStamp(0),
      m_byTimeStampExt(0),
      m_dwStreamId(0),
      m_data(nullptr) {}

CUCFlvTag::CUCFlvTag(TagType type, uint32_t timestamp, CDataPackage& data, uint32_t streamId,
                     uint8_t byTimeStampExt)
    : m_tagType(type),
      m_dwDataSize(data.GetPackageLength()),
      m_dwTimeStamp(timestamp),
      m_byTimeStampExt(byTimeStampExt),
      m_dwStreamId(streamId & kTimeStampMask),
      m_data(nullptr) {
    MX_ASSERT(m_dwDataSize > 0);
    // A timestamp beyond 24 bits is split, and its top byte replaces byTimeStampExt: 0x01234567 is
    // kept as 0x234567 with extension 0x01.
    if (timestamp > kTimeStampMask) {
        MX_ASSERT(byTimeStampExt == 0);
        m_dwTimeStamp = timestamp & kTimeStampMask;
        m_byTimeStampExt = uint8_t(timestamp >> 24);
    }
    m_data = data.DuplicatePackage();
}

CUCFlvTag::~CUCFlvTag() {
    if (m_data)
        m_data->DestroyPackage();
}

RvResult CUCFlvTag::Encode(CFlashStream& stream) {
    // A tag that has had only its header decoded holds no payload and can't be written.
    MX_ASSERT_RETURN(m_data, RV_ERROR_WRONG_STATUS);
    RvResult rv = stream.PutUI8(UI8(m_tagType));
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI24(m_dwDataSize, 1);
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI24(m_dwTimeStamp, 1);
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI8(m_byTimeStampExt);
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI24(m_dwStreamId, 1);
    if (RV_FAILED(rv))
        return rv;
    const std::string data = m_data->FlattenPackage();
    MX_ASSERT(m_dwDataSize == data.length());
    if (!data.empty())
        rv = stream.PutData(data.data(), uint32_t(data.size()));
    // The trailing size counts header and payload but not itself: 5 payload bytes after the
    // 11-byte header give 16.
    if (RV_SUCCEEDED(rv))
        rv = stream.PutUI32(kFlvTagHeaderLen + m_dwDataSize, 1);
    return rv;
}

RvResult CUCFlvTag::Decode(CFlashStream& stream, uint8_t headerOnly) {
    UI8 type = 0;
    RvResult rv = stream.GetUI8(type);
    if (RV_FAILED(rv))
        return rv;
    // Stored before the check, so a rejected type can still be seen in the tag.
    m_tagType = TagType(type);
    if (!IsTagType(type))
        return RV_ERROR_FAILURE;
    rv = stream.GetUI24(m_dwDataSize, 1);
    if (RV_SUCCEEDED(rv))
        rv = stream.GetUI24(m_dwTimeStamp, 1);
    if (RV_SUCCEEDED(rv))
        rv = stream.GetUI8(m_byTimeStampExt);
    if (RV_SUCCEEDED(rv))
        rv = stream.GetUI24(m_dwStreamId, 1);
    if (headerOnly || RV_FAILED(rv))
        return rv;
    if (m_dwDataSize == 0)
        return RV_OK;
    return DecodeNoHeader(stream);
}

// Takes the fields in the same order as Decode, but from a plain buffer; head must have 11
// readable bytes, as no length is passed.
RvResult CUCFlvTag::DecodeHeader(const uint8_t* head) {
    // Big-endian: the bytes 00 01 2C give 300.
    auto ui24 = [head](int at) {
        return uint32_t(head[at]) << 16 | uint32_t(head[at + 1]) << 8 | head[at + 2];
    };
    m_tagType = TagType(head[0]);
    if (!IsTagType(head[0]))
        return RV_ERROR_FAILURE;
    m_dwDataSize = ui24(1);
    m_dwTimeStamp = ui24(4);
    m_byTimeStampExt = head[7];
    m_dwStreamId = ui24(8);
    return RV_OK;
}

// m_dwDataSize must already be set from the tag's header, and the stream must stand at the first
// payload byte. If too few bytes are there, it returns before the stream has moved.
RvResult CUCFlvTag::DecodeNoHeader(CFlashStream& stream) {
    MX_ASSERT(!m_data);
    if (m_data) {
        m_data->DestroyPackage();
        m_data = nullptr;
    }
    // The size comes from the input: the data and the trailing size must be there.
    if (!stream.m_data ||
        stream.m_data->GetPackageLength() < uint64_t(m_dwDataSize) + kFlvTagTrailerLen)
        return RV_ERROR_WRONG_STATUS;
    // The duplicate has to be taken before the stream advances, so that it starts at the payload.
    // It covers everything left in the stream, so the part past m_dwDataSize is split off and
    // destroyed.
    m_data = stream.m_data->DuplicatePackage();
    CDataPackage* tail = m_data->Disjoint(m_dwDataSize);
    if (tail)
        tail->DestroyPackage();
    MX_ASSERT(m_dwDataSize == m_data->GetPackageLength());
    stream.m_data->AdvancePackageReadPtr(m_dwDataSize);
    UI32 previous = 0;
    RvResult rv = stream.GetUI32(previous, 1);
    if (RV_FAILED(rv))
        return rv;
    // On a mismatch the payload stays in the tag and the stream is already past the trailing size.
    return previous == m_dwDataSize + kFlvTagHeaderLen ? RV_OK : RV_ERROR_FAILURE;
}

uint32_t CUCFlvTag::GetTimeStampAll() const {
    MX_ASSERT(m_dwTimeStamp <= 0x00FFFFFF);
    if (m_byTimeStampExt)
        return uint32_t(m_byTimeStampExt) << 24 | (m_dwTimeStamp & kTimeStampMask);
    return m_dwTimeStamp;
}

void CUCFlvTag::SetTimeStampAll(uint32_t timestamp) {
    m_dwTimeStamp = timestamp & kTimeStampMask;
    m_byTimeStampExt = uint8_t(timestamp >> 24);
}

uint8_t CUCFlvTag::GetAudioType(FlvSoundType format, FlvSoundRate rate, uint8_t is8Bit,
                                uint8_t isMono) {
    // The two flags are stored inverted, as set bits mean 16-bit and stereo. Format 10 with rate
    // 3, 16-bit and stereo gives 0xA0 | 0x0C | 0x02 | 0x01 = 0xAF.
    return uint8_t(format << 4 | (rate & 3) << 2 | (is8Bit ? 0 : 2) | (isMono ? 0 : 1));
}

void CUCFlvTag::AnalyzeAudioType(uint8_t audioByte, FlvSoundType& format, FlvSoundRate& rate,
                                 uint8_t& is8Bit, uint8_t& isMono) {
    format = FlvSoundType(audioByte >> 4);
    rate = FlvSoundRate((audioByte >> 2) & 3);
    is8Bit = (audioByte & 0x02) ? 0 : 1;
    isMono = (audioByte & 0x01) ? 0 : 1;
}

uint8_t CUCFlvTag::GetVideoType(FlvVideoFrame frame, FlvVideoCodec codec) {
    // Frame type 1 with codec 7 gives 0x17.
    return uint8_t(frame << 4 | (codec & 0x0F));
}

void CUCFlvTag::AnalyzeVideoType(uint8_t videoByte, FlvVideoFrame& frame, FlvVideoCodec& codec) {
    frame = FlvVideoFrame(videoByte >> 4);
    codec = FlvVideoCodec(videoByte & 0x0F);
}
