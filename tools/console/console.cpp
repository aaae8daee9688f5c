#include "tools/console/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string g_program;
PrintFlush g_flush = PrintFlush::kWhenFull;

}  // namespace

void SetUpConsole(std::string_view program, PrintFlush flush) {
    g_program = program;
    g_flush = flush;
}

void Print(std::string_view text) {
    if (text.empty()) {
        return;  // an empty view may have no data pointer at all
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (g_flush == PrintFlush::kEachPrint) {
        std::fflush(stdout);
    }
}

bool OutputOk() {
    return std::ferror(stdout) == 0;
}

int Complain(const std::string& message, int status) {
    // What was printed so far comes first, as on a terminal that shows both.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", g_program.c_str(), message.c_str());
    return status;
}

int Finish(int status) {
    if (std::fflush(stdout) != 0 || !OutputOk()) {
        return Complain(std::string("cannot write the output: ") + std::strerror(errno));
    }
    return status;
}
