/*
 * Starts the framework's threads, keeps them findable by thread id and takes them down in a fixed
 * order. Instance builds the manager and runs Initialize, which sets up the main thread's wrapper
 * first and the network pool second. Release undoes this: it stops and joins the registered
 * threads, empties the main thread's queue, runs the singleton cleanup and destroys the wrappers,
 * the main one last. The two thread maps are shared state under m_registryLock, which is held for
 * map access and not while threads are stopped, joined or destroyed.
 */
#include "base/thread/threadmgr.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/buffer/refctl.h"
#include "base/log/log.h"
#include "base/loop/acereactorselect.h"
#include "base/loop/acereactorthread.h"
#include "base/thread/taskwrapper.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"

namespace {
constexpr uint16_t kOnePerProcessor = 65535;
constexpr uint32_t kBeatGapWarnMs = 100;  // the host beats every 10 ms
constexpr uint32_t kBeatSpendWarnMs = 500;
const void* Hex(MX_THREAD_ID id) {
    return reinterpret_cast<const void*>(id);
}
bool s_atexitRegistered = false;  // main thread only
}  // namespace

uint16_t CThreadManager::s_nNetThreadNumber = 1;
CThreadManager* CThreadManager::s_instance = nullptr;
bool CThreadManager::s_threadManagerOnlyOne = false;

// Publishes s_instance before Initialize has run, so a call to Instance during start-up gets this
// manager instead of building a second one.
CThreadManager::CThreadManager() {
    MX_ASSERT(!s_threadManagerOnlyOne);
    s_threadManagerOnlyOne = true;
    s_instance = this;
}

CThreadManager::~CThreadManager() {
    // Returns at once when Destroy or a failed Initialize has already released everything.
    // s_instance is not cleared here; whoever deletes the manager must do that.
    Release();
    s_threadManagerOnlyOne = false;
}

void CThreadManager::ExitHandler() {
    Destroy();
}

CThreadManager* CThreadManager::Instance() {
    if (s_instance)
        return s_instance;
    CThreadManager* mgr = new CThreadManager();
    if (RV_FAILED(mgr->Initialize())) {
        delete mgr;
        s_instance = nullptr;
        return nullptr;
    }
    mgr->m_createdByInstance = true;
    if (!s_atexitRegistered) {
        // Once per process: later managers (after a Destroy) are covered by the same handler.
        if (::atexit(&CThreadManager::ExitHandler) != 0)
            MX_ERROR_TRACE("CThreadManager::Instance, atexit() failed. err=" << errno);
        else
            s_atexitRegistered = true;
    }
    return mgr;
}

RvResult CThreadManager::Destroy() {
    MX_INFO_TRACE("program exit, clear resource");
    CThreadManager* mgr = s_instance;
    // m_createdByInstance is set only after a successful Initialize, so a Destroy during start-up
    // does nothing. A second Destroy finds a null s_instance and also returns RV_OK, which lets
    // the exit handler follow an explicit shutdown.
    if (!mgr || !mgr->m_createdByInstance)
        return RV_OK;
    RvResult rv = mgr->Release();
    if (RV_FAILED(rv))
        return rv;  // refused: everything stays as it was
    delete mgr;
    // Cleared last, so that code running inside Release can still reach the manager through
    // Instance without creating a new one.
    s_instance = nullptr;
    return RV_OK;
}

