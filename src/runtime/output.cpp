#include "runtime/output.hpp"

#include <unistd.h>

#include <charconv>
#include <cmath>

namespace tesmir {

void write_fd(int fd, std::string_view text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t done = ::write(fd, p, left);
        if (done <= 0) return;
        p += done;
        left -= static_cast<std::size_t>(done);
    }
}

std::string plain_decimal(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // The largest double has 309 integer digits; the smallest subnormal needs
    // 1074 decimals after the point.
    char buf[1100];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

}  // namespace tesmir
