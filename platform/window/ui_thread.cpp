#include "platform/window/ui_thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace platform {
namespace {

// A call asked for by another thread, on that thread's stack until it has been run or dropped.
// A posted call has no caller waiting: the queue owns it and deletes it once run or dropped.
struct Call {
    const std::function<void()>* fn;
    bool finished = false;
    std::function<void()> posted;
};

// Serves one waiting call per event it receives; lives on the application's thread.
class CallServer : public QObject {
protected:
    void customEvent(QEvent* event) override;
};

// Calls cross to the application's thread through this queue, under our own mutex: the event
// that wakes the application carries no data, so the hand-off and the completion are ordered
// by this lock alone, not by Qt's event queue, whose locking ThreadSanitizer cannot see.
struct AppState {
    std::mutex mutex;
    std::condition_variable finished;
    bool live = false;  // the application may still take calls
    CallServer* server = nullptr;
    std::deque<Call*> waiting;
};

AppState& State() {
    static AppState state;
    return state;
}

// Under the mutex.
void Finish(Call& call) {
    call.finished = true;
    State().finished.notify_all();
}

void CallServer::customEvent(QEvent* /*event*/) {
    std::unique_lock lock(State().mutex);
    if (State().waiting.empty()) {
        return;
    }
    Call* call = State().waiting.front();
    State().waiting.pop_front();
    lock.unlock();
    if (call->posted) {
        std::unique_ptr<Call> owned(call);
        owned->posted();
        return;
    }
    // Released even if the call throws.
    struct Release {
        Call& call;
        ~Release() {
            std::lock_guard relock(State().mutex);
            Finish(call);
        }
    } release{*call};
    (*call->fn)();
}

// Cleared as the application's destruction starts, so nothing more is queued; calls still
// waiting are dropped and their callers released.
void OnApplicationClosing() {
    CallServer* server = nullptr;
    {
        std::lock_guard lock(State().mutex);
        State().live = false;
        for (Call* call : State().waiting) {
            if (call->posted) {
                delete call;
            } else {
                Finish(*call);
            }
        }
        State().waiting.clear();
        server = State().server;
        State().server = nullptr;
    }
    delete server;
}

// Runs in every application's constructor, on its thread; post routines run once per
// application.
void OnApplicationStarting() {
    auto* server = new CallServer;
    {
        std::lock_guard lock(State().mutex);
        State().server = server;
        State().live = true;
    }
    qAddPostRoutine(OnApplicationClosing);
}

// Registered before main; an application that already exists is seen at once.
const bool kWatchingApplications = (qAddPreRoutine(OnApplicationStarting), true);

}  // namespace

bool IsUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void RunOnUiThread(const std::function<void()>& fn) {
    (void)kWatchingApplications;
    std::unique_lock lock(State().mutex);
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || !State().live) {
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        lock.unlock();
        fn();
        return;
    }
    Call call{&fn, false, {}};
    State().waiting.push_back(&call);
    QCoreApplication::postEvent(State().server, new QEvent(QEvent::User));
    State().finished.wait(lock, [&call] { return call.finished; });
}

void PostToUiThread(std::function<void()> fn) {
    (void)kWatchingApplications;
    std::lock_guard lock(State().mutex);
    if (QCoreApplication::instance() == nullptr || !State().live) {
        return;
    }
    State().waiting.push_back(new Call{nullptr, false, std::move(fn)});
    QCoreApplication::postEvent(State().server, new QEvent(QEvent::User));
}

}  // namespace platform
