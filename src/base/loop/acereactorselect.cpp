/*
 * Runs a network thread's loop: due timers, a wait on epoll, the readable and then the writable
 * sockets, and at last queued messages. Other threads reach it by sending a small record over a
 * descriptor pair whose read end is registered like any socket, so a record ends the wait. The
 * handler table says what is registered; the epoll set follows it through the OnHandle hooks and
 * is repaired when the two drift apart. Two atomic flags show other threads whether the loop is
 * firing timers or about to wait.
 */
#include "base/loop/acereactorselect.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/log/log.h"
#include "base/loop/timerqueueimp.h"
#include "base/thread/msgqueue.h"
#include "base/util/util.h"

namespace {
constexpr uint32_t kPipeBuffer = 65535;
constexpr int64_t kLongWaitSec = 2;      // a timer this far off: wait one second
constexpr int32_t kMinWaitUsec = 40000;  // the shortest wait while a timer is near
constexpr IEventHandler::MASK kReadEvents =
    IEventHandler::ACCEPT_MASK | IEventHandler::CONNECT_MASK | IEventHandler::READ_MASK;
constexpr IEventHandler::MASK kWriteEvents =
    IEventHandler::CONNECT_MASK | IEventHandler::WRITE_MASK;

// Descriptors closed while registered leave no trace in the readiness set; their slots are
// looked at a few at a time, so the whole table is seen about every second at 10,000.
constexpr uint32_t kDeadScanMs = 100;
constexpr int kDeadScanSlots = 1024;
constexpr size_t kMinReadySlots = 64;

// Carries the descriptor and not the handler's pointer: the reader looks it up again, so a record
// that outlives its handler's registration does not lead to a dead object.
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
    // Needs the pair open, since the handler is registered under its read handle. It runs outside
    // the write lock, which guards only the pair's handles.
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
        // Unregistered while the read handle is still valid, because RemoveHandler finds the slot
        // through it. Clearing m_reactor makes a repeated Close skip this step.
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
    // Must not block: the lock is held and the poster may be the loop's own thread, the only
    // reader. A full buffer therefore fails the call, and MSG_NOSIGNAL turns a closed peer into an
    // error instead of SIGPIPE.
    ssize_t sent = ::send(fd, &rec, sizeof rec, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent != static_cast<ssize_t>(sizeof rec)) {
        MX_ERROR_TRACE("CACEReactorNotifyPipe::Notify, sendCount="
                       << static_cast<long>(sent) << " fd=" << fd << " err=" << errno);
        return RV_ERROR_UNEXPECTED;
    }
    return RV_OK;
}

// Reads one record a call; if more are queued the descriptor stays readable and the next wait
// reports it again. Each path returns 0, even when the record's target failed, since a value other
// than 0 or -2 would make the reactor remove the pair itself.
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
    // m_notifyPipe is destroyed after this body; its reactor pointer is null by then, so its own
    // Close no longer calls into the reactor.
    Close();
}

RvResult CACEReactorSelect::Open(CThreadWrapper* inBindThread) {
    // Made first: opening the notify pair registers it, and that already adds its descriptor to
    // this set.
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        MX_ERROR_TRACE("CACEReactorSelect::Open, epoll_create1() failed! err=" << errno << " this="
                                                                               << Addr(this));
        return RV_ERROR_FAILURE;
    }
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
    // Records that name a handler or carry another mask are sent even to an awake loop, which has
    // no other way to learn of them. A drain's own request for another turn sends nothing, as the
    // loop is awake then; the pending count makes its next wait zero instead.
    return m_notifyPipe.Notify(inEh, inMask);
}

RvResult CACEReactorSelect::StopEventLoop() {
    SetStopFlag();
    // A timer pass already under way is waited out (never from the loop's own thread).
    if (!m_est.IsOwnerThread())
        while (m_inTimerPass.load()) sched_yield();
    // Names the pair itself with mask 0, so OnInput drops it after it has ended the wait. It goes
    // out whether or not the loop is waiting.
    m_notifyPipe.Notify(&m_notifyPipe, 0);
    return RV_OK;
}

RvResult CACEReactorSelect::Close() {
    // The pair goes first, as its removal still needs the table and the epoll set. Other handlers
    // left in the table are forgotten without OnClose.
    m_notifyPipe.Close();
    m_handlers.Close();
    if (m_epoll >= 0)
        ::close(m_epoll);
    m_epoll = -1;
    m_registered = 0;
    return RV_OK;
}

