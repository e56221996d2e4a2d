// The registry of framework threads (main, network, task) and the process's shutdown.
// Instance and Destroy belong to the main thread (the one that first called Instance); the
// lookups and task-thread creation are safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/rvresult.h"
#include "base/thread/threadctl.h"
#include "base/thread/threadidentity.h"

class CThreadWrapper;

class CThreadManager {
public:
    enum ThreadType { TT_MAIN = 0, TT_NETWORK = 1, TT_TASK = 2 };
    enum ThreadFlag { TF_DEFAULT = 0, TF_JOINABLE = 1, TF_DETACHED = 2 };

    // Created on first use; the calling thread becomes the main thread. Null when start-up failed.
    static CThreadManager* Instance();
    // The shutdown (also run at process exit). Refused with RV_ERROR_FAILURE off the main thread.
    static RvResult Destroy();
    // The host's beat (every 10 ms, on the main thread): the main thread's HeartBeat, with a
    // warning when beats come more than 100 ms apart or one takes more than 500 ms.
    static void HeartBeat();
    // Before the first Instance only: 0 is refused, 65535 means one per online processor.
    static RvResult SetNetThreadNum(uint16_t inNetPoolSize);
    static uint16_t s_nNetThreadNumber;

    // The caller owns the thread: Stop, Join, then Destory(0).
    RvResult CreateTaskThread(CThreadWrapper*& outThread, bool withTimer = false,
                              ThreadFlag flag = TF_JOINABLE, int processor = -1);
    RvResult RegisterThread(CThreadWrapper* inThread);
    RvResult UnregisterThread(CThreadWrapper* inThread);
    // The calling thread's wrapper; null for a thread the framework did not create or wrap.
    CThreadWrapper* GetCurrentThread();
    CThreadWrapper* GetNetworkThread(MX_THREAD_ID id);
    void GetNetworkThreadList(std::vector<CThreadWrapper*>& outThreadList);
    CThreadWrapper* GetMainThread() const { return m_mainThread; }
    CThreadWrapper* GetDefaultNetworkThread() const { return m_defaultNetworkThread; }

    CThreadManager(const CThreadManager&) = delete;
    CThreadManager& operator=(const CThreadManager&) = delete;

private:
    friend class CThreadWrapper;
    CThreadManager();
    ~CThreadManager();
    RvResult Initialize();
    RvResult Release(CTimeValueWrapper* timeout = nullptr);
    RvResult CreateNetworkThreadPool();
    static void ExitHandler();

    static CThreadManager* s_instance;
    static bool s_threadManagerOnlyOne;

    bool m_initialized = false;
    bool m_createdByInstance = false;
    CMutexWrapper m_registryLock;
    // guarded by m_registryLock
    std::map<MX_THREAD_ID, CThreadWrapper*> m_networkThreads;
    std::map<MX_THREAD_ID, CThreadWrapper*> m_taskThreads;
    // set while the manager starts, read-only until the shutdown
    CThreadWrapper* m_mainThread = nullptr;
    CThreadWrapper* m_defaultNetworkThread = nullptr;
};
