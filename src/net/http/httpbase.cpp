/*
 * Moves bytes between an HTTP connection and its lower transport. Sends go straight down until the
 * transport takes only part; the rest is queued in m_pending, later sends join that queue, and
 * OnSend drains it. When the queue reaches its limit, m_blocked refuses further sends until a
 * drain brings it below the limit and the sink is told. Received data goes to the derived parser,
 * whose failure closes the connection.
 */
#include "net/http/httpbase.h"

#include "base/log/log.h"

CHttpBase::CHttpBase(ITransport* transportId, bool server)
    : m_server(server), m_transportId(transportId) {
    MX_ASSERT(m_transportId);
}

CHttpBase::~CHttpBase() {
    FreePending();
}

// Also lifts the block, as nobody will drain the queue after a close. OnSend uses FreePendingChain
// instead, because it still has to see m_blocked to wake the sender.
void CHttpBase::FreePending() {
    FreePendingChain();
    m_blocked = false;
}

void CHttpBase::FreePendingChain() {
    m_pendingTail.Free(m_pending);
    m_pendingLen = 0;
}

RvResult CHttpBase::SendData_i(CDataPackage& data) {
    if (m_blocked)
        return RV_ERROR_PARTIAL_DATA;
    if (!m_transport.Get()) {
        MX_ASSERT(m_transport.Get());
        return RV_ERROR_NOT_AVAILABLE;
    }
    if (m_pending) {
        // The limit is tested before the new bytes are added, so one package may overshoot it:
        // with 1048575 bytes pending and a limit of 1048576, a 5000-byte package is still queued,
        // and the next one is refused.
        if (m_pendingLen >= m_pendingLimit) {
            m_blocked = true;
            return RV_ERROR_PARTIAL_DATA;
        }
        // Queued bytes must leave first, so new data is appended and not offered to the transport.
        // The length is read before the read pointer moves, which is what marks the package as
        // taken for the caller.
        const uint32_t len = data.GetPackageLength();
        if (!m_pendingTail.Add(m_pending, data))
            return RV_ERROR_OUT_OF_MEMORY;
        m_pendingLen += len;
        data.AdvancePackageReadPtr(len);
        return RV_OK;
    }
    RvResult rv = m_transport->SendData(data);
    if (rv != RV_ERROR_PARTIAL_DATA)
        return rv;  // a real failure is the caller's to hear
    // What the transport left unread is kept here, so the caller gets RV_OK and must not send it
    // again: if 6000 of 10000 bytes went down, 4000 become pending.
    if (data.GetPackageLength() > 0) {
        m_pending = data.DuplicatePackage();
        if (!m_pending)
            return RV_ERROR_OUT_OF_MEMORY;
        m_pendingTail.Follow(m_pending);
        m_pendingLen = data.GetPackageLength();
        data.AdvancePackageReadPtr(m_pendingLen);
        MX_INFO_TRACE("CHttpBase::SendData_i, part data, len=" << m_pendingLen);
    }
    return RV_OK;
}

RvResult CHttpBase::SendHeadAndBody_i(const std::string& head, CDataPackage& body) {
    // The package refers to the string's own memory and does not free it, so `head` has to stay
    // alive during the send.
    CDataPackage headPkg(static_cast<uint32_t>(head.size()), head.data(), CDataPackage::DONT_DELETE,
                         static_cast<uint32_t>(head.size()));
    if (body.GetPackageLength() > 0)
        headPkg.Append(&body);
    return SendData_i(headPkg);
}

RvResult CHttpBase::SendBody_i(CDataPackage& body) {
    if (body.GetPackageLength() == 0) {
        MX_ASSERT(FALSE);
        return RV_ERROR_INVALID_ARG;
    }
    return SendData_i(body);
}

RvResult CHttpBase::SetContentLength_i(CHttpHeaderMgr& header, CDataPackage* data) {
    // No package counts as an empty body and gives a length of 0.
    uint32_t len = data ? data->GetPackageLength() : 0;
    return header.SetHeader(CHttpAtomList::Content_Length, std::to_string(len)) ? RV_OK
                                                                                : RV_ERROR_FAILURE;
}

