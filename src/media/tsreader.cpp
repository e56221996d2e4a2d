/*
 * Splits an MPEG transport stream, from a file or from memory, into timestamped units.
 * mpegts_read_packet drives it: packets are read in place where possible, routed by PID to a
 * filter, and assembled into sections or PES payloads. Tables come first: the PAT opens filters
 * for the PMTs, a PMT gives its streams their codecs, and PES payload is dropped until a PMT with
 * streams was seen. A completed payload becomes one audio unit or a series of H.264 units, and
 * m_stop then ends the call. For a growing input, m_lastReadPos marks where reading resumes.
 */
#include "media/tsreader.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/buffer/blobdata.h"
#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "media/packagefile.h"
#include "media/windowfile.h"

namespace {

constexpr int kTsPacketSize = 188;
constexpr uint32_t kProbeSize = 8192;            // bytes looked at to tell 188, 192 and 204
constexpr uint32_t kMinProbeSize = 204 * 5 + 1;  // fewer give no answer
constexpr int kNbPids = 8192;
constexpr uint32_t kMaxSectionSize = 4096;
// Doubles as the mark of an unbounded PES: an announced length has 16 bits and ends at 65535, so
// it cannot reach this value.
constexpr uint32_t kMaxPesPayload = 0x200000;  // an unbounded (length 0) PES
// Start code prefix, stream id and the two length bytes. The 9 below adds two flag bytes and the
// length of the optional fields.
constexpr uint32_t kPesStartSize = 6;
constexpr uint32_t kPesHeaderSize = 9;
constexpr uint32_t kMaxResync = 65536;
constexpr uint32_t kMaxPidsPerProgram = 64;
constexpr uint32_t kPadding = 8;
// How far ahead packets are fetched into the cache: a packet's work is too short to hide the
// wait for bytes from memory, and the hardware's own prefetch falls behind.
constexpr int kPrefetchPackets = 32;

constexpr int kPatPid = 0x0000;
constexpr int kSdtPid = 0x0011;
constexpr uint8_t kPatTid = 0x00;
constexpr uint8_t kPmtTid = 0x02;
constexpr uint8_t kSdtTid = 0x42;

enum { MPEGTS_PES = 0, MPEGTS_SECTION = 1 };
// A PES passes through these states in order. A bad start code, a padding stream or a failed
// allocation leads to MPEGTS_SKIP, which drops bytes until the next unit start.
enum {
    MPEGTS_HEADER = 0,
    MPEGTS_PESHEADER = 1,
    MPEGTS_PESHEADER_FILL = 2,
    MPEGTS_PAYLOAD = 3,
    MPEGTS_SKIP = 4
};
enum { KIND_VIDEO = 0, KIND_AUDIO = 1, KIND_SUBTITLE = 3 };
// Of these, new_pes_packet turns H264, AAC and MP3 into units; CODEC_NONE is what lets pmt_cb go
// on to look at descriptors.
enum {
    CODEC_NONE = 0,
    CODEC_MPEG2VIDEO,
    CODEC_MP3,
    CODEC_AAC,
    CODEC_MPEG4,
    CODEC_AAC_LATM,
    CODEC_H264,
    CODEC_DIRAC,
    CODEC_VC1,
    CODEC_PCM_BLURAY,
    CODEC_AC3,
    CODEC_DTS,
    CODEC_TRUEHD,
    CODEC_EAC3,
    CODEC_HDMV_PGS,
    CODEC_TELETEXT,
    CODEC_DVB_SUBTITLE,
    CODEC_S302M,
};

// The key is a PMT stream type, a descriptor tag or a registered format identifier, depending on
// the table.
struct StreamType {
    uint32_t key;
    int kind;
    int codec;
};

const StreamType kIsoTypes[] = {
    {0x01, KIND_VIDEO, CODEC_MPEG2VIDEO}, {0x02, KIND_VIDEO, CODEC_MPEG2VIDEO},
    {0x03, KIND_AUDIO, CODEC_MP3},        {0x04, KIND_AUDIO, CODEC_MP3},
    {0x0F, KIND_AUDIO, CODEC_AAC},        {0x10, KIND_VIDEO, CODEC_MPEG4},
    {0x11, KIND_AUDIO, CODEC_AAC_LATM},   {0x1B, KIND_VIDEO, CODEC_H264},
    {0xD1, KIND_VIDEO, CODEC_DIRAC},      {0xEA, KIND_VIDEO, CODEC_VC1},
};
const StreamType kHdmvTypes[] = {
    {0x80, KIND_AUDIO, CODEC_PCM_BLURAY}, {0x81, KIND_AUDIO, CODEC_AC3},
    {0x82, KIND_AUDIO, CODEC_DTS},        {0x83, KIND_AUDIO, CODEC_TRUEHD},
    {0x84, KIND_AUDIO, CODEC_EAC3},       {0x90, KIND_SUBTITLE, CODEC_HDMV_PGS},
};
const StreamType kMiscTypes[] = {
    {0x81, KIND_AUDIO, CODEC_AC3},
    {0x8A, KIND_AUDIO, CODEC_DTS},
};
const StreamType kDescTypes[] = {
    {0x6A, KIND_AUDIO, CODEC_AC3},
    {0x7A, KIND_AUDIO, CODEC_EAC3},
    {0x7B, KIND_AUDIO, CODEC_DTS},
    {0x56, KIND_SUBTITLE, CODEC_TELETEXT},
    {0x59, KIND_SUBTITLE, CODEC_DVB_SUBTITLE},
};

// Packs the characters in the order they stand in a descriptor, first one highest: AC-3 becomes
// 0x41432D33.
constexpr uint32_t Tag(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 |
           uint8_t(d);
}
const StreamType kRegdTypes[] = {
    {Tag('d', 'r', 'a', 'c'), KIND_VIDEO, CODEC_DIRAC},
    {Tag('A', 'C', '-', '3'), KIND_AUDIO, CODEC_AC3},
    {Tag('B', 'S', 'S', 'D'), KIND_AUDIO, CODEC_S302M},
};
constexpr uint32_t kHdmv = Tag('H', 'D', 'M', 'V');

// A miss leaves the stream unchanged and returns false, so callers can try one table after
// another.
template <size_t N>
bool SetFromTable(CTSReader::PESContext* pes, uint32_t key, const StreamType (&table)[N]) {
    for (const StreamType& t : table) {
        if (t.key == key) {
            pes->kind = t.kind;
            pes->codec = t.codec;
            if (t.codec == CODEC_TRUEHD)
                MX_ASSERT(FALSE);
            return true;
        }
    }
    return false;
}

// A bounded reader over one section.
struct CSectionCursor {
    // p does not pass end: a read or skip that would cross it returns false and leaves p where it
    // was, so a truncated table can be abandoned at any field.
    const uint8_t* p;
    const uint8_t* end;
    bool Get8(uint32_t& v) {
        if (end - p < 1)
            return false;
        v = *p++;
        return true;
    }
    bool Get16(uint32_t& v) {
        if (end - p < 2)
            return false;
        v = uint32_t(p[0]) << 8 | p[1];
        p += 2;
        return true;
    }
    bool Skip(uint32_t n) {
        if (uint32_t(end - p) < n)
            return false;
        p += n;
        return true;
    }
};

// Reads the 8 bytes that PAT, PMT and SDT sections share. The two length bytes are skipped because
// write_section_data has already used them to cut the section.
bool ParseSectionHeader(CTSReader::SectionHeader& h, CSectionCursor& c) {
    uint32_t v;
    if (!c.Get8(v))
        return false;
    h.tid = uint8_t(v);
    if (!c.Skip(2) || !c.Get16(v))
        return false;
    h.id = uint16_t(v);
    if (!c.Get8(v))
        return false;
    h.version = uint8_t((v >> 1) & 0x1F);
    if (!c.Get8(v))
        return false;
    h.sec_num = uint8_t(v);
    if (!c.Get8(v))
        return false;
    h.last_sec_num = uint8_t(v);
    return true;
}

// Joins 33 bits spread over five bytes as 3, 15 and 15, dropping the marker bit that ends each
// group. 21 00 05 BF 21 gives 0, 2 << 15 = 65536 and 24464, together 90000, one second at 90 kHz.
int64_t GetPts(const uint8_t* p) {
    int64_t pts = int64_t((p[0] >> 1) & 0x07) << 30;
    pts |= int64_t((uint32_t(p[1]) << 8 | p[2]) >> 1) << 15;
    pts |= int64_t((uint32_t(p[3]) << 8 | p[4]) >> 1);
    return pts;
}

// For these stream ids the payload follows the length field directly, with no flags or timestamps,
// so pes_parse goes straight to the payload.
bool HasNoPesHeader(uint8_t streamId) {
    switch (streamId) {
        case 0xBC:  // program stream map
        case 0xBF:  // private stream 2
        case 0xF0:  // ECM
        case 0xF1:  // EMM
        case 0xF2:  // DSM-CC
        case 0xF8:  // ITU-T H.222.1 type E
        case 0xFF:  // program stream directory
            return true;
        default:
            return false;
    }
}

// Counts plausible packet starts by their remainder modulo packetSize and returns the highest
// count. At the true size the starts share one remainder: 8192 bytes of 188-byte packets beginning
// at 0 give 44 hits. Taken modulo 192, those same starts fall on 44 different remainders.
int Analyze(const uint8_t* buf, uint32_t size, int packetSize) {
    std::vector<int> stat(packetSize, 0);
    int best = 0;
    for (uint32_t x = 0; x + 3 < size; ++x) {
        // A sync byte alone is common in payload, so the error bit must be clear and the
        // adaptation field control non-zero as well.
        if (buf[x] == 0x47 && !(buf[x + 1] & 0x80) && (buf[x + 3] & 0x30)) {
            int& s = stat[x % packetSize];
            if (++s > best)
                best = s;
        }
    }
    return best;
}

// Looking for 00 00 01 in slice data: it holds no 00 00 pair but at start codes (emulation
// prevention), so pairs of zeros are looked for 63 positions at a time, from a mask of the zero
// bytes among 64.
#if defined(__x86_64__)
#define MX_ZERO_SCAN 1

// The first j in [i + 2, i + 64] with 00 00 01 ending at j, from the zero bytes at i.
inline bool ZeroZeroOneIn(const uint8_t* d, uint32_t i, uint64_t zeros, uint32_t& j) {
    // For 00 00 00 01 at i, bits 0 and 1 are set. Bit 0 leads to i + 2, still a zero; bit 1 leads
    // to i + 3, the 1 looked for. Clearing the lowest bit each time keeps the matches in order.
    for (uint64_t pairs = zeros & (zeros >> 1); pairs;
         pairs &= pairs - 1) {  // bit k: i + k, i + k + 1
        const uint32_t at = i + uint32_t(__builtin_ctzll(pairs)) + 2;
        if (d[at] == 1) {
            j = at;
            return true;
        }
    }
    return false;
}

inline uint64_t ZeroBytes16(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

// Both scans stop with i where fewer than 64 bytes are left before hi.
bool ScanZeroZeroOneSse2(const uint8_t* d, uint32_t& i, uint32_t hi, uint32_t& j) {
    // The step is 63 because the last byte of a block has no partner in its mask; the next block
    // starts with it. The byte at i + 64 may be read as the closing 1, and the condition keeps it
    // within hi.
    for (; i + 64 <= hi; i += 63) {
        const uint64_t zeros = ZeroBytes16(d + i) | ZeroBytes16(d + i + 16) << 16 |
                               ZeroBytes16(d + i + 32) << 32 | ZeroBytes16(d + i + 48) << 48;
        if (ZeroZeroOneIn(d, i, zeros, j))
            return true;
    }
    return false;
}

// Built for AVX2 whatever the file's own flags, so it may be called only after the processor check
// in FindZeroZeroOne.
__attribute__((target("avx2"))) bool ScanZeroZeroOneAvx2(const uint8_t* d, uint32_t& i, uint32_t hi,
                                                         uint32_t& j) {
    const __m256i zero = _mm256_setzero_si256();
    for (; i + 64 <= hi; i += 63) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 32));
        // The mask of 32 bytes can come back as a negative int; the cast to uint32_t keeps its
        // sign from filling the upper half.
        const uint64_t zeros = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero))) |
                               uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero))))
                                   << 32;
        if (ZeroZeroOneIn(d, i, zeros, j))
            return true;
    }
    return false;
}
#endif

