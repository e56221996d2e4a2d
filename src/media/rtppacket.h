// The fields of an RTP packet (fixed header, CSRC list, header extension or the system's own
// audio word, payload) in a buffer it owns or borrows. Used by one thread.
#pragma once

#include <cstdint>

enum _packet_type_t : uint32_t {
    RTP_PACKET_LOCAL = 1,  // built here
    RTP_PACKET_COPY = 2,   // a copy made from received bytes
};

constexpr uint32_t kRtpBorrowBuffer = 0x1;  // flag: the buffer is the caller's, never freed

class CRTPPacket {
public:
    explicit CRTPPacket(int size);
    // Works in the caller's buffer of `len` bytes (flags kRtpBorrowBuffer).
    CRTPPacket(uint8_t* buffer, int len, uint32_t flags);
    // RTP_PACKET_COPY copies the bytes; any other type keeps no buffer.
    CRTPPacket(const uint8_t* bytes, int len, _packet_type_t type);
    CRTPPacket(const uint8_t* bytes, int len);
    CRTPPacket(const CRTPPacket& other);
    CRTPPacket& operator=(const CRTPPacket& other);
    virtual ~CRTPPacket();

    // Copies the bytes in (growing an owned buffer); returns the header size.
    int from_buffer(const uint8_t* bytes, int len);

    uint8_t get_version() const;
    void set_version(uint8_t version);
    uint8_t get_pad_flag() const;
    uint8_t get_extension_flag() const;
    void set_extension_flag(uint8_t flag);
    uint8_t get_contrib_src_count() const;
    uint8_t get_marker_flag() const;
    void set_marker_flag(uint8_t flag);
    uint8_t get_payload_type() const;
    void set_payload_type(uint8_t type);
    uint16_t get_sequence_number() const;
    void set_sequence_number(uint16_t seq);
    uint32_t get_timestamp() const;
    void set_timestamp(uint32_t ts);
    uint32_t get_sync_source() const;
    void set_sync_source(uint32_t ssrc);
    uint32_t get_contrib_source(int index) const;
    // Index 0 to 14; the list grows to hold it, moving what follows.
    void set_contrib_source(int index, uint32_t value);
    // The own 4-byte word after the CSRC list (frame length high, channel low).
    uint32_t get_first_audio_packet_len() const;
    void set_first_audio_packet_len(uint32_t value);
    // 1 with up to *len extension bytes copied when the extension's profile field matches.
    int get_extension(uint16_t profile, uint8_t* out, int* len) const;
    void set_extension(uint16_t profile, const uint8_t* bytes, int len);
    int get_payload_size() const { return m_payloadSize; }
    void set_payload_size(int size);
    _packet_type_t get_packet_type() const { return m_packetType; }
    void set_packet_type(_packet_type_t type) { m_packetType = type; }

    int get_header_size() const;
    // 20 for the own audio variant (version 3), else 12.
    int get_rtp_head_length() const;
    int get_packet_size() const { return m_packetSize; }
    int get_buffer_size() const { return m_bufferSize; }
    uint8_t* get_payload_ptr() const;
    uint8_t* get_buffer() const { return m_buffer; }
    operator char*() const { return reinterpret_cast<char*>(m_buffer); }
    operator const char*() const { return reinterpret_cast<const char*>(m_buffer); }
    // 1 for a plausible packet whose header fits it, else 0.
    int validate() const;

private:
    bool Reserve(int size, bool trustBorrowed);
    uint32_t Read32(int pos) const;
    void Write32(int pos, uint32_t v);
    void Insert(int pos, int count);

    uint8_t* m_buffer = nullptr;
    int m_payloadSize = 0;
    int m_packetSize = 0;
    int m_bufferSize = 0;
    _packet_type_t m_packetType = RTP_PACKET_LOCAL;
    uint32_t m_flags = 0;  // as given to the borrowing constructor
    bool m_owned = false;
};

uint32_t net_to_host_long(uint32_t v);
uint16_t net_to_host_short(uint16_t v);
uint32_t host_to_net_long(uint32_t v);
uint16_t host_to_net_short(uint16_t v);
// Reverses n bytes in place.
void swap(uint8_t* bytes, int n);
