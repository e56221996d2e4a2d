// Load balancing over the network threads: a load count per thread, and group ids kept on
// the thread of their first connection. Safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/buffer/refctl.h"
#include "base/thread/threadctl.h"
#include "base/thread/threadidentity.h"

class CThreadWrapper;

// 0 the calling thread, 1 the least-loaded network thread, 2 the same thread for the same group.
enum LBStrategy { LB_CALLING_THREAD = 0, LB_LEAST_LOAD = 1, LB_SAME_GROUP = 2 };

// The users counted on one network thread, or in one group.
class CThreadLoad : public CReferenceControlT<CMutexWrapper> {
public:
    CThreadLoad(CThreadWrapper* thread, int32_t load, int32_t load2);
    CThreadLoad(const CThreadLoad&) = delete;
    CThreadLoad& operator=(const CThreadLoad&) = delete;

    int32_t GetLoad();
    int32_t AddLoad(int32_t delta, bool flag);

    CThreadWrapper* const m_thread;

private:
    CMutexWrapper m_loadMutex;
    int32_t m_load;  // guarded by m_loadMutex
    CMutexWrapper m_load2Mutex;
    int32_t m_load2;  // guarded by m_load2Mutex; bumped by flagged callers, read by none
};

// The load record of one network thread with the receive buffer that all its sockets read into.
class CThreadInfo : public CThreadLoad {
public:
    static constexpr uint32_t kRecvBufferSize = 131072;  // 128 KiB, one per network thread

    explicit CThreadInfo(CThreadWrapper* thread) : CThreadLoad(thread, 0, 0) {}
    char* GetRecvBuffer() { return m_recvBuffer; }

private:
    char m_recvBuffer[kRecvBufferSize];
};

class CNetworkThreadManager {
public:
    static constexpr uint32_t kSavedGroupLifeMs = 1800000;  // a saved group is kept 30 min
    static constexpr uint32_t kSweepIntervalMs = 600000;    // and swept at most every 10 min

    // The receive buffer of a network thread (kRecvBufferSize bytes); null for another thread.
    char* GetRecvBuffer(MX_THREAD_ID threadId);
    RvResult GetThreadLoad(MX_THREAD_ID threadId, uint32_t& outLoad);
    RvResult GetThreadOfLeastLoad(MX_THREAD_ID& outThreadId, uint32_t* outLoad = nullptr);
    // Picks a thread; counts nobody (the caller counts in once it has moved there).
    RvResult LoadBalance(CThreadWrapper*& outThread, LBStrategy inStrategy,
                         const std::string& inMulticastId);
    RvResult IncreaseThreadLoad(MX_THREAD_ID inThreadId, LBStrategy inStrategy,
                                const std::string& inMulticastId, bool flag = false);
    RvResult DecreaseThreadLoad(MX_THREAD_ID inThreadId, LBStrategy inStrategy,
                                const std::string& inMulticastId, bool flag = false,
                                bool save = false);
    void ResetGroupIDWithThread(const std::string& strGroupID);
    RvResult GetThreadOfLeastLeadWithGroupID(const std::string& strGroupID,
                                             MX_THREAD_ID& outThreadId, bool count,
                                             uint32_t* outLoad = nullptr);
    void CheckSaveExpire();
    RvResult GetThreadFromSave(const std::string& strGroupID, CThreadWrapper*& outThread);

    CNetworkThreadManager(const CNetworkThreadManager&) = delete;
    CNetworkThreadManager& operator=(const CNetworkThreadManager&) = delete;

private:
    friend class CSingletonT<CNetworkThreadManager>;
    CNetworkThreadManager();
    ~CNetworkThreadManager();

    struct CSaved {
        CSmartPointer<CThreadLoad> m_load;
        uint32_t m_tick;
    };
    struct IdLess {
        bool operator()(MX_THREAD_ID a, MX_THREAD_ID b) const { return a < b; }
    };
    CThreadInfo* FindThread(MX_THREAD_ID id);
    CThreadWrapper* LeastLoaded();

    // Filled by the constructor and never changed: read without a lock.
    std::map<MX_THREAD_ID, CSmartPointer<CThreadInfo>, IdLess> m_threads;
    CRecursiveMutexWrapper m_mutex;
    // guarded by m_mutex
    std::map<std::string, CSmartPointer<CThreadLoad>> m_groups;
    std::map<std::string, CSaved> m_saved;
    uint32_t m_lastCheck;
};
