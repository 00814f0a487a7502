// Runs a kernel's output elements on the worker pool, block by block, and
// stops early when the call is interrupted (see halt.hpp).
//
// The pool holds one job at a time; when another thread's call is using it,
// the block runs on a single thread instead.  Either way each element is
// computed alone from its index, so results do not depend on who computes it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "runtime/pool.hpp"
#include "sed/halt.hpp"

namespace tesmir::sed {

std::mutex& pool_lock();

// The blocks of elements start .. n-1 on the pool, the first sized from
// per_element (seconds of one element on one worker), the next from the
// time measured.  An element begun after the stop is skipped.
template <class Element>
void run_blocks(std::size_t start, std::size_t n, double per_element, Element& element, const Halt& halt) {
    using clock = std::chrono::steady_clock;
    constexpr double kTargetSeconds = 0.02;
    while (start < n && !halt()) {
        const double fit = per_element > 0.0 ? kTargetSeconds / per_element : static_cast<double>(n);
        const std::size_t block = std::max<std::size_t>(1, std::min<std::size_t>(n - start, static_cast<std::size_t>(fit)));
        auto shifted = [&, first = start](std::size_t i) {
            if (!halt()) element(first + i);
        };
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
}

// element(i) for i in 0 .. n-1.  With one worker all run on the calling
// thread; else the first few elements run there and time the work (a short
// call pays no hand-over at all); the rest go to the pool in blocks of about 20 ms, driven from a helper thread while
// the calling thread asks halt every 20 ms, so that an interrupt is seen
// quickly however long a block or an element takes (long elements look at
// halt themselves).  Returns false when the call was stopped.
template <class Element>
bool run_elements(std::size_t n, Element&& element, const Halt& halt) {
    using clock = std::chrono::steady_clock;
    constexpr std::size_t kProbe = 4;
    constexpr double kInline = 1e-3;  // seconds
    if (worker_count() == 1) {
        // One worker: the calling thread computes every element, asking
        // every 20 ms through halt(); nothing to time.
        for (std::size_t i = 0; i < n; ++i) {
            if (halt()) return false;
            element(i);
        }
        return !halt.stopped();
    }
    const std::size_t count = std::min(kProbe, n);
    const auto t0 = clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        if (halt()) return false;
        element(i);
    }
    if (halt.stopped()) return false;
    if (count == n) return true;
    const double per_element =
        std::chrono::duration<double>(clock::now() - t0).count() / static_cast<double>(count ? count : 1);
    // A rest shorter than a hand-over (starting the helper and waking the
    // pool take ~0.1 ms): the calling thread computes it itself, asking
    // every 20 ms through halt() as for the probe.
    if (per_element * static_cast<double>(n - count) < kInline) {
        for (std::size_t i = count; i < n; ++i) {
            if (halt()) return false;
            element(i);
        }
        return !halt.stopped();
    }
    if (!halt.ask()) return false;

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr failure;
    auto drive = [&] {
        try {
            run_blocks(count, n, per_element, element, halt);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
    };
    std::thread helper;
    try {
        helper = std::thread(drive);
    } catch (const std::system_error&) {
        // No thread to spare: drive from here, looking between blocks only.
        drive();
    }
    if (helper.joinable()) {
        std::unique_lock<std::mutex> lock(m);
        while (!cv.wait_for(lock, Halt::kInterval, [&] { return done; })) {
            lock.unlock();
            halt.ask();
            lock.lock();
        }
        lock.unlock();
        helper.join();
    }
    if (failure) std::rethrow_exception(failure);
    return !halt.stopped();
}

}  // namespace tesmir::sed
