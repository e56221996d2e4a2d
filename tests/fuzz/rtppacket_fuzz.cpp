// RTP validation and the field accessors on received packets.
#include <cstddef>
#include <cstdint>

#include "media/rtppacket.h"

// Inputs shorter than 12 bytes, the fixed RTP header, are only validated. Longer ones have their
// header fields read whatever validate() says, but their payload only if it accepted them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CRTPPacket packet(data, int(size), RTP_PACKET_COPY);
    if (size < 12) {
        packet.validate();
        return 0;
    }
    const int valid = packet.validate();
    // volatile keeps the compiler from dropping reads whose sum nobody uses.
    volatile uint32_t sink =
        packet.get_sequence_number() + packet.get_timestamp() + packet.get_sync_source();
    sink = sink + packet.get_first_audio_packet_len() + packet.get_header_size();
    // The CSRC count has 4 bits, so index 15 is past even the longest list.
    for (int i = 0; i < 16; ++i) sink = sink + packet.get_contrib_source(i);
    uint8_t ext[64];
    int len = sizeof ext;
    packet.get_extension(0, ext, &len);
    if (valid) {
        const uint8_t* payload = packet.get_payload_ptr();
        for (int i = 0; i < packet.get_payload_size(); ++i) sink = sink + payload[i];
    }
    CRTPPacket copy(data, int(size));
    copy.set_contrib_source(data[0] & 0x0F, 1);
    copy.set_first_audio_packet_len(0x00400001);
    return 0;
}
