#include "base/thread/msgqueue.h"

#include <sched.h>
#include <time.h>

#include "base/log/log.h"
#include "base/loop/acereactor.h"
#include "base/util/util.h"

namespace {
constexpr int64_t kLengthCheckSec = 3;   // a long queue is reported at most this often
constexpr uint32_t kLongQueue = 100;     // more pending messages than this is worth an error
constexpr uint32_t kSlowBatchMs = 1000;  // a batch slower than this is logged

const void* Hex(MX_THREAD_ID id) {
    return reinterpret_cast<const void*>(id);
}

// The length check only needs seconds: the coarse reading of the monotonic clock is enough
// and costs a fraction of the fine one on every post.
CTimeValueWrapper CoarseNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return CTimeValueWrapper(ts.tv_sec, ts.tv_nsec / 1000);
}
}  // namespace

CMsgQueueBase::CMsgQueueBase() : m_lastLengthCheck(CoarseNow()) {}

CMsgQueueBase::~CMsgQueueBase() {
    DestoryPendingMsgs();
}

void CMsgQueueBase::SetStopped() {
    LockQueue();
    m_stopped.store(true, std::memory_order_release);
    UnlockQueue();
}

RvResult CMsgQueueBase::Append_l(IMsg* msg, const CTimeValueWrapper& now) {
    if (IsStopped())
        return RV_ERROR_NOT_AVAILABLE;
    m_pendingMsgs.push_back(msg);
    const uint32_t count = m_pendingCount.load(std::memory_order_relaxed) + 1;
    m_pendingCount.store(count);
    if (now - m_lastLengthCheck > CTimeValueWrapper(kLengthCheckSec, 0)) {
        if (count > kLongQueue)
            MX_ERROR_TRACE("CMsgQueueBase::Post, m_pendingCount=" << count << ",m_threadId="
                                                                  << Hex(GetThreadId()));
        m_lastLengthCheck = now;
    }
    return RV_OK;
}

RvResult CMsgQueueBase::Refuse(IMsg* msg, RvResult rv) {
    MX_WARNING_TRACE("CMsgQueueBase::Post, stopped.");
    msg->OnDestory();
    return rv;
}

RvResult CMsgQueueBase::Post(IMsg* msg, MsgPriority) {
    if (!msg)
        return RV_ERROR_INVALID_ARG;
    const CTimeValueWrapper now = CoarseNow();
    RvResult rv = Append_l(msg, now);
    return rv == RV_OK ? rv : Refuse(msg, rv);
}

RvResult CMsgQueueBase::Send(IMsg* msg) {
    if (!msg)
        return RV_ERROR_INVALID_ARG;
    if (IsStopped()) {
        MX_WARNING_TRACE("CMsgQueueBase::Send, stopped.");
        msg->OnDestory();
        return RV_ERROR_WRONG_STATUS;
    }
    if (IsEqualCurrentThread(GetThreadId())) {
        RvResult rv = msg->OnMsgHandled();
        msg->OnDestory();
        return rv;
    }
    CSendMsg* wrapper = new CSendMsg(msg);
    RvResult rv = Post(wrapper, MP_NORMAL);
    if (RV_FAILED(rv)) {
        // The refused post dropped the wrapper's queue share; let go of ours.
        wrapper->WaitResultAndDeleteThis();
        return rv;
    }
    return wrapper->WaitResultAndDeleteThis();
}

bool CMsgQueueBase::IsOwnerThread() const {
    const MX_THREAD_ID id = GetThreadId();
    return IsThreadEqual(id, MX_THREAD_ID()) || IsEqualCurrentThread(id);
}

RvResult CMsgQueueBase::PopPendingMsgs(MsgList& outMsgs, uint32_t inMaxCount, uint32_t* outLeft) {
    MX_ASSERT(IsOwnerThread());
    MX_ASSERT(outMsgs.empty());
    MX_ASSERT(inMaxCount > 0);
    if (m_pendingMsgs.empty())
        return RV_ERROR_NOT_FOUND;
    const size_t take = inMaxCount < m_pendingMsgs.size() ? inMaxCount : m_pendingMsgs.size();
    outMsgs.insert(outMsgs.end(), m_pendingMsgs.begin(), m_pendingMsgs.begin() + take);
    m_pendingMsgs.erase(m_pendingMsgs.begin(), m_pendingMsgs.begin() + take);
    const uint32_t left = static_cast<uint32_t>(m_pendingMsgs.size());
    m_pendingCount.store(left, std::memory_order_release);
    if (outLeft)
        *outLeft = left;
    return RV_OK;
}

RvResult CMsgQueueBase::PopOnePendingMsg(IMsg*& outMsg, uint32_t* outLeft) {
    MX_ASSERT(IsOwnerThread());
    MX_ASSERT(!outMsg);
    if (m_pendingMsgs.empty())
        return RV_ERROR_NOT_FOUND;
    outMsg = m_pendingMsgs.front();
    m_pendingMsgs.pop_front();
    const uint32_t left = static_cast<uint32_t>(m_pendingMsgs.size());
    m_pendingCount.store(left, std::memory_order_release);
    if (outLeft)
        *outLeft = left;
    return RV_OK;
}

void CMsgQueueBase::ProcessMsgs(MsgList& msgs) {
    MX_ASSERT(IsOwnerThread());
    const uint32_t start = get_tick_count();
    for (IMsg* inMsg : msgs) {
        MX_ASSERT(inMsg);
        if (!inMsg)
            continue;
        inMsg->OnMsgHandled();
        inMsg->OnDestory();
    }
    const uint32_t spent = get_tick_count() - start;
    if (spent > kSlowBatchMs)
        MX_INFO_TRACE("CMsgQueueBase::ProcessMsgs,spend too many time="
                      << spent << ",msg size=" << static_cast<unsigned long>(msgs.size())
                      << " this=" << static_cast<const void*>(this));
}

