/*
 * Compares and records pthread ids, checks that a stop flag is restarted only from the stopped
 * state, and copies bytes through bounded cursors. Read and Write each pass their own cursor to
 * MoveBounded, which copies what fits and advances it. Neither cursor limits the other; both stop
 * at m_end.
 */
#include "base/thread/threadidentity.h"

#include <algorithm>
#include <cstring>

#include "base/log/log.h"

MX_THREAD_ID GetCurrentThreadId() {
    return pthread_self();
}

bool IsThreadEqual(MX_THREAD_ID a, MX_THREAD_ID b) {
    return pthread_equal(a, b) != 0;
}

bool IsEqualCurrentThread(MX_THREAD_ID id) {
    return pthread_equal(id, pthread_self()) != 0;
}

CEnsureSingleThread::CEnsureSingleThread() : m_threadId(pthread_self()) {}

MX_THREAD_ID CEnsureSingleThread::Reset2CurrentThreadId() {
    m_threadId = pthread_self();
    return m_threadId;
}

void CEnsureSingleThread::Reset2ThreadId(MX_THREAD_ID id) {
    m_threadId = id;
}

void CStopFlag::SetStartFlag() {
    // A restart needs SetStopFlag first; a second start in a row trips this assertion.
    MX_ASSERT(m_stoppedFlag);
    m_stoppedFlag = false;
}

CNoMallocDataBlock::CNoMallocDataBlock(char* data, uint32_t length)
    : m_begin(data),
      m_end(data ? data + length : nullptr),
      m_currentRead(data),
      m_currentWrite(data) {
    MX_ASSERT(m_begin);
}

namespace {
// Moves up to length bytes across the cursor, never past end.
RvResult MoveBounded(char*& cursor, const char* end, void* to, const void* from, uint32_t length,
                     uint32_t* moved) {
    // With 2 bytes left and length 4, n is 2, the cursor lands on end, moved gets 2 and the result
    // is RV_ERROR_PARTIAL_DATA. A zero length gives RV_OK.
    size_t room = cursor < end ? static_cast<size_t>(end - cursor) : 0;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(length, room));
    // The null side of to and from stands for the cursor.
    if (n)
        memcpy(to ? to : cursor, from ? from : cursor, n);
    cursor += n;
    if (moved)
        *moved = n;
    return n == length ? RV_OK : RV_ERROR_PARTIAL_DATA;
}
}  // namespace

RvResult CNoMallocDataBlock::Read(void* aDst, uint32_t length, uint32_t* read) {
    MX_ASSERT_RETURN(aDst, RV_ERROR_INVALID_ARG);
    MX_ASSERT_RETURN(m_currentRead, RV_ERROR_NOT_AVAILABLE);
    MX_ASSERT(m_currentRead <= m_end);
    return MoveBounded(m_currentRead, m_end, aDst, nullptr, length, read);
}

RvResult CNoMallocDataBlock::Write(const void* aSrc, uint32_t length, uint32_t* written) {
    MX_ASSERT_RETURN(aSrc, RV_ERROR_INVALID_ARG);
    MX_ASSERT_RETURN(m_currentWrite, RV_ERROR_NOT_AVAILABLE);
    MX_ASSERT(m_currentWrite <= m_end);
    return MoveBounded(m_currentWrite, m_end, nullptr, aSrc, length, written);
}