// Load and store may be two steps because only the loop raises the value. If TakeLongestTurnMs
// resets it in between, this turn simply counts for the next period.
void CACEReactorSelect::NoteTurn(uint32_t ms) {
    if (ms > m_longestTurnMs.load(std::memory_order_relaxed))
        m_longestTurnMs.store(ms, std::memory_order_relaxed);
}

uint32_t CACEReactorSelect::TakeLongestTurnMs() {
    return m_longestTurnMs.exchange(0);
}

// Without EPOLLET the set is level-triggered: data a handler leaves unread is reported again at
// the next wait. CONNECT asks for both directions, and epoll reports errors and hang-ups unasked.
uint32_t CACEReactorSelect::EpollEvents(IEventHandler::MASK mask) {
    uint32_t events = 0;
    if (mask & kReadEvents)
        events |= EPOLLIN;
    if (mask & kWriteEvents)
        events |= EPOLLOUT;
    return events;
}

int CACEReactorSelect::Control(int op, int fd, IEventHandler::MASK mask) {
    epoll_event ev{};
    ev.events = EpollEvents(mask);
    ev.data.fd = fd;
    return ::epoll_ctl(m_epoll, op, fd, &ev);
}

RvResult CACEReactorSelect::OnHandleRegister(int fd, IEventHandler::MASK mask,
                                             IEventHandler* handler) {
    (void)handler;
    int rc = Control(EPOLL_CTL_ADD, fd, mask);
    if (rc != 0 && errno == EEXIST)  // left behind by a descriptor closed while registered
        rc = Control(EPOLL_CTL_MOD, fd, mask);
    if (rc != 0) {
        MX_ERROR_TRACE("CACEReactorSelect::OnHandleRegister, epoll_ctl() failed! fd="
                       << fd << " err=" << errno << " this=" << Addr(this));
        return RV_ERROR_INVALID_ARG;
    }
    // Counts table entries, as the hook is called only for a descriptor that had none. The loop
    // sizes its event array by this.
    ++m_registered;
    return RV_OK;
}

void CACEReactorSelect::OnHandleMaskChanged(int fd, IEventHandler::MASK mask) {
    int rc = Control(EPOLL_CTL_MOD, fd, mask);
    if (rc != 0 && errno == ENOENT)  // the descriptor was closed and opened again meanwhile
        rc = Control(EPOLL_CTL_ADD, fd, mask);
    if (rc != 0)
        MX_WARNING_TRACE("CACEReactorSelect::OnHandleMaskChanged, epoll_ctl() failed! fd="
                         << fd << " err=" << errno << " this=" << Addr(this));
}

RvResult CACEReactorSelect::OnHandleRemoved(int fd) {
    // Fails harmlessly for a descriptor already closed: the kernel dropped it with its file.
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    if (m_registered > 0)
        --m_registered;
    return RV_OK;
}

// The new set is created before the old one is closed, so a failure keeps the old one working and
// the next stray event tries again. The table does not change, so m_registered stays as it is.
void CACEReactorSelect::RebuildEpollSet() {
    const int fresh = ::epoll_create1(EPOLL_CLOEXEC);
    if (fresh < 0)
        return;
    ::close(m_epoll);
    m_epoll = fresh;
    const int limit = m_handlers.GetScanLimit();
    for (int fd = 0; fd < limit; ++fd) {
        const CEventHandlerRepository::CElement& el = m_handlers.At(fd);
        if (el.m_handler)
            Control(EPOLL_CTL_ADD, fd, el.m_mask);
    }
    MX_WARNING_TRACE(
        "CACEReactorSelect::RunEventLoop, readiness set rebuilt after events of "
        "an unregistered descriptor. this="
        << Addr(this));
}

// Each call checks one slice and the next goes on from there. With a limit of 3000 the slices are
// 0 to 1023, 1024 to 2047 and 2048 to 2999, then it starts again at 0.
void CACEReactorSelect::RemoveDeadHandles() {
    const int limit = m_handlers.GetScanLimit();
    if (m_deadScan >= limit)
        m_deadScan = 0;
    const int end = std::min(limit, m_deadScan + kDeadScanSlots);
    std::string fds;
    for (int fd = m_deadScan; fd < end; ++fd) {
        CEventHandlerRepository::CElement el;
        if (m_handlers.Find(fd, el) != RV_OK)
            continue;
        // Only EBADF means closed. A number closed and opened again since passes as alive.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        fds += ' ';
        fds += std::to_string(fd);
        RemoveHandleWithoutFinding_i(fd, el,
                                     IEventHandler::EVENTS_MASK | IEventHandler::CALL_CLOSE_MASK);
    }
    m_deadScan = end;
    if (!fds.empty())
        MX_ERROR_TRACE(
            "CACEReactorSelect::RunEventLoop, closed descriptors found registered, "
            "removed:"
            << fds << " this=" << Addr(this));
}

