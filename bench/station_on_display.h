#pragma once

// The built station for the benchmarks that watch it from outside on a virtual X display, as
// on a line PC: staged in a folder of its own with the modem library and a plan, and found and
// driven through the X server. The including target defines STATION_BIN, GPRS_LIBRARY and
// EXAMPLE_PLAN; one that clicks START also links the resources library.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "res/dialog_templates.h"
#include "res/resource_ids.h"
#include "tests/common/child_process.h"
#include "tests/common/virtual_display.h"

namespace bench {

using namespace std::chrono_literals;

inline constexpr auto kXDeadline = 10s;  // for the display, a window, an X tool, each

// What a bench that drives the built station from outside needs: a scratch folder, the station
// staged in it with the example plan beside the modem library, and a virtual display. The
// plan's title carries a token of this run, so that its windows are told from any other.
class StationOnDisplay {
public:
    explicit StationOnDisplay(const std::string& name)
        : m_scratch(name),
          m_display(m_scratch.Path()),
          m_token(name + "-" + std::to_string(::getpid())) {}

    // Checks for the X tools, stages the station with the example plan, titled with the token
    // and with these [Setting] keys changed, and starts the display; false, having said why,
    // when one of them fails.
    bool Start(std::vector<std::pair<std::string, std::string>> keys = {}) {
        for (const char* tool : {"Xvfb", "xdpyinfo", "xdotool"}) {
            if (!proc::OnPath(tool)) {
                std::fprintf(stderr, "%s is not installed (scripts/install-deps installs it)\n",
                             tool);
                return false;
            }
        }
        if (m_scratch.Path().empty()) {
            std::perror("mkdtemp");
            return false;
        }
        keys.emplace_back("TITAL", "3G数据卡生产测试 " + m_token);
        const std::filesystem::path folder = m_scratch.Path() / "station";
        std::filesystem::create_directory(folder);
        m_program = folder / "brenkor_test";
        std::filesystem::copy_file(STATION_BIN, m_program);
        std::filesystem::copy_file(GPRS_LIBRARY, folder / "libGPRS.so");
        std::ofstream(folder / "test.ini", std::ios::binary) << ExamplePlanWith(keys);
        if (std::string problem = m_display.Start(kXDeadline); !problem.empty()) {
            std::fprintf(stderr, "no virtual display: %s\n", problem.c_str());
            return false;
        }
        return true;
    }

    const proc::TempDir& Scratch() const { return m_scratch; }
    const std::filesystem::path& Program() const { return m_program; }
    const std::string& Display() const { return m_display.Name(); }
    const std::string& Token() const { return m_token; }

private:
    static std::string ExamplePlanWith(
        const std::vector<std::pair<std::string, std::string>>& keys) {
        std::istringstream example(proc::ReadFile(EXAMPLE_PLAN));
        std::string plan;
        for (std::string line; std::getline(example, line);) {
            for (const auto& [key, value] : keys) {
                if (line.starts_with(key + "=")) {
                    line = key + "=" + value;
                }
            }
            plan += line + "\n";
        }
        return plan;
    }

    proc::TempDir m_scratch;  // outlives the display, whose log it holds
    proc::VirtualDisplay m_display;
    std::string m_token;
    std::filesystem::path m_program;
};

// What a station on the display needs around it: its records go to results, Qt's runtime files
// into a private folder runtime, made here.
inline std::vector<std::string> StationEnv(const std::string& display,
                                           const std::filesystem::path& runtime,
                                           const std::filesystem::path& results) {
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    return {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=" + runtime.string(),
            "BRENKOR_RESULTS=" + results.string()};
}

// Runs a short X tool on the display, checked every `every` for having ended; its output when it
// exits with 0 in time.
inline std::optional<std::string> RunX(const std::vector<std::string>& argv,
                                       const std::string& display, const std::string& outPath,
                                       proc::Clock::duration every = 5ms) {
    proc::ToolRun run =
        proc::RunTool(argv, {"DISPLAY=" + display, "LC_ALL=C.UTF-8"}, outPath, kXDeadline, every);
    return run.exitedZero ? std::optional<std::string>(run.out) : std::nullopt;
}

// The first visible window whose title matches the pattern (a regular expression) now.
inline std::optional<std::string> FindWindow(const std::string& pattern, const std::string& display,
                                             const std::string& outPath,
                                             proc::Clock::duration every = 5ms) {
    std::optional<std::string> found =
        RunX({"xdotool", "search", "--onlyvisible", "--name", pattern}, display, outPath, every);
    if (!found || found->empty()) {
        return std::nullopt;
    }
    return found->substr(0, found->find('\n'));
}

// A real click on START in a shown window: the window is raised over any others (they all open at
// the top left) and START is placed from the dialog template, scaled to the window's size. No
// --sync on the move: it would wait for ever when the pointer is already there, over the START
// of another window; the server takes the raise, move and click in order anyway.
inline bool ClickStart(const std::string& window, const std::string& display,
                       const std::string& outPath) {
    std::optional<std::string> geometry =
        RunX({"xdotool", "getwindowgeometry", "--shell", window}, display, outPath);
    if (!geometry) {
        return false;
    }
    int width = 0;
    int height = 0;
    std::istringstream lines(*geometry);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("WIDTH=")) {
            width = std::atoi(line.c_str() + 6);
        } else if (line.starts_with("HEIGHT=")) {
            height = std::atoi(line.c_str() + 7);
        }
    }
    const platform::DialogTemplate& dialog = MainDialogTemplate();
    for (const platform::ControlTemplate& control : dialog.controls) {
        if (control.id == IDC_START && width > 0 && height > 0) {
            const int x = (2 * control.x + control.cx) * width / (2 * dialog.cx);
            const int y = (2 * control.y + control.cy) * height / (2 * dialog.cy);
            return RunX({"xdotool", "windowraise", window, "mousemove", "--window", window,
                         std::to_string(x), std::to_string(y), "click", "1"},
                        display, outPath)
                .has_value();
        }
    }
    return false;
}

}  // namespace bench
