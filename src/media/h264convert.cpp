/*
 * Converts H.264 between start-code framing and length-prefixed framing, in both directions, and
 * reads a picture size out of an SPS. CTs2FlvH264 collects an SPS and a PPS over separate calls
 * and builds a configuration record once it holds both; slices go out at once, each behind its
 * length. CFlv2TsH264 runs the other way: parameter sets have to come first, because they leave
 * the prefix that key frames are written with, and its output sits in one buffer that the next
 * conversion overwrites. H264ConvMp4ToAnnexBByFrame keeps no state, and SPSParser only walks the
 * bytes it was given.
 */
#include "media/h264convert.h"

#include <cstring>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr uint32_t kNalSlice = 1;
constexpr uint32_t kNalIdr = 5;
constexpr uint32_t kNalSps = 7;
constexpr uint32_t kNalPps = 8;
constexpr uint32_t kMaxRawParamSet =
    60;  // raw SPS/PPS units above this are not parameter sets we keep
constexpr uint32_t kMaxParamSetLen = 0xFFFF;  // a record stores 16-bit lengths

// Built byte by byte, so p needs no alignment and the host byte order does not matter. The caller
// must have checked that four bytes are there.
uint32_t ReadBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint32_t ReadBe16(const uint8_t* p) {
    return (uint32_t(p[0]) << 8) | p[1];
}

// Keeps the low 16 bits only, so the caller has to bound v first; Transfer does so with
// kMaxParamSetLen.
void AppendBe16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}

}  // namespace

// ---- CTs2FlvH264

void CTs2FlvH264::Transfer(TsTagType type, CDataPackage& unit, AVCPackageType& outType,
                           CDataPackage*& out) {
    const uint32_t dwLen = unit.GetPackageLength();
    MX_ASSERT_RETURN_VOID(dwLen > 0);
    if (type == kNalSlice || type == kNalIdr) {
        // The demultiplexer gives the slices of one picture one NAL unit a block: each one
        // gets its own length, or the picture would decode as a single slice.
        out = nullptr;
        for (CDataPackage* nal = &unit; nal; nal = nal->GetNext()) {
            const uint32_t n = nal->GetTopLevelLength();
            if (n == 0)
                continue;
            // The length counts the NAL bytes and not itself: a 300-byte unit gets 00 00 01 2C.
            uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
            // head ends with this round of the loop, so the chain is built from a duplicate of it.
            CDataPackage head(4, nullptr, 0, 0);
            head.Write(len, 4);
            CDataPackage* piece = head.DuplicatePackage();
            piece->Append(nal->DuplicateTopLevel());
            if (out)
                out->Append(piece);
            else
                out = piece;
        }
        outType = (type == kNalIdr) ? AVC_KEY_FRAME : AVC_INTER_FRAME;
        return;
    }
    // Either kind replaces the stored one. An SPS alone yields nothing, the PPS after it yields a
    // record, and from then on every further SPS or PPS yields a new record.
    if (type == kNalSps) {
        m_strSPS = unit.FlattenPackage();
    } else if (type == kNalPps) {
        m_strPPS = unit.FlattenPackage();
    } else {
        MX_INFO_TRACE("CTs2FlvH264::Transfer, type=" << type << " this=" << this);
        return;
    }
    if (m_strSPS.empty() || m_strPPS.empty())
        return;
    // A parameter set longer than a 16-bit length cannot go into a record.
    if (m_strSPS.size() > kMaxParamSetLen || m_strPPS.size() > kMaxParamSetLen) {
        MX_ERROR_TRACE("CTs2FlvH264::Transfer, parameter set too long, sps="
                       << m_strSPS.size() << " pps=" << m_strPPS.size() << " this=" << this);
        return;
    }
    MX_ASSERT(m_strSPS.size() > 4);
    // Bytes past the end of a short SPS read as 0 instead of indexing outside the string.
    auto spsByte = [this](size_t i) { return i < m_strSPS.size() ? m_strSPS[i] : '\0'; };
    std::string rec;
    // The 11 bytes are six of head, two of SPS length, one of PPS count and two of PPS length. An
    // SPS of 20 bytes and a PPS of 5 make a record of 36.
    rec.reserve(11 + m_strSPS.size() + m_strPPS.size());
    rec.push_back(1);
    // Bytes 1 to 3 of the SPS, just behind its NAL header, are profile, constraint flags and
    // level; the record repeats them.
    rec.push_back(spsByte(1));
    rec.push_back(spsByte(2));
    rec.push_back(spsByte(3));
    // The low two bits hold the length size minus one: 3 announces the 4-byte lengths that the
    // slice branch writes.
    rec.push_back(static_cast<char>(0xFF));
    // The low five bits are the SPS count, here 1; the three bits above are reserved and set.
    rec.push_back(static_cast<char>(0xE1));
    AppendBe16(rec, static_cast<uint32_t>(m_strSPS.size()));
    rec += m_strSPS;
    rec.push_back(1);
    AppendBe16(rec, static_cast<uint32_t>(m_strPPS.size()));
    rec += m_strPPS;
    CDataPackage pkg(static_cast<uint32_t>(rec.size()), nullptr, 0, 0);
    pkg.Write(rec.data(), static_cast<uint32_t>(rec.size()));
    out = pkg.DuplicatePackage();
    outType = AVC_SEQUENCE_HEADER;
}

