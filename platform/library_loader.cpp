#include "platform/library_loader.h"

#include <dlfcn.h>

#include <string_view>

#include "platform/executable_path.h"

namespace platform {
namespace {

// "GPRS.dll" (the suffix in any case) is libGPRS.so; other names are file names already.
std::string SharedObjectName(const std::string& name) {
    constexpr std::string_view kSuffix = ".dll";
    if (name.size() <= kSuffix.size()) {
        return name;
    }
    std::string_view suffix = std::string_view(name).substr(name.size() - kSuffix.size());
    for (std::size_t i = 0; i < kSuffix.size(); ++i) {
        char c = suffix[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kSuffix[i]) {
            return name;
        }
    }
    return "lib" + name.substr(0, name.size() - kSuffix.size()) + ".so";
}

}  // namespace

void* LoadLibraryByName(const std::string& name) {
    // A path is loaded as it is; a bare name as on Windows, the program's folder first.
    if (name.find('/') != std::string::npos) {
        return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    std::string file = SharedObjectName(name);
    std::string directory = ExecutableDirectory();
    if (!directory.empty()) {
        if (void* library = ::dlopen((directory + file).c_str(), RTLD_NOW | RTLD_LOCAL)) {
            return library;
        }
    }
    return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* LibrarySymbol(void* library, const char* name) {
    return library == nullptr ? nullptr : ::dlsym(library, name);
}

}  // namespace platform
