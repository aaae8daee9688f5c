/*
 * Checks, with real Qt event loops and worker threads, that work handed to the UI thread runs
 * there while its caller waits, also when a modal window is open. Each test body is itself on the
 * UI thread, so a worker's call can be served only while that thread handles events. Once a modal
 * window has taken over, timers and the served calls do the observing and closing, because the
 * body is held in the call that opened it. Values touched by one thread at a time are plain
 * variables; flags that another thread polls are atomic.
 */
#include "platform/window/ui_thread.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/window/dialog_window.h"
#include "platform/window/message_box.h"
#include "tests/common/table_rows.h"
#include "tests/window/event_wait.h"

namespace platform {
namespace {

using harness::PrintTo;

using window_test::kDeadline;
using window_test::RunEventsUntil;
using window_test::WorkerThread;

// Asks Qt directly instead of calling IsUiThread(), so the tests have a yardstick that does not
// depend on the code they check.
bool OnMainThread() {
    return QThread::currentThread() == qApp->thread();
}

// Calls made on the UI thread itself run at once
TEST(RunOnUiThread, RunsDirectlyOnTheUiThread) {
    // The order shows that the nested call runs in place: had it been queued, "inner" could not
    // come before "outer done".
    std::vector<std::string> order;
    RunOnUiThread([&] {
        order.push_back("outer");
        RunOnUiThread([&] { order.push_back("inner"); });
        order.push_back("outer done");
    });
    order.push_back("returned");
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "outer done", "returned"}));
    EXPECT_TRUE(IsUiThread());
}

// Calls from other threads run on the UI thread, and the caller waits for each
TEST(RunOnUiThread, WorkerWaitsForEachCall) {
    std::vector<int> done;  // touched only on the UI thread
    std::vector<std::size_t> seenAfterReturn;
    bool allOnUiThread = true;
    // Starts with the value the test rejects, so a worker that never ran cannot pass for one that
    // answered correctly.
    bool workerIsUiThread = true;
    {
        WorkerThread worker([&] {
            workerIsUiThread = IsUiThread();
            for (int call = 0; call < 20; ++call) {
                RunOnUiThread([&, call] {
                    allOnUiThread = allOnUiThread && OnMainThread();
                    done.push_back(call);
                });
                // The worker reads the vector without a lock, which works only because the UI
                // thread has finished the push before RunOnUiThread returns. Call 0 must therefore
                // see size 1 and call 19 size 20; a return before the push could show a smaller
                // size.
                seenAfterReturn.push_back(done.size());
            }
        });
    }
    EXPECT_FALSE(workerIsUiThread);
    EXPECT_TRUE(allOnUiThread);
    ASSERT_EQ(seenAfterReturn.size(), 20u);
    for (std::size_t i = 0; i < seenAfterReturn.size(); ++i) {
        EXPECT_EQ(seenAfterReturn[i], i + 1);
    }
}

// Calls from several threads keep being served while the UI thread sits in a modal loop
struct ModalRow {
    std::string name;
    bool messageBox;
};

class RunOnUiThreadDuringModal : public testing::TestWithParam<ModalRow> {};

TEST_P(RunOnUiThreadDuringModal, NeverDeadlocks) {
    constexpr int kWorkers = 4;
    constexpr int kCallsEach = 100;
    // Held as a QDialog, the base of QMessageBox, so both rows share the same exec() and done()
    // calls.
    std::unique_ptr<QDialog> modal;
    if (GetParam().messageBox) {
        modal =
            std::make_unique<QMessageBox>(QMessageBox::NoIcon, "modal", "busy", QMessageBox::Ok);
    } else {
        modal = std::make_unique<QDialog>();
    }
    int served = 0;  // UI thread only
    bool servedInsideModal = true;
    bool expired = false;
    // If calls were not served, nothing else would end exec() and the test would hang. The
    // watchdog closes the window at the deadline and leaves expired set, which turns the hang into
    // a failure.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, modal.get(), [&] {
        expired = true;
        modal->done(QDialog::Rejected);
    });
    watchdog.start(std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline));

    std::atomic<bool> go{false};
    std::vector<std::unique_ptr<WorkerThread>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.push_back(std::make_unique<WorkerThread>([&] {
            while (!go) {
                std::this_thread::yield();
            }
            for (int call = 0; call < kCallsEach; ++call) {
                RunOnUiThread([&] {
                    servedInsideModal =
                        servedInsideModal && QApplication::activeModalWidget() == modal.get();
                    // All calls run on the UI thread, so the count needs no lock. The last one,
                    // number 4 * 100 = 400, closes the window and lets exec() return.
                    if (++served == kWorkers * kCallsEach) {
                        modal->done(QDialog::Accepted);
                    }
                });
            }
        }));
    }
    // A zero timer fires only when an event loop runs, here the one inside exec(). The workers
    // spin on go until then, so none of their calls can be served before the window is modal.
    QTimer::singleShot(0, modal.get(), [&] { go = true; });
    modal->exec();
    watchdog.stop();
    EXPECT_FALSE(expired) << "calls were not served within the deadline";
    EXPECT_EQ(served, kWorkers * kCallsEach);
    EXPECT_TRUE(servedInsideModal);
    workers.clear();
}

