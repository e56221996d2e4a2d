// The in-memory FLV reader on arbitrary files, forward and backward.
#include <cstddef>
#include <cstdint>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "media/flvreader.h"
#include "media/ucflvtag.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWrapper::Instance()->SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CDataPackage pkg(uint32_t(size), data, CDataPackage::DONT_DELETE, uint32_t(size));
    CFlvReader reader;
    if (reader.Init(pkg) != RV_OK)
        return 0;
    CUCFlvHeader header(1, 1);
    if (reader.ReadHeader(header) != RV_OK)
        return 0;
    // The cap bounds the time one input can take.
    for (int i = 0; i < 10000; ++i) {
        CUCFlvTag* tag = nullptr;
        if (reader.GetNextTag(tag) != RV_OK || !tag)
            break;
        tag->GetTimeStampAll();
        // The tag arrives with a reference held for the caller, which is given back before the
        // pointer is reused.
        tag->ReleaseReference();
        // After every third tag, at i = 2, 5, 8, one backward read is mixed in; the pointer is
        // cleared first because the tag it named has been released.
        if (i % 3 == 2) {
            uint32_t offset = 0;
            tag = nullptr;
            if (reader.GetRTag(tag, offset) == RV_OK && tag)
                tag->ReleaseReference();
        }
    }
    return 0;
}
