/*
 * Starts a pthread on behalf of a derived class, waits until it has initialised, and settles who
 * deletes the object that represents it. Create hands the wrapper to ThreadProc, which records the
 * thread id, runs OnThreadInit, signals the start event and enters OnThreadRun; Create registers
 * the wrapper with the thread manager only after that signal. A joinable thread is ended with Join
 * and then Destory. A detached one cannot be joined, so ThreadProc and Destory count themselves in
 * m_exitCount and the second to arrive deletes the wrapper.
 */
#include "base/thread/threadwrapper.h"

#include "base/log/log.h"

namespace {
constexpr int kDetachedFlag = 2;  // low two bits of the flag: create detached
const void* Hex(MX_THREAD_ID id) {
    return reinterpret_cast<const void*>(id);
}
}  // namespace

CThreadWrapper::CThreadWrapper() = default;

CThreadWrapper::~CThreadWrapper() {
    if (m_startSemaphore) {
        m_startSemaphore->Signal();
        delete m_startSemaphore;
        m_startSemaphore = nullptr;
    }
    if (m_registered) {
        if (CThreadManager* mgr = CThreadManager::s_instance)
            mgr->UnregisterThread(this);
        m_registered = false;
    }
}

RvResult CThreadWrapper::Create(CThreadManager::ThreadType type, CThreadManager::ThreadFlag flag,
                                int processor) {
    (void)processor;  // accepted, threads are not pinned
    // The unsigned cast refuses negative values as well: -1 becomes 4294967295, which is not below
    // 3.
    if (static_cast<unsigned>(type) >= 3) {
        MX_ERROR_TRACE(
            "CThreadWrapper::Create, wrong thread type! type =" << static_cast<int>(type));
        return RV_ERROR_UNEXPECTED;
    }
    m_threadType.store(type);
    m_flag = flag == CThreadManager::TF_DEFAULT ? CThreadManager::TF_JOINABLE : flag;

    // TT_MAIN adopts the calling thread: nothing is started and m_hasCreated stays false, so Join
    // refuses it.
    if (type == CThreadManager::TT_MAIN) {
        m_threadId = GetCurrentThreadId();
        RvResult rv = CThreadManager::s_instance->RegisterThread(this);
        if (rv == RV_OK)
            m_registered = true;
        return rv;
    }

    MX_ASSERT(!m_startSemaphore);
    m_startSemaphore = new CEventWrapper(false, false);
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0) {
        MX_ERROR_TRACE("CThreadWrapper::Create, pthread_attr_init() failed! err=" << err);
        delete m_startSemaphore;
        m_startSemaphore = nullptr;
        return RV_ERROR_UNEXPECTED;
    }
    // Only the low two bits decide, so a flag of 6 (binary 110) is detached too, while 1 and 3 are
    // joinable.
    const bool detached = (m_flag & 3) == kDetachedFlag;
    err = pthread_attr_setdetachstate(&attr,
                                      detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    if (err != 0) {
        MX_ERROR_TRACE("CThreadWrapper::Create, pthread_attr_setdetachstate() failed! err=" << err);
        pthread_attr_destroy(&attr);
        delete m_startSemaphore;
        m_startSemaphore = nullptr;
        return RV_ERROR_UNEXPECTED;
    }
    pthread_t tid;
    err = pthread_create(&tid, &attr, &CThreadWrapper::ThreadProc, this);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        MX_ERROR_TRACE("CThreadWrapper::Create, pthread_create() failed! err=" << err);
        delete m_startSemaphore;
        m_startSemaphore = nullptr;
        return RV_ERROR_UNEXPECTED;
    }
    m_createdId = tid;
    // A detached thread must not be joined; leaving this false makes Join return before it reaches
    // pthread_join.
    m_hasCreated = !detached;
    // Once this wait ends the new thread has stored m_threadId and finished OnThreadInit, so the
    // registration below works on a complete wrapper.
    m_startSemaphore->Wait();
    delete m_startSemaphore;
    m_startSemaphore = nullptr;

    RvResult rv = CThreadManager::s_instance->RegisterThread(this);
    if (RV_FAILED(rv)) {
        Stop(nullptr);
        Join();
        return rv;
    }
    m_registered = true;
    return RV_OK;
}

