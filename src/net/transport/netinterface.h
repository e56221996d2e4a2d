// Transport, connector and acceptor interfaces shared by every connection of the system.
// Each object is used on one thread (see the implementation's header); sinks are not owned.
#pragma once

#include <stdint.h>

#include <string>

#include "base/buffer/refctl.h"
#include "base/rvresult.h"
#include "net/socket/observer.h"

class CDataPackage;
class CNetAddress;
class CTimeValueWrapper;

// The kind of data given to SendDataByUDP; other values are channel data of the transport protocol.
enum DataFlag {
    DATA_FLAG_NORMAL = 0,
    DATA_FLAG_RELIABLE = 3,
};

// 0 brings results and events to the caller's thread through thread proxies; any other
// value leaves them on the network thread.
typedef uint32_t ThreadStrategy;

// Option codes of SetOption / GetOption; the value type is what the pointer points at.
enum {
    TP_OPT_TRANSPORT_FIO_NREAD = 1001,    // unsigned int
    TP_OPT_TRANSPORT_FD = 1003,           // int
    TP_OPT_TRANSPORT_LOCAL_ADDR = 1004,   // CNetAddress
    TP_OPT_TRANSPORT_PEER_ADDR = 1005,    // CNetAddress
    TP_OPT_TRANSPORT_SOCK_ALIVE = 1006,   // bool
    TP_OPT_TRANSPORT_TYPE = 1007,         // int
    TP_OPT_TRANSPORT_KEEPALIVE = 1008,    // int
    TP_OPT_TRANSPORT_RCV_BUF_LEN = 1009,  // int
    TP_OPT_TRANSPORT_SND_BUF_LEN = 1010,  // int
    TP_OPT_TRANSPORT_LOWER = 1011,        // ITransport*
    TP_OPT_TRANSPORT_TOS = 1012,          // int
    TP_OPT_BIND_THREAD = 1014,            // set: CBindThreadOptParam*, get: pthread_t
    TP_OPT_TRANSPORT_LB_STRATEGY = 1016,  // int
    TP_OPT_TRANSPORT_GROUP_ID = 1017,     // std::string
    TP_OPT_TRANSPORT_RECV_RATE = 1019,    // int, bytes per second
    TP_OPT_TRANSPORT_SEND_RATE = 1020,    // int, bytes per second
    TP_OPT_TRANSPORT_QOS = 1021,
    TP_OPT_TRANSPORT_TCP_NODELAY = 1022,  // int
    TP_OPT_TRANSPORT_FORCE_SEND = 1024,   // any non-null pointer
    TP_OPT_TRANSPORT_RCVLOWAT = 1033,     // int
    // int (TCP): non-zero stops reading from the socket until set to 0 again (back-pressure).
    TP_OPT_TRANSPORT_RECV_PAUSE = 1034,
    // int (TCP): non-zero makes the peer's end of sending an empty OnReceive instead of a
    // disconnect; the connection stays open for sending until Disconnect.
    TP_OPT_TRANSPORT_HALF_CLOSE = 1035,
};

// Answers of TP_OPT_TRANSPORT_TYPE.
enum {
    TP_TRANSPORT_TYPE_TCP = 1,
    TP_TRANSPORT_TYPE_UDP = 2,
    TP_TRANSPORT_TYPE_HTTP = 4,
};

class ITransport;

// Receives a transport's events on the transport's thread.
class ITransportSink {
public:
    virtual void OnReceive(CDataPackage& inData, ITransport* inTransport) = 0;
    virtual void OnSend(ITransport* inTransport) = 0;
    virtual void OnDisconnect(int inReason, ITransport* inTransport) = 0;
    virtual ~ITransportSink() {}
};

// A connected endpoint; every call belongs to the thread the implementation names.
class ITransport : public IReferenceControl {
public:
    virtual RvResult OpenWithSink(ITransportSink* inSink) = 0;
    virtual ITransportSink* GetSink() const = 0;
    virtual RvResult SendData(CDataPackage& inData) = 0;
    virtual RvResult SendDataByUDP(CDataPackage& inData, DataFlag inFlag, int inValue,
                                   unsigned char inChannel) {
        (void)inFlag;
        (void)inValue;
        (void)inChannel;
        return SendData(inData);
    }
    virtual RvResult SetOption(unsigned int inCommand, void* inArg) = 0;
    virtual RvResult GetOption(unsigned int inCommand, void* outArg) = 0;
    virtual RvResult Disconnect(int inReason) = 0;
    virtual ~ITransport() {}
};

// Identifies the maker of a transport in OnConnectIndication.
class IAcceptorConnectorId : public IReferenceControl {
public:
    virtual bool IsConnector() const = 0;
    virtual ~IAcceptorConnectorId() {}
};

// Receives connect and accept results; a non-zero result comes with a null transport.
class IAcceptorConnectorSink {
public:
    virtual void OnConnectIndication(int inResult, ITransport* inTransport,
                                     IAcceptorConnectorId* inId) = 0;
    virtual ~IAcceptorConnectorSink() {}
};

// Asynchronous connect: the outcome always arrives later, once per attempt not cancelled;
// callers do not rely on AsyncConnect's own result.
class IConnector : public IAcceptorConnectorId {
public:
    virtual RvResult AsyncConnect(IAcceptorConnectorSink* inSink, const CNetAddress& inPeer,
                                  CTimeValueWrapper* inTimeout = nullptr,
                                  const std::string& inGroupId = std::string(),
                                  CNetAddress* inLocal = nullptr) = 0;
    virtual RvResult CancelConnect() = 0;
    virtual ~IConnector() {}
};

class IAcceptor : public IAcceptorConnectorId {
public:
    virtual RvResult StartListen(IAcceptorConnectorSink* inSink, const CNetAddress& inLocal) = 0;
    virtual RvResult StopListen(int inReason) = 0;
    // Before StartListen: an option every accepted transport starts with, so that it holds
    // from the connection's first byte (TCP: TP_OPT_TRANSPORT_HALF_CLOSE).
    virtual RvResult SetOption(unsigned int inCommand, void* inArg) {
        (void)inCommand;
        (void)inArg;
        return RV_ERROR_NOT_IMPLEMENTED;
    }
    virtual ~IAcceptor() {}
};
