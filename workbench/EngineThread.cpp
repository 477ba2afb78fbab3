#include "EngineThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace workbench {

struct EngineThread::Queue {
    std::mutex mutex;
    std::condition_variable wake;   // a job or the end was posted
    std::condition_variable ended;  // the thread has ended
    std::deque<std::function<void()>> jobs;
    bool finishing = false;
    bool hasEnded = false;

    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return finishing || !jobs.empty(); });
                if (jobs.empty())
                    break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
        std::lock_guard<std::mutex> lock(mutex);
        hasEnded = true;
        ended.notify_all();
    }
};

EngineThread::EngineThread()
    : m_queue(std::make_shared<Queue>()), m_stop(std::make_shared<std::atomic<bool>>(false))
{
    // The thread holds the queue and the flag, which the engine's busy
    // callback may still read, for as long as it runs.
    m_thread = std::thread([queue = m_queue, stop = m_stop] { queue->run(); });
}

EngineThread::~EngineThread()
{
    finish();
    if (hasEnded())
        join();
    else
        m_thread.detach();
}

void EngineThread::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void EngineThread::post(std::function<void()> job)
{
    std::lock_guard<std::mutex> lock(m_queue->mutex);
    if (m_queue->finishing)
        return;
    m_queue->jobs.push_back(std::move(job));
    m_queue->wake.notify_one();
}

void EngineThread::finish()
{
    std::lock_guard<std::mutex> lock(m_queue->mutex);
    m_queue->finishing = true;
    m_queue->wake.notify_one();
}

bool EngineThread::waitEnded(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock<std::mutex> lock(m_queue->mutex);
        if (!m_queue->ended.wait_for(lock, timeout, [this] { return m_queue->hasEnded; }))
            return false;
    }
    join();
    return true;
}

bool EngineThread::hasEnded() const
{
    std::lock_guard<std::mutex> lock(m_queue->mutex);
    return m_queue->hasEnded;
}

int EngineThread::busyCallback(void *context)
{
    return static_cast<std::atomic<bool> *>(context)->load() ? 1 : 0;
}

} // namespace workbench
