// The stand-in receiver as a test fixture: the program installed for the library to start, a
// fake camera for its commands, and the stand-in's log.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/eventually.h"
#include "fakes/fake_camera.h"
#include "fakes/fast_clock.h"
#include "fakes/receiver_block.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tof_state.h"
#include "zorv/tof.h"

namespace zorv::test {

namespace fs = std::filesystem;

// A camera object, opened, whose receiver is the stand-in program installed as "strevo" and
// "strevo2" in a temporary folder named by ZEROZOZAZO, and a fake camera for its commands. The
// stand-in logs what it saw to a file that the helpers read.
class StandinRun : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorv-run-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        programDir = dir + "/bin";
        emptyDir = dir + "/empty";
        workDir = dir + "/work";
        for (const std::string& d : {programDir, emptyDir, workDir}) fs::create_directory(d);
        const std::string standin = std::string(ZORV_TEST_BINARY_DIR) + "/strevo_standin";
        ASSERT_TRUE(fs::exists(standin)) << standin;
        fs::create_symlink(standin, programDir + "/strevo");
        fs::create_symlink(standin, programDir + "/strevo2");
        oldCwd = fs::current_path();
        fs::current_path(workDir);
        logPath = dir + "/standin.log";
        setenv("ZEROZOZAZO", programDir.c_str(), 1);
        setenv("ZORV_STANDIN_LOG", logPath.c_str(), 1);
        setenv("ZORV_STANDIN_LIFETIME_MS", "30000", 1);
        unsetenv("ZORV_STANDIN_FAULTS");
        unsetenv("ZORV_STANDIN_FRAMES");
        unsetenv("ZORV_STANDIN_PERIOD_MS");

        camera.SetValue("Status", "0");
        st = TofInternal::State(tof);
        st->state = TofOpened;
        st->cameraPixel = CameraPixelDiv2;
        st->cameraMode = CameraModeDepth;
        tof.verbose = false;
        tof.info.Ip = camera.Ip();
        tof.info.Rtp = 50000;
        tof.info.CameraType = 1;
    }

    void TearDown() override {
        if (st->state == TofRunning) tof.Stop();
        if (st->state == TofRunning) tof.Stop();  // after an unanswered stop
        fs::current_path(oldCwd);
        unsetenv("ZEROZOZAZO");
        unsetenv("ZORV_STANDIN_LOG");
        unsetenv("ZORV_STANDIN_FAULTS");
        // Receivers that were still on their way out at a stop are collected before leaving.
        EXPECT_TRUE(Eventually([] { return platform::ReapPending() == 0; }));
        fs::remove_all(dir);
    }

    std::vector<std::string> LogLines() {
        std::vector<std::string> lines;
        std::ifstream in(logPath);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The value after prefix of the last log line that starts with it.
    std::string LogValue(const std::string& prefix) {
        std::string value;
        for (const std::string& l : LogLines())
            if (l.rfind(prefix, 0) == 0) value = l.substr(prefix.size());
        return value;
    }
    std::vector<std::string> LoggedArgs() {
        std::vector<std::string> args;
        for (const std::string& l : LogLines())
            if (l.rfind("arg=", 0) == 0) args.push_back(l.substr(4));
        return args;
    }
    bool LogHas(const std::string& line) {
        for (const std::string& l : LogLines())
            if (l == line) return true;
        return false;
    }
    void ClearLog() { fs::remove(logPath); }

    bool HasRequest(const std::string& part) {
        for (const std::string& r : camera.Requests())
            if (r.find(part) != std::string::npos) return true;
        return false;
    }

    std::string dir, programDir, emptyDir, workDir, logPath;
    fs::path oldCwd;
    FakeCamera camera;
    Tof tof;
    TofState* st = nullptr;
};

}  // namespace zorv::test