void CMsgQueueBase::DestoryPendingMsgs() {
    std::deque<IMsg*> dropped;
    LockQueue();
    dropped.swap(m_pendingMsgs);
    m_pendingCount.store(0, std::memory_order_release);
    UnlockQueue();
    for (IMsg* msg : dropped) msg->OnDestory();
}

RvResult CMsgQueueByMutex::Post(IMsg* msg, MsgPriority) {
    if (!msg)
        return RV_ERROR_INVALID_ARG;
    const CTimeValueWrapper now = CoarseNow();
    m_mutex.Lock();
    RvResult rv = Append_l(msg, now);
    m_mutex.Unlock();
    return rv == RV_OK ? rv : Refuse(msg, rv);
}

CMsgQueueReactor::CMsgQueueReactor(IACEReactor* inReactor) : m_reactor(inReactor) {
    MX_ASSERT(inReactor != NULL);
}

RvResult CMsgQueueReactor::Post(IMsg* msg, MsgPriority) {
    if (!msg)
        return RV_ERROR_INVALID_ARG;
    const CTimeValueWrapper now = CoarseNow();
    m_mutex.Lock();
    const bool wasEmpty = m_pendingCount.load(std::memory_order_relaxed) == 0;
    RvResult rv = Append_l(msg, now);
    m_mutex.Unlock();
    if (rv != RV_OK)
        return Refuse(msg, rv);
    // Only the empty-to-non-empty post wakes the reactor; its drain takes it from there. A
    // wake-up that arrives after the loop ended finds the pair closed and is only logged.
    if (wasEmpty && m_reactor)
        m_reactor->NotifyHandler(nullptr, IEventHandler::EVENTQUEUE_MASK);
    return RV_OK;
}

CCondVariableMsgQueue::CCondVariableMsgQueue() : m_cond(m_mutex) {}

RvResult CCondVariableMsgQueue::Post(IMsg* msg, MsgPriority) {
    if (!msg)
        return RV_ERROR_INVALID_ARG;
    const CTimeValueWrapper now = CoarseNow();
    m_mutex.Lock();
    const bool wasEmpty = m_pendingMsgs.empty();
    RvResult rv = Append_l(msg, now);
    // The owner waits only on an empty queue, so only the post that ends the emptiness wakes
    // it. Signalled after the unlock, so the woken owner does not block again on the mutex
    // this thread still holds; the destructor waits for a signal counted in under the lock.
    const bool wake = rv == RV_OK && wasEmpty;
    if (wake)
        m_signalling.fetch_add(1, std::memory_order_relaxed);
    m_mutex.Unlock();
    if (wake) {
        m_cond.Signal();
        m_signalling.fetch_sub(1, std::memory_order_release);
    }
    return rv == RV_OK ? rv : Refuse(msg, rv);
}

CCondVariableMsgQueue::~CCondVariableMsgQueue() {
    DestoryPendingMsgs();
    // A post that appended before the lock above may still be signalling.
    while (m_signalling.load(std::memory_order_acquire) != 0) sched_yield();
}

RvResult CCondVariableMsgQueue::PopOrWaitPendingMsgs(MsgList& outMsgs,
                                                     const CTimeValueWrapper& timeout,
                                                     uint32_t maxCount) {
    CLockObjT<CMutexWrapper> guard(m_mutex);
    if (m_pendingMsgs.empty()) {
        RvResult rv = m_cond.Wait(timeout == CTimeValueWrapper::s_max ? nullptr : &timeout);
        if (rv != RV_OK && rv != RV_ERROR_TIMEOUT)
            MX_ERROR_TRACE(
                "CCondVariableMsgQueue::PopOrWaitPendingMsgs, m_pendingMsgs is not empty. nSize="
                << GetPendingCount() << " rv=" << rv);
    }
    return PopPendingMsgs(outMsgs, maxCount);
}

CSendMsg::CSendMsg(IMsg* msg) : m_msg(msg) {}

CSendMsg::~CSendMsg() {
    if (m_msg) {
        IMsg* msg = m_msg;
        m_msg = nullptr;
        msg->OnDestory();
    }
    if (!m_done.load())
        m_event.Signal();
}

RvResult CSendMsg::OnMsgHandled() {
    if (m_done.load())
        return RV_OK;
    m_result = m_msg ? m_msg->OnMsgHandled() : RV_ERROR_NULL_POINTER;
    return m_result;
}

void CSendMsg::OnDestory() {
    if (!m_done.exchange(true)) {
        if (m_msg) {
            IMsg* msg = m_msg;
            m_msg = nullptr;
            msg->OnDestory();
        }
        m_event.Signal();
    }
    Release();  // the queue's share
}

RvResult CSendMsg::WaitResultAndDeleteThis() {
    RvResult rv = m_event.Wait();
    if (RV_FAILED(rv)) {
        MX_ERROR_TRACE("CSendMsg::WaitResultAndDeleteThis, wait on the send event failed! rv="
                       << rv << " this=" << static_cast<const void*>(this));
        Release();
        return rv;
    }
    const RvResult result = m_result;
    Release();  // the sender's share; the queue is never touched again from here
    return result;
}

void CSendMsg::Release() {
    if (m_owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}
