/*
 * Spreads users over the network threads by keeping a count per thread and, for LB_SAME_GROUP, one
 * per group id. LoadBalance picks a thread, and the caller then pairs IncreaseThreadLoad with a
 * later DecreaseThreadLoad given the same thread, strategy and id. A group's record is live in
 * m_groups; when its last user leaves with save set it moves to m_saved, from where LoadBalance
 * brings it back on the same thread until a sweep drops it. Both maps are used under m_mutex,
 * while the thread table is fixed at construction and each count has its own lock.
 */
#include "base/loop/netthreadmgr.h"

#include <vector>

#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"

namespace {
const void* Hex(MX_THREAD_ID id) {
    return reinterpret_cast<const void*>(id);
}
const void* HexOf(CThreadWrapper* t) {
    return t ? Hex(t->GetId()) : nullptr;
}
}  // namespace

CThreadLoad::CThreadLoad(CThreadWrapper* thread, int32_t load, int32_t load2)
    : m_thread(thread), m_load(load), m_load2(load2) {}

int32_t CThreadLoad::GetLoad() {
    CLockObjT<CMutexWrapper> guard(m_loadMutex);
    return m_load;
}

// The two locks are taken one after the other, never together. The result is the main count as
// this call left it, read under the same lock as the change: of two users leaving a count of 2,
// one gets 1 and the other 0, so DecreaseThreadLoad sees zero once.
int32_t CThreadLoad::AddLoad(int32_t delta, bool flag) {
    if (flag) {
        CLockObjT<CMutexWrapper> guard(m_load2Mutex);
        m_load2 += delta;
    }
    CLockObjT<CMutexWrapper> guard(m_loadMutex);
    m_load += delta;
    return m_load;
}

// Takes a snapshot of the registered threads, so they must be in CThreadManager with their final
// ids before this runs; FindThread returns null for a thread that joins later.
CNetworkThreadManager::CNetworkThreadManager() : m_lastCheck(get_tick_count()) {
    std::vector<CThreadWrapper*> threads;
    if (CThreadManager* mgr = CThreadManager::Instance())
        mgr->GetNetworkThreadList(threads);
    MX_ASSERT(threads.size() > 0);
    for (std::vector<CThreadWrapper*>::iterator it = threads.begin(); it != threads.end(); ++it) {
        MX_ASSERT(*it);
        if (*it)
            m_threads[(*it)->GetId()] = new CThreadInfo(*it);
    }
    MX_INFO_TRACE("CNetworkThreadManager::CNetworkThreadManager, num="
                  << static_cast<unsigned long>(m_threads.size())
                  << " this=" << static_cast<const void*>(this));
}

CNetworkThreadManager::~CNetworkThreadManager() {
    MX_INFO_TRACE("CNetworkThreadManager::~CNetworkThreadManager"
                  << " this=" << static_cast<const void*>(this));
}

CThreadInfo* CNetworkThreadManager::FindThread(MX_THREAD_ID id) {
    auto it = m_threads.find(id);
    return it == m_threads.end() ? nullptr : it->second.Get();
}

char* CNetworkThreadManager::GetRecvBuffer(MX_THREAD_ID threadId) {
    CThreadInfo* info = FindThread(threadId);
    return info ? info->GetRecvBuffer() : nullptr;
}

RvResult CNetworkThreadManager::GetThreadLoad(MX_THREAD_ID threadId, uint32_t& outLoad) {
    CThreadInfo* info = FindThread(threadId);
    if (!info) {
        MX_WARNING_TRACE("CNetworkThreadManager::GetThreadLoad, network thread not found! threadid="
                         << Hex(threadId));
        return RV_ERROR_NOT_FOUND;
    }
    outLoad = static_cast<uint32_t>(info->GetLoad());
    return RV_OK;
}

// Reads the counts one by one under their own locks, so a load may change during the scan. Loads
// of 3, 1, 1 give the second thread; an empty table gives null.
CThreadWrapper* CNetworkThreadManager::LeastLoaded() {
    CThreadInfo* best = nullptr;
    int32_t bestLoad = 0;
    for (auto& entry : m_threads) {  // ascending ids: the first of equal loads wins
        const int32_t load = entry.second->GetLoad();
        if (!best || load < bestLoad) {
            best = entry.second.Get();
            bestLoad = load;
        }
    }
    return best ? best->m_thread : nullptr;
}

RvResult CNetworkThreadManager::GetThreadOfLeastLoad(MX_THREAD_ID& outThreadId, uint32_t* outLoad) {
    CThreadWrapper* thread = LeastLoaded();
    if (!thread)
        return RV_ERROR_NOT_FOUND;
    outThreadId = thread->GetId();
    if (outLoad)
        *outLoad = static_cast<uint32_t>(FindThread(outThreadId)->GetLoad());
    return RV_OK;
}