// ---- CFlv2TsH264

CFlv2TsH264::CFlv2TsH264() : m_pBuf(new uint8_t[MAX_BUF_SIZE]) {}

CFlv2TsH264::~CFlv2TsH264() {
    delete[] m_pBuf;
}

void CFlv2TsH264::TransferFlv(AVCPackageType type, CDataPackage& pkg, uint8_t*& out,
                              uint32_t& outLen) {
    // flat lives only until this call returns, which is enough because the output is copied into
    // m_pBuf.
    const std::string flat = pkg.FlattenPackage();
    TransferFlv(type, reinterpret_cast<const uint8_t*>(flat.data()),
                static_cast<uint32_t>(flat.size()), out, outLen);
}

void CFlv2TsH264::TransferFlv(AVCPackageType type, const uint8_t* buf, uint32_t dwLen,
                              uint8_t*& out, uint32_t& outLen) {
    MX_ASSERT_RETURN_VOID(buf && dwLen > 4);
    if (type == AVC_SEQUENCE_HEADER) {
        ParseAVCConfigure(buf, dwLen);
        out = nullptr;
        outLen = 0;
        return;
    }
    // Pictures are turned away until a parameter-set prefix exists.
    MX_ASSERT_RETURN_VOID(!m_strPPS_SPS.empty());
    out = nullptr;
    outLen = 0;
    const uint8_t* rest = buf;
    uint32_t restLen = dwLen;
    uint32_t stepType = type;
    // outLen is both the running total and the write offset into m_pBuf. When a step fails the
    // walk ends, but units already written are still handed out.
    while (rest && restLen > 4) {
        const uint8_t* next = nullptr;
        uint32_t nextLen = 0;
        if (!TransferFlv_i(stepType, rest, restLen, outLen, next, nextLen))
            break;
        // Only the first unit written from a key frame carries the parameter sets; later ones in
        // the same packet get a plain start code.
        stepType = AVC_INTER_FRAME;
        rest = next;
        restLen = nextLen;
    }
    if (outLen)
        out = m_pBuf;
}

bool CFlv2TsH264::TransferFlv_i(uint32_t type, const uint8_t* buf1, uint32_t dwLen1,
                                uint32_t& dwOutLen, const uint8_t*& next, uint32_t& nextLen) {
    next = nullptr;
    nextLen = 0;
    MX_ASSERT_RETURN(dwLen1 > 4 && buf1, false);
    const uint32_t dwAVCLen = ReadBe32(buf1);
    MX_ASSERT(dwAVCLen <= dwLen1 - 4);
    // Pass over non-slice units that end inside the packet; the last unit is always taken.
    uint32_t pos = 0;
    uint32_t dwLen = 0;
    for (;;) {
        if (dwLen1 - pos < 4)
            return false;  // no room for another length: the end
        // Summed in 64 bits: a length near 0xFFFFFFFF would wrap in 32 and seem to end inside the
        // packet.
        const uint64_t unitEnd = uint64_t(pos) + 4 + ReadBe32(buf1 + pos);
        // Take a 20-byte packet with two units of length 6, the first an SEI. The first ends at 10
        // and is passed over; the second ends at 20, which is not below dwLen1, so it is taken
        // whatever its type, with dwLen 10.
        if (unitEnd < dwLen1) {
            const uint32_t nalType = buf1[pos + 4] & 0x1F;
            if (nalType == kNalSlice || nalType == kNalIdr) {
                dwLen = static_cast<uint32_t>(unitEnd) - pos;
                break;
            }
            pos = static_cast<uint32_t>(unitEnd);
            continue;
        }
        // A last unit whose length field reaches past the packet is cut to the bytes present.
        dwLen = dwLen1 - pos;
        break;
    }
    MX_ASSERT_RETURN(dwLen > 4, false);
    const uint8_t* prefix = kStartCode;
    uint32_t dwConfLen = sizeof(kStartCode);
    if (type == AVC_KEY_FRAME) {
        prefix = reinterpret_cast<const uint8_t*>(m_strPPS_SPS.data());
        dwConfLen = static_cast<uint32_t>(m_strPPS_SPS.size());
        MX_ASSERT_RETURN(dwConfLen, false);
    }
    const uint32_t nalLen = dwLen - 4;
    // Counts what earlier units of this packet already put into the buffer, so the two copies
    // below stay inside it.
    MX_ASSERT_RETURN(uint64_t(dwConfLen) + nalLen + dwOutLen <= MAX_BUF_SIZE, false);
    memcpy(m_pBuf + dwOutLen, prefix, dwConfLen);
    memcpy(m_pBuf + dwOutLen + dwConfLen, buf1 + pos + 4, nalLen);
    dwOutLen += dwConfLen + nalLen;
    const uint32_t used = pos + dwLen;
    if (used < dwLen1) {
        next = buf1 + used;
        nextLen = dwLen1 - used;
    }
    return true;
}

