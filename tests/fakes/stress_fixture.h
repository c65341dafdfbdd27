// Stress tests: the machine loaded for the whole test by a generator the test starts and stops,
// the real receiver programs found through ZEROZOZAZO, and afterwards the check that nothing is
// left: no frame exchange block of this process, no receiver, no child that was not collected.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/eventually.h"
#include "fakes/leftovers.h"
#include "fakes/load_generator.h"
#include "platform/process.h"

namespace zorv::test {

inline std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& s : items) text += (text.empty() ? "" : ", ") + s;
    return text;
}

// A thread that runs body(stop) until stop is set; set and joined when the scope is left,
// however the test leaves it.
class BackgroundThread {
  public:
    template <class F>
    explicit BackgroundThread(F body) : thread_([this, body] { body(stop_); }) {}
    ~BackgroundThread() { Join(); }
    BackgroundThread(const BackgroundThread&) = delete;
    BackgroundThread& operator=(const BackgroundThread&) = delete;

    // Tells the body to end and waits for it.
    void Join() {
        stop_ = true;
        Wait();
    }
    // Waits for a body that ends by itself (within its own time limit).
    void Wait() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class StressTest : public testing::Test {
  protected:
    void SetUp() override {
        setenv("ZEROZOZAZO", ZORV_PROGRAM_DIR, 1);
        ASSERT_TRUE(OwnBlocks().empty()) << Joined(OwnBlocks());
        load_ = std::make_unique<LoadGenerator>(0, std::chrono::seconds(600));
    }

    void TearDown() override {
        load_->Stop();
        EXPECT_GT(load_->Rounds(), 0u) << "the load ran";
        unsetenv("ZEROZOZAZO");
    }

    // Called once every camera of the test has stopped. A receiver that was still on its way
    // out at its stop is collected by the library's next call; this plays that call.
    static void ExpectNothingLeft() {
        EXPECT_TRUE(Eventually(
            [] {
                platform::ReapPending();
                return OwnChildren().empty();
            },
            10000))
            << "children left: " << Joined(OwnChildren());
        EXPECT_TRUE(OwnBlocks().empty()) << "blocks left: " << Joined(OwnBlocks());
    }

  private:
    std::unique_ptr<LoadGenerator> load_;
};

}  // namespace zorv::test
