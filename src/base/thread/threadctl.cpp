/*
 * Wraps POSIX time, mutexes, semaphores and condition variables, and builds an event on top of
 * them. Relative timeouts become deadlines on the monotonic clock, which is also the clock the
 * condition variable is set to. Time values are kept in one normalized form, on which comparison
 * and saturating arithmetic rely. The event keeps its state under its own mutex and tells real
 * releases from stray wake-ups by counters.
 */
#include "base/thread/threadctl.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/log/log.h"

namespace {
constexpr int64_t kUsecPerSec = 1000000;
}

const CTimeValueWrapper CTimeValueWrapper::s_zero(0, 0);
// The largest normalized value; sums that would pass it are clamped to it.
const CTimeValueWrapper CTimeValueWrapper::s_max(LLONG_MAX, 999999);

CTimeValueWrapper::CTimeValueWrapper(int64_t sec, int64_t usec) {
    Set(sec, usec);
}

// Set(1, 2500000) gives 3 s and 500000 us; Set(2, -300000) gives 1 s and 700000 us.
void CTimeValueWrapper::Set(int64_t sec, int64_t usec) {
    // Fold whole seconds out first so the 32-bit field can hold the rest.
    m_sec = sec + usec / kUsecPerSec;
    m_usec = static_cast<int32_t>(usec % kUsecPerSec);
    Normalize();
}

// Monotonic, so wall clock changes do not disturb it. The value is no date and serves only for
// differences and deadlines.
CTimeValueWrapper CTimeValueWrapper::GetTimeOfDay() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return CTimeValueWrapper(ts.tv_sec, ts.tv_nsec / 1000);
}

// Follows the system date and can jump, so it must not be mixed with deadlines built from
// GetTimeOfDay.
CTimeValueWrapper CTimeValueWrapper::GetWallTime() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return CTimeValueWrapper(ts.tv_sec, ts.tv_nsec / 1000);
}

// Afterwards the microseconds are below one second in size and share the sign of the seconds; with
// zero seconds they may have either sign. For example, -2 s and 300000 us become -1 s and -700000
// us, both meaning -1.7 s.
void CTimeValueWrapper::Normalize() {
    if (m_usec >= kUsecPerSec || m_usec <= -kUsecPerSec) {
        m_sec += m_usec / kUsecPerSec;
        m_usec = static_cast<int32_t>(m_usec % kUsecPerSec);
    }
    if (m_sec > 0 && m_usec < 0) {
        --m_sec;
        m_usec += kUsecPerSec;
    } else if (m_sec < 0 && m_usec > 0) {
        ++m_sec;
        m_usec -= kUsecPerSec;
    }
}

timespec CTimeValueWrapper::ToTimespec() const {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(m_sec);
    ts.tv_nsec = static_cast<long>(m_usec) * 1000;
    return ts;
}

namespace {
// Saturates instead of overflowing so that anything plus s_max stays forever.
int64_t AddSeconds(int64_t a, int64_t b) {
    // Addition overflows only when both operands have the same sign, so the sign of a tells which
    // end was passed.
    int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return a > 0 ? LLONG_MAX : LLONG_MIN;
    return r;
}
int64_t SubSeconds(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return a > 0 ? LLONG_MAX : LLONG_MIN;
    return r;
}
}  // namespace

CTimeValueWrapper CTimeValueWrapper::operator+(const CTimeValueWrapper& o) const {
    CTimeValueWrapper r;
    r.m_sec = AddSeconds(m_sec, o.m_sec);
    r.m_usec = m_usec + o.m_usec;
    // The carry in Normalize would overflow the seconds here. Adding s_max to 5 s and 200000 us
    // gives LLONG_MAX and 1199999 us, which is returned as s_max.
    if (r.m_sec == LLONG_MAX && r.m_usec >= kUsecPerSec)
        return s_max;
    r.Normalize();
    return r;
}

CTimeValueWrapper CTimeValueWrapper::operator-(const CTimeValueWrapper& o) const {
    CTimeValueWrapper r;
    r.m_sec = SubSeconds(m_sec, o.m_sec);
    r.m_usec = m_usec - o.m_usec;
    if (r.m_sec == LLONG_MAX && r.m_usec >= kUsecPerSec)
        return s_max;
    // The mirror case: borrowing one more second would pass LLONG_MIN, so the result stays at that
    // floor.
    if (r.m_sec == LLONG_MIN && r.m_usec <= -kUsecPerSec)
        return CTimeValueWrapper(LLONG_MIN, 0);
    r.Normalize();
    return r;
}

