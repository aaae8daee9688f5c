// Leaks on purpose, for the test of the sanitizer runs' leak suppressions. "ours" loses a
// block that this program allocated, "dbus" a message that the system's D-Bus library
// allocated.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The size the leak report names, so the test can tell this block from anything else.
constexpr std::size_t kOurBlockBytes = 4242;

void* volatile lastBlock = nullptr;

[[gnu::noinline]] void LoseOurBlock() {
    lastBlock = std::malloc(kOurBlockBytes);
    lastBlock = nullptr;
}

using NewMethodCall = void* (*)(const char*, const char*, const char*, const char*);

[[gnu::noinline]] bool LoseADbusMessage() {
    void* library = ::dlopen("libdbus-1.so.3", RTLD_NOW);
    if (library == nullptr) {
        std::fprintf(stderr, "leak_probe: %s\n", ::dlerror());
        return false;
    }
    auto newMethodCall =
        reinterpret_cast<NewMethodCall>(::dlsym(library, "dbus_message_new_method_call"));
    if (newMethodCall == nullptr) {
        std::fprintf(stderr, "leak_probe: no dbus_message_new_method_call\n");
        return false;
    }
    lastBlock = newMethodCall(nullptr, "/probe", "brenkor.Probe", "Leak");
    lastBlock = nullptr;
    return true;
}

// The calls that made a block leave copies of its address in the stack below main's frame; the
// leak check at exit runs in that same stack and takes such a copy for a reference, so the block
// would go unreported on some runs. Writing over that stack takes the copies away.
[[gnu::noinline]] void WipeTheStackBelow() {
    volatile unsigned char area[256 * 1024];
    for (std::size_t i = 0; i < sizeof area; ++i) {
        area[i] = 0;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: leak_probe ours|dbus\n");
        return 2;
    }
    if (std::strcmp(argv[1], "ours") == 0) {
        LoseOurBlock();
        WipeTheStackBelow();
        return 0;
    }
    if (std::strcmp(argv[1], "dbus") == 0) {
        const bool lost = LoseADbusMessage();
        WipeTheStackBelow();
        return lost ? 0 : 1;
    }
    std::fprintf(stderr, "usage: leak_probe ours|dbus\n");
    return 2;
}