RvResult CNetworkThreadManager::LoadBalance(CThreadWrapper*& outThread, LBStrategy inStrategy,
                                            const std::string& inMulticastId) {
    CheckSaveExpire();
    if (inStrategy == LB_LEAST_LOAD) {
        outThread = LeastLoaded();
        return RV_OK;
    }
    if (inStrategy == LB_CALLING_THREAD) {
        CThreadManager* mgr = CThreadManager::Instance();
        outThread = mgr ? mgr->GetCurrentThread() : nullptr;
        return RV_OK;
    }
    if (inStrategy != LB_SAME_GROUP) {
        MX_ASSERT(FALSE);
        return RV_ERROR_FAILURE;
    }
    // Held from the lookup to the insert, so two first users of one id cannot each make a record
    // and split the group over two threads. The mutex is recursive because GetThreadFromSave takes
    // it again.
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    MX_ASSERT_RETURN(inMulticastId.length(), RV_ERROR_FAILURE);
    auto live = m_groups.find(inMulticastId);
    if (live != m_groups.end()) {
        outThread = live->second->m_thread;
        MX_INFO_TRACE("CNetworkThreadManager::LoadBalance3, outThread="
                      << HexOf(outThread) << ", inMulticastId=" << inMulticastId
                      << " this=" << static_cast<const void*>(this));
        return RV_OK;
    }
    if (GetThreadFromSave(inMulticastId, outThread) == RV_OK) {
        MX_INFO_TRACE("CNetworkThreadManager::LoadBalance1, outThread="
                      << HexOf(outThread) << ", inMulticastId=" << inMulticastId
                      << " this=" << static_cast<const void*>(this));
        return RV_OK;
    }
    outThread = LeastLoaded();
    // Entered with a count of 0 before anyone counts in, so the next caller with this id already
    // gets the same thread.
    m_groups[inMulticastId] = new CThreadLoad(outThread, 0, 0);
    MX_INFO_TRACE("CNetworkThreadManager::LoadBalance2, outThread="
                  << HexOf(outThread) << ", inMulticastId=" << inMulticastId
                  << " this=" << static_cast<const void*>(this));
    return RV_OK;
}

RvResult CNetworkThreadManager::IncreaseThreadLoad(MX_THREAD_ID inThreadId, LBStrategy inStrategy,
                                                   const std::string& inMulticastId, bool flag) {
    CThreadInfo* info = FindThread(inThreadId);
    if (!info) {
        MX_WARNING_TRACE(
            "CNetworkThreadManager::IncreaseThreadLoad, network thread not found! threadid="
            << Hex(inThreadId));
        return RV_ERROR_NOT_FOUND;
    }
    // The thread total includes its group users: a third member joining on a thread with load 7
    // makes the thread 8 and the group 3.
    info->AddLoad(1, flag);
    if (inStrategy != LB_SAME_GROUP)
        return RV_OK;
    MX_ASSERT_RETURN(inMulticastId.length(), RV_ERROR_FAILURE);
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    auto mapIt = m_groups.find(inMulticastId);
    if (mapIt == m_groups.end()) {
        m_groups[inMulticastId] = new CThreadLoad(info->m_thread, 1, flag ? 1 : 0);
        return RV_OK;
    }
    MX_ASSERT(IsThreadEqual(mapIt->second->m_thread->GetId(), inThreadId));
    mapIt->second->AddLoad(1, flag);
    return RV_OK;
}

