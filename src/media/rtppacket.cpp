/*
 * Builds, copies, reads and edits RTP packets directly in one byte buffer, multi-byte fields
 * standing most significant byte first. Nothing but the sizes is held outside the buffer: getters
 * decode the bytes on each call, and get_header_size works out the payload's start from the source
 * count and the extension bit. Setters that add a source, the own word or an extension open a gap
 * with Insert, which takes its room from Reserve. Reserve may replace the buffer, so a pointer
 * obtained earlier from get_buffer or get_payload_ptr must be fetched again after such a call.
 */
#include "media/rtppacket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kRtpFixedLen = 12;
constexpr int kRtpOwnVariantLen = 20;  // version 3 receivers expect 4 more bytes after the word
constexpr int kRtpMinOwnedLen = 1152;  // room for one audio frame with its header
constexpr int kMaxCsrcIndex = 14;      // the 4-bit count holds 15 sources
constexpr uint8_t kRtpVersion = 2;
constexpr uint8_t kOwnPayloadTypeLow = 72;  // 72 to 76 would be RTCP
constexpr uint8_t kOwnPayloadTypeHigh = 76;

}  // namespace

// Only the version is set and the packet size stays 0; Insert or set_payload_size brings the
// header into the count.
CRTPPacket::CRTPPacket(int size) {
    m_bufferSize = std::max(size, kRtpFixedLen);
    m_buffer = static_cast<uint8_t*>(std::calloc(size_t(m_bufferSize), 1));
    m_owned = true;
    m_packetType = RTP_PACKET_LOCAL;
    set_version(kRtpVersion);
}

CRTPPacket::CRTPPacket(uint8_t* buffer, int len, uint32_t flags)
    : m_buffer(buffer),
      m_packetSize(std::max(len, 0)),
      m_bufferSize(std::max(len, 0)),
      m_flags(flags) {
    // The source count comes from the bytes and may claim more than there is: 12 bytes with a
    // count of 2 give a header of 20, so the payload is held at 0.
    m_payloadSize = std::max(m_packetSize - get_header_size(), 0);
}

CRTPPacket::CRTPPacket(const uint8_t* bytes, int len, _packet_type_t type) : m_packetType(type) {
    if (type != RTP_PACKET_COPY || !bytes || len <= 0)
        return;
    // Never less than the fixed header, so its fields can be read on a runt.
    m_buffer = static_cast<uint8_t*>(std::calloc(size_t(std::max(len, kRtpFixedLen)), 1));
    std::memcpy(m_buffer, bytes, size_t(len));
    m_owned = true;
    // The size recorded is the real length, even where a runt was given a 12-byte allocation.
    m_packetSize = m_bufferSize = len;
    m_payloadSize = std::max(m_packetSize - get_header_size(), 0);
}

CRTPPacket::CRTPPacket(const uint8_t* bytes, int len) {
    m_bufferSize = std::max(len, kRtpMinOwnedLen);
    m_buffer = static_cast<uint8_t*>(std::calloc(size_t(m_bufferSize), 1));
    m_owned = true;
    from_buffer(bytes, len);
}

// Room is made for the packet alone, so spare space in the other buffer is not carried over;
// from_buffer then works out the sizes from the bytes.
CRTPPacket::CRTPPacket(const CRTPPacket& other) : m_packetType(other.m_packetType) {
    m_bufferSize = std::max(other.m_packetSize, kRtpFixedLen);
    m_buffer = static_cast<uint8_t*>(std::calloc(size_t(m_bufferSize), 1));
    m_owned = true;
    if (other.m_buffer)
        from_buffer(other.m_buffer, other.m_packetSize);
}

CRTPPacket& CRTPPacket::operator=(const CRTPPacket& other) {
    if (this == &other)
        return *this;
    // A borrowed buffer that is large enough is written in place, so the assignment changes the
    // caller's memory.
    if (other.m_buffer && Reserve(other.m_bufferSize, false)) {
        std::memcpy(m_buffer, other.m_buffer, size_t(other.m_bufferSize));
    }
    m_payloadSize = other.m_payloadSize;
    m_packetSize = other.m_packetSize;
    m_bufferSize = std::max(m_bufferSize, other.m_bufferSize);
    m_packetType = other.m_packetType;
    return *this;
}

CRTPPacket::~CRTPPacket() {
    if (m_owned && !(m_flags & kRtpBorrowBuffer))
        std::free(m_buffer);
}

// Makes m_buffer hold `size` bytes, keeping its contents; added bytes are zero. With trustBorrowed
// set, a borrowed buffer counts as large enough whatever its recorded size.
bool CRTPPacket::Reserve(int size, bool trustBorrowed) {
    if (size <= m_bufferSize && m_buffer)
        return true;
    // Fields inserted into a borrowed header go into the room its owner gave; whole copies
    // of known size that do not fit move to a buffer of our own.
    if (!m_owned && m_buffer && trustBorrowed)
        return true;
    uint8_t* grown = static_cast<uint8_t*>(std::calloc(size_t(std::max(size, kRtpFixedLen)), 1));
    if (m_buffer)
        std::memcpy(grown, m_buffer, size_t(std::min(m_bufferSize, size)));
    if (m_owned)
        std::free(m_buffer);
    m_buffer = grown;
    m_bufferSize = std::max(size, kRtpFixedLen);
    m_owned = true;
    // The new buffer is ours, and the destructor frees it only with this flag clear.
    m_flags &= ~kRtpBorrowBuffer;
    return true;
}

