// The result of a connect or accept carried to the user's thread (or to the thread a transport
// moved to); the message holds the proxy and the transport for its whole life.
#pragma once

#include "base/buffer/refctl.h"
#include "base/log/log.h"
#include "base/thread/msgqueue.h"
#include "net/transport/netinterface.h"

template <class TProxy>
class COnConnectIndicationMsgT : public IMsg {
public:
    COnConnectIndicationMsgT(TProxy* inProxy, int inResult, ITransport* inTransport)
        : m_threadProxy(inProxy), m_result(inResult), m_transport(inTransport) {}

    RvResult OnMsgHandled() override {
        if (m_threadProxy->IsIndicationStopped()) {
            MX_WARNING_TRACE("COnConnectIndicationMsgT::OnEventFire, stopped. m_threadProxy="
                             << static_cast<const void*>(m_threadProxy.Get()));
            // Closed on its own thread by the transport (proxy or raw) itself.
            if (m_transport.Get()) {
                m_transport->Disconnect(RV_ERROR_NOT_AVAILABLE);
            }
            return RV_OK;
        }
        m_threadProxy->DeliverIndication(m_result, m_transport.Get());
        return RV_OK;
    }

private:
    CSmartPointer<TProxy> m_threadProxy;
    int m_result;
    CSmartPointer<ITransport> m_transport;
};