// With an SPS of 20 bytes, the SPS starts at 8, the PPS count is at 28, the PPS length at 29 and
// the PPS at 31. Every check comes before the clear, so a refused record leaves the earlier prefix
// in use.
void CFlv2TsH264::ParseAVCConfigure(const uint8_t* buf, uint32_t dwLen) {
    MX_ASSERT_RETURN_VOID(buf && dwLen > 8);
    const uint32_t nSPSLen = ReadBe16(buf + 6);
    MX_ASSERT_RETURN_VOID(nSPSLen > 0);
    MX_ASSERT_RETURN_VOID(dwLen > (nSPSLen + 8));
    // The PPS count byte and the 16-bit PPS length must lie inside the record too.
    MX_ASSERT_RETURN_VOID(dwLen >= nSPSLen + 11);
    const uint32_t nPos = nSPSLen + 11;
    const uint32_t nPPS = ReadBe16(buf + 9 + nSPSLen);
    MX_ASSERT_RETURN_VOID(dwLen >= nPos + nPPS);
    m_strPPS_SPS.clear();
    m_strPPS_SPS.reserve(12 + nSPSLen + nPPS);
    m_strPPS_SPS.append(reinterpret_cast<const char*>(kStartCode), 4);
    m_strPPS_SPS.append(reinterpret_cast<const char*>(buf + 8), nSPSLen);
    m_strPPS_SPS.append(reinterpret_cast<const char*>(kStartCode), 4);
    m_strPPS_SPS.append(reinterpret_cast<const char*>(buf + nPos), nPPS);
    // This closing start code belongs to the slice: TransferFlv_i copies the NAL unit directly
    // behind the prefix.
    m_strPPS_SPS.append(reinterpret_cast<const char*>(kStartCode), 4);
}

void CFlv2TsH264::TransferTsRaw(TsTagType type, CDataPackage& pkg, uint8_t*& out,
                                uint32_t& outLen) {
    const std::string flat = pkg.FlattenPackage();
    TransferTsRaw(type, reinterpret_cast<const uint8_t*>(flat.data()),
                  static_cast<uint32_t>(flat.size()), out, outLen);
}

void CFlv2TsH264::TransferTsRaw(TsTagType type, const uint8_t* buf, uint32_t dwLen, uint8_t*& out,
                                uint32_t& outLen) {
    if (!buf)
        return;
    if (type == kNalSps || type == kNalPps) {
        out = nullptr;
        outLen = 0;
        // The limit is exclusive: 59 bytes pass, 60 do not.
        MX_ASSERT_RETURN_VOID(dwLen < kMaxRawParamSet);
        if (type == kNalSps) {
            // An SPS starts the prefix anew and a PPS adds to it, so they have to arrive in that
            // order, ahead of the IDR slice that uses them.
            m_strPPS_SPS.assign(reinterpret_cast<const char*>(kStartCode), 4);
            m_strPPS_SPS.append(reinterpret_cast<const char*>(buf), dwLen);
            m_bGetSPS = true;
        } else {
            MX_ASSERT(m_bGetSPS);
            m_strPPS_SPS.append(reinterpret_cast<const char*>(kStartCode), 4);
            m_strPPS_SPS.append(reinterpret_cast<const char*>(buf), dwLen);
            // Closes the prefix with the three-byte form 00 00 01, which Annex B also allows; the
            // IDR slice is copied right behind it.
            m_strPPS_SPS.append(reinterpret_cast<const char*>(kStartCode + 1), 3);
        }
        return;
    }
    // Units of other types leave out and outLen as the caller passed them.
    if (type != kNalSlice && type != kNalIdr)
        return;
    const uint8_t* prefix = kStartCode;
    uint32_t dwOutLen = sizeof(kStartCode);
    if (type == kNalIdr) {
        prefix = reinterpret_cast<const uint8_t*>(m_strPPS_SPS.data());
        dwOutLen = static_cast<uint32_t>(m_strPPS_SPS.size());
        MX_ASSERT_RETURN_VOID(dwOutLen);
    }
    MX_ASSERT_RETURN_VOID(uint64_t(dwLen) + dwOutLen <= MAX_BUF_SIZE);
    memcpy(m_pBuf, prefix, dwOutLen);
    memcpy(m_pBuf + dwOutLen, buf, dwLen);
    out = m_pBuf;
    outLen = dwOutLen + dwLen;
}

