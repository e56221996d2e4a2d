/*
 * Feeds operations from a locked queue to one worker thread, which runs them outside the lock.
 * Cancelling only sets a flag: a waiting operation stays queued until the worker takes it out,
 * skips its body and marks it finished.
 */
#include "app/kit/loop/serialqueue.h"

namespace mx {

SerialQueue::SerialQueue() : m_worker([this] { work(); }) {}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        for (auto& op : m_waiting) op->cancel();
    }
    m_wake.notify_all();
    // The worker leaves only once the queue is empty, so cancelled operations are still marked
    // finished before the join returns.
    m_worker.join();
}

std::shared_ptr<Operation> SerialQueue::add(std::function<void(const Operation&)> body) {
    auto op = std::make_shared<Operation>(std::move(body));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After quitting starts, the operation comes back already cancelled and finished.
        if (m_quit) {
            op->cancel();
            op->m_finished.store(true);
            return op;
        }
        m_waiting.push_back(op);
    }
    m_wake.notify_one();
    return op;
}

void SerialQueue::cancelAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& op : m_waiting) op->cancel();
}

void SerialQueue::waitUntilAllFinished() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_waiting.empty() && !m_running; });
}

void SerialQueue::work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_waiting.empty(); });
        if (m_waiting.empty())
            break;  // quitting with nothing left
        std::shared_ptr<Operation> op = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Set under the lock that removed the operation, so waiters don't take an empty queue for
        // idle.
        m_running = true;
        lock.unlock();
        if (!op->isCancelled() && op->m_body)
            op->m_body(*op);
        op->m_body = nullptr;  // what the body captured goes with it
        op->m_finished.store(true);
        lock.lock();
        m_running = false;
        if (m_waiting.empty())
            m_idle.notify_all();
    }
    m_idle.notify_all();
}

}  // namespace mx