RvResult CThreadWrapper::Stop(CTimeValueWrapper* timeout) {
    (void)timeout;
    MX_ASSERT(!"CThreadWrapper::Stop");
    return RV_ERROR_NOT_IMPLEMENTED;
}

void* CThreadWrapper::ThreadProc(void* arg) {
    CThreadWrapper* selfPtr = static_cast<CThreadWrapper*>(arg);
    selfPtr->m_threadId = GetCurrentThreadId();
    MX_INFO_TRACE("CThreadWrapper::ThreadProc, begin, this=" << static_cast<const void*>(selfPtr)
                                                             << ", thread id="
                                                             << Hex(selfPtr->m_threadId));
    MX_ASSERT(selfPtr->m_threadType != CThreadManager::TT_MAIN);
    selfPtr->OnThreadInit();
    MX_ASSERT(selfPtr->m_startSemaphore);
    if (selfPtr->m_startSemaphore)
        selfPtr->m_startSemaphore->Signal();

    selfPtr->OnThreadRun();

    if ((selfPtr->m_flag & 3) == kDetachedFlag) {
        // Destory makes the same locked increment. If it came first, the count here becomes 2 and
        // this thread deletes the wrapper; otherwise this thread leaves with 1, and Destory later
        // gets 2 and deletes.
        selfPtr->m_exitMutex.Lock();
        const int32_t count = ++selfPtr->m_exitCount;
        selfPtr->m_exitMutex.Unlock();
        if (count > 1) {  // Destory already ran: the wrapper is ours to free
            delete selfPtr;
            return nullptr;
        }
    }
    MX_INFO_TRACE(
        "CThreadWrapper::ThreadProc, quit ... this=" << static_cast<const void*>(selfPtr));
    return nullptr;
}

RvResult CThreadWrapper::Join(uint32_t timeoutMs) {
    (void)timeoutMs;  // joins wait for the end
    if (GetType() == CThreadManager::TT_MAIN || !m_hasCreated)
        return RV_ERROR_FAILURE;
    // A thread that joined itself would wait for its own end, so the call is refused.
    if (pthread_equal(m_createdId, pthread_self()))
        return RV_ERROR_FAILURE;
    int err = pthread_join(m_createdId, nullptr);
    if (err != 0) {
        MX_ERROR_TRACE("CThreadWrapper::Join, pthread_join() failed! err="
                       << err << " threadid=" << Hex(m_createdId)
                       << " this=" << static_cast<const void*>(this));
        return RV_ERROR_FAILURE;
    }
    // A pthread may be joined only once; clearing the flag makes a second Join fail early.
    m_hasCreated = false;
    return RV_OK;
}

// Ends the owner's use of the wrapper: whichever branch is taken, the caller must not touch it
// afterwards. A joinable thread has to be joined first, because its wrapper is deleted here
// without waiting.
RvResult CThreadWrapper::Destory(RvResult inReason) {
    MX_INFO_TRACE("CThreadWrapper::Destory, inReason=" << inReason << " this="
                                                       << static_cast<const void*>(this));
    if (m_registered) {
        if (CThreadManager* mgr = CThreadManager::s_instance)
            mgr->UnregisterThread(this);
        m_registered = false;
    }
    if ((m_flag & 3) == kDetachedFlag && GetType() != CThreadManager::TT_MAIN) {
        m_exitMutex.Lock();
        const int32_t count = ++m_exitCount;
        m_exitMutex.Unlock();
        if (count == 1) {  // still running: the thread frees the wrapper when it ends
            MX_INFO_TRACE("CThreadWrapper::Destory, exit 1"
                          << " this=" << static_cast<const void*>(this));
            return RV_OK;
        }
    }
    delete this;
    MX_INFO_TRACE("CThreadWrapper::Destory, exit 2");
    return RV_OK;
}
