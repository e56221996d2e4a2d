// The RTMP chunk header: basic header (format and chunk stream id) and message header.
// A plain value, copied freely; any thread.
#pragma once

#include <cstdint>

#include "base/rvresult.h"

class CDataPackage;
class CFlashStream;

enum HeaderType : int32_t {
    RTMP_HEADER_FULL = 0,       // absolute timestamp, length, type, stream id
    RTMP_HEADER_NO_STREAM = 1,  // delta, length, type
    RTMP_HEADER_TIME_ONLY = 2,  // delta
    RTMP_HEADER_NONE_MORE = 3,  // nothing: continues or repeats the previous header
    RTMP_HEADER_NONE = 4,       // none read yet
};

enum RtmpObjectType : uint8_t {
    RTMP_OBJECT_CHUNK_SIZE = 1,
    RTMP_OBJECT_BYTES_READ = 3,
    RTMP_OBJECT_PING = 4,
    RTMP_OBJECT_SERVER_BW = 5,
    RTMP_OBJECT_CLIENT_BW = 6,
    RTMP_OBJECT_AUDIO = 8,
    RTMP_OBJECT_VIDEO = 9,
    RTMP_OBJECT_INVOKE_AMF3 = 17,
    RTMP_OBJECT_NOTIFY = 18,
    RTMP_OBJECT_INVOKE = 20,
    RTMP_OBJECT_NONE = 255,
};

// A 24-bit timestamp field of all ones says a 32-bit timestamp follows the message header.
constexpr uint32_t kRtmpExtendedTimestamp = 0xFFFFFF;

class CRtmpHeader {
public:
    CRtmpHeader();
    explicit CRtmpHeader(uint8_t firstByte);
    CRtmpHeader(HeaderType format, uint32_t channelId);

    // Reads the basic header (1 to 3 bytes) from the front of the package, consuming it.
    static RvResult GetChannelID(CDataPackage& data, uint32_t& channelId, HeaderType& format,
                                 uint16_t& used);

    // The message header that follows the basic header, with its extended timestamp;
    // RV_ERROR_WRONG_STATUS for format 3, which has none (its extended timestamp is read by
    // ReadExtendedTimestamp).
    RvResult Decode(CFlashStream& stream);
    // Basic header, message header and extended timestamp of this header's format.
    RvResult Encode(CFlashStream& stream);
    // The bytes Encode writes.
    uint32_t GetEncodeLength() const;

    void SetFirstByte(uint8_t firstByte);
    void SetHeaderType(HeaderType format);
    HeaderType GetHeaderType() const { return m_format; }
    // Basic header and message header bytes, without an extended timestamp.
    uint8_t GetHeaderLength() const { return m_headerLen; }
    uint8_t GetFirstByte() const { return m_firstByte; }

    RtmpObjectType GetObjectType() const { return RtmpObjectType(m_typeId); }
    void SetObjectType(uint8_t type) { m_typeId = type; }
    uint32_t GetTimestamp() const { return m_timestamp; }
    void SetTimestamp(uint32_t ts) { m_timestamp = ts; }
    uint32_t GetBodySize() const { return m_bodySize; }
    void SetBodySize(uint32_t size) { m_bodySize = size; }
    uint32_t GetStreamId() const { return m_streamId; }
    void SetStreamId(uint32_t id) { m_streamId = id; }
    // The timestamp travels in the 4 bytes after the message header (and after the basic
    // header of every format-3 chunk of the message).
    // Set by a received header that carried one, whatever its value.
    bool IsExtended() const { return m_extended || m_timestamp >= kRtmpExtendedTimestamp; }
    void SetExtended(bool extended) { m_extended = extended; }

    uint32_t m_nChannelID = 0;

private:
    void Recompute();

    HeaderType m_format = RTMP_HEADER_NONE;
    uint8_t m_headerLen = 0;
    uint32_t m_timestamp = 0;  // as carried: absolute in format 0, a delta otherwise
    uint32_t m_bodySize = 0;
    uint8_t m_typeId = RTMP_OBJECT_NONE;
    uint32_t m_streamId = 0;
    uint8_t m_firstByte = 0;
    bool m_extended = false;
};

// Bytes of the basic header for a chunk stream id: 1 up to 63, 2 up to 319, else 3.
inline uint8_t RtmpBasicHeaderLength(uint32_t channelId) {
    return channelId < 64 ? 1 : channelId < 320 ? 2 : 3;
}
