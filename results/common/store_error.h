#pragma once

#include <string>
#include <utility>
#include <variant>

namespace results {

// Why the store could not do what was asked. The kind decides what the caller does next:
// wait and retry, set the file aside, or tell the operator.
struct StoreError {
    enum class Kind {
        kBusy,           // locked by another process for longer than the busy time-out
        kFull,           // the disk or the file system is full
        kReadOnly,       // no write permission, or a read-only file system
        kNotADatabase,   // the file exists but is not an SQLite database
        kCorrupt,        // an SQLite database whose contents are damaged
        kCannotOpen,     // the file or its folder cannot be opened or created
        kSchemaTooNew,   // written by a newer program whose schema this one does not know
        kIo,             // any other input/output error
        kBadInput,       // a record or a file line that does not hold what it must
        kUnreachable,    // the server cannot be reached: down, network gone, wrong address
        kRefused,        // the server refused the login or the role lacks a right
        kSchemaMissing,  // the server has no results schema yet (brenkor_results server-init)
        kOther,
    };
    Kind kind = Kind::kOther;
    std::string message;  // for people: names the path or the statement and the cause
};

// A value or the error that kept it from being made.
template <typename T>
class Result {
public:
    Result(T value) : m_v(std::move(value)) {}
    Result(StoreError error) : m_v(std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(m_v); }
    const T& value() const { return std::get<0>(m_v); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const StoreError& error() const { return std::get<1>(m_v); }

private:
    std::variant<T, StoreError> m_v;
};

}  // namespace results
