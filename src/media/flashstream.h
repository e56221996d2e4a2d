// Reader and writer of the Flash wire formats (FLV, AMF0, RTMP chunks) over a data package.
// A short-lived object of one thread; every call returns its own result, nothing sticks.
#pragma once

#include <cstdint>

#include "base/rvresult.h"

class CDataPackage;

typedef uint8_t UI8;
typedef uint16_t UI16;
typedef uint32_t UI24;
typedef uint32_t UI32;

class CFlashStream {
public:
    // A new package with room for `capacity` bytes, owned by the stream (for encoding).
    explicit CFlashStream(uint32_t capacity);
    // Over the caller's package (duplicate 0: reads and writes move the caller's positions),
    // or over an owned duplicate of it (duplicate non-zero: the caller's package stays put).
    CFlashStream(CDataPackage& data, uint8_t duplicate);
    ~CFlashStream();
    CFlashStream(const CFlashStream&) = delete;
    CFlashStream& operator=(const CFlashStream&) = delete;

    // bigEndian non-zero: most significant byte first. 24-bit values are always big-endian.
    RvResult PutUI8(UI8 value);
    RvResult PutUI16(UI16 value, uint8_t bigEndian);
    RvResult PutUI24(UI32 value, uint8_t bigEndian);
    RvResult PutUI32(UI32 value, uint8_t bigEndian);
    RvResult PutDouble(double value);
    RvResult PutData(const void* data, uint32_t len);

    // A failed get leaves the output unchanged and consumes nothing.
    RvResult GetUI8(UI8& value);
    RvResult GetUI16(UI16& value, uint8_t bigEndian);
    RvResult GetUI24(UI32& value, uint8_t bigEndian);
    RvResult GetUI32(UI32& value, uint8_t bigEndian);
    RvResult GetDouble(double& value);
    RvResult GetData(void* buf, uint32_t len);
    RvResult Peek(void* buf, uint32_t len);

    // read non-zero: no unread byte left; read 0: no free space left. True without a package.
    bool Eof(uint8_t read) const;

    CDataPackage* m_data = nullptr;

private:
    RvResult Put(const void* bytes, uint32_t len);
    RvResult Get(void* bytes, uint32_t len);

    uint8_t m_owned = 0;
};