// ---- H264ConvMp4ToAnnexBByFrame

int32_t H264ConvMp4ToAnnexBByFrame(const uint8_t* in, int32_t inLen, uint8_t* out,
                                   int32_t outCapacity) {
    if (!in || !out || inLen < 4 || outCapacity < 0)
        return 0;
    const uint32_t end = static_cast<uint32_t>(inLen);
    const uint32_t room = static_cast<uint32_t>(outCapacity);
    uint32_t pos = 0;
    uint32_t total = 0;
    // pos never passes end, so the unsigned subtraction cannot wrap.
    while (end - pos >= 4) {
        const uint8_t* p = in + pos;
        const uint32_t left = end - pos;
        uint32_t skip = 0;
        uint32_t fieldLen = 4;
        // Nine bytes are needed because p[8], the NAL header of the SPS, is examined. Read as a
        // plain length, a leading 1 would mean a unit of at least 16777216 bytes.
        if (left >= 9 && p[0] == 1 && p[4] == 0xFF && p[5] == 0xE1 && (p[8] & 0x1F) == 7) {
            skip = 6;  // record head: version, profile, constraints, level, length size, SPS count
            // After the SPS the loop comes round at the PPS count. There 01 00 05 68 means one PPS
            // of 5 bytes, since 0x68 & 0x1F is 8.
            fieldLen = 2;
        } else if (p[0] == 1 && (p[3] & 0x1F) == 8) {
            skip = 1;  // the record's PPS count
            fieldLen = 2;
        }
        if (left < skip + fieldLen)
            break;
        const uint8_t* f = p + skip;
        const uint32_t nalLen = fieldLen == 2 ? ReadBe16(f) : ReadBe32(f);
        const uint32_t behind = left - skip - fieldLen;
        // A unit cut off by the end of the input is dropped, and those before it are kept. The
        // room check below likewise stops at a whole unit.
        if (behind < nalLen)
            break;
        if (uint64_t(room) - total < uint64_t(nalLen) + 4)
            break;
        memcpy(out + total, kStartCode, 4);
        memcpy(out + total + 4, f + fieldLen, nalLen);
        total += nalLen + 4;
        pos += skip + fieldLen + nalLen;
    }
    return static_cast<int32_t>(total);
}

// ---- SPSParser

namespace {
constexpr int kMaxUeZeros = 31;         // a longer Exp-Golomb code does not fit 32 bits
constexpr uint32_t kMaxMbs = 2048;      // 32768 pixels: past any real picture
constexpr uint32_t kMaxPocCycle = 256;  // offsets read at most
}  // namespace

// Takes bits from the highest unread one down, crossing bytes as needed. With 3 bits left of 0xB5
// and 0xC0 next, reading 5 gives 101 then 11, that is 23. At the end of the data it returns the
// bits it got.
uint32_t SPSParser::_bs_read(int n) {
    uint32_t v = 0;
    while (n > 0 && !_bs_eof()) {
        const int take = n < m_iLeft ? n : m_iLeft;
        const uint32_t bits = (uint32_t(*m_pCur) >> (m_iLeft - take)) & ((1u << take) - 1);
        v = (v << take) | bits;
        m_iLeft -= take;
        n -= take;
        if (m_iLeft == 0) {
            ++m_pCur;
            m_iLeft = 8;
        }
    }
    return v;
}

void SPSParser::_bs_skip(int n) {
    while (n > 0 && !_bs_eof()) {
        const int take = n < m_iLeft ? n : m_iLeft;
        m_iLeft -= take;
        n -= take;
        if (m_iLeft == 0) {
            ++m_pCur;
            m_iLeft = 8;
        }
    }
}

