// A fixed set of worker threads sharing one job at a time.
//
// A job is an index range cut into blocks; workers claim blocks from an
// atomic counter (self-scheduling), which spreads uneven elements well and
// keeps the order of work irrelevant to the results.  Calls into the module
// are serialised by the Python lock, so at most one job is in flight.
#include "runtime/pool.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tesmir {

namespace {

// A decimal unsigned integer (digits only), or 0 when the text is not one.
std::size_t parse_count(const char* text) {
    if (text == nullptr || *text == '\0') return 0;
    std::size_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        std::size_t next = value * 10 + static_cast<std::size_t>(*p - '0');
        if (next / 10 != value) return 0;  // overflow: not a usable count
        value = next;
    }
    return value;
}

std::size_t choose_worker_count() {
    if (std::size_t w = parse_count(std::getenv("TESMIR_NUM_THREADS")); w > 0) return w;
    if (std::size_t w = parse_count(std::getenv("OMP_NUM_THREADS")); w > 0) return w;
    unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? hw : 1;
}

struct Job {
    std::size_t n = 0;
    std::size_t block = 1;
    void* ctx = nullptr;
    void (*body)(void*, std::size_t) = nullptr;
    std::atomic<std::size_t> next_block{0};
    std::atomic<std::size_t> done_elements{0};

    std::mutex failure_mutex;
    std::size_t failed_index = 0;
    std::exception_ptr failure;

    void record_failure(std::size_t i, std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure || i < failed_index) {
            failed_index = i;
            failure = std::move(e);
        }
    }

    // Claims blocks until none is left.
    void work() {
        const std::size_t blocks = (n + block - 1) / block;
        while (true) {
            std::size_t b = next_block.fetch_add(1, std::memory_order_relaxed);
            if (b >= blocks) return;
            const std::size_t start = b * block;
            const std::size_t end = std::min(n, start + block);
            for (std::size_t i = start; i < end; ++i) {
                try {
                    body(ctx, i);
                } catch (...) {
                    // The report was written where the failure happened; the
                    // rest of this block is abandoned.
                    record_failure(i, std::current_exception());
                    break;
                }
                done_elements.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
};

class Pool {
public:
    explicit Pool(std::size_t w) : size_(w) {
        try {
            threads_.reserve(w);
            for (std::size_t k = 0; k < w; ++k) threads_.emplace_back([this] { worker_loop(); });
        } catch (const std::system_error& e) {
            error_ = std::string("The operating system refused to start a worker thread: ") + e.what();
        } catch (const std::bad_alloc&) {
            error_ = "Out of memory while starting the worker threads.";
        } catch (const std::length_error&) {
            // A count beyond what a vector of threads can hold (a huge
            // TESMIR_NUM_THREADS or OMP_NUM_THREADS).
            error_ = "The worker count " + std::to_string(w) + " is more than a process can hold.";
        }
        // A pool that failed to start keeps its threads idle; it is never
        // used and never destroyed (it is leaked with the process anyway).
    }

    std::size_t size() const { return size_; }
    const std::string& error() const { return error_; }

    void run(Job& job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            checked_in_ = 0;
            ++generation_;
        }
        wake_.notify_all();
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return checked_in_ == threads_.size(); });
        job_ = nullptr;
    }

private:
    void worker_loop() {
        std::size_t seen = 0;
        while (true) {
            Job* job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen; });
                seen = generation_;
                job = job_;
            }
            job->work();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++checked_in_;
            }
            finished_.notify_one();
        }
    }

    std::size_t size_;
    std::string error_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    Job* job_ = nullptr;
    std::size_t generation_ = 0;
    std::size_t checked_in_ = 0;
};

// The pool of this process.  After a fork the child inherits the pointer but
// not the threads, so a pool built by another process id is replaced (and
// the inherited one abandoned untouched).
Pool* the_pool = nullptr;
pid_t the_pool_pid = 0;

Pool& pool() {
    const pid_t pid = ::getpid();
    if (the_pool == nullptr || the_pool_pid != pid) {
        the_pool = new Pool(choose_worker_count());
        the_pool_pid = pid;
    }
    if (!the_pool->error().empty()) {
        fail("The global thread pool has not been initialized. " + the_pool->error());
    }
    return *the_pool;
}

}  // namespace

std::size_t worker_count() { return pool().size(); }

namespace detail {

void run_indexed(std::size_t n, void* ctx, void (*body)(void*, std::size_t)) {
    Pool& p = pool();
    Job job;
    job.n = n;
    // Elements are coarse (a numerical integration each); blocks of about
    // 1/32 of a worker's share keep the load even without much contention.
    job.block = std::max<std::size_t>(1, n / (p.size() * 32));
    job.ctx = ctx;
    job.body = body;
    p.run(job);
    if (job.failure) std::rethrow_exception(job.failure);
    if (job.done_elements.load() != n) die_unexpected("the parallel map did not fill every slot");
}

}  // namespace detail

}  // namespace tesmir