// The row's name becomes part of the test's name, so it must be unique in the table and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, RunOnUiThreadDuringModal,
                         testing::Values(ModalRow{"Dialog", false}, ModalRow{"MessageBox", true}),
                         [](const testing::TestParamInfo<ModalRow>& info) {
                             return info.param.name;
                         });

// Message boxes: OK only, the program's file name as caption, the dialogs' CJK face, the
// caller waits until closed
struct MessageRow {
    std::string name;
    bool fromWorker;
};

class MessageBoxFrom : public testing::TestWithParam<MessageRow> {};

TEST_P(MessageBoxFrom, BlocksCallerUntilClosed) {
    // Copied out while the box is open, because the box is no longer there to ask when the
    // expectations run.
    struct Seen {
        QString title;
        QString family;
        QString text;
        qsizetype buttons;
        bool callerWaiting;
        bool onUiThread;
    };
    std::optional<Seen> seen;
    // Atomic because in the worker row one thread sets it while the timer on the UI thread reads
    // it.
    std::atomic<bool> returned{false};
    // Closes the box from the UI thread once it shows, noting what it showed.
    QTimer closer;
    closer.setInterval(5);
    // Ticks before the box appears find no modal widget and do nothing. Once seen is filled, later
    // ticks do nothing either, so the box is noted and clicked once.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (seen || box == nullptr) {
            return;
        }
        seen = Seen{box->windowTitle(), QFontInfo(box->font()).family(),
                    box->text(),        box->buttons().size(),
                    !returned,          OnMainThread()};
        // The click closes the box and frees the caller, so everything, above all !returned, has
        // to be noted before it.
        box->button(QMessageBox::Ok)->click();
    });
    closer.start();

    // The tag and the Chinese characters check that the box holds the message as passed, neither
    // escaped nor garbled by a conversion.
    const QString text = QString::fromUtf8("Missing GRPS.DLL <b>不是标记</b>");
    if (GetParam().fromWorker) {
        WorkerThread worker([&] {
            MessageBoxOk(text);
            returned = true;
        });
    } else {
        // Here the caller is the UI thread itself; the timer can fire only because the box runs an
        // event loop inside this call.
        MessageBoxOk(text);
        returned = true;
    }
    ASSERT_TRUE(returned);
    ASSERT_TRUE(seen.has_value()) << "the message box was never shown";
    // Nothing in the test names the program: the caption comes from its file.
    EXPECT_EQ(
        seen->title,
        QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section(QLatin1Char('/'), -1));
    // Both sides go through QFontInfo, which gives the family really used, so the comparison does
    // not depend on which of the listed fonts is installed.
    QFont dialogFace;
    dialogFace.setFamilies(FontFamiliesFor("宋体"));
    EXPECT_EQ(seen->family, QFontInfo(dialogFace).family());
    EXPECT_EQ(seen->text, text);
    EXPECT_EQ(seen->buttons, 1);
    EXPECT_TRUE(seen->callerWaiting);
    EXPECT_TRUE(seen->onUiThread);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, MessageBoxFrom,
                         testing::Values(MessageRow{"UiThread", false}, MessageRow{"Worker", true}),
                         [](const testing::TestParamInfo<MessageRow>& info) {
                             return info.param.name;
                         });

TEST(MessageBoxOk, OtherWorkersAreServedWhileABoxIsOpen) {
    // The phases force one order: the timer sees the box and sets kBoxOpen, the second worker
    // makes its call and sets kServed, and only then does the timer close the box. The call is
    // thus made while the first worker is still blocked in MessageBoxOk.
    enum Phase { kWaiting, kBoxOpen, kServed };
    std::atomic<int> phase{kWaiting};
    bool servedUnderTheBox = false;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            return;
        }
        if (phase == kWaiting) {
            phase = kBoxOpen;
        } else if (phase == kServed) {
            box->accept();
        }
    });
    closer.start();
    {
        WorkerThread showsBox([&] { MessageBoxOk("first"); });
        WorkerThread other([&] {
            while (phase != kBoxOpen) {
                std::this_thread::yield();
            }
            RunOnUiThread([&] {
                servedUnderTheBox =
                    qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
                phase = kServed;
            });
        });
    }
    EXPECT_TRUE(servedUnderTheBox);
}

}  // namespace
}  // namespace platform
