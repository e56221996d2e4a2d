#include "base/loop/timerqueueimp.h"

#include "base/log/log.h"

namespace {
constexpr int kSlowCheckCount = 10;     // more timers than this in one check ...
constexpr int64_t kSlowCheckMs = 1000;  // ... taking longer than this is logged
// Timers fired before the clock is read again, and the time after which a check leaves the
// rest due for the next turn: thousands of connections timing out together must not stall
// the sockets and messages of their thread.
constexpr int kBudgetCheckEvery = 16;
constexpr int64_t kCheckBudgetUs = 10000;
}  // namespace

RvResult CTimerQueueBase::Schedule(ITimerHandler* inTh, void* arg,
                                   const CTimeValueWrapper& inInterval, uint32_t inCount) {
    MX_ASSERT_RETURN(inTh, RV_ERROR_INVALID_ARG);
    // A zero or negative interval only makes sense for a one-shot timer.
    MX_ASSERT_RETURN(inInterval > CTimeValueWrapper::s_zero || inCount == 1, RV_ERROR_INVALID_ARG);
    CNode node;
    node.m_handler = inTh;
    node.m_arg = arg;
    node.m_interval = inInterval;
    node.m_expiry = CTimeValueWrapper::GetTimeOfDay() + inInterval;
    node.m_count = inCount == 0 ? -1 : static_cast<int32_t>(inCount);
    switch (PushNode_l(node)) {
        case 0:
            return RV_OK;
        case 1:
            return RV_ERROR_FOUND;
        default:
            return RV_ERROR_FAILURE;
    }
}

RvResult CTimerQueueBase::Cancel(ITimerHandler* inTh) {
    MX_ASSERT_RETURN(inTh, RV_ERROR_INVALID_ARG);
    m_deletes.erase(inTh);
    switch (EraseNode_l(inTh)) {
        case 0:
            return RV_OK;
        case 1:
            return RV_ERROR_NOT_FOUND;
        default:
            return RV_ERROR_FAILURE;
    }
}

RvResult CTimerQueueBase::ScheduleDelete(ITimerHandler* inTh) {
    RvResult rv = Schedule(inTh, nullptr, CTimeValueWrapper::s_zero, 1);
    if (rv == RV_OK || rv == RV_ERROR_FOUND)
        m_deletes.insert(inTh);
    return rv;
}

int CTimerQueueBase::RunStopDeletes() {
    const CTimeValueWrapper now = CTimeValueWrapper::GetTimeOfDay();
    int fired = 0;
    // Only handlers of this set are called: any other armed one may have been freed already.
    while (!m_deletes.empty()) {
        ITimerHandler* handler = *m_deletes.begin();
        m_deletes.erase(m_deletes.begin());
        EraseNode_l(handler);
        handler->OnTimeout(now, nullptr);  // may schedule more deletes
        ++fired;
    }
    return fired;
}

CTimeValueWrapper CTimerQueueBase::GetEarliestTime() {
    CTimeValueWrapper t;
    return GetEarliestTime_l(t) == 0 ? t : CTimeValueWrapper::s_max;
}

