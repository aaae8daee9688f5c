#include "platform/window/ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// Whether the application may still take calls; cleared under the mutex as its destruction
// starts, so no call is queued on an application that is going away.
struct AppState {
    std::mutex mutex;
    bool live = false;
};

AppState& State() {
    static AppState state;
    return state;
}

void OnApplicationClosing() {
    std::lock_guard lock(State().mutex);
    State().live = false;
}

// Runs in every application's constructor; post routines run once per application.
void OnApplicationStarting() {
    {
        std::lock_guard lock(State().mutex);
        State().live = true;
    }
    qAddPostRoutine(OnApplicationClosing);
}

// Registered before main; an application that already exists is seen at once.
const bool kWatchingApplications = (qAddPreRoutine(OnApplicationStarting), true);

class Completion {
public:
    void Signal() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
};

// Travels with the queued call; whether the call ran or its event was dropped unrun, the
// waiting thread is released when the ticket goes.
struct Ticket {
    Ticket(const std::function<void()>& fn, std::shared_ptr<Completion> done)
        : fn(fn), done(std::move(done)) {}
    ~Ticket() { done->Signal(); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    const std::function<void()>& fn;
    std::shared_ptr<Completion> done;
};

}  // namespace

bool IsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void RunOnUiThread(const std::function<void()>& fn) {
    (void)kWatchingApplications;
    auto done = std::make_shared<Completion>();
    {
        std::lock_guard lock(State().mutex);
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr || !State().live) {
            return;
        }
        if (QThread::currentThread() != app->thread()) {
            auto ticket = std::make_shared<Ticket>(fn, done);
            QMetaObject::invokeMethod(
                app,
                [ticket] {
                    ticket->fn();
                    ticket->done->Signal();
                },
                Qt::QueuedConnection);
        } else {
            done.reset();
        }
    }
    if (done == nullptr) {
        fn();
        return;
    }
    done->Wait();
}

}  // namespace platform