CTimeValueWrapper& CTimeValueWrapper::operator+=(const CTimeValueWrapper& o) {
    return *this = *this + o;
}
CTimeValueWrapper& CTimeValueWrapper::operator-=(const CTimeValueWrapper& o) {
    return *this = *this - o;
}

// Comparing seconds first is correct only because both sides are normalized.
bool CTimeValueWrapper::operator<(const CTimeValueWrapper& o) const {
    return m_sec < o.m_sec || (m_sec == o.m_sec && m_usec < o.m_usec);
}

// ---- mutexes

CMutexWrapper::~CMutexWrapper() {
    pthread_mutex_destroy(&m_mutex);
}

CRecursiveMutexWrapper::~CRecursiveMutexWrapper() {
    pthread_mutex_destroy(&m_mutex);
}

// m_mutex must allow relocking by its holder. Lock, Lock, Unlock, Unlock moves m_depth through 1,
// 2, 1, 0, and only the last step frees the system mutex. m_depth changes only while the mutex is
// held, which is what guards it.
int CRecursiveMutexWrapper::Lock() {
    int rv = pthread_mutex_lock(&m_mutex);
    if (rv != 0)
        return rv;
    if (m_depth++ >= 1)
        rv = pthread_mutex_unlock(&m_mutex);  // keep the system hold at one
    return rv;
}

bool CRecursiveMutexWrapper::TryLock() {
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    if (m_depth++ >= 1)
        pthread_mutex_unlock(&m_mutex);
    return true;
}

// Only the holder may call this, once for each successful Lock or TryLock.
int CRecursiveMutexWrapper::Unlock() {
    if (--m_depth == 0)
        return pthread_mutex_unlock(&m_mutex);
    return 0;
}

// ---- semaphore

CSemaphoreWrapper::CSemaphoreWrapper(long initialCount) {
    if (sem_init(&m_sem, 0, static_cast<unsigned>(initialCount)) != 0) {
        MX_ERROR_TRACE("CSemaphoreWrapper::CSemaphoreWrapper, sem_init() failed! err=" << errno);
    }
}

CSemaphoreWrapper::~CSemaphoreWrapper() {
    sem_destroy(&m_sem);
}

RvResult CSemaphoreWrapper::Wait() {
    int rv;
    do {
        rv = sem_wait(&m_sem);
    } while (rv != 0 && errno == EINTR);  // a signal is not a failed wait
    return rv == 0 ? RV_OK : RV_ERROR_FAILURE;
}

// A count of zero or less posts nothing and succeeds. After a failure the posts already made
// remain.
RvResult CSemaphoreWrapper::Post(int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (sem_post(&m_sem) != 0)
            return RV_ERROR_FAILURE;
    }
    return RV_OK;
}

RvResult CSemaphoreWrapper::Lock() {
    RvResult rv = Wait();
    if (RV_FAILED(rv))
        MX_ERROR_TRACE("CSemaphoreWrapper::Lock, sem_wait() failed! err=" << errno);
    return rv;
}

RvResult CSemaphoreWrapper::Unlock() {
    return Post(1);
}

// ---- condition variable

CConditionVarWrapper::CConditionVarWrapper(CMutexWrapper& mutex) : m_mutex(mutex) {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // The default clock is the wall clock, against which deadlines from GetTimeOfDay would be
    // meaningless.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rv = pthread_cond_init(&m_cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rv != 0) {
        MX_ERROR_TRACE(
            "CConditionVarWrapper::CConditionVarWrapper, pthread_cond_init() failed! err=" << rv);
        MX_ASSERT(FALSE);
    }
}

CConditionVarWrapper::~CConditionVarWrapper() {
    int rv = pthread_cond_destroy(&m_cond);
    if (rv != 0) {
        MX_ERROR_TRACE(
            "CConditionVarWrapper::~CConditionVarWrapper, pthread_cond_destroy() failed! err="
            << rv);
    }
}

// The caller must hold the mutex given to the constructor. RV_OK may also follow a stray wake-up,
// so the caller has to check its condition again. A null timeout waits without limit.
RvResult CConditionVarWrapper::Wait(const CTimeValueWrapper* timeout) {
    if (!timeout) {
        int rv = pthread_cond_wait(&m_cond, m_mutex.GetMutex());
        if (rv == 0 || rv == EINTR)
            return RV_OK;
        MX_ERROR_TRACE("CConditionVarWrapper::Wait, pthread_cond_wait() failed! err=" << rv);
        return RV_ERROR_FAILURE;
    }
    return WaitUntil(CTimeValueWrapper::GetTimeOfDay() + *timeout);
}

