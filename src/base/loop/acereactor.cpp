/*
 * Keeps a table of handlers by descriptor and turns each reported event into calls on the handler.
 * A new registration passes a hook for the derived reactor's readiness source before it enters the
 * table; a full removal clears the table first, then tells the hook, then calls OnClose if asked.
 * ProcessHandleEvent looks the descriptor up in the same table, and the handler's return value
 * decides whether the registration survives. Descriptor -1 drains the thread's message queue
 * instead, in batches under a time budget. Open must run first, on the thread that will own the
 * reactor.
 */
#include "base/loop/acereactor.h"

#include "base/log/log.h"
#include "base/loop/timerqueueimp.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"

namespace {
constexpr uint32_t kDrainBatch = 10;      // messages popped per lock
// Checked only between batches, so one batch of slow messages can overrun it.
constexpr uint32_t kDrainBudgetMs = 500;  // then the ready sockets get their turn
constexpr uint32_t kDrainSlowMs = 100;    // a drain this long is logged
constexpr uint32_t kSlowEventMs = 500;    // a socket event this long is logged
const void* Addr(const void* p) {
    return p;
}
}  // namespace

RvResult CEventHandlerRepository::Open() {
    if (m_open)
        return RV_ERROR_ALREADY_INITIALIZED;
    m_handlers.assign(kTableSize, CElement());
    m_open = true;
    m_scanLimit = 0;
    return RV_OK;
}

void CEventHandlerRepository::Close() {
    // The swap gives the memory back, which clear() would not do. The table does not own its
    // handlers, so none is deleted.
    std::vector<CElement>().swap(m_handlers);
    m_open = false;
    m_scanLimit = 0;
}

RvResult CEventHandlerRepository::Bind(int fd, IEventHandler* handler, IEventHandler::MASK mask) {
    if (!m_open)
        return RV_ERROR_NOT_AVAILABLE;
    if (fd < 0 || fd >= kMaxDescriptors) {
        MX_WARNING_TRACE("CEventHandlerRepository::Bind,inFd=" << fd << " this=" << Addr(this));
        return RV_ERROR_INVALID_ARG;
    }
    // The size doubles until the descriptor fits: 9000 in a table of 4096 gives 8192, then 16384.
    // The loop needs a non-zero start, which Open guarantees, and cannot pass kMaxDescriptors,
    // itself a power of two.
    if (static_cast<size_t>(fd) >= m_handlers.size()) {
        size_t size = m_handlers.size();
        while (size <= static_cast<size_t>(fd)) size *= 2;
        m_handlers.resize(size);
    }
    CElement& el = m_handlers[static_cast<size_t>(fd)];
    const bool replaced = el.m_handler != nullptr;
    el.m_handler = handler;
    el.m_mask = mask;
    if (fd >= m_scanLimit)
        m_scanLimit = fd + 1;
    return replaced ? RV_ERROR_FOUND : RV_OK;
}

RvResult CEventHandlerRepository::UnBind(int fd) {
    if (!m_open)
        return RV_ERROR_NOT_AVAILABLE;
    if (fd < 0 || fd >= kMaxDescriptors)
        return RV_ERROR_INVALID_ARG;
    if (static_cast<size_t>(fd) >= m_handlers.size() || !m_handlers[fd].m_handler)
        return RV_ERROR_NOT_FOUND;
    // The limit then walks back over empty slots. With handlers at 5 and 9 it is 10; removing 9
    // brings it to 6, while removing 5 first leaves it at 10.
    m_handlers[fd] = CElement();
    while (m_scanLimit > 0 && !m_handlers[m_scanLimit - 1].m_handler) --m_scanLimit;
    return RV_OK;
}

RvResult CEventHandlerRepository::Find(int fd, CElement& out) const {
    if (!m_open)
        return RV_ERROR_NOT_AVAILABLE;
    if (fd < 0 || fd >= kMaxDescriptors)
        return RV_ERROR_INVALID_ARG;
    if (static_cast<size_t>(fd) >= m_handlers.size() || !m_handlers[fd].m_handler)
        return RV_ERROR_NOT_FOUND;
    // A copy, so the caller's element stays valid when the slot is cleared or the table grows.
    out = m_handlers[fd];
    return RV_OK;
}

CACEReactor::CACEReactor() = default;

CACEReactor::~CACEReactor() = default;

