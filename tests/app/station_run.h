#pragma once

// A test run driven through the real dialog against cardsim: the timers' ticks are made by
// hand, and the pass's pauses come from a clock that only records them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/modem_api.h"
#include "platform/window/list_view.h"
#include "res/resource_ids.h"
#include "results/local/result_store.h"
#include "tests/app/station_dialog.h"
#include "tests/common/cardsim_harness.h"
#include "tests/common/scoped_env.h"
#include "tests/common/temp_dir.h"

namespace station_test {

// The relay's off time in the loop plans the tests write: a length no other pause has, so the
// clock can tell it.
constexpr int kOffTime = 777;
// The pause after each command, after each unanswered send and before the verdict.
constexpr int kPause = 500;

// Records every pause and returns at once; a pause of a chosen length can run a hook first.
// Its steady time runs on by every pause, as if the pause had been waited.
class RecordingClock : public PassClock {
public:
    std::int64_t SteadyMs() const override { return PassClock::SteadyMs() + m_pausedMs; }

    std::vector<int> Pauses() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_pauses;
    }
    // Runs hook on the pass's thread whenever a pause of ms milliseconds begins.
    void OnPauseOf(int ms, std::function<void()> hook) { m_hooks[ms] = std::move(hook); }
    // Runs hook on the pass's thread as the nth pause (from 1) begins.
    void OnPauseNumber(int n, std::function<void()> hook) { m_numbered[n] = std::move(hook); }

protected:
    void Wait(int ms) override {
        int number = 0;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_pauses.push_back(ms);
            number = static_cast<int>(m_pauses.size());
        }
        m_pausedMs += ms;
        if (auto hook = m_hooks.find(ms); hook != m_hooks.end()) {
            hook->second();
        }
        if (auto hook = m_numbered.find(number); hook != m_numbered.end()) {
            hook->second();
        }
    }

private:
    mutable std::mutex m_lock;
    std::vector<int> m_pauses;
    std::map<int, std::function<void()>> m_hooks;     // set before the pass starts
    std::map<int, std::function<void()>> m_numbered;  // likewise
    std::atomic<std::int64_t> m_pausedMs{0};
};

using Row = std::vector<QString>;

class StationRun : public ::testing::Test {
protected:
    StationRun()
        : m_env("BRENKOR_DEVICE_DIR", m_deviceDir.c_str()),
          m_resultsEnv("BRENKOR_RESULTS", ResultsPath().c_str()) {}
    ~StationRun() override {
        m_dialog.reset();
        CloseModem();  // the modem state is the process's: the next test starts closed
    }

    std::string LogPath() const { return m_dir.PathOf("card.log"); }
    std::string ResultsPath() const { return m_dir.PathOf("results.db"); }

    ::testing::AssertionResult StartCard(const std::string& script = "",
                                         std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--log", LogPath()});
        return m_card.StartIn(m_dir, script, args);
    }

    void OpenStation(const std::string& plan) {
        m_plan.emplace(plan);
        m_dialog = std::make_unique<OpenedDialog>();
        m_dialog->SetPassClock(m_clock);
        m_dialog->OnInitDialog();
    }

    OpenedDialog& Dialog() { return *m_dialog; }

    QPushButton* StartButton() { return qobject_cast<QPushButton*>(m_dialog->Control(IDC_START)); }

    // Presence poll ticks until the card is seen (or seen gone).
    bool PollUntil(int present) {
        return window_test::RunEventsUntil([&] {
            m_dialog->OnTimer(TIMER_PRESENCE);
            return m_dialog->m_presence.m_bCardPresent == present;
        });
    }

    // The tick of TIMER_RUN_START, then the pass to its end.
    ::testing::AssertionResult RunPass() {
        m_dialog->OnTimer(TIMER_RUN_START);
        if (!window_test::RunEventsUntil([&] { return !m_dialog->PassRunning(); })) {
            return ::testing::AssertionFailure() << "the pass did not end";
        }
        return ::testing::AssertionSuccess();
    }

    // START, the card seen, and one pass.
    void StartAndRunOnePass() {
        StartButton()->click();
        ASSERT_TRUE(PollUntil(1)) << "the card was not seen";
        ASSERT_TRUE(RunPass());
    }

    std::vector<Row> Rows() {
        auto* list = qobject_cast<platform::ListView*>(m_dialog->Control(IDC_LIST));
        std::vector<Row> rows;
        for (int item = 0; item < list->GetItemCount(); ++item) {
            Row row;
            for (int column = 0; column < list->ColumnCount(); ++column) {
                row.push_back(list->GetItemText(item, column));
            }
            rows.push_back(row);
        }
        return rows;
    }

    // The passes the station recorded, oldest first, once there are count of them; fewer when
    // they do not come.
    std::vector<results::PassRecord> StoredPasses(std::size_t count) {
        return StoredPasses(count, ResultsPath());
    }
    std::vector<results::PassRecord> StoredPasses(std::size_t count, const std::string& path) {
        std::vector<results::PassRecord> passes;
        window_test::RunEventsUntil([&] {
            passes.clear();
            results::Result<results::ResultStore> store = results::ResultStore::OpenReadOnly(path);
            if (store.ok()) {
                store->ForEach({}, true, [&](const results::PassRecord& pass) {
                    passes.insert(passes.begin(), pass);
                    return true;
                });
            }
            return passes.size() >= count;
        });
        return passes;
    }

    // The card's log lines of one event, in order.
    std::vector<harness::LogLine> Logged(const std::string& event) const {
        return harness::OfEvent(harness::ReadLog(LogPath()), event);
    }

    // How often the card received this command line (answered or ignored).
    int TimesReceived(const std::string& command) const {
        std::vector<harness::LogLine> lines = Logged("RX");
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const auto& line) { return line.detail == command; }));
    }

    harness::TempDir m_dir;
    std::string m_deviceDir = m_dir.PathOf("dev");
    harness::ScopedEnv m_env;
    harness::ScopedEnv m_resultsEnv;
    harness::Cardsim m_card;
    std::optional<PlanBesideProgram> m_plan;
    std::shared_ptr<RecordingClock> m_clock = std::make_shared<RecordingClock>();
    std::unique_ptr<OpenedDialog> m_dialog;
};

// A plan of one command, in section 1.
inline std::string OneCommandPlan(const std::string& command, int type, int timeout,
                                  int loopNum = 1, const std::string& returnValue = "OK") {
    return "[Setting]\nCOMANDINDEX=1\nDISP_TYPE=1\nLOOP_NUM=" + std::to_string(loopNum) +
           "\n[1]\nCOMMANDTYPE=" + std::to_string(type) + "\nTIMEOUT=" + std::to_string(timeout) +
           "\nATCOMMAND=" + command + "\nRETURNVALUE=" + returnValue + "\n";
}

inline Row MakeRow(std::initializer_list<const char*> cells) {
    Row row;
    for (const char* cell : cells) {
        row.push_back(QString::fromUtf8(cell));
    }
    return row;
}

}  // namespace station_test

// List cells print as their text in a failure message. QString is in the global namespace,
// where GoogleTest looks for this.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
