// The RTMP chunk reader after the handshake: any bytes, Set Chunk Size applied as the session
// applies it, every complete body encoded again.
#include <cstddef>
#include <cstdint>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "live/rtmp/rtmpchunkstream.h"
#include "live/rtmp/rtmppdu.h"
#include "media/flashstream.h"

namespace {

struct CSink : public IRtmpChunkReaderSink {
    CRtmpChunkReader* m_reader = nullptr;
    RvResult OnRtmpMedia(const CRtmpHeader&, CDataPackage& body) override {
        body.FlattenPackage();
        return RV_OK;
    }
    RvResult OnRtmpPdu(const CRtmpHeader&, CRtmpPduBase& pdu) override {
        if (pdu.GetType() == RTMP_OBJECT_CHUNK_SIZE)
            m_reader->SetRecvChunkSize(static_cast<CRtmpChunkSize&>(pdu).m_value);
        CFlashStream out(pdu.GetLength() + 1);
        pdu.Encode(out);
        return RV_OK;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWrapper::Instance()->SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte cuts the input in two blocks, as two reads from the network.
    if (size == 0)
        return 0;
    const size_t cut = size > 1 ? data[0] % size : 0;
    CSink sink;
    CRtmpChunkReader reader(&sink);
    sink.m_reader = &reader;
    RvResult rv = reader.Parse(data + 1, uint32_t(cut > 0 ? cut - 1 : 0));
    if (rv == RV_ERROR_PARTIAL_DATA)
        reader.Parse(data + (cut > 0 ? cut : 1), uint32_t(size - (cut > 0 ? cut : 1)));
    return 0;
}