// The first j in [lo, hi] (lo >= 2) with the bytes 00 00 01 ending at j.
bool FindZeroZeroOne(const uint8_t* d, uint32_t lo, uint32_t hi, uint32_t& j) {
    uint32_t i = lo - 2;  // the position of the first zero
#if defined(MX_ZERO_SCAN)
    // Asked once, on the first call, and kept for the later ones.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 ? ScanZeroZeroOneAvx2(d, i, hi, j) : ScanZeroZeroOneSse2(d, i, hi, j))
        return true;
#endif
    // Takes the tail the block scans leave, or the whole range where they are not compiled in.
    for (; i + 2 <= hi; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            j = i + 2;
            return true;
        }
    }
    return false;
}

// The first start code at a position in [from, last] (the 3-byte form tested before the 4-byte
// one at each position).
bool NextStartCode(const uint8_t* d, uint32_t from, uint32_t last, uint32_t& at, uint32_t& sc) {
    uint32_t j = 0;
    // The end reaches last + 3 because a 4-byte code that begins at last has its 1 there.
    for (uint32_t lo = from + 2; lo <= last + 3 && FindZeroZeroOne(d, lo, last + 3, j);
         lo = j + 1) {
        // The extra zero must lie at from or later. From 0, 00 00 00 01 gives position 0 and
        // length 4, while 05 00 00 01 gives position 1 and length 3.
        if (j >= from + 3 && d[j - 3] == 0) {
            at = j - 3;
            sc = 4;
            return true;
        }
        // A 3-byte code ending at last + 3 would begin one position too late and is passed over.
        if (j - 2 <= last) {
            at = j - 2;
            sc = 3;
            return true;
        }
    }
    return false;
}

}  // namespace

