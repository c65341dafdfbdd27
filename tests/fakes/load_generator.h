// Background load for stress tests: busy threads at the lowest priority that also allocate,
// touch and free memory, so that the code under test runs on a machine short of processor time,
// caches and free pages. Started by the constructor, stopped by Stop or the destructor, and never
// running longer than its time limit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace zorv::test {

class LoadGenerator {
  public:
    // threads 0: one per processor. Each thread churns up to churnBytes of memory at a time.
    explicit LoadGenerator(unsigned threads = 0,
                           std::chrono::seconds limit = std::chrono::seconds(600),
                           std::size_t churnBytes = std::size_t{16} << 20);
    ~LoadGenerator();
    LoadGenerator(const LoadGenerator&) = delete;
    LoadGenerator& operator=(const LoadGenerator&) = delete;

    void Stop();
    // Rounds of work done so far by all threads (the load really ran).
    unsigned long Rounds() const { return rounds_.load(std::memory_order_relaxed); }
    unsigned Threads() const { return static_cast<unsigned>(threads_.size()); }

  private:
    void Work(std::chrono::steady_clock::time_point until, std::size_t churnBytes, unsigned seed);

    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> rounds_{0};
    std::atomic<std::uint64_t> sink_{0};
    std::vector<std::thread> threads_;
};

}  // namespace zorv::test
