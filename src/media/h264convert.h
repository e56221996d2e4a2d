// H.264 framing converters (Annex B start codes <-> FLV length prefixes) and the SPS size reader.
// Each converter belongs to the reader or player that made it and is called on that object's
// thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/export.h"
#include "media/mediatypes.h"

class CDataPackage;

// Transport-stream H.264 units to FLV AVC packets; keeps the last SPS and PPS.
class CTs2FlvH264 {
public:
    CTs2FlvH264() = default;
    CTs2FlvH264(const CTs2FlvH264&) = delete;
    CTs2FlvH264& operator=(const CTs2FlvH264&) = delete;

    // out is set only when a packet comes out: a duplicated chain the caller frees with
    // DestroyPackage.
    void Transfer(TsTagType type, CDataPackage& unit, AVCPackageType& outType, CDataPackage*& out);

private:
    std::string m_strSPS;
    std::string m_strPPS;
};

// FLV AVC packets back to Annex B access units, written into the converter's own buffer.
class CFlv2TsH264 {
public:
    static constexpr uint32_t MAX_BUF_SIZE = 4 * 1024 * 1024;  // the largest access unit handled

    CFlv2TsH264();
    ~CFlv2TsH264();
    CFlv2TsH264(const CFlv2TsH264&) = delete;
    CFlv2TsH264& operator=(const CFlv2TsH264&) = delete;

    // out points into the converter's buffer until the next call; both stay null/0 when nothing
    // came out.
    void TransferFlv(AVCPackageType type, const uint8_t* buf, uint32_t len, uint8_t*& out,
                     uint32_t& outLen);
    void TransferFlv(AVCPackageType type, CDataPackage& pkg, uint8_t*& out, uint32_t& outLen);
    // Builds the parameter-set prefix from an AVCDecoderConfigurationRecord.
    void ParseAVCConfigure(const uint8_t* buf, uint32_t len);
    // One raw NAL unit (no start code) to Annex B.
    void TransferTsRaw(TsTagType type, const uint8_t* buf, uint32_t len, uint8_t*& out,
                       uint32_t& outLen);
    void TransferTsRaw(TsTagType type, CDataPackage& pkg, uint8_t*& out, uint32_t& outLen);

    const std::string& GetParameterSets() const { return m_strPPS_SPS; }

private:
    bool TransferFlv_i(uint32_t type, const uint8_t* buf, uint32_t len, uint32_t& outLen,
                       const uint8_t*& next, uint32_t& nextLen);

    uint8_t* m_pBuf;
    std::string m_strPPS_SPS;
    bool m_bGetSPS = false;
};

// Rewrites one length-prefixed frame (optionally behind an AVCDecoderConfigurationRecord) as Annex
// B. Returns the bytes written into out, 0 when nothing could be converted.
MX_CAPI int32_t H264ConvMp4ToAnnexBByFrame(const uint8_t* in, int32_t inLen, uint8_t* out,
                                           int32_t outCapacity);

// Reads the picture size (whole macroblocks) of one SPS; the bytes must outlive the parser.
class SPSParser {
public:
    SPSParser(const uint8_t* data, uint32_t len)
        : m_pStart(data), m_pCur(data), m_pEnd(data + len) {}
    SPSParser(const SPSParser&) = delete;
    SPSParser& operator=(const SPSParser&) = delete;

    // The seq_parameter_set_id, or -1 (malformed) or -2 (not an SPS); width and height are left
    // alone on failure.
    int _parse_sps(int* width, int* height);

private:
    uint32_t _bs_read(int n);
    void _bs_skip(int n);
    uint32_t _bs_read_ue();
    void _scaling_list(int size);
    bool _bs_eof() const { return m_pCur >= m_pEnd; }

    const uint8_t* m_pStart;
    const uint8_t* m_pCur;
    const uint8_t* m_pEnd;
    int m_iLeft = 8;         // unread bits of *m_pCur
    bool m_bBroken = false;  // an Exp-Golomb code too long to hold
};