// A timer 5 s away gives 1 s, 1.9 s stays 1.9 s, 1.01 s becomes 1.04 s and 10 ms becomes 40 ms.
// Even zero gives 40 ms, so the loop sets its own timeout to 0 for timers that are already due.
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
    uint32_t lastDeadScan = get_tick_count();
    uint32_t turnStart = lastDeadScan;
    while (!m_stoppedFlag) {
        m_drainedThisTurn = false;

        CTimeValueWrapper remain = CTimeValueWrapper::s_max;
        // Raised before the stop flag is read again: a stop seen by that read skips the timers,
        // and one that comes later finds the mark and waits for the pass to end.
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

        // The notify pair is itself registered, so the count is above zero while the reactor is
        // open.
        MX_ASSERT(m_registered > 0);
        // Room for every registered descriptor: one wait serves all that are ready.
        if (m_ready.size() < m_registered)
            m_ready.resize(std::max<size_t>(m_registered, kMinReadySlots));
        // Taken before the wait, and the next turn starts right after it, so idle time is not
        // counted. A turn thus runs from one wake-up through the following timer pass.
        NoteTurn(get_tick_count() - turnStart);
        int ready =
            ::epoll_wait(m_epoll, m_ready.data(), static_cast<int>(m_ready.size()), timeoutMs);
        m_waiting.store(false);
        turnStart = get_tick_count();
        if (ready < 0) {
            // Saved at once, since logging may change errno. After a failed wait the turn goes on
            // with no ready sockets, so messages and timers still run.
            const int err = errno;
            if (err != EINTR) {
                MX_ERROR_TRACE("CACEReactorSelect::RunEventLoop, epoll_wait() failed! nfds="
                               << m_registered << " err=" << err << ",reason=" << strerror(err)
                               << " this=" << Addr(this));
            }
            ready = 0;
        }
        // In descriptor order, as select()'s sets were walked: lowest first.
        std::sort(m_ready.begin(), m_ready.begin() + ready,
                  [](const epoll_event& a, const epoll_event& b) { return a.data.fd < b.data.fd; });
        // Looked for before any handler runs: later in the turn a descriptor missing from the
        // table may just have been removed by another handler.
        bool stray = false;
        for (int i = 0; i < ready; ++i) {
            CEventHandlerRepository::CElement el;
            stray = stray || m_handlers.Find(m_ready[i].data.fd, el) != RV_OK;
        }
        if (stray)
            RebuildEpollSet();
        // All readable descriptors first, then the writable ones; a hang-up or an error counts
        // as readable, an error as writable too.
        for (int i = 0; i < ready; ++i) {
            const epoll_event& e = m_ready[i];
            if (!(e.events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
                continue;
            // Asked again for each event, because a handler earlier in the turn may have removed
            // this one, changed its mask or closed the reactor. IsOpen comes first, as Close
            // empties the table and At does not check its index.
            if (!m_handlers.IsOpen() || !(m_handlers.At(e.data.fd).m_mask & kReadEvents))
                continue;
            ProcessHandleEvent(e.data.fd, kReadEvents, RV_OK, false);
        }
        for (int i = 0; i < ready; ++i) {
            const epoll_event& e = m_ready[i];
            if (!(e.events & (EPOLLOUT | EPOLLERR)))
                continue;
            if (!m_handlers.IsOpen() || !(m_handlers.At(e.data.fd).m_mask & kWriteEvents))
                continue;
            ProcessHandleEvent(e.data.fd, kWriteEvents, RV_OK, false);
        }
        // Messages posted while the loop was awake sent no record, so they are picked up here. The
        // flag keeps it to one drain a turn when a record has already caused one.
        if (!m_drainedThisTurn && !m_stoppedFlag && GetPendingEventsCount() > 0)
            ProcessHandleEvent(-1, IEventHandler::EVENTQUEUE_MASK, RV_OK, true);
        if (!m_stoppedFlag && m_handlers.IsOpen() &&
            get_tick_count() - lastDeadScan >= kDeadScanMs) {
            lastDeadScan = get_tick_count();
            RemoveDeadHandles();
        }
    }
    return RV_OK;
}