void CThreadManager::HeartBeat() {
    static bool s_beaten = false;  // main thread only
    static uint32_t s_lastBeat = 0;
    // Creates the manager if there is none yet; when start-up fails, the beat is only timed.
    CThreadManager* mgr = Instance();
    uint32_t now = get_tick_count();
    if (!s_beaten) {
        s_beaten = true;
        s_lastBeat = now;
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFFB to 5 gives 10.
    // The first beat gives 0.
    const uint32_t interval = now - s_lastBeat;
    if (interval > kBeatGapWarnMs)
        MX_WARNING_TRACE("CAUTION1: heart interval " << interval);
    s_lastBeat = now;
    if (mgr && mgr->m_mainThread)
        mgr->m_mainThread->HeartBeat();
    now = get_tick_count();
    const uint32_t spent = now - s_lastBeat;
    if (spent > kBeatSpendWarnMs)
        MX_WARNING_TRACE("OPHeartBeat spend too many time:" << spent);
    // The next interval counts from the end of this beat, so a slow beat is reported once: after a
    // 600 ms beat, a call 10 ms later sees an interval of 10, not 610.
    s_lastBeat = now;
}

RvResult CThreadManager::SetNetThreadNum(uint16_t inNetPoolSize) {
    MX_INFO_TRACE(
        "CThreadManager::SetNetThreadNum, inNetPoolSize=" << static_cast<unsigned>(inNetPoolSize));
    if (inNetPoolSize == 0)
        return RV_ERROR_INVALID_ARG;
    if (inNetPoolSize == kOnePerProcessor) {
        long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        // A failed sysconf (-1) or a count of 65535 and above falls back to one thread, so the
        // pool size is never 0.
        s_nNetThreadNumber = static_cast<uint16_t>(n > 0 && n < kOnePerProcessor ? n : 1);
    } else {
        s_nNetThreadNumber = inNetPoolSize;
    }
    return RV_OK;
}

RvResult CThreadManager::Initialize() {
    if (m_initialized) {
        MX_WARNING_TRACE("CThreadManager::Initialize, already initialized!"
                         << " this=" << static_cast<const void*>(this));
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    // Set before any work, because Release returns immediately while it is false and the failure
    // paths below depend on Release to clean up.
    m_initialized = true;
    CTaskWrapper* mainThread = new CTaskWrapper();
    RvResult rv = mainThread->Create(TT_MAIN, TF_JOINABLE, -1);
    if (RV_FAILED(rv)) {
        // Deleted directly because m_mainThread is not set yet, so Release would not find it.
        delete mainThread;
        Release();
        return rv;
    }
    // Must be set before the pool starts: if the pool fails, Release uses it for the thread check
    // and destroys it.
    m_mainThread = mainThread;
    rv = CreateNetworkThreadPool();
    if (RV_FAILED(rv)) {
        Release();
        return rv;
    }
    m_mainThread->OnThreadInit();
    ResetTickCountBase();
    return RV_OK;
}

RvResult CThreadManager::CreateNetworkThreadPool() {
    for (uint16_t i = 0; i < s_nNetThreadNumber; ++i) {
        CReactorThread* thread = new CReactorThread();
        RvResult rv = thread->Initialize(new CACEReactorSelect());
        if (rv == RV_OK)
            rv = thread->Create(TT_NETWORK, TF_JOINABLE, -1);
        // Deletes just the thread that failed. Those started in earlier rounds are left to the
        // caller, Initialize, which calls Release.
        if (RV_FAILED(rv)) {
            delete thread;
            return rv;
        }
        MX_INFO_TRACE("CThreadManager::CreateReactorThread, threadid=" << Hex(thread->GetId()));
        // The first thread that starts becomes the default; with a pool of 3, the other two are
        // merely logged.
        if (!m_defaultNetworkThread) {
            m_defaultNetworkThread = thread;
            MX_INFO_TRACE("CThreadManager::CreateNetworkThreadPool, default network threadid ="
                          << Hex(thread->GetId()) << ",nAttachCPus=" << -1);
        } else {
            MX_INFO_TRACE("CThreadManager::CreateNetworkThreadPool, network thread="
                          << Hex(thread->GetId()) << ",nAttachCPus=" << -1);
        }
    }
    return RV_OK;
}

RvResult CThreadManager::CreateTaskThread(CThreadWrapper*& outThread, bool withTimer,
                                          ThreadFlag flag, int processor) {
    MX_ASSERT(!outThread);
    CMsgQueueTask* thread = withTimer ? new CTaskWrapper() : new CMsgQueueTask();
    RvResult rv = thread->Create(TT_TASK, flag, processor);
    if (RV_FAILED(rv)) {
        thread->Destory(rv);
        return rv;
    }
    // Assigned only on success, so the caller's pointer stays null after a failure.
    outThread = thread;
    MX_INFO_TRACE("CThreadManager::CreateTaskThread, threadid=" << Hex(thread->GetId())
                                                                << ", nAttachCPU=" << processor);
    return RV_OK;
}

RvResult CThreadManager::RegisterThread(CThreadWrapper* inThread) {
    MX_ASSERT_RETURN(inThread, RV_ERROR_INVALID_ARG);
    CLockObjT<CMutexWrapper> guard(m_registryLock);
    std::map<MX_THREAD_ID, CThreadWrapper*>* map = nullptr;
    if (inThread->GetType() == TT_NETWORK)
        map = &m_networkThreads;
    else if (inThread->GetType() == TT_TASK)
        map = &m_taskThreads;
    if (!map)
        return RV_OK;  // the main thread is in neither map
    // The id is the key, so it must be valid before registration and must not change while
    // registered. On a duplicate the existing entry stays. The system may reuse the id of a joined
    // thread, so an old entry has to be gone before a new thread gets the same id.
    if (map->count(inThread->GetId())) {
        MX_ASSERT(FALSE);
        return RV_ERROR_FOUND;
    }
    (*map)[inThread->GetId()] = inThread;
    return RV_OK;
}

RvResult CThreadManager::UnregisterThread(CThreadWrapper* inThread) {
    MX_ASSERT_RETURN(inThread, RV_ERROR_INVALID_ARG);
    MX_INFO_TRACE("CThreadManager::UnregisterThread, thread id="
                  << Hex(inThread->GetId()) << ", inThread=" << static_cast<const void*>(inThread)
                  << ", type=" << static_cast<int>(inThread->GetType()));
    CLockObjT<CMutexWrapper> guard(m_registryLock);
    std::map<MX_THREAD_ID, CThreadWrapper*>* map = nullptr;
    if (inThread->GetType() == TT_MAIN)
        return RV_OK;
    if (inThread->GetType() == TT_NETWORK)
        map = &m_networkThreads;
    else if (inThread->GetType() == TT_TASK)
        map = &m_taskThreads;
    if (!map)
        return RV_ERROR_NOT_FOUND;
    auto it = map->find(inThread->GetId());
    // The pointer is compared as well as the id, so a wrapper cannot remove an entry that belongs
    // to another wrapper with the same id.
    if (it == map->end() || it->second != inThread)
        return RV_ERROR_NOT_FOUND;
    map->erase(it);
    return RV_OK;
}

CThreadWrapper* CThreadManager::GetCurrentThread() {
    const MX_THREAD_ID self = GetCurrentThreadId();
    // Needs no lock, as m_mainThread does not change between start-up and shutdown. The main
    // thread is in neither map, so it has to be tested here.
    if (m_mainThread && IsThreadEqual(m_mainThread->GetId(), self))
        return m_mainThread;
    CLockObjT<CMutexWrapper> guard(m_registryLock);
    auto it = m_networkThreads.find(self);
    if (it != m_networkThreads.end())
        return it->second;
    it = m_taskThreads.find(self);
    return it != m_taskThreads.end() ? it->second : nullptr;
}

CThreadWrapper* CThreadManager::GetNetworkThread(MX_THREAD_ID id) {
    CLockObjT<CMutexWrapper> guard(m_registryLock);
    auto it = m_networkThreads.find(id);
    if (it != m_networkThreads.end()) {
        MX_INFO_TRACE("CThreadManager::GetNetworkThread, find thread=" << Hex(id));
        return it->second;
    }
    MX_INFO_TRACE("CThreadManager::GetNetworkThread, can't find thread="
                  << Hex(id) << ", size=" << static_cast<unsigned long>(m_networkThreads.size()));
    return nullptr;
}

void CThreadManager::GetNetworkThreadList(std::vector<CThreadWrapper*>& outThreadList) {
    MX_ASSERT(outThreadList.empty());
    // The lock covers the copying only; the list is a snapshot, and its pointers must not be used
    // after the wrappers are destroyed.
    CLockObjT<CMutexWrapper> guard(m_registryLock);
    for (auto& entry : m_networkThreads) outThreadList.push_back(entry.second);
}

RvResult CThreadManager::Release(CTimeValueWrapper* timeout) {
    (void)timeout;
    if (!m_initialized)
        return RV_OK;
    MX_INFO_TRACE("begin shut down");
    // Still null when creating the main thread's wrapper failed; the check is then skipped so that
    // the failed start can be cleaned up.
    if (m_mainThread) {
        // Only the main thread may tear down: the other threads are still running.
        MX_ASSERT_RETURN(IsThreadEqual(m_mainThread->GetId(), GetCurrentThreadId()),
                         RV_ERROR_FAILURE);
    }
    // Works on copies because m_registryLock is not recursive and must be free during Stop and
    // Join: a thread that needed the registry on its way out would otherwise block, and Join would
    // never return.
    std::vector<CThreadWrapper*> tasks, networks;
    {
        CLockObjT<CMutexWrapper> guard(m_registryLock);
        for (auto& entry : m_taskThreads) tasks.push_back(entry.second);
        for (auto& entry : m_networkThreads) networks.push_back(entry.second);
    }
    // Every thread is told to stop before the first Join, so they wind down side by side instead
    // of one after another.
    for (CThreadWrapper* t : tasks) t->Stop(nullptr);
    for (CThreadWrapper* t : networks) t->Stop(nullptr);
    for (CThreadWrapper* t : tasks) t->Join();
    for (CThreadWrapper* t : networks) t->Join();

    // Messages left for the main thread go now, unrun, while the threads they name still stand:
    // what they release must not reach a network thread deleted below.
    if (m_mainThread) {
        if (auto* queue = dynamic_cast<CMsgQueueBase*>(m_mainThread->GetMsgQueue())) {
            queue->SetStopped();
            queue->DestoryPendingMsgs();
        }
    }

    // Objects the main thread released and has not deleted yet go while the singletons they
    // may use still stand; deletes armed after this point are dropped.
    if (m_mainThread && m_mainThread->GetTimerQueue())
        m_mainThread->GetTimerQueue()->RunStopDeletes();

    MX_INFO_TRACE("begin shut down 1");
    // Runs after the joins, but before the wrappers are destroyed, so singleton destructors can
    // still look up their threads.
    CCleanBase::CleanAll();
    MX_INFO_TRACE("begin shut down 2");

    // Copied again: a singleton's destructor may have ended a thread of its own meanwhile.
    tasks.clear();
    // The earlier copies may point to wrappers that are gone by now, so they are not reused.
    networks.clear();
    {
        CLockObjT<CMutexWrapper> guard(m_registryLock);
        for (auto& entry : m_taskThreads) tasks.push_back(entry.second);
    }
    for (CThreadWrapper* t : tasks) t->Destory(RV_OK);
    {
        // Copied only after the task wrappers are destroyed, so a network thread unregistered
        // during that step is not destroyed twice.
        CLockObjT<CMutexWrapper> guard(m_registryLock);
        for (auto& entry : m_networkThreads) networks.push_back(entry.second);
    }
    for (CThreadWrapper* t : networks) t->Destory(RV_OK);
    if (m_mainThread)
        m_mainThread->Destory(RV_OK);

    // Reset only at the end, so GetCurrentThread can still compare against the main thread during
    // the steps above. From here on, another Release, such as the destructor's, does nothing.
    m_initialized = false;
    m_mainThread = nullptr;
    m_defaultNetworkThread = nullptr;
    MX_INFO_TRACE("begin shut down end");
    return RV_OK;
}