// One slot for each value of the 13-bit PID, so a packet's PID indexes the table without a range
// check.
CTSReader::CTSReader() : m_filters(kNbPids) {}

CTSReader::~CTSReader() {
    Close();
}

void CTSReader::Close() {
    // These two are plain pointers to the object m_file holds, so they are cleared before it is
    // let go.
    m_memFile = nullptr;
    m_window = nullptr;
    if (m_file.Get()) {
        m_file->fclose();
        m_file = nullptr;
    }
    m_programs.clear();
    for (auto& f : m_filters) f.reset();
}

// CPackageFile is final, so its ftell can be called directly and inlined; this runs for every
// packet of a growing input.
inline int64_t CTSReader::tell() {
    return m_memFile ? m_memFile->ftell() : int64_t(m_file->ftell());
}

RvResult CTSReader::Init(const std::string& source, uint8_t inMemory, uint8_t finished) {
    // A memory file of an earlier Init is opened again, so its storage is reused.
    CSmartPointer<IUCFile> earlier = m_memFile ? m_file : CSmartPointer<IUCFile>();
    // Taken before Close clears the member; `earlier` keeps the object alive meanwhile.
    CPackageFile* earlierMem = m_memFile;
    Close();
    // Bytes in memory are read in place, packet by packet, from one copy; a finished file in
    // place too, in blocks; a growing file (reopened often) through a buffered file.
    m_memFile = inMemory ? (earlierMem ? earlierMem : new CPackageFile()) : nullptr;
    m_window = inMemory   ? static_cast<CWindowFile*>(m_memFile)
               : finished ? new CBlockFile()
                          : nullptr;
    m_file =
        m_window ? static_cast<IUCFile*>(m_window) : CUCFileFactory::CreateUCFile(UC_FILE_BUFFER);
    RvResult rv = m_file->fopen(source, "rb");
    if (RV_FAILED(rv)) {
        // The plain pointers go together with the file, so after a failed open mpegts_read_packet
        // sees no file and reports the end.
        m_file = nullptr;
        m_memFile = nullptr;
        m_window = nullptr;
        return rv;
    }
    m_bInMemory = inMemory;
    m_bFinished = finished;
    // Only a growing input is reopened; a finished one in memory need not be kept twice.
    if (!finished || !inMemory)
        m_source = source;
    else
        m_source.clear();
    m_bPmtSeen = 0;
    m_bPesBeforePmt = 0;
    m_lastReadPos = 0;
    m_rawPacketSize = kTsPacketSize;
    // A growing input may still be too short to probe; m_headerRead then stays false and
    // mpegts_read_packet tries again.
    const int hr = mpegts_read_header();
    m_headerRead = finished || hr == 0;
    return RV_OK;
}

// Tells the reader that the input has grown or is complete. takeNew replaces the path or content
// to reopen; markFinished turns "need more" into "end", which lets mpegts_read_packet deliver what
// is still collecting.
RvResult CTSReader::Finished(const std::string& source, uint8_t takeNew, uint8_t markFinished) {
    MX_ASSERT(!m_bFinished);
    if (markFinished)
        m_bFinished = 1;
    if (takeNew)
        m_source = source;
    if (!m_file.Get())
        return RV_ERROR_WRONG_STATUS;
    return RvResult(reopen());
}

// Opens the source afresh and goes back to m_lastReadPos, so bytes of a packet that was cut short
// are read again together with what follows them.
int CTSReader::reopen() {
    m_file->fclose();
    RvResult rv = m_file->fopen(m_source, "rb");
    if (RV_FAILED(rv))
        return int(rv);
    m_file->fseek(long(m_lastReadPos), 0);
    return 0;
}

// Probes the packet size and opens the two filters whose PIDs are known in advance. The position
// is put back, so the probed bytes are parsed as packets afterwards.
int CTSReader::mpegts_read_header() {
    const int64_t pos = tell();
    uint8_t buf[kProbeSize];
    unsigned long n = m_file->fread(buf, kProbeSize);
    // A count above what was asked for cannot be a length, so it is taken as nothing read.
    if (n > kProbeSize)
        n = 0;
    if (n < kProbeSize && !m_bFinished) {
        m_file->fseek(long(pos), 0);
        return -1;
    }
    // A short finished input is probed on what is there.
    m_rawPacketSize = get_packet_size(buf, uint32_t(n));
    m_autoGuess = false;
    m_file->fseek(long(pos), 0);
    // Filters for the PMTs follow in pat_cb, once the PAT has named their PIDs.
    open_section_filter(kSdtPid);
    open_section_filter(kPatPid);
    m_autoGuess = true;
    m_file->fseek(long(pos), 0);
    return 0;
}

// A size is accepted only when it beats both others outright; a tie or fewer than 1021 bytes gives
// 188.
int CTSReader::get_packet_size(const uint8_t* buf, uint32_t size) {
    if (size < kMinProbeSize)
        return kTsPacketSize;
    const int score = Analyze(buf, size, 188);
    const int dvhs = Analyze(buf, size, 192);
    const int fec = Analyze(buf, size, 204);
    if (score > dvhs && score > fec)
        return 188;
    if (dvhs > score && dvhs > fec)
        return 192;
    if (fec > score && fec > dvhs)
        return 204;
    return kTsPacketSize;  // undecided
}

