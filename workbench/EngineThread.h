// The thread that makes every call into the engine module for a session:
// jobs run on it one after another, in the order posted. A thread can be
// left behind while a job is stuck inside one engine call: it finishes that
// job and the rest of its queue on its own, then ends.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace workbench {

class EngineThread {
public:
    EngineThread();
    // Does not wait: a thread still running is left to end on its own.
    ~EngineThread();
    EngineThread(const EngineThread &) = delete;
    EngineThread &operator=(const EngineThread &) = delete;

    // Runs job on the thread after the jobs posted before it. Nothing may
    // be posted after finish().
    void post(std::function<void()> job);
    // The thread ends once the jobs posted so far are done.
    void finish();
    // Waits up to timeout for the thread to end; true when it has ended,
    // its thread-local teardown (Qt's record of the thread among it) done.
    bool waitEnded(std::chrono::milliseconds timeout);
    bool hasEnded() const;

    // Asked by the engine's busy callback: a set flag stops the operation
    // at the engine's next check. Set from any thread.
    void askStop() { m_stop->store(true); }
    void clearStop() { m_stop->store(false); }
    bool stopAsked() const { return m_stop->load(); }

    // The busy callback for DbiSetBusyCallback, with stopContext() as its context.
    static int busyCallback(void *context);
    void *stopContext() const { return m_stop.get(); }

private:
    // Only after the thread has ended: what is left is its thread-local teardown.
    void join();
    struct Queue;
    // Shared with the thread itself, which may outlive this object.
    std::shared_ptr<Queue> m_queue;
    std::shared_ptr<std::atomic<bool>> m_stop;
    std::thread m_thread;
};

} // namespace workbench
