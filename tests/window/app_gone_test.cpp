// Calls carried to the UI thread when there is no application, or when it goes away while a
// call waits. Runs without the shared widget test main, as it makes and destroys its own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <memory>
#include <thread>

#include "platform/window/ui_thread.h"

namespace platform {
namespace {

constexpr auto kDeadline = std::chrono::seconds(5);

int g_argc = 1;
char g_name[] = "app_gone_test";
char* g_argv[] = {g_name, nullptr};

// Joins the thread once it has finished; one still blocked at the deadline is a hang, and
// the program stops with a message instead of waiting for ever.
void JoinWithin(std::thread& thread, std::future<void>& finished) {
    if (finished.wait_for(kDeadline) != std::future_status::ready) {
        std::fprintf(stderr, "caller still blocked after the application went away\n");
        std::abort();
    }
    thread.join();
}

// Without an application nothing runs, on any thread
TEST(RunOnUiThreadWithoutApplication, DoesNothing) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    bool ran = false;
    RunOnUiThread([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_FALSE(IsUiThread());

    std::atomic<bool> ranFromWorker{false};
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        RunOnUiThread([&] { ranFromWorker = true; });
        done.set_value();
    });
    JoinWithin(worker, finished);
    EXPECT_FALSE(ranFromWorker);
}

// An application destroyed while a worker's call waits in its queue releases the worker
TEST(RunOnUiThreadWithoutApplication, ApplicationDestroyedUnderAWaitingCall) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto app = std::make_unique<QCoreApplication>(g_argc, g_argv);
        std::atomic<bool> ran{false};
        std::latch calling(1);
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        std::thread worker([&] {
            calling.count_down();
            RunOnUiThread([&] { ran = true; });
            done.set_value();
        });
        calling.wait();
        app.reset();
        JoinWithin(worker, finished);
        EXPECT_FALSE(ran);
    }
}

// An application made after an earlier one went away takes calls again
TEST(RunOnUiThreadWithoutApplication, NextApplicationTakesCalls) {
    std::make_unique<QCoreApplication>(g_argc, g_argv).reset();
    QCoreApplication app(g_argc, g_argv);
    bool ran = false;
    RunOnUiThread([&] { ran = true; });
    EXPECT_TRUE(ran);

    std::atomic<bool> ranFromWorker{false};
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        RunOnUiThread([&] { ranFromWorker = true; });
        done.set_value();
    });
    // Serve the queue until the worker's call has run.
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (finished.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
    }
    JoinWithin(worker, finished);
    EXPECT_TRUE(ranFromWorker);
}

}  // namespace
}  // namespace platform
