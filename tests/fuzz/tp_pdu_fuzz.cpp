// Feeds arbitrary bytes to the framing of a TP connection (a TCP client, or a UDP client whose
// datagrams are the cuts, when the first byte says so; established first when it says so),
// cut into arrivals where the second byte says, over a lower transport that takes everything;
// user data is sent back from inside OnReceive.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/buffer/refctl.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/transport/netinterface.h"
#include "tp/tcp/tcptp.h"
#include "tp/udp/udptp.h"

namespace {

class CLower : public ITransport, public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    uint32_t AddReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::AddReference();
    }
    uint32_t ReleaseReference() override {
        return CReferenceControlT<CSingleThreadMutexWrapper>::ReleaseReference();
    }
    RvResult OpenWithSink(ITransportSink* inSink) override {
        m_sink = inSink;
        return RV_OK;
    }
    ITransportSink* GetSink() const override { return m_sink; }
    RvResult SendData(CDataPackage& inData) override {
        // Every third send takes half and blocks, so the pending path runs too.
        if (m_blocked)
            return RV_ERROR_PARTIAL_DATA;
        if (++m_sends % 3 == 0) {
            inData.AdvancePackageReadPtr(inData.GetPackageLength() / 2);
            m_blocked = true;
            return RV_ERROR_PARTIAL_DATA;
        }
        return RV_OK;
    }
    RvResult SetOption(unsigned int, void*) override { return RV_OK; }
    RvResult GetOption(unsigned int, void*) override { return RV_ERROR_INVALID_ARG; }
    RvResult Disconnect(int) override {
        m_sink = nullptr;
        return RV_OK;
    }
    ITransportSink* m_sink = nullptr;
    bool m_blocked = false;
    unsigned m_sends = 0;
};

class CEcho : public ITransportSink {
public:
    void OnReceive(CDataPackage& inData, ITransport* inTransport) override {
        if (inData.GetPackageLength() % 2)
            inTransport->SendData(inData);
        else
            inTransport->SendDataByUDP(inData, DATA_FLAG_RELIABLE, 0, 0);
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CThreadWrapper* s_main = [] {
        CThreadManager::Instance();
        return CThreadManager::Instance()->GetMainThread();
    }();
    if (size < 2)
        return 0;
    const bool establish = data[0] & 1;
    const bool udp = data[0] & 2;
    const size_t step = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    CEcho echo;
    {
        CSmartPointer<CLower> lower(new CLower());
        CSmartPointer<CTPBase> client;
        if (udp)
            client = new CUdpTPClient(nullptr, s_main, "fuzz");
        else
            client = new CTcpTPClient(nullptr, s_main, "fuzz");
        client->OnConnectIndication(0, lower.Get(), nullptr);
        client->OpenWithSink(&echo);
        if (establish) {
            std::string resp("\x01\0\0\0\0", 5);
            CDataPackage pkg(5, resp.data(), CDataPackage::DONT_DELETE, 5);
            client->OnReceive(pkg, lower.Get());
        }
        for (size_t off = 0; off < size && lower->m_sink; off += step) {
            size_t n = size - off < step ? size - off : step;
            std::string piece(reinterpret_cast<const char*>(data + off), n);
            CDataPackage pkg(static_cast<uint32_t>(n), piece.data(), CDataPackage::DONT_DELETE,
                             static_cast<uint32_t>(n));
            client->OnReceive(pkg, lower.Get());
            if (off / step % 4 == 3 && lower->m_blocked) {
                lower->m_blocked = false;
                client->OnSend(lower.Get());
            }
        }
        client->Disconnect(0);
    }
    // The deferred delete runs from a zero-delay timer of this thread.
    s_main->HeartBeat();
    return 0;
}
