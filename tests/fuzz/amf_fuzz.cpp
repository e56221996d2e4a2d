// AMF0 decoding of peer messages, then encoding of what was decoded.
#include <cstddef>
#include <cstdint>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "media/amf.h"

// Runs once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWrapper::Instance()->SetLogLevel(0);
    return 0;
}

template <class T>
static void RoundTrip(T& value, const uint8_t* data, size_t size) {
    // The package only borrows the input, as DONT_DELETE says, so it must not outlive the call.
    CDataPackage pkg(uint32_t(size), data, CDataPackage::DONT_DELETE, uint32_t(size));
    CFlashStream in(pkg, 0);
    value.Decode(in);
    // Sized after decoding, since the length depends on what was decoded. Decode's outcome is not
    // checked, so half-filled values are encoded as well.
    CFlashStream out(value.GetEncodeLen());
    value.Encode(out);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        CAmfSimpleObject object(1, AMF_OBJECT);
        RoundTrip(object, data, size);
        object.GetValue("code");
    }
    {
        CAmfECMAArray array(0);
        RoundTrip(array, data, size);
    }
    {
        CAmf3ByteArray bytes;
        RoundTrip(bytes, data, size);
    }
    {
        CAmfString text(uint8_t(1));
        RoundTrip(text, data, size);
    }
    return 0;
}
