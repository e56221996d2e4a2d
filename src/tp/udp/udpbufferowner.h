// What the buffers of a TP-over-UDP connection need of it: sending a PDU, its status, handing
// data to its user, and closing it. Called on the connection's bind thread.
#pragma once

#include <cstdint>

#include "base/buffer/datapackage.h"
#include "base/rvresult.h"

class ITPUdpBufferOwner {
public:
    // One encoded PDU to the lower transport (the package is left whole); RV_ERROR_WRONG_STATUS
    // once closed.
    virtual RvResult SendPduData(CDataPackage& inPdu) = 0;
    // Whether data may still go to the user: open, with a sink.
    virtual bool CanDeliver() const = 0;
    virtual void DeliverData(CDataPackage& inData) = 0;
    // The stream cannot go on: the connection closes with the code
    // (RV_ERROR_NETWORK_RESEND_TIMEOUT, RV_ERROR_INVALID_OPERATION). The buffers may be cleared
    // inside.
    virtual void GiveUp(int inReason) = 0;
    virtual ~ITPUdpBufferOwner() = default;
};

// Serial-number order of 32-bit sequence numbers: a before b when a - b is negative as a signed
// 32-bit value, which survives the wrap at 2^32.
inline bool TPSeqBefore(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}
struct CTPSeqLess {
    bool operator()(uint32_t a, uint32_t b) const { return TPSeqBefore(a, b); }
};

// The receivers' request pacing: an interval grows by 10 ms per percent of duplicates in a
// window and shrinks by 20 ms after a quiet one, within [inMin, inMax]. Gives the percent.
inline uint32_t TPAdaptInterval(uint32_t& ioInterval, uint32_t inRepeats, uint32_t inReceived,
                                uint32_t inMin, uint32_t inMax) {
    uint32_t p = inReceived ? static_cast<uint32_t>(static_cast<float>(inRepeats) * 100 /
                                                    static_cast<float>(inReceived))
                            : 0;
    int64_t next = static_cast<int64_t>(ioInterval) + (p ? 10 * static_cast<int64_t>(p) : -20);
    next = next < inMin ? inMin : next;
    next = next > inMax ? inMax : next;
    ioInterval = static_cast<uint32_t>(next);
    return p;
}
