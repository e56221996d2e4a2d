// A queue of operations run one after the other, in the order added, on a worker thread of its
// own. Safe from any thread; an operation's body runs on the worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "morvex/export.h"

namespace mx {

// One queued operation; its body looks at isCancelled() where it can stop early.
class MX_EXPORT Operation {
public:
    explicit Operation(std::function<void(const Operation&)> body) : m_body(std::move(body)) {}
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }
    bool isFinished() const { return m_finished.load(); }

private:
    friend class SerialQueue;
    std::function<void(const Operation&)> m_body;
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_finished{false};
};

class MX_EXPORT SerialQueue {
public:
    SerialQueue();
    // Cancels what waits, lets the running operation end, joins the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues body; an operation cancelled before it starts is skipped.
    std::shared_ptr<Operation> add(std::function<void(const Operation&)> body);
    void cancelAll();
    // Blocks until every operation added so far has run or been skipped.
    void waitUntilAllFinished();

private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::shared_ptr<Operation>> m_waiting;  // guarded by m_mutex
    bool m_running = false;                            // guarded by m_mutex
    bool m_quit = false;                               // guarded by m_mutex
    std::thread m_worker;
};

}  // namespace mx