// Searches at most 65536 bytes for a sync byte and leaves the position on it. Returns -1 when the
// input or the limit runs out first.
int CTSReader::mpegts_resync() {
    for (uint32_t i = 0; i < kMaxResync; ++i) {
        uint8_t c;
        if (m_file->fread(&c, 1) != 1)
            return -1;
        if (c == 0x47) {
            m_file->fseek(-1, 1);
            return 0;
        }
    }
    return -1;
}

// Returns `len` bytes either in place or copied to buf, or null when fewer are left. A pointer
// into the window may stop being valid at the next read.
inline const uint8_t* CTSReader::NextBytes(uint32_t len, uint8_t* buf) {
    if (m_window) {
        const uint8_t* p = m_window->Window(len);
        if (p) {
            m_window->Skip(len);
            return p;
        }
    }
    // A short read still moves the position. For a growing input that difference from
    // m_lastReadPos is what makes read_any_packet reopen.
    const unsigned long n = m_file->fread(buf, len);  // a short read takes what is left
    return n == static_cast<unsigned long>(len) ? buf : nullptr;
}

inline int CTSReader::read_packet(const uint8_t*& packet, uint8_t* buf) {
    // The common case, a whole packet read in place where the last one ended, takes no copy. Of a
    // growing input (in memory) only where the last packet was whole: a cut one is read again.
    if (m_window && m_rawPacketSize == kTsPacketSize && (m_bFinished || tell() == m_lastReadPos)) {
        packet = m_window->Window(kTsPacketSize);
        // Without a sync byte nothing has been skipped yet, so read_any_packet starts from the
        // same position.
        if (packet && packet[0] == 0x47) {
            m_window->Skip(kTsPacketSize);
            if (!m_bFinished)
                m_lastReadPos = tell();
            return 0;
        }
    }
    return read_any_packet(packet, buf);
}

int CTSReader::read_any_packet(const uint8_t*& packet, uint8_t* buf) {
    // The same lack of bytes is final for a finished input and temporary for a growing one.
    const int noData = m_bFinished ? kEnd : kNeedMore;
    for (;;) {
        // A packet cut short last time is read again from its start.
        if (!m_bFinished) {
            if (tell() != m_lastReadPos) {
                int rv = reopen();
                if (rv)
                    return rv;
            }
            m_lastReadPos = tell();
        }
        packet = NextBytes(kTsPacketSize, buf);
        if (!packet)
            return noData;
        if (packet[0] != 0x47) {
            // Back to the start of the rejected packet, since a real sync byte may lie inside it.
            // Its first byte is known not to be one, so each round moves forward.
            m_file->fseek(-kTsPacketSize, 1);
            if (mpegts_resync() < 0)
                return noData;
            m_lastReadPos = tell();  // the new sync point, so a growing input does not go back
            continue;
        }
        if (m_rawPacketSize > kTsPacketSize) {
            if (packet != buf) {  // reading on may move bytes read in place
                std::memcpy(buf, packet, kTsPacketSize);
                packet = buf;
            }
            // The larger sizes carry 4 or 16 more bytes after the 188; 204 - 188 = 16 is the most
            // this must hold.
            uint8_t skip[16];
            NextBytes(uint32_t(m_rawPacketSize - kTsPacketSize), skip);
        }
        m_lastReadPos = tell();
        return 0;
    }
}

// Works in two stages: packets are read until a PMT is known, then until m_stop reports a
// completed payload. A non-zero result from reading ends either stage at once.
int CTSReader::handle_packets(std::list<CSmartPointer<CTsTag>>& units) {
    uint8_t buf[kTsPacketSize];
    const uint8_t* packet = nullptr;
    m_stop = false;
    if (!m_bPmtSeen) {
        while (!m_bPmtSeen && units.empty()) {
            int rv = read_packet(packet, buf);
            if (rv)
                return rv;
            rv = handle_packet(packet, units);
            if (rv)
                return rv;
        }
        // Payload that came before the streams were known is read again.
        if (m_bPesBeforePmt || !units.empty()) {
            units.clear();
            m_file->fseek(0, 0);
        }
    }
    do {
        int rv = read_packet(packet, buf);
        if (rv)
            return rv;
        // Every cache line of a packet further on; past the end a prefetch does no harm (the
        // address is made as an integer, not by stepping the pointer out of its bytes).
        const uint8_t* ahead = reinterpret_cast<const uint8_t*>(
            reinterpret_cast<uintptr_t>(packet) + kPrefetchPackets * kTsPacketSize);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
        __builtin_prefetch(ahead + 128);
        // With 64-byte cache lines, 188 bytes can touch four of them; the last byte is named
        // because offset 128 need not reach the fourth.
        __builtin_prefetch(ahead + kTsPacketSize - 1);
        rv = handle_packet(packet, units);
        if (rv)
            return rv;
    } while (!m_stop);
    // This does not promise a unit: a payload whose codec yields none also sets m_stop, so the
    // caller may find the list empty.
    return 0;
}

// Routes one packet by its PID: sections go to write_section_data, PES payload to pes_callback.
int CTSReader::handle_packet(const uint8_t* packet, std::list<CSmartPointer<CTsTag>>& units) {
    const int pid = (packet[1] & 0x1F) << 8 | packet[2];
    const bool is_start = (packet[1] & 0x40) != 0;
    Filter* filter = m_filters[pid].get();
    if (!filter) {
        // A PID not named by any table yet gets a PES filter only at a unit start, so that
        // collecting does not begin in the middle of a unit.
        if (!is_start || !m_autoGuess)
            return 0;
        filter = add_pes_stream(pid, -1);
    }
    const int cc = packet[3] & 0x0F;
    // The counter has 4 bits, so 15 is followed by 0; a filter's first packet has nothing to be
    // compared with. The result matters for sections only.
    const bool cc_ok = filter->last_cc < 0 || ((filter->last_cc + 1) & 0x0F) == cc;
    filter->last_cc = cc;

    const int afc = (packet[3] >> 4) & 3;
    if (afc == 0 || afc == 2)
        return 0;  // no payload
    int pos = 4;
    if (afc == 3) {
        // Byte 4 gives the adaptation field's length. A length of 182 leaves one payload byte at
        // 187; 183 fills the packet and leaves none.
        pos = 5 + packet[4];
        if (pos >= kTsPacketSize)
            return 0;
    }

    if (filter->type == MPEGTS_SECTION) {
        if (is_start) {
            // The pointer byte counts the bytes that still belong to the previous section. They
            // are handed over first, because the start that follows resets the section buffer.
            const int len = packet[pos++];
            if (pos + len > kTsPacketSize)
                return 0;
            // After a lost packet the old section's tail is useless, but the new section below can
            // still be read.
            if (len && cc_ok)
                write_section_data(filter, packet + pos, uint32_t(len), false);
            pos += len;
            if (pos < kTsPacketSize)
                write_section_data(filter, packet + pos, uint32_t(kTsPacketSize - pos), true);
        } else if (cc_ok) {
            write_section_data(filter, packet + pos, uint32_t(kTsPacketSize - pos), false);
        }
        return 0;
    }
    if (!m_bPmtSeen) {
        // Remembered so that handle_packets knows payload went by before the streams were
        // described.
        m_bPesBeforePmt = 1;
        return 0;
    }
    const int rv =
        pes_callback(filter, packet + pos, uint32_t(kTsPacketSize - pos), is_start, units);
    return rv < 0 ? rv : 0;
}

