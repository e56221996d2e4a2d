/*
 * Builds RTP packets through the setters of CRTPPacket and compares bytes, sizes and read-back
 * values with ones worked out by hand. The first two tests write into borrowed and owned buffers,
 * where an extension or CSRC entry added late moves the payload back, so its pointer has to be
 * fetched again afterwards. The last test hands finished byte strings to validate() and checks
 * that the payload pointer stays within the packet even for refused headers.
 */
#include "media/rtppacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RtpPacket, BorrowedHeaderWithOwnAudioWord) {
    uint8_t buf[128] = {0};
    CRTPPacket p(buf, 12, kRtpBorrowBuffer);
    p.set_version(2);
    p.set_payload_type(97);
    p.set_sequence_number(1);
    p.set_timestamp(960);
    p.set_sync_source(7);
    // Sets the X bit, turning 0x80 into 0x90, and puts a four-byte word behind the header. The
    // packet was told of 12 bytes only, so buf needs spare room for it.
    p.set_first_audio_packet_len(0x00400001);
    const std::vector<uint8_t> expect = {0x90, 0x61, 0x00, 0x01, 0,    0,    0x03, 0xC0,
                                         0,    0,    0,    0x07, 0x00, 0x40, 0x00, 0x01};
    EXPECT_EQ(expect, std::vector<uint8_t>(p.get_buffer(), p.get_buffer() + p.get_packet_size()));
    EXPECT_EQ(16, p.get_header_size());
    EXPECT_EQ(0x00400001u, p.get_first_audio_packet_len());
    p.set_first_audio_packet_len(0x12345678);  // X already set: nothing changes
    EXPECT_EQ(16, p.get_packet_size());
    EXPECT_EQ(0x00400001u, p.get_first_audio_packet_len());
    p.set_version(3);
    // 3 << 6 is 0xC0, plus the X bit 0x10. Finding it in buf shows that the packet still uses the
    // caller's memory after growing.
    EXPECT_EQ(0xD0, buf[0]);
    // As a standard extension header, 0x00400001 has a length half of 1, one more 32-bit word: 12
    // + 4 + 4 = 20.
    EXPECT_EQ(20, p.get_rtp_head_length());
    p.set_marker_flag(1);
    p.set_payload_type(100);
    EXPECT_EQ(1, p.get_marker_flag());
    EXPECT_EQ(100, p.get_payload_type());
}

TEST(RtpPacket, ExtensionCsrcAndPayloadMoves) {
    const uint8_t payload[] = {0xAA, 0xBB, 0xCC};
    CRTPPacket p(64);
    p.set_payload_size(3);
    std::copy(payload, payload + 3, p.get_payload_ptr());
    const uint8_t ext[] = {1, 2, 3, 4, 5};
    p.set_extension(0, ext, 5);
    EXPECT_EQ(24, p.get_header_size());  // 12 + 4 + 8
    EXPECT_EQ(27, p.get_packet_size());
    EXPECT_EQ(0xAA, p.get_payload_ptr()[0]);
    uint8_t out[16];
    int len = sizeof out;
    // len goes in as the room in out and comes back as the padded length: 5 bytes fill two 32-bit
    // words, so 8.
    EXPECT_EQ(1, p.get_extension(0, out, &len));
    EXPECT_EQ(8, len);
    EXPECT_EQ(5, out[4]);
    EXPECT_EQ(0, p.get_extension(1, out, &len));

    // Index 1 on an empty list makes the count 2, so the header grows by two entries: 24 + 8 = 32.
    p.set_contrib_source(1, 0x11223344);
    EXPECT_EQ(2, p.get_contrib_src_count());
    EXPECT_EQ(0x11223344u, p.get_contrib_source(1));
    EXPECT_EQ(32, p.get_header_size());
    EXPECT_EQ(0xAA, p.get_payload_ptr()[0]);
    EXPECT_EQ(1, p.validate());
    p.set_contrib_source(15, 1);  // beyond the 4-bit count: refused
    EXPECT_EQ(2, p.get_contrib_src_count());

    CRTPPacket copy(p);
    EXPECT_EQ(p.get_packet_size(), copy.get_packet_size());
    EXPECT_EQ(0x11223344u, copy.get_contrib_source(1));

    // A whole packet copied over a smaller borrowed buffer moves to a buffer of its own.
    uint8_t small[12] = {0x80};
    CRTPPacket borrowed(small, 12, kRtpBorrowBuffer);
    const uint8_t big[40] = {0x80, 0x61};
    EXPECT_EQ(12, borrowed.from_buffer(big, 40));
    EXPECT_EQ(40, borrowed.get_packet_size());
    EXPECT_NE(small, borrowed.get_buffer());
    CRTPPacket assigned(small, 12, kRtpBorrowBuffer);
    assigned = p;
    EXPECT_EQ(p.get_packet_size(), assigned.get_packet_size());
    EXPECT_EQ(0x11223344u, assigned.get_contrib_source(1));
}

TEST(RtpPacket, ValidateRefusesImplausibleOrOversizedHeaders) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int valid;
    };
    const std::vector<uint8_t> fixed = {0x80, 0x61, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7};
    auto with = [&](std::vector<uint8_t> head, std::vector<uint8_t> tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // A padding count includes its own byte, so 0 cannot occur. 0x8F announces 15 CSRC entries, 60
    // bytes where 4 follow.
    const Case cases[] = {
        {"plain", with(fixed, {1, 2}), 1},
        {"version 3", with({0xC0, 0x61, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7}, {1}), 0},
        {"payload type 72", with({0x80, 72, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7}, {1}), 0},
        {"padding count 0", with({0xA0, 0x61, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7}, {1, 0}), 0},
        {"padding count 2", with({0xA0, 0x61, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7}, {1, 2}), 1},
        {"CSRC list past the end", with({0x8F, 0x61, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7}, {1, 2, 3, 4}),
         0},
        {"extension length past the end",
         with({0x90, 0x61, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7}, {0, 0, 0xFF, 0xFF, 1}), 0},
        {"extension word cut", with({0x90, 0x61, 0, 1, 0, 0, 0, 1, 0, 0, 0, 7}, {0, 0}), 0},
        {"short", {0x80, 0x61, 0}, 0},
    };
    for (const Case& c : cases) {
        CRTPPacket p(c.bytes.data(), int(c.bytes.size()), RTP_PACKET_COPY);
        EXPECT_EQ(c.valid, p.validate()) << c.name;
        if (c.bytes.size() >= 12) {
            EXPECT_LE(p.get_payload_ptr(), p.get_buffer() + p.get_packet_size()) << c.name;
            uint8_t out[8];
            int len = sizeof out;
            p.get_extension(0, out, &len);
        }
    }
    uint32_t v = 0x01020304;
    swap(reinterpret_cast<uint8_t*>(&v), 4);
    // Reversing four bytes gives this on either byte order; the 0x0201 below holds on a
    // little-endian host only.
    EXPECT_EQ(0x04030201u, v);
    EXPECT_EQ(0x0201, host_to_net_short(0x0102));
}

}  // namespace
