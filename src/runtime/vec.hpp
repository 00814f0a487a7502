// The checked double vector that every kernel works on, and a read-only view.
//
// `Vec` owns a contiguous block of doubles.  Every index is checked: reading
// past the end is the index-range failure of the call, reported at the place
// of the indexing expression (the `Index` wrapper captures the caller's source
// location through its implicit constructor).  Allocation failure throws
// OutOfMemory; a size whose byte count cannot be represented is the abort
// "capacity overflow".
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/failure.hpp"

namespace tesmir {

// An index together with the place that uses it.
struct Index {
    std::size_t i;
    Where where;
    Index(std::size_t index, const Where& w = Where::current()) : i(index), where(w) {}  // NOLINT
};

// A read-only, non-owning view of contiguous doubles with checked indexing.
class View {
public:
    View() = default;
    View(const double* data, std::size_t len) : data_(data), len_(len) {}

    std::size_t size() const noexcept { return len_; }
    bool empty() const noexcept { return len_ == 0; }
    const double* data() const noexcept { return data_; }

    double operator[](Index k) const {
        if (k.i >= len_) fail_view_index(k.where);
        return data_[k.i];
    }

private:
    const double* data_ = nullptr;
    std::size_t len_ = 0;
};

class Vec {
public:
    Vec() = default;

    // n entries, each set to `fill`.
    explicit Vec(std::size_t n, double fill = 0.0, const Where& where = Where::current()) {
        allocate(n, where);
        len_ = n;
        for (std::size_t k = 0; k < n; ++k) data_[k] = fill;
    }

    // Empty, with room for n entries.
    static Vec with_capacity(std::size_t n, const Where& where = Where::current()) {
        Vec v;
        v.allocate(n, where);
        return v;
    }

    Vec(const Vec& other) : Vec(with_capacity(other.len_)) {
        if (other.len_ > 0) std::memcpy(data_, other.data_, other.len_ * sizeof(double));
        len_ = other.len_;
    }
    Vec(Vec&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          len_(std::exchange(other.len_, 0)),
          cap_(std::exchange(other.cap_, 0)) {}
    Vec& operator=(Vec other) noexcept {
        std::swap(data_, other.data_);
        std::swap(len_, other.len_);
        std::swap(cap_, other.cap_);
        return *this;
    }
    ~Vec() { std::free(data_); }

    std::size_t size() const noexcept { return len_; }
    bool empty() const noexcept { return len_ == 0; }
    double* data() noexcept { return data_; }
    const double* data() const noexcept { return data_; }
    double* begin() noexcept { return data_; }
    double* end() noexcept { return data_ + len_; }
    const double* begin() const noexcept { return data_; }
    const double* end() const noexcept { return data_ + len_; }

    double& operator[](Index k) {
        if (k.i >= len_) fail_index(len_, k.i, k.where);
        return data_[k.i];
    }
    double operator[](Index k) const {
        if (k.i >= len_) fail_index(len_, k.i, k.where);
        return data_[k.i];
    }

    void push_back(double x, const Where& where = Where::current()) {
        if (len_ == cap_) grow(where);
        data_[len_++] = x;
    }

    // Entries start .. end-1 as a view.
    View slice(std::size_t start, std::size_t end, const Where& where = Where::current()) const {
        if (start > end) fail_range_order(start, end, where);
        if (end > len_) fail_range_end(end, len_, where);
        return View(data_ + start, end - start);
    }
    // Entries start .. size()-1 as a view.
    View tail(std::size_t start, const Where& where = Where::current()) const {
        if (start > len_) fail_range_start(start, len_, where);
        return View(data_ + start, len_ - start);
    }
    View view() const noexcept { return View(data_, len_); }

private:
    void allocate(std::size_t n, const Where& where);
    void grow(const Where& where);

    double* data_ = nullptr;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
};

// Stops the call with the index-range failure of v unless it has an entry at
// k: for a kernel that needs that entry before its work starts (a grid's
// first point, the first entry a companion table lacks).
inline void require_entry(const Vec& v, std::size_t k, const Where& where = Where::current()) {
    if (k >= v.size()) fail_index(v.size(), k, where);
}
inline void require_entry(const View& v, std::size_t k, const Where& where = Where::current()) {
    if (k >= v.size()) fail_view_index(where);
}

}  // namespace tesmir
