// The process-wide worker pool and its indexed parallel map.
//
// The pool is built at the first parallel call (never at import) with W
// workers: TESMIR_NUM_THREADS, else OMP_NUM_THREADS, else the number of
// logical processors.  `parallel_map(n, f)` evaluates f(i) for i = 0 .. n-1 on
// the workers, each result written to slot i of a destination allocated once
// at its final size; the calling thread only waits.  Blocks of consecutive
// indices are handed out dynamically, so idle workers take over blocks that
// others have not begun.  Since each element depends only on its index and on
// read-only inputs, the result is bit-identical for every W.
//
// Failures: an element that aborts has already written its report; its block
// stops, the other blocks run to their end, and the abort of the lowest
// failing index is rethrown on the calling thread.  A process forked after
// the pool was built gets a pool of its own at its first parallel call.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

#include "runtime/vec.hpp"

namespace tesmir {

// The number of workers; builds the pool on first use.
std::size_t worker_count();

namespace detail {

// Runs body(ctx, i) for every i in 0 .. n-1 on the pool; rethrows the
// failure of the lowest failing index.
void run_indexed(std::size_t n, void* ctx, void (*body)(void* ctx, std::size_t i));

}  // namespace detail

// element(i) for every i in 0 .. n-1 on the workers.
template <class Element>
void parallel_for(std::size_t n, Element& element) {
    detail::run_indexed(n, &element, [](void* ctx, std::size_t i) { (*static_cast<Element*>(ctx))(i); });
}

// f(i) -> double, collected in index order.
template <class F>
Vec parallel_map(std::size_t n, F&& f) {
    Vec out(n);
    double* slots = out.data();
    auto element = [&](std::size_t i) { slots[i] = f(i); };
    parallel_for(n, element);
    return out;
}

// f(i) -> std::pair<double, double>, collected in index order into two vectors.
template <class F>
std::pair<Vec, Vec> parallel_map_pairs(std::size_t n, F&& f) {
    std::pair<Vec, Vec> out{Vec(n), Vec(n)};
    double* first = out.first.data();
    double* second = out.second.data();
    auto element = [&](std::size_t i) {
        std::pair<double, double> r = f(i);
        first[i] = r.first;
        second[i] = r.second;
    };
    parallel_for(n, element);
    return out;
}

}  // namespace tesmir
