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
// Blocks are sized from the time the previous one took, aiming at about
// 20 ms, so that an interrupt is seen quickly while the pool's hand-over
// cost stays small.  Returns false when keep_going() said stop.
template <class Element, class KeepGoing>
bool run_elements(std::size_t n, Element&& element, KeepGoing&& keep_going) {
    using clock = std::chrono::steady_clock;
    constexpr double kTargetSeconds = 0.02;
    std::size_t block = 8;
    for (std::size_t start = 0; start < n;) {
        const std::size_t count = std::min(block, n - start);
        auto shifted = [&](std::size_t i) { element(start + i); };
        const auto t0 = clock::now();
        {
            std::unique_lock<std::mutex> lock(pool_lock(), std::try_to_lock);
            if (lock.owns_lock()) {
                parallel_for(count, shifted);
            } else {
                for (std::size_t i = 0; i < count; ++i) shifted(i);
            }
        }
        const double seconds = std::chrono::duration<double>(clock::now() - t0).count();
        start += count;
        if (start < n && !keep_going()) return false;
        const double scale = seconds > 0.0 ? kTargetSeconds / seconds : 4.0;
        block = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(count) * std::min(4.0, scale)));
    }
    return true;
}

}  // namespace tesmir::sed
