#pragma once

// Running one of our programs to its end and keeping what it printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/temp_dir.h"

extern char** environ;

namespace harness {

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
    std::string errPath = capture.PathOf("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (stderrTo == Stderr::kWithStdout) {
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }

    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // The given entries, then those of this process whose names they do not set.
    std::vector<std::string> envp = env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view name(*entry, std::strcspn(*entry, "="));
        bool replaced = std::any_of(env.begin(), env.end(), [name](const std::string& set) {
            return set.size() > name.size() && set.starts_with(name) && set[name.size()] == '=';
        });
        if (!replaced) {
            envp.push_back(*entry);
        }
    }
    auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> raw;
        for (std::string& text : strings) {
            raw.push_back(text.data());
        }
        raw.push_back(nullptr);
        return raw;
    };
    std::vector<char*> rawArgv = pointers(argv);
    std::vector<char*> rawEnvp = pointers(envp);

    ProgramRun run;
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, rawArgv.data(), rawEnvp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(rc);
        return run;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.out = ReadFile(outPath);
    if (stderrTo == Stderr::kApart) {
        run.err = ReadFile(errPath);
    }
    return run;
}

}  // namespace harness
