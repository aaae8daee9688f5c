#pragma once

// Running one of our programs to its end and keeping what it printed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/common/child_process.h"
#include "tests/common/temp_dir.h"

namespace harness {

// Our programs end within seconds; a hang is a failure, not a stuck test run.
inline constexpr std::chrono::seconds kProgramDeadline{60};

struct ProgramRun {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;  // empty when stderr went with stdout
};

enum class Stderr { kApart, kWithStdout };

// Runs the program with stdout and stderr sent to files, so neither pipe can fill and block.
// `env` holds NAME=value entries that are added to this process's environment or replace
// the same names in it.
inline ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& env = {},
                             Stderr stderrTo = Stderr::kApart) {
    TempDir capture("capture");
    std::string outPath = capture.PathOf("stdout");
    std::string errPath = stderrTo == Stderr::kApart ? capture.PathOf("stderr") : "";
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());

    ProgramRun run;
    proc::Child child;
    if (!child.Start(argv, env, outPath, -1, errPath)) {
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    std::optional<int> status = child.WaitExit(kProgramDeadline);
    if (!status) {
        ADD_FAILURE() << program << " still ran after " << kProgramDeadline.count() << " s";
    } else if (WIFEXITED(*status)) {
        run.status = WEXITSTATUS(*status);
    }
    run.out = ReadFile(outPath);
    if (!errPath.empty()) {
        run.err = ReadFile(errPath);
    }
    return run;
}

}  // namespace harness