RvResult CACEReactor::Open(CThreadWrapper* inBindThread) {
    MX_ASSERT_RETURN(inBindThread, RV_ERROR_INVALID_ARG);
    // Both checks take the calling thread as the owner: RegisterHandler and RemoveHandler assert
    // the first, and StopEventLoop asks the second whether it runs on the loop's own thread.
    m_ownerThread.Reset2CurrentThreadId();
    m_est.Reset2CurrentThreadId();
    MX_ASSERT_RETURN(inBindThread->GetTimerQueue(), RV_ERROR_NOT_AVAILABLE);
    MX_ASSERT_RETURN(inBindThread->GetMsgQueue(), RV_ERROR_NOT_AVAILABLE);
    m_thread = inBindThread;
    m_msgQueue = static_cast<CMsgQueueReactor*>(inBindThread->GetMsgQueue());
    m_timerQueue = inBindThread->GetTimerQueue();
    m_msgQueue->SetThreadId(GetCurrentThreadId());
    MX_ASSERT_RETURN(!m_handlers.IsOpen(), RV_ERROR_ALREADY_INITIALIZED);
    return m_handlers.Open();
}

// The mask given replaces the registered one, it is not added: WRITE passed for a handler
// registered with READ leaves WRITE alone. The hook runs before Bind, so a refused new descriptor
// never enters the table.
RvResult CACEReactor::RegisterHandler(IEventHandler* inEh, IEventHandler::MASK inMask) {
    MX_ASSERT(m_ownerThread.IsOwnerThread());
    MX_ASSERT_RETURN(inEh, RV_ERROR_INVALID_ARG);
    const IEventHandler::MASK events = inMask & IEventHandler::EVENTS_MASK;
    if (events == IEventHandler::NULL_MASK) {
        MX_WARNING_TRACE("CACEReactor::RegisterHandler, NULL_MASK. inMask=" << inMask);
        return RV_ERROR_INVALID_ARG;
    }
    const int fd = inEh->GetHandle();
    CEventHandlerRepository::CElement el;
    RvResult found = m_handlers.Find(fd, el);
    if (found == RV_OK && el.m_handler == inEh && el.m_mask == events)
        return RV_OK;
    if (found == RV_ERROR_NOT_FOUND) {
        RvResult rv = OnHandleRegister(fd, events, inEh);
        if (RV_FAILED(rv))
            return rv;
    } else if (found == RV_OK) {
        OnHandleMaskChanged(fd, events);
    }
    // A closed table or a descriptor out of range skips both branches above and gets its error
    // here. A changed registration returns RV_ERROR_FOUND although it was stored.
    return m_handlers.Bind(fd, inEh, events);
}

RvResult CACEReactor::RemoveHandler(IEventHandler* inEh, IEventHandler::MASK inMask) {
    MX_ASSERT(m_ownerThread.IsOwnerThread());
    MX_ASSERT_RETURN(inEh, RV_ERROR_INVALID_ARG);
    if ((inMask & IEventHandler::EVENTS_MASK) == IEventHandler::NULL_MASK) {
        MX_WARNING_TRACE("CACEReactor::RemoveHandler, NULL_MASK. inMask=" << inMask);
        return RV_ERROR_INVALID_ARG;
    }
    CEventHandlerRepository::CElement el;
    RvResult rv = m_handlers.Find(inEh->GetHandle(), el);
    if (RV_FAILED(rv))
        return rv;
    // CALL_CLOSE_MASK is cut off here, so removal by this route never calls OnClose.
    return RemoveHandleWithoutFinding_i(inEh->GetHandle(), el, inMask & IEventHandler::EVENTS_MASK);
}

uint32_t CACEReactor::GetPendingEventsCount() {
    return m_msgQueue ? m_msgQueue->GetPendingCount() : 0;
}

// Takes events away from a registration and drops it when none is left. With 12 (READ and WRITE)
// registered, removing 8 leaves 4 and the handler stays; removing EVENTS_MASK leaves 0 and it
// goes. The element must be a copy, not the table's slot: UnBind clears the slot and OnClose still
// needs the handler and its old mask.
RvResult CACEReactor::RemoveHandleWithoutFinding_i(int fd,
                                                   const CEventHandlerRepository::CElement& el,
                                                   IEventHandler::MASK inMask) {
    const IEventHandler::MASK remain = el.m_mask & ~(inMask & IEventHandler::EVENTS_MASK);
    if (remain == el.m_mask) {
        MX_WARNING_TRACE(
            "CACEReactor::RemoveHandleWithoutFinding_i, mask is equal. inMask=" << inMask);
        return RV_OK;
    }
    if (remain & IEventHandler::EVENTS_MASK) {
        OnHandleMaskChanged(fd, remain);
        RvResult bindResult = m_handlers.Bind(fd, el.m_handler, remain);
        MX_ASSERT(bindResult == RV_ERROR_FOUND);
        return bindResult;
    }
    RvResult rv = m_handlers.UnBind(fd);
    if (RV_FAILED(rv))
        MX_WARNING_TRACE("CACEReactor::RemoveHandleWithoutFinding_i, UnBind() failed! inFd="
                         << fd << " inMask=" << inMask << " rv=" << rv);
    OnHandleRemoved(fd);
    // Comes last, when table and hook have let go of the descriptor, so the handler may close it
    // here. Nothing in this method touches the handler afterwards.
    if (inMask & IEventHandler::CALL_CLOSE_MASK)
        el.m_handler->OnClose(fd, el.m_mask);
    return RV_OK;
}