RvResult CConditionVarWrapper::WaitUntil(const CTimeValueWrapper& deadline) {
    timespec ts = deadline.ToTimespec();
    int rv = pthread_cond_timedwait(&m_cond, m_mutex.GetMutex(), &ts);
    if (rv == 0 || rv == EINTR)
        return RV_OK;
    if (rv == ETIMEDOUT)
        return RV_ERROR_TIMEOUT;
    char reason[128];
    // The GNU form of strerror_r may return a static string and leave the buffer untouched, so the
    // returned pointer is the one logged.
    const char* text = strerror_r(rv, reason, sizeof(reason));
    MX_ERROR_TRACE("CConditionVarWrapper::Wait, pthread_cond_timedwait() failed! err="
                   << rv << ", reason=" << text);
    return RV_ERROR_FAILURE;
}

RvResult CConditionVarWrapper::Signal() {
    int rv = pthread_cond_signal(&m_cond);
    if (rv == 0)
        return RV_OK;
    MX_ERROR_TRACE("CConditionVarWrapper::Signal, pthread_cond_signal() failed! err=" << rv);
    return RV_ERROR_FAILURE;
}

RvResult CConditionVarWrapper::Broadcast() {
    int rv = pthread_cond_broadcast(&m_cond);
    if (rv == 0)
        return RV_OK;
    MX_ERROR_TRACE("CConditionVarWrapper::Broadcast, pthread_cond_broadcast() failed! err=" << rv);
    return RV_ERROR_FAILURE;
}

// ---- event

CEventWrapper::CEventWrapper(bool manualReset, bool initialState, const char*)
    : m_cond(m_mutex), m_manualReset(manualReset), m_signaled(initialState) {}

RvResult CEventWrapper::Wait() {
    return WaitImpl(nullptr);
}

RvResult CEventWrapper::TimedWait(const CTimeValueWrapper& timeout) {
    // The deadline is fixed once, so stray wake-ups do not lengthen the wait.
    CTimeValueWrapper deadline = CTimeValueWrapper::GetTimeOfDay() + timeout;
    return WaitImpl(&deadline);
}

RvResult CEventWrapper::WaitImpl(const CTimeValueWrapper* deadline) {
    CLockObjT<CMutexWrapper> guard(m_mutex);
    // An event already signalled is taken without waiting; with automatic reset this caller uses
    // the signal up.
    if (m_signaled) {
        if (!m_manualReset)
            m_signaled = false;
        return RV_OK;
    }
    ++m_waiters;
    // Remembers the current round of releases. A manual-reset release changes the number, so those
    // already waiting leave even if the event is reset before they run.
    const uint32_t generation = m_releaseAll;
    RvResult rv = RV_OK;
    for (;;) {
        rv = deadline ? m_cond.WaitUntil(*deadline) : m_cond.Wait(nullptr);
        // Only a release ends the wait; a stray wake-up goes back to waiting.
        if (m_releaseAll != generation) {
            rv = RV_OK;
            break;
        }
        if (m_releaseOne > 0) {
            --m_releaseOne;
            rv = RV_OK;
            break;
        }
        // Checked after the releases, so one that coincides with the timeout is taken and not
        // lost.
        if (RV_FAILED(rv))
            break;
    }
    --m_waiters;
    return rv;
}

// Called with m_mutex held. m_releaseOne counts releases granted but not yet taken and never
// exceeds the number of waiters.
void CEventWrapper::ReleaseWaiters() {
    if (m_manualReset) {
        if (m_waiters > 0) {
            ++m_releaseAll;
            m_releaseOne = 0;
            m_cond.Broadcast();
        }
    } else if (m_waiters > m_releaseOne) {
        ++m_releaseOne;
        m_cond.Broadcast();  // any waiter may take the release
    }
}

RvResult CEventWrapper::Signal() {
    CLockObjT<CMutexWrapper> guard(m_mutex);
    if (m_manualReset) {
        m_signaled = true;
        ReleaseWaiters();
    } else if (m_waiters > m_releaseOne) {
        ReleaseWaiters();
    } else {
        // No waiter is left without a release, so the signal is stored for the next Wait. With two
        // waiters and automatic reset, three quick signals raise m_releaseOne to 1 and 2, and the
        // third lands here.
        m_signaled = true;
    }
    return RV_OK;
}

// Releases only threads waiting now, all with manual reset or one with automatic, and leaves the
// event unsignalled. With no waiters nothing is remembered.
RvResult CEventWrapper::Pulse() {
    CLockObjT<CMutexWrapper> guard(m_mutex);
    ReleaseWaiters();
    m_signaled = false;
    return RV_OK;
}
