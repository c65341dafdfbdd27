#include "fakes/load_generator.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace zorv::test {

LoadGenerator::LoadGenerator(unsigned threads, std::chrono::seconds limit, std::size_t churnBytes) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const auto until = std::chrono::steady_clock::now() + limit;
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this, until, churnBytes, i] { Work(until, churnBytes, i + 1); });
}

LoadGenerator::~LoadGenerator() {
    Stop();
}

void LoadGenerator::Stop() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

void LoadGenerator::Work(std::chrono::steady_clock::time_point until, std::size_t churnBytes,
                         unsigned seed) {
    // The lowest priority of the ordinary scheduler, for this thread alone: the code under test
    // still runs, but shares every processor.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
    std::uint64_t x = 0x9E3779B97F4A7C15ull * seed;
    while (!stop_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
        // A block of varying size, every page touched, some arithmetic over it, then freed.
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        const std::size_t size = churnBytes / 4 + x % (churnBytes - churnBytes / 4 + 1);
        std::unique_ptr<unsigned char[]> block(new unsigned char[size]);
        std::memset(block.get(), static_cast<int>(x & 0xFF), size);
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < size; i += 64) sum += block[i] * (i | 1);
        sink_.store(sum, std::memory_order_relaxed);  // keeps the loop from being optimised away
        rounds_.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace zorv::test
