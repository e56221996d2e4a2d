// The detection connector of connectorimp.h.
#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "net/transport/connectorimp.h"
#include "net/transport/tpmgr.h"

namespace {
constexpr long kCandidateWatchdogSec = 10;  // a silent candidate counts as failed after this
}

// One candidate: its type and address, the connector made for it and the watchdog over its
// attempt. It is the sink of its own connector and drives the owner from there: a failure starts
// the next candidate, while a success or the last failure ends the detection.
class CDetectionConnector::CConnectorItem : public IAcceptorConnectorSink,
                                            public CTimerWrapperSink,
                                            public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CConnectorItem(CDetectionConnector* inOwner, uint32_t inType, uint16_t inId,
                   const CNetAddress& inAddr)
        : m_type(inType), m_id(inId), m_addr(inAddr), m_owner(inOwner) {}
    ~CConnectorItem() override { m_watchdog.Cancel(); }

    // 0, or the factory's code when it refuses the type.
    RvResult EnsureConnector() {
        if (m_connector.Get()) {
            return RV_OK;
        }
        IConnector* connector = nullptr;
        RvResult rv = CTPMgr::Instance()->Connect(m_type, connector, 0);
        if (rv != RV_OK) {
            return rv;
        }
        MX_ASSERT(!m_connector.Get() && connector);
        m_connector = connector;
        connector->ReleaseReference();  // the smart pointer holds it now
        return RV_OK;
    }

    void AsyncConnect(CTimeValueWrapper* inTimeout, const std::string& inGroupId) {
        // Both the mark and the watchdog are set before connecting, because a result that arrives
        // inside the call must find them in place: it cancels the watchdog, and StartNext must
        // skip this item. The watchdog ends the attempt after 10 seconds even if its share of the
        // time-out is longer.
        m_started = 1;
        m_watchdog.Schedule(this, CTimeValueWrapper(kCandidateWatchdogSec, 0), 1);
        m_connector->AsyncConnect(this, m_addr, inTimeout, inGroupId, nullptr);
    }

    void CancelConnect() {
        m_transport = nullptr;
        if (m_connector.Get()) {
            m_connector->CancelConnect();
        }
        // Clearing the mark makes the candidate eligible again for StartNext in a later detection.
        m_started = 0;
        m_watchdog.Cancel();
    }

    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId* inId) override {
        // The sink called through Report may let go of this item, so it holds itself until the
        // method returns.
        CSmartPointer<CConnectorItem> keep(this);
        m_result = inResult;
        m_transport = inTransport;
        m_watchdog.Cancel();
        MX_ASSERT(m_connector.Get() == inId);
        CDetectionConnector* owner = m_owner;
        if (inResult == RV_OK) {
            owner->Report(RV_OK, inTransport);
            // The winner is left out, since cancelling it would stop the connector that has just
            // succeeded.
            owner->CancelConnect(this);
            return;
        }
        // With three candidates, the first two failures make m_failed 1 and 2, both below 3, and
        // start the next one. The third makes it 3, and only that candidate's code reaches the
        // sink.
        ++owner->m_failed;
        if (owner->m_failed < owner->m_total) {
            owner->StartNext();
            return;
        }
        owner->Report(inResult, nullptr);
        owner->CancelConnect();
    }

    void OnTimer(CTimerWrapper*) override {
        MX_WARNING_TRACE("CDetectionConnector::CConnectorItem::OnTimer, connect timeout,address="
                         << m_addr.GetWholeAddress() << " this=" << static_cast<const void*>(this));
        if (m_connector.Get()) {
            m_connector->CancelConnect();
        }
        // A silent candidate is counted through the same path as a real failure; its own connector
        // is passed as the id the check there expects.
        OnConnectIndication(RV_ERROR_FAILURE, nullptr, m_connector.Get());
    }

    CSmartPointer<IConnector> m_connector;
    int m_result = 0;
    CSmartPointer<ITransport> m_transport;
    const uint32_t m_type;
    const uint16_t m_id;
    CNetAddress m_addr;
    // Not counted: the owner holds its items by reference, and a counted pointer back would keep
    // both alive forever.
    CDetectionConnector* m_owner;
    CTimerWrapper m_watchdog;
    uint8_t m_started = 0;
};

