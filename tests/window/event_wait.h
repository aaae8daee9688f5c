#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

namespace window_test {

inline constexpr auto kDeadline = std::chrono::seconds(5);

// Serves the UI thread's events until done() holds, checking every 5 ms; false when the
// deadline passed first.
inline bool RunEventsUntil(const std::function<bool()>& done,
                           std::chrono::milliseconds within = kDeadline) {
    if (done()) {
        return true;
    }
    auto deadline = std::chrono::steady_clock::now() + within;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || std::chrono::steady_clock::now() > deadline) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    return done();
}

// A thread that is always reaped: on leaving scope the UI thread serves events until the
// thread has finished. A thread still stuck at the deadline cannot be joined, so the test
// program stops with a message instead of hanging.
class WorkerThread {
public:
    explicit WorkerThread(std::function<void()> body)
        : m_thread([this, body = std::move(body)] {
              body();
              m_finished = true;
          }) {}
    ~WorkerThread() {
        if (!RunEventsUntil([this] { return m_finished.load(); })) {
            std::fprintf(stderr, "worker thread still blocked after the deadline\n");
            std::abort();
        }
        m_thread.join();
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    bool Finished() const { return m_finished; }

private:
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

}  // namespace window_test
