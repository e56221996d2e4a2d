// The reactor of a network thread and its notify pair: select()'s loop over epoll, which has
// no ceiling on descriptors and costs per ready descriptor, not per registered one. Lives on
// its network thread; NotifyHandler and StopEventLoop are safe from any thread.
#pragma once

#include <sys/epoll.h>
#include <sys/time.h>

#include <atomic>
#include <vector>

#include "base/loop/acereactor.h"
#include "base/loop/pipewrapper.h"

class CACEReactorNotifyPipe : public IEventHandler {
public:
    CACEReactorNotifyPipe() = default;
    ~CACEReactorNotifyPipe() override { Close(); }
    CACEReactorNotifyPipe(const CACEReactorNotifyPipe&) = delete;
    CACEReactorNotifyPipe& operator=(const CACEReactorNotifyPipe&) = delete;

    RvResult Open(CACEReactor* inReactor);
    RvResult Close();
    // Any thread: one 8-byte record (descriptor of handler or -1, mask).
    RvResult Notify(IEventHandler* inEh, IEventHandler::MASK inMask);

    int GetHandle() const override { return m_pipeNotify.GetReadHandle(); }
    int OnInput(int inFd) override;

private:
    CPipeWrapper m_pipeNotify;
    CACEReactor* m_reactor = nullptr;
    // Keeps a poster's send apart from the pair's closing.
    CMutexWrapper m_writeLock;
};

class CACEReactorSelect : public CACEReactor {
public:
    CACEReactorSelect() = default;
    ~CACEReactorSelect() override;

    RvResult Open(CThreadWrapper* inBindThread) override;
    RvResult NotifyHandler(IEventHandler* inEh, IEventHandler::MASK inMask) override;
    RvResult RunEventLoop() override;
    RvResult StopEventLoop() override;
    RvResult Close() override;
    RvResult OnHandleRegister(int fd, IEventHandler::MASK mask, IEventHandler* handler) override;
    void OnHandleMaskChanged(int fd, IEventHandler::MASK mask) override;
    RvResult OnHandleRemoved(int fd) override;

    // select()'s wait for a time to the next timer: 1 s when that is 2 s or more away,
    // otherwise the same seconds and at least 40 ms of microseconds.
    static timeval SelectTimeout(const CTimeValueWrapper& remain);
    // That wait in milliseconds, rounded up.
    static int PollTimeoutMs(const timeval& tv);
    // The longest turn (timers, events and messages; not the wait) since the last call, in
    // milliseconds. Any thread.
    uint32_t TakeLongestTurnMs();

private:
    static uint32_t EpollEvents(IEventHandler::MASK mask);
    int Control(int op, int fd, IEventHandler::MASK mask);  // epoll_ctl's result
    void NoteTurn(uint32_t ms);
    // Registered descriptors closed behind our back are removed, a slice of the table a call.
    void RemoveDeadHandles();
    // A descriptor closed behind our back whose file lives on elsewhere stays in the kernel's
    // set and cannot be taken out by number: the set is made again from the table.
    void RebuildEpollSet();

    // Reactor thread only.
    int m_epoll = -1;
    size_t m_registered = 0;
    std::vector<epoll_event> m_ready;  // kept to save an allocation a turn
    int m_deadScan = 0;                // the next slot RemoveDeadHandles looks at

    CACEReactorNotifyPipe m_notifyPipe;
    // Set while the loop fires timers; StopEventLoop waits it out, so once the stop is seen
    // elsewhere no timer of this thread runs again.
    std::atomic<bool> m_inTimerPass{false};
    // Set while the loop is about to wait for readiness. A queue wake-up is written only then:
    // an awake loop looks at the queue before it waits again.
    std::atomic<bool> m_waiting{false};
    std::atomic<uint32_t> m_longestTurnMs{0};
};
