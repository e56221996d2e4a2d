#include "base/loop/acereactorselect.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/log/log.h"
#include "base/loop/timerqueueimp.h"
#include "base/thread/msgqueue.h"

namespace {
constexpr uint32_t kPipeBuffer = 65535;
constexpr int64_t kLongWaitSec = 2;      // a timer this far off: wait one second
constexpr int32_t kMinWaitUsec = 40000;  // the shortest wait while a timer is near
constexpr IEventHandler::MASK kReadEvents =
    IEventHandler::ACCEPT_MASK | IEventHandler::CONNECT_MASK | IEventHandler::READ_MASK;
constexpr IEventHandler::MASK kWriteEvents =
    IEventHandler::CONNECT_MASK | IEventHandler::WRITE_MASK;

struct NotifyRecord {
    int32_t fd;
    uint32_t mask;
};
static_assert(sizeof(NotifyRecord) == 8, "one record is one 8-byte send");

const void* Addr(const void* p) {
    return p;
}
}  // namespace

RvResult CACEReactorNotifyPipe::Open(CACEReactor* inReactor) {
    MX_ASSERT(!m_reactor);
    MX_ASSERT_RETURN(inReactor, RV_ERROR_INVALID_ARG);
    m_reactor = inReactor;
    RvResult rv;
    {
        CLockObjT<CMutexWrapper> guard(m_writeLock);
        rv = m_pipeNotify.Open(kPipeBuffer);
    }
    if (rv == RV_OK)
        rv = m_reactor->RegisterHandler(this, IEventHandler::READ_MASK);
    if (RV_FAILED(rv)) {
        MX_INFO_TRACE("CACEReactorNotifyPipe::Open,failed"
                      << " this=" << Addr(this));
        Close();
        return rv;
    }
    MX_INFO_TRACE("CACEReactorNotifyPipe::Open, read_fd="
                  << m_pipeNotify.GetReadHandle() << " write_fd=" << m_pipeNotify.GetWriteHandle()
                  << " this=" << Addr(this));
    return RV_OK;
}

RvResult CACEReactorNotifyPipe::Close() {
    if (m_reactor) {
        if (m_pipeNotify.GetReadHandle() != OS_INVALID_HANDLE)
            m_reactor->RemoveHandler(this, IEventHandler::EVENTS_MASK);
        m_reactor = nullptr;
    }
    CLockObjT<CMutexWrapper> guard(m_writeLock);
    return m_pipeNotify.Close();
}

RvResult CACEReactorNotifyPipe::Notify(IEventHandler* inEh, IEventHandler::MASK inMask) {
    // Under the lock from here: the pair's own handle (a wake-up names it) may be closing.
    CLockObjT<CMutexWrapper> guard(m_writeLock);
    NotifyRecord rec{-1, inMask};
    if (inEh) {
        int fdNew = inEh->GetHandle();
        MX_ASSERT(fdNew != OS_INVALID_HANDLE);
        rec.fd = fdNew;
    }
    const int fd = m_pipeNotify.GetWriteHandle();
    if (fd == OS_INVALID_HANDLE) {
        MX_WARNING_TRACE("CACEReactorNotifyPipe::Notify, WriteHandle INVALID.");
        return RV_ERROR_NOT_AVAILABLE;
    }
    ssize_t sent = ::send(fd, &rec, sizeof rec, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(sizeof rec)) {
        MX_ERROR_TRACE("CACEReactorNotifyPipe::Notify, sendCount="
                       << static_cast<long>(sent) << " fd=" << fd << " err=" << errno);
        return RV_ERROR_UNEXPECTED;
    }
    return RV_OK;
}

int CACEReactorNotifyPipe::OnInput(int inFd) {
    MX_ASSERT(inFd == m_pipeNotify.GetReadHandle());
    const int fd = m_pipeNotify.GetReadHandle();
    NotifyRecord rec;
    ssize_t got = ::recv(fd, &rec, sizeof rec, MSG_DONTWAIT);
    if (got != static_cast<ssize_t>(sizeof rec)) {
        MX_ERROR_TRACE("CACEReactorNotifyPipe::OnInput, readResult="
                       << static_cast<long>(got) << " fd=" << fd << " err=" << errno);
        return 0;
    }
    if (rec.fd == fd)
        return 0;  // a wake-up only
    if (m_reactor)
        m_reactor->ProcessHandleEvent(rec.fd, rec.mask, RV_OK, true);
    return 0;
}

CACEReactorSelect::~CACEReactorSelect() {
    Close();
}

RvResult CACEReactorSelect::Open(CThreadWrapper* inBindThread) {
    RvResult rv = CACEReactor::Open(inBindThread);
    if (rv == RV_OK)
        rv = m_notifyPipe.Open(this);
    if (RV_FAILED(rv)) {
        Close();
        MX_ERROR_TRACE("CACEReactorSelect::Open, failed! rv=" << rv << " this=" << Addr(this));
        return rv;
    }
    SetStartFlag();
    MX_INFO_TRACE("CACEReactorSelect::Open()"
                  << " this=" << Addr(this));
    return RV_OK;
}

RvResult CACEReactorSelect::NotifyHandler(IEventHandler* inEh, IEventHandler::MASK inMask) {
    // Pairs with the loop's store of m_waiting and its read of the pending count: either the
    // loop sees the message before it waits, or this sees it waiting and writes the record.
    if (!inEh && inMask == IEventHandler::EVENTQUEUE_MASK && !m_waiting.load())
        return RV_OK;
    return m_notifyPipe.Notify(inEh, inMask);
}

