// The reactor of a network thread and its notify pair: select()'s loop over poll(), which has
// no ceiling on descriptors. Lives on its network thread; NotifyHandler and StopEventLoop are
// safe from any thread.
#pragma once

#include <poll.h>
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

    // select()'s wait for a time to the next timer: 1 s when that is 2 s or more away,
    // otherwise the same seconds and at least 40 ms of microseconds.
    static timeval SelectTimeout(const CTimeValueWrapper& remain);
    // That wait as poll()'s milliseconds.
    static int PollTimeoutMs(const timeval& tv);

private:
    // Descriptors that poll() found closed behind our back are removed.
    void RemoveDeadHandles();

    std::vector<pollfd> m_pollSet;  // reactor thread only; kept to save an allocation a turn

    CACEReactorNotifyPipe m_notifyPipe;
    // Set while the loop fires timers; StopEventLoop waits it out, so once the stop is seen
    // elsewhere no timer of this thread runs again.
    std::atomic<bool> m_inTimerPass{false};
    // Set while the loop is about to wait in poll(). A queue wake-up is written only then:
    // an awake loop looks at the queue before it waits again.
    std::atomic<bool> m_waiting{false};
};
