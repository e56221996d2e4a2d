// RTMP command (invoke, both forms) and data-message (notify) bodies: decoded, read as the
// session reads their values, and encoded again.
#include <cstddef>
#include <cstdint>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "live/rtmp/rtmppdu.h"
#include "media/flashstream.h"

// Each input is decoded three times from scratch, by an invoke built with 1, an invoke built with
// 0 and a notify, all through Read, which gives up after a failed decode.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWrapper::Instance()->SetLogLevel(0);
    return 0;
}

static void Read(CRtmpNamedPdu& pdu, const uint8_t* data, size_t size) {
    CDataPackage pkg(uint32_t(size), data, CDataPackage::DONT_DELETE, uint32_t(size));
    CFlashStream in(pkg, 0);
    if (RV_FAILED(pdu.Decode(in)))
        return;
    pdu.GetValue("code");
    pdu.GetValue("details");
    // Runs one index beyond GetParamNum(), so the lookup of a parameter that is not there is tried
    // too, even on a body without parameters.
    for (size_t i = 0; i < pdu.GetParamNum() + 1; ++i) {
        pdu.GetString(i);
        pdu.GetNumber(i);
    }
    CFlashStream out(pdu.GetLength() + 1);
    pdu.Encode(out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        CRtmpInvoke invoke(uint8_t(1));
        Read(invoke, data, size);
    }
    {
        CRtmpInvoke invoke(uint8_t(0));
        Read(invoke, data, size);
    }
    {
        CRtmpNotify notify;
        Read(notify, data, size);
    }
    return 0;
}