RvResult CACEReactorSelect::StopEventLoop() {
    SetStopFlag();
    // A timer pass already under way is waited out (never from the loop's own thread).
    if (!m_est.IsOwnerThread())
        while (m_inTimerPass.load()) sched_yield();
    m_notifyPipe.Notify(&m_notifyPipe, 0);
    return RV_OK;
}

RvResult CACEReactorSelect::Close() {
    m_notifyPipe.Close();
    m_handlers.Close();
    return RV_OK;
}

void CACEReactorSelect::RemoveDeadHandles() {
    std::string fds;
    for (const pollfd& p : m_pollSet) {
        if (!(p.revents & POLLNVAL))
            continue;
        CEventHandlerRepository::CElement el;
        if (m_handlers.Find(p.fd, el) != RV_OK)
            continue;
        fds += ' ';
        fds += std::to_string(p.fd);
        RemoveHandleWithoutFinding_i(p.fd, el,
                                     IEventHandler::EVENTS_MASK | IEventHandler::CALL_CLOSE_MASK);
    }
    MX_ERROR_TRACE("CACEReactorSelect::RunEventLoop, poll() found closed descriptors, removed:"
                   << fds << " this=" << Addr(this));
}

timeval CACEReactorSelect::SelectTimeout(const CTimeValueWrapper& remain) {
    timeval tv;
    if (remain.GetSec() >= kLongWaitSec) {
        tv.tv_sec = 1;
        tv.tv_usec = 0;
    } else {
        tv.tv_sec = static_cast<time_t>(remain.GetSec() < 0 ? 0 : remain.GetSec());
        tv.tv_usec = remain.GetUsec() < kMinWaitUsec ? kMinWaitUsec : remain.GetUsec();
    }
    return tv;
}

int CACEReactorSelect::PollTimeoutMs(const timeval& tv) {
    // Rounded up: waking before the timer is due would only spin a turn.
    return static_cast<int>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
}

RvResult CACEReactorSelect::RunEventLoop() {
    while (!m_stoppedFlag) {
        m_drainedThisTurn = false;

        CTimeValueWrapper remain = CTimeValueWrapper::s_max;
        m_inTimerPass.store(true);
        if (!m_stoppedFlag && m_timerQueue)
            m_timerQueue->CheckExpire(&remain);
        m_inTimerPass.store(false);
        if (m_stoppedFlag)
            break;

        int timeoutMs = PollTimeoutMs(SelectTimeout(remain));
        m_waiting.store(true);
        // Pending messages (posted while the loop was awake, left by a drain's budget, or
        // whose wake-up was lost) and timers left due by the check's budget must not wait.
        if (GetPendingEventsCount() > 0 || remain == CTimeValueWrapper::s_zero)
            timeoutMs = 0;

        // In descriptor order, so that ready descriptors are served lowest first.
        m_pollSet.clear();
        const int limit = m_handlers.GetScanLimit();
        for (int fd = 0; fd < limit; ++fd) {
            const CEventHandlerRepository::CElement& el = m_handlers.At(fd);
            if (!el.m_handler)
                continue;
            short events = 0;
            if (el.m_mask & kReadEvents)
                events |= POLLIN;
            if (el.m_mask & kWriteEvents)
                events |= POLLOUT;
            m_pollSet.push_back(pollfd{fd, events, 0});
        }
        MX_ASSERT(!m_pollSet.empty());

        int ready = ::poll(m_pollSet.data(), m_pollSet.size(), timeoutMs);
        m_waiting.store(false);
        if (ready < 0) {
            const int err = errno;
            if (err != EINTR) {
                MX_ERROR_TRACE("CACEReactorSelect::RunEventLoop, poll() failed! nfds="
                               << m_pollSet.size() << " err=" << err << ",reason=" << strerror(err)
                               << " this=" << Addr(this));
            }
            ready = 0;
        }
        if (ready > 0) {
            bool dead = false;
            for (const pollfd& p : m_pollSet) dead = dead || (p.revents & POLLNVAL);
            if (dead)
                RemoveDeadHandles();
        }
        // All readable descriptors first, then the writable ones, as select()'s two sets were
        // walked: a hang-up or an error counts as readable, an error as writable too.
        for (size_t i = 0; ready > 0 && i < m_pollSet.size(); ++i) {
            const pollfd& p = m_pollSet[i];
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)) || !(p.events & POLLIN))
                continue;
            if (!m_handlers.IsOpen() || !m_handlers.At(p.fd).m_handler)
                continue;
            ProcessHandleEvent(p.fd, kReadEvents, RV_OK, false);
        }
        for (size_t i = 0; ready > 0 && i < m_pollSet.size(); ++i) {
            const pollfd& p = m_pollSet[i];
            if (!(p.revents & (POLLOUT | POLLERR)) || !(p.events & POLLOUT))
                continue;
            if (!m_handlers.IsOpen() || !m_handlers.At(p.fd).m_handler)
                continue;
            ProcessHandleEvent(p.fd, kWriteEvents, RV_OK, false);
        }
        if (!m_drainedThisTurn && !m_stoppedFlag && GetPendingEventsCount() > 0)
            ProcessHandleEvent(-1, IEventHandler::EVENTQUEUE_MASK, RV_OK, true);
    }
    return RV_OK;
}
