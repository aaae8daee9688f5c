/*
 * Writes the tool's output and messages through C stdio, flushing standard output after each
 * Print.
 */
#include "tools/sockets/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void Print(std::string_view text) {
    if (text.empty()) {
        return;  // an empty view may have no data pointer at all
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int Complain(const std::string& message, int status) {
    std::fflush(stdout);
    std::fprintf(stderr, "brenkor_sockets: %s\n", message.c_str());
    return status;
}

int Finish(int status) {
    // Print ignores its own write errors; ferror still remembers them here, so a truncated output
    // ends in kExitFailed.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        return Complain(std::string("cannot write the output: ") + std::strerror(errno));
    }
    return status;
}