void CACEReactor::DrainMessageQueue() {
    m_drainedThisTurn = true;
    if (!m_msgQueue)
        return;
    const uint32_t start = get_tick_count();
    uint32_t run = 0;
    for (;;) {
        MsgList msgs;
        uint32_t left = 0;
        // Held for the pop only; messages run unlocked, so posters are not held up by them.
        m_msgQueue->GetMutex().Lock();
        RvResult rv = m_msgQueue->PopPendingMsgs(msgs, kDrainBatch, &left);
        m_msgQueue->GetMutex().Unlock();
        if (RV_FAILED(rv))
            break;
        run += static_cast<uint32_t>(msgs.size());
        m_msgQueue->ProcessMsgs(msgs);
        if (left == 0 || m_stoppedFlag || get_tick_count() - start >= kDrainBudgetMs)
            break;
    }
    const uint32_t spent = get_tick_count() - start;
    const uint32_t remain = m_msgQueue->GetPendingCount();
    if (spent >= kDrainSlowMs || remain > kDrainBatch)
        MX_ERROR_TRACE("CACEReactor::ProcessHandleEvent(),handle msg too long,dwNow="
                       << spent << ", remain=" << remain << ",nMsgSize=" << run
                       << " this=" << Addr(this));
    // The rest runs on a later turn, after the sockets that are ready now. Should this notify
    // be lost, the loop still drains while messages are pending.
    if (remain > 0 && !m_stoppedFlag)
        NotifyHandler(nullptr, IEventHandler::EVENTQUEUE_MASK);
}

RvResult CACEReactor::ProcessHandleEvent(int fd, IEventHandler::MASK inMask, RvResult inReason,
                                         bool fromNotify) {
    if (m_stoppedFlag)
        return RV_OK;
    if (fd == -1) {
        MX_ASSERT(inMask == IEventHandler::EVENTQUEUE_MASK);
        DrainMessageQueue();
        return RV_OK;
    }
    CEventHandlerRepository::CElement el;
    RvResult rv = m_handlers.Find(fd, el);
    if (RV_FAILED(rv))
        return rv;
    if (inMask & IEventHandler::CLOSE_MASK) {
        RemoveHandleWithoutFinding_i(fd, el,
                                     IEventHandler::EVENTS_MASK | IEventHandler::CALL_CLOSE_MASK);
        return RV_ERROR_FAILURE;
    }
    // Callers may pass a whole group of events; the registered mask picks from it. A group of 7
    // (ACCEPT, CONNECT, READ) against a registered 12 (READ, WRITE) gives 4, so only OnInput runs.
    // Against a registered 2 (CONNECT) it gives 2, which leads to OnOutput.
    const IEventHandler::MASK events = inMask & el.m_mask & IEventHandler::EVENTS_MASK;
    if (events == 0) {
        if (!fromNotify)
            MX_WARNING_TRACE("CACEReactor::ProcessHandleEvent, mask not registered. fd="
                             << fd << " inMask=" << inMask << " m_Mask=" << el.m_mask
                             << " inReason=" << inReason);
        return RV_OK;
    }
    const uint32_t start = get_tick_count();
    int result = 0;
    bool input = false;
    if (events & (IEventHandler::ACCEPT_MASK | IEventHandler::READ_MASK)) {
        result = el.m_handler->OnInput(fd);
        input = true;
    }
    if ((events & (IEventHandler::CONNECT_MASK | IEventHandler::WRITE_MASK)) &&
        (!input || result == 0 || result == -2)) {
        // A handler that removed itself during OnInput may be gone already.
        CEventHandlerRepository::CElement now;
        if (!input || (m_handlers.Find(fd, now) == RV_OK && now.m_handler == el.m_handler))
            result = el.m_handler->OnOutput(fd);
    }
    if (result == 0) {
        rv = RV_OK;
    } else if (result == -2) {
        rv = RV_ERROR_WOULD_BLOCK;
    } else {
        // The handler may have removed itself or been replaced during its call. Only if it still
        // holds the slot is it removed, with the mask found now rather than the one from before
        // the call.
        CEventHandlerRepository::CElement now;
        if (m_handlers.Find(fd, now) == RV_OK && now.m_handler == el.m_handler)
            RemoveHandleWithoutFinding_i(
                fd, now, IEventHandler::EVENTS_MASK | IEventHandler::CALL_CLOSE_MASK);
        rv = RV_ERROR_FAILURE;
    }
    const uint32_t spent = get_tick_count() - start;
    if (spent > kSlowEventMs)
        MX_WARNING_TRACE(
            "CACEReactor::ProcessHandleEvent,process network event too slowly,network_spend="
            << spent << ",inFd=" << fd << ",inMask=" << inMask << " this=" << Addr(this));
    return rv;
}