int CTimerQueueBase::CheckExpire(CTimeValueWrapper* outRemain) {
    const CTimeValueWrapper now = CTimeValueWrapper::GetTimeOfDay();
    int fired = 0;
    for (;;) {
        CTimeValueWrapper earliest;
        if (GetEarliestTime_l(earliest) != 0) {
            if (outRemain)
                *outRemain = CTimeValueWrapper::s_max;
            break;
        }
        if (earliest > now) {
            if (outRemain)
                *outRemain = earliest - now;
            break;
        }
        if (fired > 0 && fired % kBudgetCheckEvery == 0 &&
            (CTimeValueWrapper::GetTimeOfDay() - now) >= CTimeValueWrapper(0, kCheckBudgetUs)) {
            if (outRemain)
                *outRemain = CTimeValueWrapper::s_zero;  // more are due: no wait before them
            break;
        }
        CNode node;
        int rv = PeekFirstNode_l(node);
        MX_ASSERT(rv == 0);
        if (rv != 0)
            break;

        bool finished = false;
        if (node.m_count != -1 && --node.m_count == 0)
            finished = true;
        if (finished || node.m_interval <= CTimeValueWrapper::s_zero) {
            PopFirstNode_l(node);
        } else {
            // Missed periods are skipped: one call for all of them, and the timer keeps its grid.
            const int64_t period = node.m_interval.GetSec() * 1000000 + node.m_interval.GetUsec();
            const CTimeValueWrapper late = now - node.m_expiry;
            const int64_t lateUs = late.GetSec() * 1000000 + late.GetUsec();
            const int64_t steps = lateUs / period + 1;
            const int64_t add = steps * period;
            node.m_expiry = node.m_expiry + CTimeValueWrapper(add / 1000000, add % 1000000);
            // Moved in place: thousands of connection polls each firing every 40 ms would
            // otherwise each free and allocate their nodes again.
            RescheduleFirstNode_l(node);
        }
        if (finished && !m_deletes.empty())
            m_deletes.erase(node.m_handler);
        // The node is back (or gone) already: the handler may cancel, re-arm or delete itself.
        node.m_handler->OnTimeout(now, node.m_arg);
        ++fired;
    }
    if (fired > kSlowCheckCount) {
        const int64_t spent = (CTimeValueWrapper::GetTimeOfDay() - now).GetTotalInMsec();
        if (spent > kSlowCheckMs)
            MX_WARNING_TRACE("CTimerQueueBase::CheckExpire,SPEND too many time,llTime="
                             << static_cast<long long>(spent) << ",dealCount=" << fired
                             << " this=" << static_cast<const void*>(this));
    }
    return fired;
}

void COrderedListTimerQueue::Insert(const CNode& node) {
    // Before every node of equal expiry: the one armed last fires first.
    NodeMap::iterator it =
        m_nodes.emplace_hint(m_nodes.lower_bound(node.m_expiry), node.m_expiry, node);
    m_byHandler[node.m_handler] = it;
}

int COrderedListTimerQueue::PushNode_l(const CNode& node) {
    int found = 0;
    auto old = m_byHandler.find(node.m_handler);
    if (old != m_byHandler.end()) {
        m_nodes.erase(old->second);
        found = 1;
    }
    Insert(node);
    return found;
}

int COrderedListTimerQueue::EraseNode_l(ITimerHandler* inTh) {
    auto it = m_byHandler.find(inTh);
    if (it == m_byHandler.end())
        return 1;
    m_nodes.erase(it->second);
    m_byHandler.erase(it);
    return 0;
}

int COrderedListTimerQueue::PopFirstNode_l(CNode& out) {
    MX_ASSERT_RETURN(!m_nodes.empty(), -1);
    NodeMap::iterator first = m_nodes.begin();
    out = first->second;
    m_byHandler.erase(out.m_handler);
    m_nodes.erase(first);
    return 0;
}

int COrderedListTimerQueue::PeekFirstNode_l(CNode& out) {
    MX_ASSERT_RETURN(!m_nodes.empty(), -1);
    out = m_nodes.begin()->second;
    return 0;
}

int COrderedListTimerQueue::RescheduleFirstNode_l(const CNode& node) {
    MX_ASSERT_RETURN(!m_nodes.empty(), -1);
    NodeMap::node_type handle = m_nodes.extract(m_nodes.begin());
    handle.key() = node.m_expiry;
    handle.mapped() = node;
    // Before every node of equal expiry, as Insert places them.
    NodeMap::iterator it = m_nodes.insert(m_nodes.lower_bound(node.m_expiry), std::move(handle));
    auto at = m_byHandler.find(node.m_handler);
    if (at != m_byHandler.end())
        at->second = it;
    else
        m_byHandler[node.m_handler] = it;
    return 0;
}

int COrderedListTimerQueue::GetEarliestTime_l(CTimeValueWrapper& out) {
    if (m_nodes.empty())
        return -1;
    out = m_nodes.begin()->first;
    return 0;
}