RvResult CNetworkThreadManager::DecreaseThreadLoad(MX_THREAD_ID inThreadId, LBStrategy inStrategy,
                                                   const std::string& inMulticastId, bool flag,
                                                   bool save) {
    CThreadInfo* info = FindThread(inThreadId);
    if (!info) {
        MX_WARNING_TRACE(
            "CNetworkThreadManager::DecreaseThreadLoad, network thread not found! threadid="
            << Hex(inThreadId));
        return RV_ERROR_NOT_FOUND;
    }
    const int32_t load = info->AddLoad(-1, flag);
    MX_ASSERT(load >= 0);
    if (inStrategy != LB_SAME_GROUP)
        return RV_OK;
    MX_ASSERT_RETURN(inMulticastId.length(), RV_ERROR_FAILURE);
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    auto mapIt = m_groups.find(inMulticastId);
    // The thread has to match too, so a user leaving another thread does not lower the count of a
    // group that lives here.
    if (mapIt != m_groups.end() && mapIt->second->m_thread &&
        IsThreadEqual(mapIt->second->m_thread->GetId(), inThreadId)) {
        const int32_t count = mapIt->second->AddLoad(-1, flag);
        MX_ASSERT(count >= 0);
        if (count > 0)
            return RV_OK;
        // Parked with its count at 0. The saved entry takes its reference before the erase below
        // drops the live one, so the record survives the move; an older entry under this id is
        // replaced, with a fresh tick.
        if (save)
            m_saved[inMulticastId] = CSaved{mapIt->second, get_tick_count()};
        m_groups.erase(mapIt);
        MX_INFO_TRACE("CNetworkThreadManager::DecreaseThreadLoad, now load is 0! multicastid="
                      << inMulticastId << " threadid=" << Hex(inThreadId));
        return RV_OK;
    }
    MX_ERROR_TRACE("CNetworkThreadManager::DecreaseThreadLoad, multicastid not found! multicastid="
                   << inMulticastId << " threadid=" << Hex(inThreadId));
    return RV_ERROR_NOT_FOUND;
}

// Takes off one user rather than the whole group: a group of 3 stays on its thread with 2. It can
// undo one counted GetThreadOfLeastLeadWithGroupID call. DecreaseThreadLoad locks m_mutex a second
// time, which needs it to be recursive.
void CNetworkThreadManager::ResetGroupIDWithThread(const std::string& strGroupID) {
    MX_ASSERT_RETURN_VOID(strGroupID.length());
    MX_INFO_TRACE("CNetworkThreadManager::ResetGroupIDWithThread, strGroupID=" << strGroupID);
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    auto it = m_groups.find(strGroupID);
    if (it != m_groups.end() && it->second->m_thread)
        DecreaseThreadLoad(it->second->m_thread->GetId(), LB_SAME_GROUP, strGroupID, false, false);
}

RvResult CNetworkThreadManager::GetThreadOfLeastLeadWithGroupID(const std::string& strGroupID,
                                                                MX_THREAD_ID& outThreadId,
                                                                bool count, uint32_t* outLoad) {
    MX_ASSERT_RETURN(strGroupID.length(), RV_ERROR_FAILURE);
    CThreadWrapper* thread = nullptr;
    RvResult rv = LoadBalance(thread, LB_SAME_GROUP, strGroupID);
    // LoadBalance can return RV_OK with a null thread when the table is empty; that becomes
    // RV_ERROR_NOT_FOUND here, and outThreadId stays untouched.
    if (RV_FAILED(rv) || !thread) {
        if (rv == RV_OK)
            rv = RV_ERROR_NOT_FOUND;
        MX_INFO_TRACE("CNetworkThreadManager::GetThreadOfLeastLeadWithGroupID, strGroupID="
                      << strGroupID << ",rv=" << rv);
        return rv;
    }
    outThreadId = thread->GetId();
    if (count) {
        IncreaseThreadLoad(outThreadId, LB_SAME_GROUP, strGroupID, false);
        MX_INFO_TRACE("CNetworkThreadManager::GetThreadOfLeastLeadWithGroupID, strGroupID="
                      << strGroupID << ", outThreadID=" << Hex(outThreadId));
    }
    // Read after the count-in, so with count set the load includes this caller.
    if (outLoad)
        thread->GetThreadLoad(*outLoad);
    return RV_OK;
}

void CNetworkThreadManager::CheckSaveExpire() {
    const uint32_t now = get_tick_count();
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    // Unsigned subtraction holds across a wrap of the tick counter: from 4294967000 to 704 is 1000
    // ms.
    if (now - m_lastCheck < kSweepIntervalMs)
        return;
    for (auto it = m_saved.begin(); it != m_saved.end();) {
        if (now - it->second.m_tick >= kSavedGroupLifeMs)
            it = m_saved.erase(it);
        else
            ++it;
    }
    // Moved on only by a real sweep; calls that return early above do not push the next one back.
    m_lastCheck = now;
}

// Age is not checked here, only by the sweep: a group saved at minute 1 passes a sweep at minute
// 30, being 29 minutes old, and can still come back until the next one. outThread is left alone
// when nothing is found.
RvResult CNetworkThreadManager::GetThreadFromSave(const std::string& strGroupID,
                                                  CThreadWrapper*& outThread) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    auto it = m_saved.find(strGroupID);
    if (it == m_saved.end())
        return RV_ERROR_NOT_FOUND;
    outThread = it->second.m_load->m_thread;
    m_groups[strGroupID] = it->second.m_load;
    m_saved.erase(it);
    return RV_OK;
}
