// Option codes of transport-protocol connections (beside the transports' own in
// net/transport/netinterface.h). Plain constants; any thread.
#pragma once

#include <cstdint>

enum : uint32_t {
    TP_OPT_KEEPALIVE_INTERVAL = 1015,  // u16 seconds, 1 to 60
    TP_OPT_BANDWIDTH = 1018,           // u32 bytes per second; 0xFFFFFFFF: none
    TP_OPT_CURRENT_RTT = 1023,         // get: u32 ms
    TP_OPT_RESERVED_1025 = 1025,       // get: RV_ERROR_NOT_IMPLEMENTED
    TP_OPT_LOSS_RATE = 1026,           // get: u32 percent
    TP_OPT_LOSS_STATISTICS = 1027,     // set: u8 flag
    TP_OPT_INTERVAL_LOSS_RATE = 1028,  // get: u32 percent
};

// The connection types a TP connection answers for TP_OPT_TRANSPORT_TYPE.
enum : uint32_t {
    TP_CONN_TYPE_TCP = 0x10001,
    TP_CONN_TYPE_UDP = 0x40002,
};

constexpr uint32_t kTPBandwidthUnlimited = 0xFFFFFFFFu;
