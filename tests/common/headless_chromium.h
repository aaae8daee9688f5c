#pragma once

// Debian's Chromium without a display, for pages our programs write: loads a page from its
// file and gives the DOM once its scripts have run, or a screenshot. Every run has a profile
// folder of its own, removed afterwards, and the browser's own calls home are turned off as
// far as its switches allow (what is left carries no page origin; see PageRequests in the
// report's test). Free of any test framework, so the benchmarks use it too.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/child_process.h"

namespace proc {

inline constexpr const char* kChromium = "/usr/bin/chromium";

struct PageLoad {
    bool exitedZero = false;
    std::string dom;    // --dump-dom: the document after its scripts ran
    std::string log;    // standard error, with the page's console messages
    double wallMs = 0;  // the whole browser process, start to end
};

// The <html> start tag of a dumped document, where our pages note their script errors
// (data-errors) and when they were drawn (data-drawn-ms); empty when there is none.
inline std::string RootTag(const std::string& dom) {
    std::size_t start = dom.find("<html");
    return start == std::string::npos ? "" : dom.substr(start, dom.find('>', start) - start + 1);
}

class HeadlessChromium {
public:
    static constexpr std::chrono::seconds kDeadline{90};

    static bool Installed() { return std::filesystem::exists(kChromium); }

    // Loads the page and dumps its DOM after up to virtualMs of virtual time, in which timers
    // run without waiting; with 0, once the page has loaded, in real time. When netLog is
    // given, every request the browser made goes there.
    PageLoad DumpDom(const std::string& page, const std::string& netLog = "",
                     int virtualMs = 10000) const {
        std::vector<std::string> args = {"--dump-dom", "--enable-logging=stderr", "--v=0"};
        if (virtualMs > 0) {
            args.push_back("--virtual-time-budget=" + std::to_string(virtualMs));
        }
        if (!netLog.empty()) {
            args.push_back("--log-net-log=" + netLog);
        }
        return Run(page, args);
    }

    // A picture of the page in a window of that size.
    bool Screenshot(const std::string& page, const std::string& png, int width, int height) const {
        return Run(page, {"--screenshot=" + png,
                          "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                          "--hide-scrollbars", "--virtual-time-budget=10000"})
                   .exitedZero &&
               std::filesystem::exists(png);
    }

private:
    PageLoad Run(const std::string& page, const std::vector<std::string>& more) const {
        TempDir profile("brenkor_chromium");
        // --no-sandbox: the sandbox refuses to start as root, as CI runs; the pages are ours.
        std::vector<std::string> argv = {kChromium,
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-default-apps",
                                         "--no-default-browser-check",
                                         "--host-resolver-rules=MAP * ~NOTFOUND",
                                         "--user-data-dir=" + profile.PathOf("profile")};
        argv.insert(argv.end(), more.begin(), more.end());
        argv.push_back("file://" + std::filesystem::absolute(page).string());
        PageLoad load;
        Child browser(std::chrono::seconds(2));
        auto start = Clock::now();
        if (!browser.Start(argv, {}, profile.PathOf("stdout"), -1, profile.PathOf("stderr"))) {
            return load;
        }
        std::optional<int> status = browser.WaitExit(kDeadline, std::chrono::milliseconds(20));
        load.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        load.exitedZero = status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
        load.dom = ReadFile(profile.PathOf("stdout"));
        load.log = ReadFile(profile.PathOf("stderr"));
        return load;
    }
};

}  // namespace proc