void CHttpBase::OnSend(ITransport* transport) {
    MX_ASSERT(m_transport.Get() == transport);
    if (m_pending && m_transport.Get()) {
        RvResult rv = m_transport->SendData(*m_pending);
        // A transport that took everything may leave the chain unread (a copy went down).
        uint32_t left = rv == RV_OK ? 0 : m_pending->GetPackageLength();
        MX_INFO_TRACE("CHttpBase::OnSend, rv=" << rv << ", leave len=" << left);
        // After a failed or partial send the unread bytes stay queued for the next OnSend.
        if (left == 0) {
            FreePendingChain();
        } else {
            m_pending = m_pending->ReclaimGarbage();
            if (!m_pending)
                FreePendingChain();
        }
        m_pendingLen = left;
    }
    // Only a sender that was refused is woken. The flag is cleared before the callback, so a send
    // made inside it is not turned away by the old block.
    if (m_blocked && m_pendingLen < m_pendingLimit) {
        m_blocked = false;
        if (m_sink)
            m_sink->OnSend(m_transportId);
    }
}

void CHttpBase::OnReceive(CDataPackage& data, ITransport* transport) {
    MX_ASSERT(m_transport.Get() == transport);
    RvResult rv = ParserHttpProtocol_t(data);
    if (rv == RV_OK || rv == RV_ERROR_PARTIAL_DATA)
        return;
    // Close_t clears m_sink, so the pointer is saved first. The transport is closed with the
    // parser's own code, while the sink hears RV_ERROR_DECODE_FAILED.
    ITransportSink* pSinkTmp = m_sink;
    Close_t(static_cast<int>(rv));
    if (pSinkTmp) {
        pSinkTmp->OnDisconnect(RV_ERROR_DECODE_FAILED, m_transportId);
    } else {
        MX_ASSERT(pSinkTmp);
    }
}

void CHttpBase::OnDisconnect(int reason, ITransport* transport) {
    MX_ASSERT(m_transport.Get() == transport);
    ITransportSink* pSinkTmp = m_sink;
    Close_t(reason);
    if (pSinkTmp)
        pSinkTmp->OnDisconnect(reason, m_transportId);
}

void CHttpBase::Close_t(int reason) {
    if (m_transport.Get()) {
        // The local reference keeps the transport alive through Disconnect. m_transport is already
        // null by then, so a nested Close_t does not disconnect a second time.
        CSmartPointer<ITransport> t = m_transport;
        m_transport = nullptr;
        t->Disconnect(reason);
    }
    m_sink = nullptr;
    FreePending();
}

// `arg` must point to the type the option expects, a u8 or u32 for those handled here. Other
// options go to the lower transport and fail without one.
RvResult CHttpBase::SetOption_i(unsigned int cmd, void* arg) {
    if (!arg)
        return RV_ERROR_INVALID_ARG;
    switch (cmd) {
        case HTTP_OPT_NO_LENGTH:
            m_noLength = *static_cast<uint8_t*>(arg) != 0;
            return RV_OK;
        case HTTP_OPT_HEAD_ONCE:
            m_headOnce = *static_cast<uint8_t*>(arg) != 0;
            // The head is due again whichever value is set.
            m_needHead = true;
            return RV_OK;
        case TP_OPT_TRANSPORT_SND_BUF_LEN:
            m_pendingLimit = *static_cast<uint32_t*>(arg);
            return RV_OK;
        default:
            return m_transport.Get() ? m_transport->SetOption(cmd, arg) : RV_ERROR_NULL_POINTER;
    }
}

RvResult CHttpBase::GetOption_i(unsigned int cmd, void* arg) {
    if (!arg)
        return RV_ERROR_INVALID_ARG;
    switch (cmd) {
        case HTTP_OPT_NO_LENGTH:
            *static_cast<uint8_t*>(arg) = m_noLength;
            return RV_OK;
        case HTTP_OPT_HEAD_ONCE:
            *static_cast<uint8_t*>(arg) = m_headOnce;
            return RV_OK;
        case TP_OPT_TRANSPORT_SND_BUF_LEN:
            *static_cast<uint32_t*>(arg) = m_pendingLimit;
            return RV_OK;
        // Answered here, so callers see HTTP and not the type of the lower transport.
        case TP_OPT_TRANSPORT_TYPE:
            *static_cast<int*>(arg) = TP_TRANSPORT_TYPE_HTTP;
            return RV_OK;
        default:
            return m_transport.Get() ? m_transport->GetOption(cmd, arg) : RV_ERROR_NULL_POINTER;
    }
}
