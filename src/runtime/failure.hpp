// Aborting a computation that cannot go on, and the report that goes with it.
//
// A kernel that meets a failure calls one of the `fail_*` functions below.
// They write a failure report straight to file descriptor 2 (never through
// Python's stream objects, so workers may call them) and then throw `Abort`,
// which unwinds to the parallel map or to the Python call trampoline.  All of
// this is free of Python so that kernels and worker threads can use it.
#pragma once

#include <cstddef>
#include <source_location>
#include <string>
#include <string_view>

namespace tesmir {

using Where = std::source_location;

// The one exception type of a failed computation; it carries the message that
// reaches Python as the argument of the abort exception.
class Abort {
public:
    explicit Abort(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// An allocation that cannot be satisfied.  It is not an abort: the call ends
// with MemoryError and the interpreter goes on.
class OutOfMemory {
public:
    explicit OutOfMemory(std::size_t bytes) : bytes_(bytes) {}
    std::size_t bytes() const noexcept { return bytes_; }
    std::string message() const;

private:
    std::size_t bytes_;
};

// Writes the failure report for `message` raised at `where` to fd 2.
void write_failure_report(std::string_view message, const Where& where);

// Writes the report and throws Abort(message).
[[noreturn]] void fail(std::string message, const Where& where = Where::current());

// The shared forms of failure.
[[noreturn]] void fail_index(std::size_t len, std::size_t index, const Where& where = Where::current());
[[noreturn]] void fail_view_index(const Where& where = Where::current());
[[noreturn]] void fail_range_start(std::size_t start, std::size_t len, const Where& where = Where::current());
[[noreturn]] void fail_range_end(std::size_t end, std::size_t len, const Where& where = Where::current());
[[noreturn]] void fail_range_order(std::size_t start, std::size_t end, const Where& where = Where::current());
[[noreturn]] void fail_shape(std::size_t from, std::size_t to, const Where& where = Where::current());
[[noreturn]] void fail_error_result(std::string_view error, const Where& where = Where::current());
[[noreturn]] void fail_absent(const Where& where = Where::current());
[[noreturn]] void fail_capacity(const Where& where = Where::current());

// A failure in the machinery itself (not in kernel code): one line on fd 2,
// then the process ends.
[[noreturn]] void die_unexpected(std::string_view what) noexcept;

// The result of a toolkit routine that can fail in an expected way: a value,
// or a fixed message that begins with the routine's name.
template <class T>
class Result {
public:
    Result(T value) : value_(value), error_(nullptr) {}  // NOLINT: implicit on purpose
    static Result failure(const char* error) { return Result(error); }

    bool ok() const noexcept { return error_ == nullptr; }
    const char* error() const noexcept { return error_; }
    const T& value() const noexcept { return value_; }

    // The value, or the fatal error result when the caller cannot go on.
    const T& expect(const Where& where = Where::current()) const {
        if (error_ != nullptr) fail_error_result(error_, where);
        return value_;
    }

private:
    explicit Result(const char* error) : value_(), error_(error) {}
    T value_;
    const char* error_;
};

}  // namespace tesmir
