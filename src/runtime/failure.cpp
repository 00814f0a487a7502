// Failure reports on fd 2 and the shared failure forms.
#include "runtime/failure.hpp"

#include "runtime/output.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace tesmir {

namespace {

// Environment variable that asks for a back-trace after every report.
constexpr const char* kBacktraceVar = "TESMIR_BACKTRACE";

// Set by the first report that carries the hint. Because exchange sets it atomically, only one
// report per process gets the note, even when several workers fail at once.
std::atomic<bool> hint_written{false};

// Any non-empty value other than "0" asks for a back-trace, and the variable is read again at
// every report.
bool backtrace_wanted() {
    const char* v = std::getenv(kBacktraceVar);
    return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

}  // namespace

std::string OutOfMemory::message() const {
    return "memory allocation of " + std::to_string(bytes_) + " bytes failed";
}

void write_failure_report(std::string_view message, const Where& where) {
    // Neither the Python thread nor the workers carry a name.
    std::string text = "thread '<unnamed>' failed at ";
    text += where.file_name();
    text += ':';
    text += std::to_string(where.line());
    text += ':';
    text += std::to_string(where.column());
    text += ":\n";
    text += message;
    text += '\n';
    // With a back-trace the hint is never added. Up to 64 frames are captured, and
    // backtrace_symbols_fd writes them straight to fd 2 after the report text.
    if (backtrace_wanted()) {
        write_fd(2, text);
        void* frames[64];
        int count = ::backtrace(frames, 64);
        write_fd(2, "stack backtrace:\n");
        ::backtrace_symbols_fd(frames, count, 2);
        return;
    }
    if (!hint_written.exchange(true)) {
        text += "note: run with `";
        text += kBacktraceVar;
        text += "=1` environment variable to display a back-trace\n";
    }
    write_fd(2, text);
}

// The report goes out before the throw, so it is on fd 2 whatever later catches the Abort. The
// message is moved into Abort only after write_failure_report has used it.
void fail(std::string message, const Where& where) {
    write_failure_report(message, where);
    throw Abort(std::move(message));
}

void fail_index(std::size_t len, std::size_t index, const Where& where) {
    fail("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
             std::to_string(index),
         where);
}

void fail_view_index(const Where& where) { fail("array view index out of bounds", where); }

void fail_range_start(std::size_t start, std::size_t len, const Where& where) {
    fail("range start index " + std::to_string(start) + " out of range for slice of length " +
             std::to_string(len),
         where);
}

void fail_range_end(std::size_t end, std::size_t len, const Where& where) {
    fail("range end index " + std::to_string(end) + " out of range for slice of length " +
             std::to_string(len),
         where);
}

void fail_range_order(std::size_t start, std::size_t end, const Where& where) {
    fail("slice index starts at " + std::to_string(start) + " but ends at " + std::to_string(end),
         where);
}

void fail_shape(std::size_t from, std::size_t to, const Where& where) {
    fail("could not broadcast array from shape [" + std::to_string(from) + "] to shape [" +
             std::to_string(to) + "]",
         where);
}

// The error text is quoted in the message, for example: an error result was met where none was
// expected: "name: reason".
void fail_error_result(std::string_view error, const Where& where) {
    std::string text = "an error result was met where none was expected: \"";
    text += error;
    text += '"';
    fail(std::move(text), where);
}

void fail_absent(const Where& where) { fail("a value that must exist is absent", where); }

void fail_capacity(const Where& where) { fail("capacity overflow", where); }

// Writes and aborts without throwing, so nothing unwinds and no Abort reaches Python.
void die_unexpected(std::string_view what) noexcept {
    std::string text = "tesmir: an unexpected failure was detected (";
    text += what;
    text += "); the process is aborting\n";
    write_fd(2, text);
    std::abort();
}

}  // namespace tesmir
