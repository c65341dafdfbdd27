// Stress tests: the machine loaded for the whole test by a generator the test starts and stops,
// the receiver programs found through ZEROZOZAZO, and afterwards the check that nothing is left:
// no frame exchange block of this process, no receiver, no child that was not collected.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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
        unsetenv("ZORV_TWIN_SPEED");
        if (!twinDir_.empty()) std::filesystem::remove_all(twinDir_);
    }

    // The receivers' twins in place of the programs: the same receiver code with its clock
    // sped up, so that its fixed pauses (two seconds after every stream start) do not make
    // hundreds of runs take most of an hour.
    void UseReceiverTwins(int speed = 20) {
        char pattern[] = "/tmp/zorv-twins-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        twinDir_ = pattern;
        for (const char* program : {"strevo", "strevo2"})
            std::filesystem::create_symlink(
                std::string(ZORV_TEST_BINARY_DIR) + "/" + program + "_twin",
                twinDir_ + "/" + program);
        setenv("ZEROZOZAZO", twinDir_.c_str(), 1);
        setenv("ZORV_TWIN_SPEED", std::to_string(speed).c_str(), 1);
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
    std::string twinDir_;
};

}  // namespace zorv::test
