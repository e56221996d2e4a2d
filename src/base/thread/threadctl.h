// Locks, semaphore, condition variable, event and time value over POSIX threads.
// Every object here may be shared between threads; waits and deadlines run on the
// monotonic clock so a stepped wall clock never stalls them.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>
#include <ctime>

#include "base/rvresult.h"

// A span of time or a point on the monotonic clock: seconds and microseconds.
class CTimeValueWrapper {
public:
    static const CTimeValueWrapper s_zero;
    static const CTimeValueWrapper s_max;  // forever, wherever a timeout is expected

    CTimeValueWrapper() = default;
    CTimeValueWrapper(int64_t sec, int64_t usec);

    // Now on the monotonic clock: the time base of every interval and expiry.
    static CTimeValueWrapper GetTimeOfDay();
    // Now on the wall clock, for calendar values only.
    static CTimeValueWrapper GetWallTime();

    void Set(int64_t sec, int64_t usec);
    void Normalize();

    int64_t GetSec() const { return m_sec; }
    int32_t GetUsec() const { return m_usec; }
    int64_t GetTotalInMsec() const { return m_sec * 1000 + m_usec / 1000; }
    timespec ToTimespec() const;

    CTimeValueWrapper operator+(const CTimeValueWrapper& o) const;
    CTimeValueWrapper operator-(const CTimeValueWrapper& o) const;
    CTimeValueWrapper& operator+=(const CTimeValueWrapper& o);
    CTimeValueWrapper& operator-=(const CTimeValueWrapper& o);
    bool operator<(const CTimeValueWrapper& o) const;
    bool operator>(const CTimeValueWrapper& o) const { return o < *this; }
    bool operator<=(const CTimeValueWrapper& o) const { return !(o < *this); }
    bool operator>=(const CTimeValueWrapper& o) const { return !(*this < o); }
    bool operator==(const CTimeValueWrapper& o) const {
        return m_sec == o.m_sec && m_usec == o.m_usec;
    }
    bool operator!=(const CTimeValueWrapper& o) const { return !(*this == o); }

private:
    int64_t m_sec = 0;
    int32_t m_usec = 0;
};

// A normal (non-recursive) mutex.
class CMutexWrapper {
public:
    // Constant-initialised, so a global mutex is usable before any constructor runs.
    constexpr CMutexWrapper() : m_mutex(PTHREAD_MUTEX_INITIALIZER) {}
    ~CMutexWrapper();
    CMutexWrapper(const CMutexWrapper&) = delete;
    CMutexWrapper& operator=(const CMutexWrapper&) = delete;

    int Lock() { return pthread_mutex_lock(&m_mutex); }
    int Unlock() { return pthread_mutex_unlock(&m_mutex); }
    bool TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    pthread_mutex_t* GetMutex() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};

// A recursive mutex whose nesting is counted here; the system mutex is held once.
class CRecursiveMutexWrapper {
public:
    constexpr CRecursiveMutexWrapper() : m_mutex(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
    ~CRecursiveMutexWrapper();
    CRecursiveMutexWrapper(const CRecursiveMutexWrapper&) = delete;
    CRecursiveMutexWrapper& operator=(const CRecursiveMutexWrapper&) = delete;

    int Lock();
    int Unlock();
    bool TryLock();

private:
    pthread_mutex_t m_mutex;
    int32_t m_depth = 0;  // touched only by the holder
};

// A process-private counting semaphore.
class CSemaphoreWrapper {
public:
    explicit CSemaphoreWrapper(long initialCount = 0);
    ~CSemaphoreWrapper();
    CSemaphoreWrapper(const CSemaphoreWrapper&) = delete;
    CSemaphoreWrapper& operator=(const CSemaphoreWrapper&) = delete;

    RvResult Wait();
    RvResult Post(int32_t count = 1);
    RvResult Lock();
    RvResult Unlock();

private:
    sem_t m_sem;
};

// A condition variable bound for life to one CMutexWrapper; waits on the monotonic clock.
class CConditionVarWrapper {
public:
    explicit CConditionVarWrapper(CMutexWrapper& mutex);
    ~CConditionVarWrapper();
    CConditionVarWrapper(const CConditionVarWrapper&) = delete;
    CConditionVarWrapper& operator=(const CConditionVarWrapper&) = delete;

    // Call with the bound mutex held. timeout is relative; null waits without limit.
    // 0 when woken (or interrupted), RV_ERROR_TIMEOUT when the deadline passed, RV_ERROR_FAILURE on
    // failure.
    RvResult Wait(const CTimeValueWrapper* timeout = nullptr);
    // The same with an absolute deadline on the monotonic clock.
    RvResult WaitUntil(const CTimeValueWrapper& deadline);
    RvResult Signal();
    RvResult Broadcast();

    CMutexWrapper& GetMutex() { return m_mutex; }

private:
    CMutexWrapper& m_mutex;
    pthread_cond_t m_cond;
};

// An event of manual or automatic reset with counted waiters.
class CEventWrapper {
public:
    explicit CEventWrapper(bool manualReset = false, bool initialState = false,
                           const char* name = nullptr);
    CEventWrapper(const CEventWrapper&) = delete;
    CEventWrapper& operator=(const CEventWrapper&) = delete;

    RvResult Wait();
    RvResult TimedWait(const CTimeValueWrapper& timeout);
    RvResult Signal();
    RvResult Pulse();

private:
    RvResult WaitImpl(const CTimeValueWrapper* deadline);
    void ReleaseWaiters();

    CMutexWrapper m_mutex;
    CConditionVarWrapper m_cond;
    // guarded by m_mutex
    bool m_manualReset;
    bool m_signaled;
    int32_t m_waiters = 0;
    uint32_t m_releaseAll = 0;  // bumped to let every current waiter go
    int32_t m_releaseOne = 0;   // waiters allowed to go one at a time
};

// Holds a lock for its scope.
template <class T>
class CLockObjT {
public:
    explicit CLockObjT(T* lock) : m_lock(lock), m_locked(true) { m_lock->Lock(); }
    explicit CLockObjT(T& lock) : CLockObjT(&lock) {}
    ~CLockObjT() {
        if (m_locked)
            m_lock->Unlock();
    }
    CLockObjT(const CLockObjT&) = delete;
    CLockObjT& operator=(const CLockObjT&) = delete;

private:
    T* m_lock;
    bool m_locked;
};

// The lock policy of objects that live on one thread: locks nothing.
class CSingleThreadMutexWrapper {
public:
    int Lock() { return 0; }
    int Unlock() { return 0; }
    bool TryLock() { return true; }
};