// Replaces whatever filter the PID had. m_filters owns the result, so the pointer lasts until the
// slot is replaced or closed.
CTSReader::Filter* CTSReader::open_section_filter(int pid) {
    std::unique_ptr<Filter> f(new Filter());
    f->pid = pid;
    f->type = MPEGTS_SECTION;
    f->section_buf.reset(new uint8_t[kMaxSectionSize]);
    f->check_crc = true;
    m_filters[pid] = std::move(f);
    return m_filters[pid].get();
}

// The kind and codec are not set here: pmt_cb fills them in, also for a filter that handle_packet
// opened with -1 as its pcr_pid.
CTSReader::Filter* CTSReader::add_pes_stream(int pid, int pcr_pid) {
    std::unique_ptr<Filter> f(new Filter());
    f->pid = pid;
    f->type = MPEGTS_PES;
    f->pes.reset(new PESContext());
    f->pes->pid = pid;
    f->pes->pcr_pid = pcr_pid;
    m_filters[pid] = std::move(f);
    return m_filters[pid].get();
}

void CTSReader::close_filter(int pid) {
    m_filters[pid].reset();
}

// Collects a section across packets and passes it on once its announced length has arrived.
// is_start discards what was collected before and begins anew.
void CTSReader::write_section_data(Filter* filter, const uint8_t* buf, uint32_t len,
                                   bool is_start) {
    uint8_t* sec = filter->section_buf.get();
    if (is_start) {
        len = std::min(len, kMaxSectionSize);
        std::memcpy(sec, buf, len);
        filter->section_index = len;
        // -1 means that the length is not known yet; it needs the first three bytes, which may
        // arrive in separate packets.
        filter->section_h_size = -1;
        filter->end_of_section_reached = false;
    } else {
        // Whatever follows a complete or abandoned section is dropped until the next start.
        if (filter->end_of_section_reached)
            return;
        len = std::min(len, kMaxSectionSize - filter->section_index);
        std::memcpy(sec + filter->section_index, buf, len);
        filter->section_index += len;
    }
    if (filter->section_h_size == -1 && filter->section_index >= 3) {
        // The 12-bit length counts from the byte after itself, hence the 3: B0 0D gives 13 + 3 =
        // 16, a PAT with one program. The largest value, 4095 + 3 = 4098, would not fit the
        // buffer.
        const uint32_t size = ((uint32_t(sec[1]) & 0x0F) << 8 | sec[2]) + 3;
        if (size > kMaxSectionSize) {
            filter->end_of_section_reached = true;  // abandoned
            return;
        }
        filter->section_h_size = int(size);
    }
    if (filter->section_h_size != -1 && filter->section_index >= uint32_t(filter->section_h_size)) {
        filter->end_of_section_reached = true;
        const uint32_t size = uint32_t(filter->section_h_size);
        // The run includes the section's own CRC field, so an intact section gives 0. This also
        // throws out sections with a gap from a lost packet.
        if (filter->check_crc && CTSUtil::CRC(0xFFFFFFFF, sec, size) != 0)
            return;
        section_callback(filter, sec, size);
    }
}

void CTSReader::section_callback(Filter* filter, const uint8_t* section, uint32_t len) {
    MX_ASSERT_RETURN_VOID(filter->type == MPEGTS_SECTION);
    // Lets pat_cb and pmt_cb refuse a table that lists its own PID: replacing that filter would
    // free the section buffer being parsed.
    m_currentPid = filter->pid;
    if (filter->pid == kPatPid)
        pat_cb(filter, section, len);
    else if (filter->pid == kSdtPid)
        sdt_cb(section, len);
    else
        pmt_cb(filter, section, len);
    m_currentPid = -1;
}

// Null for an unknown id, which add_pid_to_program accepts and ignores, so pmt_cb can go on
// without a program.
CTSReader::Program* CTSReader::get_program(uint32_t id) {
    for (Program& p : m_programs) {
        if (p.id == id)
            return &p;
    }
    return nullptr;
}

void CTSReader::add_pid_to_program(Program* program, uint32_t pid) {
    // PIDs beyond the 64th are left out of the program's list; their filters work all the same.
    if (!program || program->nb_pids >= kMaxPidsPerProgram)
        return;
    program->pids[program->nb_pids++] = pid;
}

// Rebuilds the program list and the PMT filters from each PAT that passes the checks, repeated
// ones included. The length test comes first because 4 is subtracted from an unsigned value.
void CTSReader::pat_cb(Filter*, const uint8_t* section, uint32_t len) {
    if (len < 4)
        return;
    CSectionCursor c{section, section + len - 4};  // the CRC is not parsed
    SectionHeader h;
    if (!ParseSectionHeader(h, c) || h.tid != kPatTid)
        return;
    // Cleared only after the header has proved to be a PAT's, so another table on this PID leaves
    // the programs alone.
    m_programs.clear();
    for (;;) {
        uint32_t number, pid;
        // An entry takes 4 bytes, and the first one that is not whole ends the list.
        if (!c.Get16(number) || !c.Get16(pid))
            break;
        pid &= 0x1FFF;
        if (number == 0)
            continue;  // the network information table
        if (int(pid) == m_currentPid)
            continue;  // never replace the table being parsed
        close_filter(int(pid));
        open_section_filter(int(pid));
        Program program;
        program.id = number;
        program.nb_pids = 0;
        m_programs.push_back(program);
        add_pid_to_program(&m_programs.back(), pid);
    }
}

