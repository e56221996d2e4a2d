// The demultiplexed transport-stream unit and the MPEG-2 section CRC.
// A unit is shared by reference count on one thread (no locking).
#pragma once

#include <cstdint>

#include "base/buffer/refctl.h"
#include "base/thread/threadctl.h"
#include "media/mediatypes.h"

class CDataPackage;

constexpr int64_t kTsNoTimeStamp = 0xFFFFFFFF;  // the PES carried no PTS

class CTsTag : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CTsTag();
    // Keeps a duplicate of `data`.
    CTsTag(TsTagType type, int64_t timestamp, CDataPackage& data);
    ~CTsTag() override;
    CTsTag(const CTsTag&) = delete;
    CTsTag& operator=(const CTsTag&) = delete;

    // 0 to 31: the NAL unit type of a run of H.264 NAL units of one type, one block of the
    // chain per NAL unit, no start codes; 32 MP3 and 33 AAC: a whole PES payload.
    TsTagType m_tagType;
    int64_t m_timestamp;   // PES PTS, 90 kHz
    CDataPackage* m_data;  // owned; may be null
};

// Section CRC-32: polynomial 0x04C11DB7, most significant bit first, no final inversion;
// table entries stored byte-swapped for a byte-at-a-time update.
extern const uint32_t crc_data[256];

class CTSUtil {
public:
    // Continues `crc` over the bytes; a section run over its CRC field as well gives 0.
    static uint32_t CRC(uint32_t crc, const uint8_t* data, uint32_t len);
    // The position after the next 00 00 01 (or `end`); `state` keeps the last four bytes.
    static const uint8_t* ff_find_start_code(const uint8_t* p, const uint8_t* end, uint32_t* state);
};
