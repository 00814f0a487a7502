// Allocation of the checked double vector.
#include "runtime/vec.hpp"

#include <cstdint>
#include <limits>

namespace tesmir {

namespace {

// Bytes for n doubles; sizes beyond what an object may span are an abort.
std::size_t bytes_for(std::size_t n, const Where& where) {
    constexpr std::size_t max_bytes = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    if (n > max_bytes / sizeof(double)) fail_capacity(where);
    return n * sizeof(double);
}

}  // namespace

void Vec::allocate(std::size_t n, const Where& where) {
    if (n <= cap_) return;
    std::size_t bytes = bytes_for(n, where);
    void* p = std::realloc(data_, bytes);
    if (p == nullptr) throw OutOfMemory(bytes);
    data_ = static_cast<double*>(p);
    cap_ = n;
}

void Vec::grow(const Where& where) {
    std::size_t wanted = cap_ == 0 ? 4 : cap_ * 2;
    if (wanted < cap_) fail_capacity(where);
    allocate(wanted, where);
}

}  // namespace tesmir
