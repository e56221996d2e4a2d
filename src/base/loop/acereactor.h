// The reactor of a network thread: handlers by descriptor, event dispatch and the draining of
// the thread's message queue. Everything runs on the owning network thread, except
// NotifyHandler and StopEventLoop, which are safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/rvresult.h"
#include "base/thread/threadctl.h"
#include "base/thread/threadidentity.h"

class CThreadWrapper;
class CTimerQueueBase;
class CMsgQueueReactor;

// A socket served by a reactor. OnInput/OnOutput return 0 (fine), -2 (would block, stay
// registered) or anything else (finished: the reactor removes the handler with OnClose).
class IEventHandler {
public:
    typedef uint32_t MASK;
    enum : uint32_t {
        NULL_MASK = 0,
        ACCEPT_MASK = 1,   // watched for reading
        CONNECT_MASK = 2,  // watched for reading and writing
        READ_MASK = 4,
        WRITE_MASK = 8,
        EVENTS_MASK = 0x3F,
        CALL_CLOSE_MASK = 0x40,   // on removal, call OnClose
        CLOSE_MASK = 0x80,        // in a dispatched event: remove the handler now
        EVENTQUEUE_MASK = 0x100,  // in a notify record without handler: drain the queue
    };

    virtual int GetHandle() const { return -1; }
    virtual int OnInput(int fd) {
        (void)fd;
        return -1;
    }
    virtual int OnOutput(int fd) {
        (void)fd;
        return -1;
    }
    virtual int OnException(int fd) {
        (void)fd;
        return -1;
    }
    virtual int OnClose(int fd, MASK mask) {
        (void)fd;
        (void)mask;
        return -1;
    }
    virtual ~IEventHandler() = default;
};

class IACEReactor {
public:
    virtual RvResult Open(CThreadWrapper* inBindThread) = 0;
    virtual RvResult RegisterHandler(IEventHandler* inEh, IEventHandler::MASK inMask) = 0;
    virtual RvResult RemoveHandler(IEventHandler* inEh, IEventHandler::MASK inMask) = 0;
    // Any thread.
    virtual RvResult NotifyHandler(IEventHandler* inEh, IEventHandler::MASK inMask) = 0;
    virtual RvResult RunEventLoop() = 0;
    // Any thread.
    virtual RvResult StopEventLoop() = 0;
    virtual RvResult Close() = 0;
    virtual ~IACEReactor() = default;
};

// Handlers indexed by descriptor; owned by the reactor's thread. The table starts with
// kTableSize slots and grows with the highest descriptor registered.
class CEventHandlerRepository {
public:
    static constexpr int kTableSize = 4096;
    // No descriptor reaches this (the kernel's default ceiling on any process's limit).
    static constexpr int kMaxDescriptors = 1 << 20;

    struct CElement {
        IEventHandler* m_handler = nullptr;
        IEventHandler::MASK m_mask = 0;
    };

    CEventHandlerRepository() = default;
    ~CEventHandlerRepository() { Close(); }
    CEventHandlerRepository(const CEventHandlerRepository&) = delete;
    CEventHandlerRepository& operator=(const CEventHandlerRepository&) = delete;

    RvResult Open();
    void Close();
    bool IsOpen() const { return m_open; }
    // 0 for a new slot, RV_ERROR_FOUND when a registration was replaced, RV_ERROR_INVALID_ARG out
    // of range (negative or kMaxDescriptors and above), RV_ERROR_NOT_AVAILABLE no table.
    RvResult Bind(int fd, IEventHandler* handler, IEventHandler::MASK mask);
    RvResult UnBind(int fd);
    RvResult Find(int fd, CElement& out) const;
    // One past the highest descriptor that may hold a handler.
    int GetScanLimit() const { return m_scanLimit; }
    const CElement& At(int fd) const { return m_handlers[static_cast<size_t>(fd)]; }

private:
    std::vector<CElement> m_handlers;
    bool m_open = false;
    int m_scanLimit = 0;
};

class CACEReactor : public IACEReactor, public CStopFlag {
public:
    CACEReactor();
    ~CACEReactor() override;
    CACEReactor(const CACEReactor&) = delete;
    CACEReactor& operator=(const CACEReactor&) = delete;

    RvResult Open(CThreadWrapper* inBindThread) override;
    RvResult RegisterHandler(IEventHandler* inEh, IEventHandler::MASK inMask) override;
    RvResult RemoveHandler(IEventHandler* inEh, IEventHandler::MASK inMask) override;

    virtual uint32_t GetPendingEventsCount();
    virtual RvResult OnHandleRemoved(int fd) {
        (void)fd;
        return RV_OK;
    }
    virtual RvResult OnHandleRegister(int fd, IEventHandler::MASK mask, IEventHandler* handler) {
        (void)fd;
        (void)mask;
        (void)handler;
        return RV_OK;
    }
    // A registered descriptor's slot was stored again (new events, or a new handler).
    virtual void OnHandleMaskChanged(int fd, IEventHandler::MASK mask) {
        (void)fd;
        (void)mask;
    }

    // Dispatches one event (fd -1: drain the message queue). fromNotify: the event came
    // through the notify pair, so unregistered events are dropped without a warning.
    RvResult ProcessHandleEvent(int fd, IEventHandler::MASK inMask, RvResult inReason,
                                bool fromNotify);

protected:
    RvResult RemoveHandleWithoutFinding_i(int fd, const CEventHandlerRepository::CElement& el,
                                          IEventHandler::MASK inMask);
    void DrainMessageQueue();

    CEnsureSingleThread m_ownerThread;
    CThreadWrapper* m_thread = nullptr;
    CMsgQueueReactor* m_msgQueue = nullptr;
    CTimerQueueBase* m_timerQueue = nullptr;
    CEventHandlerRepository m_handlers;
    bool m_drainedThisTurn = false;  // reactor thread only
};
