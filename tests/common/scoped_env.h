#pragma once

// An environment variable set for one test, such as the device directory the code looks in.
#include <stdlib.h>

#include <optional>
#include <string>

namespace harness {

// Sets the variable (unsets it for null) and puts the old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        Set(value);
    }
    ~ScopedEnv() { Set(m_old ? m_old->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const char* value) {
        if (value == nullptr) {
            ::unsetenv(m_name);
        } else {
            ::setenv(m_name, value, 1);
        }
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace harness