// Null bytes or a negative length change nothing and return 0. The header size returned may exceed
// `len` when the header is cut short.
int CRTPPacket::from_buffer(const uint8_t* bytes, int len) {
    if (!bytes || len < 0)
        return 0;
    Reserve(len, false);
    std::memcpy(m_buffer, bytes, size_t(len));
    m_packetSize = len;
    const int header = get_header_size();
    m_payloadSize = std::max(len - header, 0);
    return header;
}

uint32_t CRTPPacket::Read32(int pos) const {
    const uint8_t* p = m_buffer + pos;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void CRTPPacket::Write32(int pos, uint32_t v) {
    uint8_t* p = m_buffer + pos;
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Opens `count` zero bytes at pos, moving what follows up to the packet's end.
void CRTPPacket::Insert(int pos, int count) {
    // A packet still at size 0 counts as reaching up to pos: the first source on a new packet goes
    // in at 12, which makes the size 16.
    const int end = std::max(m_packetSize, pos);
    Reserve(end + count, true);
    if (end > pos)
        std::memmove(m_buffer + pos + count, m_buffer + pos, size_t(end - pos));
    // The move leaves the old bytes in the gap; set_extension and set_contrib_source rely on zeros
    // there.
    std::memset(m_buffer + pos, 0, size_t(count));
    m_packetSize = end + count;
}

uint8_t CRTPPacket::get_version() const {
    return m_buffer[0] >> 6;
}
void CRTPPacket::set_version(uint8_t version) {
    m_buffer[0] = uint8_t((m_buffer[0] & 0x3F) | (version & 3) << 6);
}
uint8_t CRTPPacket::get_pad_flag() const {
    return (m_buffer[0] >> 5) & 1;
}
uint8_t CRTPPacket::get_extension_flag() const {
    return (m_buffer[0] >> 4) & 1;
}
void CRTPPacket::set_extension_flag(uint8_t flag) {
    m_buffer[0] = uint8_t((m_buffer[0] & ~0x10) | (flag ? 0x10 : 0));
}
uint8_t CRTPPacket::get_contrib_src_count() const {
    return m_buffer[0] & 0x0F;
}
uint8_t CRTPPacket::get_marker_flag() const {
    return m_buffer[1] >> 7;
}
void CRTPPacket::set_marker_flag(uint8_t flag) {
    m_buffer[1] = uint8_t((m_buffer[1] & 0x7F) | (flag ? 0x80 : 0));
}
uint8_t CRTPPacket::get_payload_type() const {
    return m_buffer[1] & 0x7F;
}
void CRTPPacket::set_payload_type(uint8_t type) {
    m_buffer[1] = uint8_t((m_buffer[1] & 0x80) | (type & 0x7F));
}
uint16_t CRTPPacket::get_sequence_number() const {
    return uint16_t(m_buffer[2] << 8 | m_buffer[3]);
}
void CRTPPacket::set_sequence_number(uint16_t seq) {
    m_buffer[2] = uint8_t(seq >> 8);
    m_buffer[3] = uint8_t(seq);
}
uint32_t CRTPPacket::get_timestamp() const {
    return Read32(4);
}
void CRTPPacket::set_timestamp(uint32_t ts) {
    Write32(4, ts);
}
uint32_t CRTPPacket::get_sync_source() const {
    return Read32(8);
}
void CRTPPacket::set_sync_source(uint32_t ssrc) {
    Write32(8, ssrc);
}

uint32_t CRTPPacket::get_contrib_source(int index) const {
    const int pos = kRtpFixedLen + 4 * index;
    // A source the count promises but the packet is too short to hold reads as 0.
    if (index < 0 || index >= get_contrib_src_count() || pos + 4 > m_packetSize)
        return 0;
    return Read32(pos);
}

void CRTPPacket::set_contrib_source(int index, uint32_t value) {
    if (index < 0 || index > kMaxCsrcIndex)
        return;
    const int count = get_contrib_src_count();
    // Index 2 on an empty list inserts 12 bytes and sets the count to 3; sources 0 and 1 then read
    // as 0.
    if (index >= count) {
        Insert(kRtpFixedLen + 4 * count, 4 * (index + 1 - count));
        m_buffer[0] = uint8_t((m_buffer[0] & 0xF0) | (index + 1));
    }
    Write32(kRtpFixedLen + 4 * index, value);
}

int CRTPPacket::get_header_size() const {
    const int pos = kRtpFixedLen + 4 * get_contrib_src_count();
    if (!get_extension_flag())
        return pos;
    // Only what lies inside the packet is looked at.
    if (pos + 4 > m_packetSize)
        return pos + 4;
    // A non-zero first half marks a word that stands alone. Otherwise the second half counts
    // 32-bit words: 00 00 00 02 without sources gives 12 + 4 + 8 = 24.
    if (m_buffer[pos] || m_buffer[pos + 1])
        return pos + 4;  // the own word
    return pos + 4 + 4 * (m_buffer[pos + 2] << 8 | m_buffer[pos + 3]);
}

int CRTPPacket::get_rtp_head_length() const {
    return get_version() == 3 ? kRtpOwnVariantLen : kRtpFixedLen;
}

uint32_t CRTPPacket::get_first_audio_packet_len() const {
    const int pos = kRtpFixedLen + 4 * get_contrib_src_count();
    if (!get_extension_flag() || pos + 4 > m_packetSize)
        return 0;
    return Read32(pos);
}

void CRTPPacket::set_first_audio_packet_len(uint32_t value) {
    // With the extension bit already set the call does nothing, so a word once written is not
    // replaced here.
    if (get_extension_flag())
        return;
    const int pos = kRtpFixedLen + 4 * get_contrib_src_count();
    Insert(pos, 4);
    Write32(pos, value);
    set_extension_flag(1);
}

int CRTPPacket::get_extension(uint16_t profile, uint8_t* out, int* len) const {
    if (!out || !len || !get_extension_flag())
        return 0;
    const int pos = kRtpFixedLen + 4 * get_contrib_src_count();
    if (pos + 4 > m_packetSize)
        return 0;
    if ((m_buffer[pos] << 8 | m_buffer[pos + 1]) != profile)
        return 0;
    const int words = m_buffer[pos + 2] << 8 | m_buffer[pos + 3];
    // The smallest of the caller's room, the announced length and what the packet holds: room for
    // 16, two words announced and 6 bytes present copy 6.
    const int n = std::max(0, std::min({*len, 4 * words, m_packetSize - pos - 4}));
    std::memcpy(out, m_buffer + pos + 4, size_t(n));
    *len = n;
    return 1;
}

void CRTPPacket::set_extension(uint16_t profile, const uint8_t* bytes, int len) {
    if (!bytes || len <= 0 || get_extension_flag())
        return;
    const uint16_t n = uint16_t(len);
    // Rounded up to whole words: 5 bytes take 2 words, and the last 3 bytes stay zero from Insert.
    const int words = (n + 3) / 4;
    // The extension bit is still clear, so this is the end of the source list.
    const int pos = get_header_size();
    Insert(pos, 4 + 4 * words);
    m_buffer[pos] = uint8_t(profile >> 8);
    m_buffer[pos + 1] = uint8_t(profile);
    m_buffer[pos + 2] = uint8_t(words >> 8);
    m_buffer[pos + 3] = uint8_t(words);
    std::memcpy(m_buffer + pos + 4, bytes, n);
    set_extension_flag(1);
}

// Changes the counts alone; the buffer is not grown, so it must already have room for header and
// payload.
void CRTPPacket::set_payload_size(int size) {
    m_payloadSize = size;
    m_packetSize = size + get_header_size();
}

uint8_t* CRTPPacket::get_payload_ptr() const {
    if (!m_buffer)
        return nullptr;
    // A header longer than the packet gives the packet's end, not a pointer past it.
    return m_buffer + std::max(0, std::min(get_header_size(), m_packetSize));
}

int CRTPPacket::validate() const {
    if (!m_buffer || m_packetSize < kRtpFixedLen)
        return 0;
    if (get_version() != kRtpVersion)
        return 0;
    const uint8_t pt = get_payload_type();
    // RTCP puts its type, 200 to 204, in this whole byte; without the top bit 200 reads as 72 and
    // 204 as 76.
    if (pt >= kOwnPayloadTypeLow && pt <= kOwnPayloadTypeHigh)
        return 0;
    const int lists = kRtpFixedLen + 4 * get_contrib_src_count();
    if (m_packetSize < lists)
        return 0;
    const int header = get_header_size();
    if (header > m_packetSize)
        return 0;  // the extension must fit as well
    if (get_pad_flag()) {
        // The last byte counts the padding, itself included. In 32 bytes with neither sources nor
        // extension it may be 1 to 20; with the extension bit set, at most 12.
        const int pad = m_buffer[m_packetSize - 1];
        if (pad == 0 || pad > m_packetSize - lists - (get_extension_flag() ? 8 : 0) ||
            pad > m_packetSize - header)
            return 0;
    }
    return 1;
}

// This and the next three functions swap whatever the host's order, which is the right conversion
// on a little-endian one.
uint32_t net_to_host_long(uint32_t v) {
    return __builtin_bswap32(v);
}
uint16_t net_to_host_short(uint16_t v) {
    return __builtin_bswap16(v);
}
uint32_t host_to_net_long(uint32_t v) {
    return __builtin_bswap32(v);
}
uint16_t host_to_net_short(uint16_t v) {
    return __builtin_bswap16(v);
}

void swap(uint8_t* bytes, int n) {
    if (bytes && n > 1)
        std::reverse(bytes, bytes + n);
}