// Walks the services and their descriptors without changing any state of the reader.
void CTSReader::sdt_cb(const uint8_t* section, uint32_t len) {
    if (len < 4)
        return;
    CSectionCursor c{section, section + len - 4};
    SectionHeader h;
    if (!ParseSectionHeader(h, c) || h.tid != kSdtTid)
        return;
    uint32_t v;
    if (!c.Get16(v) || !c.Get8(v))
        return;  // original network id, reserved
    for (;;) {
        uint32_t sid, flags, descLen;
        if (!c.Get16(sid) || !c.Get8(flags) || !c.Get16(descLen))
            return;
        descLen &= 0x0FFF;
        // Limited to the bytes that are left, so that an overstated length cannot put the end past
        // the section.
        CSectionCursor d{c.p, c.p + std::min<uint32_t>(descLen, uint32_t(c.end - c.p))};
        if (!c.Skip(descLen))
            return;
        for (;;) {
            uint32_t tag, dlen;
            if (!d.Get8(tag) || !d.Get8(dlen))
                break;
            CSectionCursor body{d.p, d.p + std::min<uint32_t>(dlen, uint32_t(d.end - d.p))};
            if (!d.Skip(dlen))
                break;
            if (tag == 0x48) {
                // Provider and service names are read and not kept.
                uint32_t type, n;
                // d already stands behind this descriptor, so a malformed one is simply followed
                // by the next.
                if (!body.Get8(type) || !body.Get8(n) || !body.Skip(n) || !body.Get8(n) ||
                    !body.Skip(n))
                    continue;
            }
        }
    }
}

// Goes through the program descriptors and then the stream entries, giving each listed PID a PES
// filter and, where a table knows it, a codec.
void CTSReader::pmt_cb(Filter*, const uint8_t* section, uint32_t len) {
    if (len < 4)
        return;
    CSectionCursor c{section, section + len - 4};
    SectionHeader h;
    if (!ParseSectionHeader(h, c) || h.tid != kPmtTid)
        return;
    Program* program = get_program(h.id);
    // A repeated PMT lists its PIDs again; without the reset they would pile up to the limit.
    if (program)
        program->nb_pids = 0;

    uint32_t pcr_pid, info_len;
    if (!c.Get16(pcr_pid))
        return;
    pcr_pid &= 0x1FFF;
    add_pid_to_program(program, pcr_pid);
    if (!c.Get16(info_len))
        return;
    info_len &= 0x0FFF;
    uint32_t prog_reg_desc = 0;
    while (info_len >= 2) {
        uint32_t tag, dlen;
        if (!c.Get8(tag) || !c.Get8(dlen))
            return;
        if (dlen > info_len - 2)
            break;
        info_len -= dlen + 2;
        if (tag == 0x05 && dlen >= 4) {
            // registration descriptor: the format identifier
            if (uint32_t(c.end - c.p) < 4)
                return;
            // Kept for the stream loop below, where HDMV as the identifier makes the kHdmvTypes
            // table count.
            prog_reg_desc = Tag(char(c.p[0]), char(c.p[1]), char(c.p[2]), char(c.p[3]));
        }
        // An IOD descriptor (0x1D) is passed over: nothing in it is used.
        if (!c.Skip(dlen))
            return;
    }
    if (!c.Skip(info_len))
        return;

    int streams = 0;
    for (;;) {
        uint32_t stream_type, pid, desc_len;
        if (!c.Get8(stream_type) || !c.Get16(pid))
            break;
        pid &= 0x1FFF;
        if (int(pid) == m_currentPid)
            break;  // never replace the table being parsed
        Filter* f = m_filters[pid].get();
        // An existing PES filter is kept, so a repeated PMT does not lose the payload being
        // collected; a section filter on the PID is replaced.
        if (!f || f->type != MPEGTS_PES) {
            close_filter(int(pid));
            f = add_pes_stream(int(pid), int(pcr_pid));
        }
        PESContext* pes = f->pes.get();
        // Set once: while the filter lives, a later PMT with another type for this PID does not
        // change its codec.
        if (!pes->stream_type) {
            pes->stream_type = int(stream_type);
            // The order decides: the ISO types first, the HDMV ones only under that registration,
            // then the rest. 0x82 is thus DTS in an HDMV stream and stays unknown elsewhere.
            if (!SetFromTable(pes, stream_type, kIsoTypes) &&
                !(prog_reg_desc == kHdmv && SetFromTable(pes, stream_type, kHdmvTypes))) {
                SetFromTable(pes, stream_type, kMiscTypes);
            }
        }
        add_pid_to_program(program, pid);
        ++streams;

        if (!c.Get16(desc_len))
            break;
        desc_len &= 0x0FFF;
        if (uint32_t(c.end - c.p) < desc_len)
            break;
        CSectionCursor d{c.p, c.p + desc_len};
        // Moved past the descriptors before they are parsed, so stopping early in them does not
        // disturb the next stream entry.
        c.p += desc_len;
        for (;;) {
            uint32_t tag, dlen;
            if (!d.Get8(tag) || !d.Get8(dlen) || uint32_t(d.end - d.p) < dlen)
                break;
            // Type 0x06 is private data and names no codec itself, so the descriptors decide. The
            // first one recognised wins, because the codec is then no longer CODEC_NONE.
            if (stream_type == 0x06 && pes->codec == CODEC_NONE) {
                if (!SetFromTable(pes, tag, kDescTypes) && tag == 0x05 && dlen >= 4) {
                    SetFromTable(pes, Tag(char(d.p[0]), char(d.p[1]), char(d.p[2]), char(d.p[3])),
                                 kRegdTypes);
                }
            }
            d.p += dlen;
        }
    }
    // Opens the way for PES payload in handle_packet; a PMT without streams does not count.
    if (streams > 0)
        m_bPmtSeen = 1;
}

inline int CTSReader::pes_callback(Filter* filter, const uint8_t* buf, uint32_t len, bool is_start,
                                   std::list<CSmartPointer<CTsTag>>& units) {
    PESContext* pes = filter->pes.get();
    if (!is_start && pes->state == MPEGTS_PAYLOAD)
        append_payload(pes, buf, len, units);  // the common case
    else
        pes_parse(pes, buf, len, is_start, units);
    return 0;
}

