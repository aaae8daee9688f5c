/*
 * Runs a program with empty standard input and returns its output, error text and exit status.
 * RunCommand spawns the child on two pipes, closes its own write ends, has Drain read both to
 * their ends and only then waits for the child, which could otherwise block on a full pipe.
 */
#include "platform/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

// An end is -1 when not open, so the destructor closes just what is left on every return path.
struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() {
        Close(read);
        Close(write);
    }
    static void Close(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    bool Open() {
        int fds[2];
        // The child keeps only the copies made by dup2, which do not inherit the close-on-exec
        // flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        read = fds[0];
        write = fds[1];
        return true;
    }
};

// Reads both pipes to their ends together, so that neither can fill and stall the child.
void Drain(Pipe& out, Pipe& err, CommandRun& run) {
    char chunk[16384];
    for (;;) {
        // poll skips a negative descriptor and reports no events for it, so a finished pipe drops
        // out.
        pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        if (out.read < 0 && err.read < 0) {
            return;
        }
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        for (int i = 0; i < 2; ++i) {
            Pipe& pipe = i == 0 ? out : err;
            // Any event leads to a read, as a hang-up can come without POLLIN; the read then
            // returns 0 and closes the end.
            if (pipe.read < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t got = ::read(pipe.read, chunk, sizeof chunk);
            if (got > 0) {
                (i == 0 ? run.out : run.err).append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                Pipe::Close(pipe.read);
            }
        }
    }
}

}  // namespace

std::optional<CommandRun> RunCommand(const std::vector<std::string>& argv, std::string* error) {
    auto fail = [error](int code) -> std::optional<CommandRun> {
        if (error) {
            *error = std::strerror(code);
        }
        return std::nullopt;
    };
    if (argv.empty()) {
        return fail(EINVAL);
    }
    Pipe out;
    Pipe err;
    if (!out.Open() || !err.Open()) {
        return fail(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error code instead of setting errno.
    if (spawned != 0) {
        return fail(spawned);
    }
    // While the parent held a write end, Drain would never see the end of that pipe.
    Pipe::Close(out.write);
    Pipe::Close(err.write);
    CommandRun run;
    Drain(out, err, run);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(errno);
        }
    }
    // A child ended by a signal has no exit code and gives -1.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace platform
