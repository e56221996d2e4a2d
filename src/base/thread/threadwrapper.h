// The base of every framework thread: start-up handshake, join and deletion. Create, Stop,
// Join and Destory belong to the thread's owner; GetId, GetType and the queue getters are
// safe from any thread once Create has returned.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "base/rvresult.h"
#include "base/thread/threadctl.h"
#include "base/thread/threadidentity.h"
#include "base/thread/threadmgr.h"

class IMsgQueue;
class IACEReactor;
class CTimerQueueBase;

class CThreadWrapper {
public:
    CThreadWrapper();
    virtual ~CThreadWrapper();
    CThreadWrapper(const CThreadWrapper&) = delete;
    CThreadWrapper& operator=(const CThreadWrapper&) = delete;

    // Returns once the new thread has run OnThreadInit (TT_MAIN wraps the calling thread).
    virtual RvResult Create(CThreadManager::ThreadType type,
                            CThreadManager::ThreadFlag flag = CThreadManager::TF_JOINABLE,
                            int processor = -1);
    virtual RvResult Stop(CTimeValueWrapper* timeout = nullptr);
    virtual void OnThreadInit() {}
    virtual void OnThreadRun() = 0;
    virtual void OnRelease() = 0;
    virtual void HeartBeat() {}
    virtual RvResult GetThreadLoad(uint32_t& outLoad) {
        (void)outLoad;
        return RV_ERROR_NOT_IMPLEMENTED;
    }
    virtual IMsgQueue* GetMsgQueue() { return nullptr; }
    virtual IACEReactor* GetReactor() { return nullptr; }
    virtual CTimerQueueBase* GetTimerQueue() { return nullptr; }

    RvResult Join(uint32_t timeoutMs = 0);
    RvResult Destory(RvResult inReason);
    MX_THREAD_ID GetId() const { return m_threadId; }
    CThreadManager::ThreadType GetType() const {
        return static_cast<CThreadManager::ThreadType>(m_threadType.load());
    }
    // Set once the thread has been told to stop; any thread may read it.
    bool IsStopFlagSet() const { return m_stopFlag.load(); }

protected:
    void SetStopFlagSet() { m_stopFlag.store(true); }

private:
    static void* ThreadProc(void* arg);

    MX_THREAD_ID m_threadId{};   // written before Create returns, read-only afterwards
    MX_THREAD_ID m_createdId{};  // the thread this wrapper started (owner only)
    bool m_hasCreated = false;
    std::atomic<int> m_threadType{-1};
    CThreadManager::ThreadFlag m_flag = CThreadManager::TF_JOINABLE;
    std::atomic<bool> m_stopFlag{false};
    bool m_registered = false;
    CEventWrapper* m_startSemaphore = nullptr;  // only while Create waits
    CMutexWrapper m_exitMutex;
    int32_t m_exitCount = 0;  // guarded by m_exitMutex; detached threads only
};