// The PES state machine from any state.
void CTSReader::pes_parse(PESContext* pes, const uint8_t* buf, uint32_t len, bool is_start,
                          std::list<CSmartPointer<CTsTag>>& units) {
    if (is_start) {
        // For an unbounded PES the next start is the normal end. An announced one arrives here
        // with bytes left if it was cut short or had to wait in append_payload.
        if (pes->state == MPEGTS_PAYLOAD && pes->data_index > 0) {
            new_pes_packet(pes, units);
            m_stop = true;
        }
        pes->state = MPEGTS_HEADER;
        pes->data_index = 0;
    }
    const uint8_t* p = buf;
    uint32_t left = len;
    while (left > 0) {
        switch (pes->state) {
            case MPEGTS_HEADER: {
                // data_index counts header bytes until the payload begins, so a header split over
                // several packets is put together piece by piece.
                const uint32_t n = std::min(kPesStartSize - pes->data_index, left);
                std::memcpy(pes->header + pes->data_index, p, n);
                pes->data_index += n;
                p += n;
                left -= n;
                if (pes->data_index < kPesStartSize)
                    break;
                const uint8_t* hdr = pes->header;
                if (hdr[0] != 0 || hdr[1] != 0 || hdr[2] != 1 ||
                    hdr[3] == 0xBE) {  // 0xBE: padding stream
                    pes->state = MPEGTS_SKIP;
                    break;
                }
                pes->total_size = uint32_t(hdr[4]) << 8 | hdr[5];
                // Length 0 means that the size is not given, so the payload runs until the next
                // start or this limit.
                if (!pes->total_size)
                    pes->total_size = kMaxPesPayload;
                // The announced length also counts the optional header fields, so the room is
                // enough for the payload; 0 asks for a starting size instead.
                if (!reserve_payload(pes, pes->total_size < kMaxPesPayload ? pes->total_size : 0)) {
                    pes->state = MPEGTS_SKIP;
                    break;
                }
                if (HasNoPesHeader(hdr[3])) {
                    pes->pes_header_size = kPesStartSize;
                    pes->state = MPEGTS_PAYLOAD;
                    pes->data_index = 0;
                } else {
                    pes->state = MPEGTS_PESHEADER;
                }
                break;
            }
            case MPEGTS_PESHEADER: {
                // Goes on from the 6 bytes already held, since data_index was not reset on leaving
                // the previous state.
                const uint32_t n = std::min(kPesHeaderSize - pes->data_index, left);
                std::memcpy(pes->header + pes->data_index, p, n);
                pes->data_index += n;
                p += n;
                left -= n;
                if (pes->data_index == kPesHeaderSize) {
                    // Byte 8 gives the length of the optional fields: 5 with a PTS alone makes the
                    // header 14 bytes, 10 with a DTS makes it 19.
                    pes->pes_header_size = pes->header[8] + kPesHeaderSize;
                    pes->state = MPEGTS_PESHEADER_FILL;
                }
                break;
            }
            case MPEGTS_PESHEADER_FILL: {
                const uint32_t n = std::min(pes->pes_header_size - pes->data_index, left);
                std::memcpy(pes->header + pes->data_index, p, n);
                pes->data_index += n;
                p += n;
                left -= n;
                if (pes->data_index < pes->pes_header_size)
                    break;
                // Timestamps are taken only where the header holds them.
                const uint8_t flags = pes->header[7] & 0xC0;
                if ((flags & 0x80) && pes->pes_header_size >= kPesHeaderSize + 5) {
                    // Without a DTS of its own, the unit is decoded when it is shown, so both
                    // start out equal.
                    pes->pts = pes->dts = GetPts(pes->header + 9);
                    if (flags == 0xC0 && pes->pes_header_size >= kPesHeaderSize + 10)
                        pes->dts = GetPts(pes->header + 14);
                }
                pes->state = MPEGTS_PAYLOAD;
                // From here on data_index counts payload bytes.
                pes->data_index = 0;
                break;
            }
            case MPEGTS_PAYLOAD:
                append_payload(pes, p, left, units);
                left = 0;
                break;
            default:
                left = 0;
                break;
        }
    }
}

// Payload bytes of the unit being collected; emits it when it is complete.
inline void CTSReader::append_payload(PESContext* pes, const uint8_t* p, uint32_t left,
                                      std::list<CSmartPointer<CTsTag>>& units) {
    // Delivery takes the buffer away, so bytes after a completed unit are dropped until the next
    // start reserves another.
    if (!pes->buffer)
        return;
    // More than was announced, or more than the limit: what was collected is delivered, and these
    // bytes begin an unbounded payload without a timestamp.
    if (pes->data_index > 0 && pes->data_index + left > pes->total_size) {
        new_pes_packet(pes, units);
        // Set before reserving, because reserve_payload caps the capacity by this value.
        pes->total_size = kMaxPesPayload;
        m_stop = true;
        if (!reserve_payload(pes, 0))
            return;
    } else if (pes->data_index == 0 && left > pes->total_size) {
        left = pes->total_size;  // a short PES padded to the packet's end
    }
    // Growing may move the buffer, so the target address is worked out only afterwards.
    if (pes->data_index + left > pes->capacity && !reserve_payload(pes, pes->data_index + left))
        return;
    uint8_t* to = reinterpret_cast<uint8_t*>(pes->buffer->GetData()) + pes->data_index;
    constexpr uint32_t kFullPayload = kTsPacketSize - 4;  // most packets: copied inline
    if (left == kFullPayload)
        std::memcpy(to, p, kFullPayload);
    else
        std::memcpy(to, p, left);
    pes->data_index += left;
    // The announced length leaves out the first 6 bytes: 100 announced with a 14-byte header is
    // complete at 92 payload bytes, 14 + 92 = 106. When this packet has already delivered the
    // previous unit, the new one waits for the next start or the end of input.
    if (!m_stop && pes->total_size < kMaxPesPayload &&
        pes->pes_header_size + pes->data_index == pes->total_size + kPesStartSize) {
        m_stop = true;
        new_pes_packet(pes, units);
    }
}

CTSReader::PESContext::~PESContext() {
    if (buffer)
        buffer->ReleaseReference();
}

// Room for `size` payload bytes (0: a new payload of unknown size), keeping what is collected.
bool CTSReader::reserve_payload(PESContext* pes, uint32_t size) {
    constexpr uint32_t kMinUnbounded = 16384;
    // A buffer left from a PES that delivered nothing is used again here.
    if (pes->buffer && size <= pes->capacity)
        return true;
    // An unbounded payload starts at twice the previous one's size, as units of a stream tend to
    // resemble each other: 100000 bytes last time reserve 200000 now.
    uint32_t capacity = size ? size + kPadding : std::max(kMinUnbounded, 2 * pes->last_size);
    // Doubling keeps the number of copies low while a large payload arrives piece by piece.
    if (pes->buffer)
        capacity = std::max(capacity, 2 * pes->capacity);
    // No more than the payload may reach plus the padding, so doubling stops at the limit.
    capacity = std::min(capacity, std::max(pes->total_size, size) + kPadding);
    CBlobData* grown = nullptr;
    // On failure the old buffer and its bytes stay with the stream.
    if (RV_FAILED(CBlobData::CreateBlobData(grown, capacity)))
        return false;
    if (pes->buffer) {
        std::memcpy(grown->GetData(), pes->buffer->GetData(), pes->data_index);
        pes->buffer->ReleaseReference();
    }
    pes->buffer = grown;
    pes->capacity = capacity;
    return true;
}