// Counts leading zeros, consumes the 1 that ends them, then reads as many bits again: 00101 has
// two zeros, so 3 + 1 = 4.
uint32_t SPSParser::_bs_read_ue() {
    int zeros = 0;
    while (!_bs_eof() && _bs_read(1) == 0) {
        if (++zeros > kMaxUeZeros) {
            m_bBroken = true;
            return 0;
        }
    }
    if (zeros == 0)
        return 0;
    return ((1u << zeros) - 1) + _bs_read(zeros);
}

// The values are not kept; the list is walked so that the reader lands on the field behind it.
// Once next is 0 the rest of the list repeats last and has no codes to read.
void SPSParser::_scaling_list(int size) {
    int last = 8;
    int next = 8;
    for (int i = 0; i < size && !m_bBroken; ++i) {
        if (next != 0) {
            const uint32_t code = _bs_read_ue();
            // Signed Exp-Golomb: 1, 2, 3, 4 ... map to 1, -1, 2, -2 ...
            const int64_t delta = (code & 1) ? int64_t(code / 2) + 1 : -int64_t(code / 2);
            // The double modulo keeps the result in 0 to 255 for negative sums too: last 8 and
            // delta -10 give 254.
            next = static_cast<int>(((last + delta) % 256 + 256) % 256);
        }
        if (next != 0)
            last = next;
    }
}

// Fields that are not used must still be consumed, in order, since each starts at the bit where
// the one before it ended.
int SPSParser::_parse_sps(int* width, int* height) {
    const uint32_t len = static_cast<uint32_t>(m_pEnd - m_pStart);
    m_pCur = m_pStart;
    m_iLeft = 8;
    m_bBroken = false;
    if (len >= 4 && memcmp(m_pStart, kStartCode, 4) == 0) {
        m_pCur += 4;
    } else if (len >= 2) {
        const uint32_t first = ReadBe16(m_pStart);
        if (first >= 1 && first <= 3)
            return -1;
        if (first == 0)
            return -1;  // 00 00 without 00 01 behind it: not a 4-byte start code
    }
    if (_bs_eof())
        return -1;
    const uint32_t nal = _bs_read(8);
    if ((nal & 0x0F) != 7)
        return -2;
    const uint32_t profile = _bs_read(8);
    _bs_skip(3);  // constraint flags
    _bs_skip(5);
    _bs_skip(8);  // level_idc
    const uint32_t id = _bs_read_ue();
    // These profiles carry chroma format, bit depths and scaling lists behind the id; for the
    // others the next field follows at once.
    static const uint32_t kHighProfiles[] = {44, 83, 86, 100, 110, 118, 122, 128, 138, 144, 244};
    bool high = false;
    for (uint32_t p : kHighProfiles) high = high || p == profile;
    if (high) {
        const uint32_t chroma = _bs_read_ue();
        if (chroma == 3)
            _bs_skip(1);
        _bs_read_ue();
        _bs_read_ue();
        _bs_skip(1);
        if (_bs_read(1)) {
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists && !m_bBroken; ++i) {
                // The first six lists are 4x4 with 16 entries, the rest 8x8 with 64.
                if (_bs_read(1))
                    _scaling_list(i < 6 ? 16 : 64);
            }
        }
    }
    _bs_read_ue();  // log2_max_frame_num_minus4
    const uint32_t pocType = _bs_read_ue();
    if (pocType == 0) {
        _bs_read_ue();
    } else if (pocType == 1) {
        _bs_skip(1);
        _bs_read_ue();
        _bs_read_ue();
        uint32_t cycle = _bs_read_ue();
        if (cycle > kMaxPocCycle)
            cycle = kMaxPocCycle;
        for (uint32_t i = 0; i < cycle && !m_bBroken; ++i) _bs_read_ue();
    } else if (pocType > 2) {
        return -1;
    }
    _bs_read_ue();  // max_num_ref_frames
    _bs_skip(1);
    // Both sizes are coded minus one, in units of 16 pixels: 119 gives 1920 and 67 gives 1088.
    const uint32_t wMbs = _bs_read_ue();
    const uint32_t hMaps = _bs_read_ue();
    // Checked before either output is written, so a failure leaves width and height alone.
    if (m_bBroken || wMbs >= kMaxMbs || hMaps >= kMaxMbs)
        return -1;
    *width = static_cast<int>((wMbs + 1) * 16);
    *height = static_cast<int>((hMaps + 1) * 16);
    return static_cast<int>(id);
}
