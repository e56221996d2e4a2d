// The RTMP client session: TCP connect, handshake, "connect", "createStream", "play" or
// "publish", and the server's commands and data messages turned into sink calls.
// Lives on the thread that created it (a thread with timers); no call is safe from another.
#pragma once

#include <cstdint>
#include <string>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/deferreddelete.h"
#include "live/rtmp/rtmpchunkstream.h"
#include "live/rtmp/ucrtmpclisession.h"
#include "net/transport/netinterface.h"

class CRtmpNamedPdu;

enum RtmpCliState : int32_t {
    RTMP_CLI_NONE = 0,
    RTMP_CLI_TCP_CONNECTING = 1,
    RTMP_CLI_TCP_CONNECTED = 2,
    RTMP_CLI_HANDSHAKE_SENT = 3,
    RTMP_CLI_HANDSHAKE_RECEIVED = 4,
    RTMP_CLI_CONNECT_SENT = 5,
    RTMP_CLI_PROTOL_CONNECTED = 6,
    RTMP_CLI_STOPPED = 7,
};

// TCP connect, handshake and the answer to "connect" together, before OnConnect(RV_ERROR_TIMEOUT).
constexpr uint32_t kRtmpConnectTimeoutMs = 10000;

class CRtmpClientSession : public IUCRtmpCliSession,
                           public IAcceptorConnectorSink,
                           public ITransportSink,
                           public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>,
                           private IRtmpChunkReaderSink,
                           private CTimerWrapperSink {
public:
    CRtmpClientSession();
    ~CRtmpClientSession() override;

    uint32_t AddReference() override;
    uint32_t ReleaseReference() override;

    uint32_t Connect(const std::string& tcUrl, const std::string& pageUrl,
                     IUCRtmpCliSessionSink* sink) override;
    uint32_t Play(const std::string& name) override;
    uint32_t Publish(const std::string& name) override;
    uint32_t SendInvoke(CRtmpInvoke& invoke) override;
    uint32_t SendNotify(CRtmpNotify& notify) override;
    uint32_t GetInvokeID() override { return 0; }
    uint32_t Stop() override;
    uint32_t GetLastRecvTime() override { return m_lastRecvTime; }
    uint32_t SendAVData(CDataPackage& data, uint32_t timestamp, uint8_t bIsAudio) override;

    void OnConnectIndication(int result, ITransport* transport, IAcceptorConnectorId* id) override;
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;

    // Tests: the connect time limit (kRtmpConnectTimeoutMs otherwise); before Connect.
    void SetConnectTimeout(uint32_t ms) { m_connectTimeoutMs = ms; }
    int32_t GetState() const { return m_state; }
    const std::string& GetAppName() const { return m_app; }
    uint32_t GetStreamId() const { return m_streamId; }
    CRtmpChunkReader& GetReader() { return m_reader; }
    CRtmpChunkWriter& GetWriter() { return m_writer; }

private:
    RvResult OnRtmpMedia(const CRtmpHeader& header, CDataPackage& body) override;
    RvResult OnRtmpPdu(const CRtmpHeader& header, CRtmpPduBase& pdu) override;
    void OnTimer(CTimerWrapper* timer) override;

    RvResult HandleHandshake();
    RvResult SendConnect();
    RvResult SendCreateStream();
    RvResult HandleInvoke(const CRtmpHeader& header, CRtmpInvoke& invoke);
    RvResult HandleStatus(const CRtmpHeader& header, CRtmpInvoke& invoke);
    void HandleNotify(const CRtmpHeader& header, CRtmpNotify& notify);
    // Stops without the user asking and tells the sink once, from a zero-delay timer.
    void Fail(int32_t stateBefore);
    void Shutdown();
    // RV_ERROR_WRONG_STATUS once the session was stopped inside a sink call: the reader ends its
    // block there.
    RvResult AfterSink() const {
        return m_state == RTMP_CLI_STOPPED ? RV_ERROR_WRONG_STATUS : RV_OK;
    }

    int32_t m_state = RTMP_CLI_NONE;
    std::string m_tcUrl;
    std::string m_pageUrl;
    std::string m_app;
    std::string m_streamName;
    uint8_t m_bPlay = 1;
    CSmartPointer<IConnector> m_connector;
    CSmartPointer<ITransport> m_transport;
    IUCRtmpCliSessionSink* m_sink = nullptr;  // not owned
    std::string m_handshake;                  // server handshake bytes not yet whole
    CRtmpChunkReader m_reader;
    CRtmpChunkWriter m_writer;
    uint32_t m_streamId = 0;
    uint32_t m_nextTransactionId = 1;
    uint32_t m_createStreamId = 0;  // transaction of the "createStream" awaiting its result
    uint32_t m_lastRecvTime;
    uint32_t m_lastAudioTimeStamp = uint32_t(-1);  // absolute times received
    uint32_t m_lastVideoTimeStamp = uint32_t(-1);
    uint32_t m_lastNotifyTimeStamp = 0;

    uint32_t m_connectTimeoutMs = kRtmpConnectTimeoutMs;
    CTimerWrapper m_connectTimer;
    CTimerWrapper m_reportTimer;
    int m_reportCode = 0;
    bool m_reportAsStop = false;
    bool m_reported = false;  // a failure reaches the sink once
};