CDetectionConnector::CDetectionConnector() : m_perTimeout(CTimeValueWrapper::s_zero) {}

CDetectionConnector::~CDetectionConnector() {
    m_sink = nullptr;
    CancelConnect();
}

uint32_t CDetectionConnector::AddReference() {
    return CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::AddReference();
}

uint32_t CDetectionConnector::ReleaseReference() {
    return CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::ReleaseReference();
}

// The time-out is ignored; StartDetectionConnect divides the total evenly instead. Candidates are
// tried in the order they are added.
RvResult CDetectionConnector::AddConnection(uint32_t inType, const CNetAddress& inAddr,
                                            CTimeValueWrapper*) {
    m_conns.push_back(
        CSmartPointer<CConnectorItem>(new CConnectorItem(this, inType, m_nextId++, inAddr)));
    return RV_OK;
}

RvResult CDetectionConnector::AsyncConnect(IAcceptorConnectorSink* inSink,
                                           const CNetAddress& inPeer, CTimeValueWrapper* inTimeout,
                                           const std::string& inGroupId, CNetAddress*) {
    // The one peer given here replaces the address each candidate got from AddConnection.
    for (auto& item : m_conns) {
        item->m_addr = inPeer;
    }
    return StartDetectionConnect(inSink, inTimeout, inGroupId);
}

RvResult CDetectionConnector::StartDetectionConnect(IAcceptorConnectorSink* inSink,
                                                    CTimeValueWrapper* inTimeout,
                                                    const std::string& inGroupId) {
    MX_ASSERT(!m_conns.empty());
    if (inTimeout) {
        int64_t totalMs = inTimeout->GetTotalInMsec();
        int64_t perMs = m_conns.empty() ? 0 : totalMs / static_cast<int64_t>(m_conns.size());
        // The share is split into seconds and microseconds: 10000 ms over 3 candidates gives 3333
        // ms, that is 3 s and 333000 us.
        m_perTimeout = CTimeValueWrapper(perMs / 1000, (perMs % 1000) * 1000);
    }
    m_failed = 0;
    m_total = static_cast<uint32_t>(m_conns.size());
    m_sink = inSink;
    m_groupId = inGroupId;
    if (m_conns.empty()) {
        FailLater(RV_ERROR_NOT_FOUND);
        return RV_ERROR_NOT_FOUND;
    }
    StartNext();
    return RV_OK;
}

// Starts the first candidate not yet started. If the factory refuses its type, the whole detection
// ends with that code and the candidates behind it are not tried.
void CDetectionConnector::StartNext() {
    for (auto& item : m_conns) {
        RvResult rv = item->EnsureConnector();
        if (rv != RV_OK) {
            FailLater(static_cast<int>(rv));
            return;
        }
        if (!item->m_started) {
            bool timed = m_perTimeout > CTimeValueWrapper::s_zero;
            item->AsyncConnect(timed ? &m_perTimeout : nullptr, m_groupId);
            return;
        }
    }
}

void CDetectionConnector::FailLater(int inResult) {
    m_pendingFailure = inResult;
    m_timer.Schedule(this, CTimeValueWrapper::s_zero, 1);
}

void CDetectionConnector::OnTimer(CTimerWrapper*) {
    // The code is taken and cleared before reporting, so a new failure stored from inside the
    // sink's callback is not overwritten here.
    int result = m_pendingFailure;
    m_pendingFailure = 0;
    if (result) {
        Report(result, nullptr);
        CancelConnect();
    }
}

void CDetectionConnector::Report(int inResult, ITransport* inTransport) {
    // The sink is cleared before it is called, so one start gives at most one report, however many
    // candidates answer afterwards.
    IAcceptorConnectorSink* sink = m_sink;
    m_sink = nullptr;
    if (sink) {
        sink->OnConnectIndication(inResult, inTransport, this);
    }
}

RvResult CDetectionConnector::CancelConnect() {
    CancelConnect(nullptr);
    m_sink = nullptr;
    return RV_OK;
}

void CDetectionConnector::CancelConnect(CConnectorItem* inExcept) {
    // Dropping the pending failure along with the timer keeps a report from an ended detection out
    // of the next one.
    m_timer.Cancel();
    m_pendingFailure = 0;
    for (auto& item : m_conns) {
        if (item.Get() != inExcept) {
            item->CancelConnect();
        }
    }
}