// Turns the collected payload into units and readies the stream for the next one. Payloads of
// other codecs give no unit but are released and reset the same way.
void CTSReader::new_pes_packet(PESContext* pes, std::list<CSmartPointer<CTsTag>>& units) {
    CBlobData* blob = pes->buffer;
    // The reference passes to `blob`, released at the end; the units hold their own through their
    // packages.
    pes->buffer = nullptr;
    pes->last_size = pes->data_index;
    // Units share the payload's storage; one mostly empty is copied to its size instead.
    if (blob && pes->data_index && pes->data_index < pes->capacity / 4) {
        // Should this allocation fail, the large buffer is used as it is.
        CBlobData* exact = nullptr;
        if (RV_SUCCEEDED(CBlobData::CreateBlobData(exact, pes->data_index, blob->GetData()))) {
            blob->ReleaseReference();
            blob = exact;
        }
    }
    if (blob && pes->data_index) {
        if (pes->kind == KIND_VIDEO && pes->codec == CODEC_H264) {
            handle_video(pes, blob, units);
        } else if (pes->kind == KIND_AUDIO &&
                   (pes->codec == CODEC_AAC || pes->codec == CODEC_MP3)) {
            CDataPackage block(blob, 0);
            // The package takes the blob as empty storage; moving the write position makes the
            // payload its content.
            block.AdvanceTopLevelWritePtr(pes->data_index);
            const TsTagType type = pes->codec == CODEC_AAC ? kTsTagAac : kTsTagMp3;
            units.push_back(CSmartPointer<CTsTag>(new CTsTag(type, pes->pts, block)));
        } else if (pes->kind == KIND_AUDIO) {
            MX_ASSERT(FALSE);
        }
    }
    if (blob)
        blob->ReleaseReference();
    // A following PES without a PTS must not inherit this one's time.
    pes->pts = pes->dts = kTsNoTimeStamp;
    pes->data_index = 0;
}

// Splits one access unit into NAL units and groups neighbours of the same type into one CTsTag.
// All of them refer to the same blob, so no payload is copied.
void CTSReader::handle_video(PESContext* pes, CBlobData* blob,
                             std::list<CSmartPointer<CTsTag>>& units) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(blob->GetData());
    uint32_t len = pes->data_index;
    uint32_t skip = 0;
    // The access unit delimiter ffmpeg writes first: start code, type 9, one byte.
    constexpr uint32_t kAudLen = 6;
    if (len >= 7 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1 && data[4] == 9) {
        skip = kAudLen;
        data += kAudLen;
        len -= kAudLen;
    } else {
        MX_ASSERT(FALSE);
    }
    if (len < 4)
        return;

    // NAL units without their start codes, as [offset, size) pairs.
    std::vector<std::pair<uint32_t, uint32_t>>& nals = m_nals;
    nals.clear();
    uint32_t start = 0;
    uint32_t at = 0, sc = 0;
    // The last position allowed is len - 5, which leaves room for a 4-byte code and one byte after
    // it; the test before it keeps the subtraction from wrapping.
    if (len >= 5 && NextStartCode(data, 0, len - 5, at, sc)) {
        start = at + sc;
        // In 00 00 01 67 AA 00 00 00 01 68 BB the first unit starts at 3 and the next code is
        // found at 5, giving the pair 3, 2. The search then ends, and the rest is 9, 2.
        while (start + 5 <= len && NextStartCode(data, start, len - 5, at, sc)) {
            nals.emplace_back(start, at - start);
            start = at + sc;
        }
    }
    nals.emplace_back(start, len - start);  // the rest, also when only 1 to 3 bytes

    CTsTag* last = nullptr;
    for (const auto& nal : nals) {
        const uint8_t* buf = data + nal.first;
        const uint32_t size = nal.second;
        if (!size) {
            MX_ASSERT(buf && size);
            last = nullptr;  // an empty unit ends the run
            continue;
        }
        // The low five bits of the first byte: 0x67 gives 7, 0x65 gives 5.
        const TsTagType type = buf[0] & 0x1F;
        CDataPackage block(blob, 0);
        // The offsets count from the start of the blob, which still holds the delimiter, hence
        // `skip`. The end is set first, so the read position does not pass it.
        block.AdvanceTopLevelWritePtr(skip + nal.first + size);
        block.AdvanceTopLevelReadPtr(skip + nal.first);
        // Types 7, 8, 5, 5 give three units, the last one a chain of two blocks. The plain pointer
        // stays valid because `units` holds the object.
        if (last && last->m_tagType == type) {
            last->m_data->Append(block.DuplicatePackage());
        } else {
            last = new CTsTag(type, pes->pts, block);
            units.push_back(CSmartPointer<CTsTag>(last));
        }
    }
}

// Returns 0 after a completed payload, kNeedMore when a growing input has run dry, and kEnd when a
// finished one is used up. Call it again after each 0.
int CTSReader::mpegts_read_packet(std::list<CSmartPointer<CTsTag>>& units) {
    if (!m_file.Get())
        return kEnd;
    if (!m_headerRead) {
        // Comes up for a growing input that Init found too short; once Finished has marked it
        // complete, a short probe is accepted as well.
        if (mpegts_read_header() != 0) {
            MX_ASSERT(!m_bFinished);
            return kNeedMore;
        }
        m_headerRead = true;
    }
    const int rv = handle_packets(units);
    if (rv >= 0 || rv == kNeedMore)
        return rv;
    // The end of a finished input: deliver what is still collecting, one unit a call.
    for (auto& f : m_filters) {
        if (!f || f->type != MPEGTS_PES)
            continue;
        PESContext* pes = f->pes.get();
        if (pes->state == MPEGTS_PAYLOAD && pes->data_index > 0) {
            new_pes_packet(pes, units);
            // Stray bytes are then dropped, and the next call, which meets the end again, moves on
            // to another stream.
            pes->state = MPEGTS_SKIP;
            return 0;
        }
    }
    // Nothing is left to deliver, so the end itself is reported.
    return rv;
}
