// Runs a kernel's output elements on the worker pool, block by block, and
// asks the caller between blocks whether to go on (an interrupt).
//
// The pool holds one job at a time; when another thread's call is using it,
// the block runs on the calling thread instead.  Either way each element is
// computed alone from its index, so results do not depend on who computes it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>

#include "runtime/pool.hpp"

namespace tesmir::sed {

std::mutex& pool_lock();

// element(i) for i in 0 .. n-1; keep_going() between blocks of elements.
// The first few elements run on the calling thread and time the work; the
// rest go to the pool in blocks of about 20 ms, so that an interrupt is seen
// quickly while a short call pays no hand-over at all and a long one few.
// Returns false when keep_going() said stop.
template <class Element, class KeepGoing>
bool run_elements(std::size_t n, Element&& element, KeepGoing&& keep_going) {
    using clock = std::chrono::steady_clock;
    constexpr double kTargetSeconds = 0.02;
    constexpr std::size_t kProbe = 4;
    std::size_t start = 0;
    double per_element = 0.0;
    {
        const std::size_t count = std::min(kProbe, n);
        const auto t0 = clock::now();
        for (std::size_t i = 0; i < count; ++i) element(i);
        per_element = std::chrono::duration<double>(clock::now() - t0).count() / static_cast<double>(count ? count : 1);
        start = count;
    }
    while (start < n) {
        if (!keep_going()) return false;
        const double fit = per_element > 0.0 ? kTargetSeconds / per_element : static_cast<double>(n);
        const std::size_t block = std::max<std::size_t>(1, std::min<std::size_t>(n - start, static_cast<std::size_t>(fit)));
        auto shifted = [&, first = start](std::size_t i) { element(first + i); };
        const auto t0 = clock::now();
        {
            std::unique_lock<std::mutex> lock(pool_lock(), std::try_to_lock);
            if (lock.owns_lock()) {
                parallel_for(block, shifted);
            } else {
                for (std::size_t i = 0; i < block; ++i) shifted(i);
            }
        }
        const double seconds = std::chrono::duration<double>(clock::now() - t0).count();
        if (seconds > 0.0) per_element = seconds / static_cast<double>(block) * static_cast<double>(worker_count());
        start += block;
    }
    return true;
}

}  // namespace tesmir::sed
