// Thread identity, the owner-thread record, the stop flag and a cursor pair over caller memory.
// CEnsureSingleThread and CNoMallocDataBlock belong to one thread; CStopFlag is changed on its
// owner's thread and may be read from any.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "base/rvresult.h"

typedef pthread_t MX_THREAD_ID;

MX_THREAD_ID GetCurrentThreadId();
bool IsThreadEqual(MX_THREAD_ID a, MX_THREAD_ID b);
bool IsEqualCurrentThread(MX_THREAD_ID id);

class CEnsureSingleThread {
public:
    CEnsureSingleThread();
    MX_THREAD_ID Reset2CurrentThreadId();
    void Reset2ThreadId(MX_THREAD_ID id);
    MX_THREAD_ID GetOwnerThreadId() const { return m_threadId; }
    bool IsOwnerThread() const { return IsEqualCurrentThread(m_threadId); }

protected:
    MX_THREAD_ID m_threadId;
};

// Set until started: an object counts as stopped until SetStartFlag.
class CStopFlag {
public:
    CStopFlag() = default;
    void SetStartFlag();
    void SetStopFlag() { m_stoppedFlag = true; }
    bool IsStopped() const { return m_stoppedFlag; }

    CEnsureSingleThread m_est;
    std::atomic<bool> m_stoppedFlag{true};  // read from other threads
};

// Independent read and write cursors over memory that the caller owns.
class CNoMallocDataBlock {
public:
    CNoMallocDataBlock(char* data, uint32_t length);
    CNoMallocDataBlock(const CNoMallocDataBlock&) = delete;
    CNoMallocDataBlock& operator=(const CNoMallocDataBlock&) = delete;

    RvResult Read(void* dst, uint32_t length, uint32_t* read = nullptr);
    RvResult Write(const void* src, uint32_t length, uint32_t* written = nullptr);

    char* m_begin;
    char* m_end;
    char* m_currentRead;
    char* m_currentWrite;
};
