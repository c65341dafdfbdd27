// Starting and stopping the receiver: a stand-in receiver program installed as "strevo" and
// "strevo2" in a temporary folder, a fake camera for the camera commands.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/eventually.h"
#include "fakes/fake_camera.h"
#include "fakes/fast_clock.h"
#include "fakes/standin_run.h"
#include "frame_exchange.h"
#include "map_data.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;

using test::Eventually;
using test::FastClock;
using test::NameIsFree;
using test::ProcessGone;

class ReceiverRun : public test::StandinRun {};

// For its lifetime: the soft descriptor limit lowered to 256 and every descriptor below it taken
// but `spare`. Everything is given back when it goes.
class DescriptorsTaken {
  public:
    explicit DescriptorsTaken(int spare) {
        if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) return;
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(256, saved_.rlim_cur);
        if (setrlimit(RLIMIT_NOFILE, &low) != 0) return;
        limited_ = true;
        for (int fd; (fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) >= 0;) taken_.push_back(fd);
        if (errno != EMFILE || static_cast<int>(taken_.size()) < spare) return;
        for (int i = 0; i < spare; ++i) {
            close(taken_.back());
            taken_.pop_back();
        }
        ok_ = true;
    }
    ~DescriptorsTaken() {
        for (int fd : taken_) close(fd);
        if (limited_) setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

    bool Ok() const { return ok_; }

  private:
    rlimit saved_{};
    bool limited_ = false;
    bool ok_ = false;
    std::vector<int> taken_;
};

TEST_F(ReceiverRun, RunAndStopRoundTrip) {
    const std::string name = MapBlockName(static_cast<std::uint32_t>(getpid()), &tof);
    // "TOF", the process id with at least four digits, eight upper-case hexadecimal digits.
    char expectedName[32];
    std::snprintf(expectedName, sizeof expectedName, "TOF%04d%08X", static_cast<int>(getpid()),
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&tof)));
    EXPECT_EQ(name, expectedName);
    EXPECT_GE(name.size(), 15u);
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 3), std::string::npos) << name;

    ASSERT_EQ(tof.Run(), OK);
    EXPECT_EQ(st->state, TofRunning);
    ASSERT_NE(st->mapView, nullptr);
    EXPECT_EQ(st->mapName, name);
    const int receiver = st->process.pid;
    ASSERT_GT(receiver, 0);

    const std::vector<std::string> expected = {programDir + "/strevo",   camera.Ip(), "50000", name,
                                               std::to_string(getpid()), "00000010"};
    EXPECT_EQ(LoggedArgs(), expected);
    EXPECT_EQ(LogValue("start "), "latest=-2 stop=0 capture=0 boot=0 pause=0 large=1");
    EXPECT_EQ(LogValue("path="), "");
    EXPECT_TRUE(HasRequest("cmd=StandbyMode&value=0"));
    EXPECT_FALSE(HasRequest("S_BgImageReset")) << "type 1 keeps its background";

    ReceiverCommand command = BuildReceiverCommand(FindReceiverProgram(1), camera.Ip(), 50000, name,
                                                   static_cast<std::uint32_t>(getpid()), 10);
    EXPECT_EQ(command.commandLine, "\"" + programDir + "/strevo\" " + camera.Ip() + " 50000 " +
                                       name + " " + std::to_string(getpid()) + " 00000010");

    // Frames arrive and decode as the receiver wrote them.
    FrameDepth frame;
    ASSERT_EQ(tof.ReadFrame(&frame), OK);
    EXPECT_GE(frame.FrameNumber, 1) << "the first frame is never published";
    EXPECT_EQ(frame.Width, 320);
    EXPECT_EQ(frame.Height, 240);
    const long f = frame.FrameNumber;
    for (int i : {0, 1, 76799}) EXPECT_EQ(frame.Data[i], (f * 1000 + i) % 65535) << i;
    long number = 0;
    TimeStamp ts{};
    ASSERT_EQ(tof.GetFrameStatus(&number, &ts), OK);
    EXPECT_GE(number, f);
    EXPECT_EQ(ts.year, 2026);

    // A refused run still prints its trace line.
    tof.verbose = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(tof.Run(), StateError) << "already running";
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(
                  "[EXE] Run()           / SDK Version: v2.2.0", 0),
              0u);
    tof.verbose = false;

    camera.ClearRequests();
    ASSERT_EQ(tof.Stop(), OK);
    EXPECT_EQ(st->state, TofOpened);
    EXPECT_EQ(st->mapView, nullptr);
    EXPECT_EQ(st->mapHandle, -1);
    EXPECT_TRUE(NameIsFree(name));
    EXPECT_TRUE(LogHas("exit stop-answered"));
    // The receiver ends after its answer: reaped by the stop or by the library's later look.
    EXPECT_TRUE(Eventually([&] {
        platform::ReapPending();
        return ProcessGone(receiver);
    })) << "reaped, no zombie";
    EXPECT_TRUE(HasRequest("cmd=StandbyMode&value=1"));

    // The name is free again: a second run works, this time with its traces.
    ClearLog();
    tof.verbose = true;
    testing::internal::CaptureStdout();
    ASSERT_EQ(tof.Run(), OK);
    const int second = st->process.pid;
    ASSERT_EQ(tof.Stop(), OK);
    const std::string traces = testing::internal::GetCapturedStdout();
    tof.verbose = false;
    EXPECT_EQ(LoggedArgs().at(3), name);
    EXPECT_TRUE(NameIsFree(name));
    EXPECT_TRUE(Eventually([&] {
        platform::ReapPending();
        return ProcessGone(second);
    }));
    const std::string pid = std::to_string(second);
    for (const std::string& line :
         {"Main process opens " + name + " SUCCESS\n",
          std::string("Main process allocates memory "),
          "Sub process PID = " + pid + " Run SUCCESS (" + camera.Ip() + ",50000)\n",
          "Sub process PID = " + pid + " Stop SUCCESS\n"})
        EXPECT_NE(traces.find(line), std::string::npos) << line << "\nin:\n" << traces;
}

TEST_F(ReceiverRun, DestroyingTheLastObjectOfARunningCameraEndsTheRun) {
    std::string name;
    int receiver = 0;
    {
        Tof running;
        running.verbose = false;
        running.info = tof.info;
        TofState* s = TofInternal::State(running);
        s->state = TofOpened;
        s->cameraPixel = CameraPixelDiv2;
        s->cameraMode = CameraModeDepth;
        ASSERT_EQ(running.Run(), OK);
        name = s->mapName;
        receiver = s->process.pid;
        Tof copy(running);  // a copy alone does not end the run
    }
    // The block and its name are gone at once; the receiver saw the stop request and ends.
    EXPECT_TRUE(NameIsFree(name));
    EXPECT_TRUE(Eventually([&] { return LogHas("exit stop-answered"); }));
    EXPECT_TRUE(Eventually([&] {
        platform::ReapPending();
        return ProcessGone(receiver);
    })) << "collected, no zombie";
}

// A read waiting on another thread when the run stops leaves with StateError as soon as the stop
// takes the block away, instead of polling a view that is being unmapped; the view goes once the
// read is out.
TEST_F(ReceiverRun, ReadWaitingOnAnotherThreadWhenTheRunStops) {
    setenv("ZORV_STANDIN_SILENT_AFTER", "3", 1);
    setenv("ZORV_STANDIN_PERIOD_MS", "5", 1);
    ASSERT_EQ(tof.Run(), OK);
    const std::string name = st->mapName;
    long held = -1;
    TimeStamp ts{};
    // The stand-in falls silent after frame 3.
    ASSERT_TRUE(
        Eventually([&] { return tof.GetFrameStatus(&held, &ts) == OK && held == 3; }, 30000));

    std::atomic<int> result{-1000};
    std::thread reader([&] {
        FrameDepth frame;
        frame.FrameNumber = static_cast<std::int32_t>(held);  // waits for a frame that never comes
        result = tof.ReadFrame(&frame);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result.load(), -1000) << "the read waits";
    EXPECT_EQ(tof.Stop(), OK);
    EXPECT_TRUE(Eventually([&] { return result.load() != -1000; }));
    reader.join();
    EXPECT_EQ(result.load(), StateError);
    EXPECT_TRUE(NameIsFree(name));
    std::lock_guard<std::mutex> lock(st->retiredLock);
    EXPECT_TRUE(st->retiredViews.empty()) << "unmapped by the read on its way out";
    unsetenv("ZORV_STANDIN_SILENT_AFTER");
}

// A stop on another thread while Run still waits for the receiver to get ready: the waiting Run
// leaves with StateError once the block is taken away, instead of polling an unmapped view.
TEST_F(ReceiverRun, RunWaitingOnAnotherThreadWhenTheRunStops) {
    setenv("ZORV_STANDIN_FAULTS", "never-ready", 1);
    std::atomic<int> result{-1000};
    std::thread runner([&] { result = tof.Run(); });
    EXPECT_TRUE(Eventually([&] { return MapLoad(st->state) == TofRunning; }));
    const std::string name = st->mapName;
    EXPECT_EQ(result.load(), -1000) << "the run waits";
    EXPECT_EQ(tof.Stop(), OK);
    EXPECT_TRUE(Eventually([&] { return result.load() != -1000; }));
    runner.join();
    EXPECT_EQ(result.load(), StateError);
    EXPECT_TRUE(NameIsFree(name));
    std::lock_guard<std::mutex> lock(st->retiredLock);
    EXPECT_TRUE(st->retiredViews.empty()) << "unmapped by the run on its way out";
    unsetenv("ZORV_STANDIN_FAULTS");
}

// The run on a /dev/shm too small for the block: this thread takes a mount namespace of its own
// (the others keep the machine's) with a 4 MB tmpfs on /dev/shm. The run gives -1000 with nothing
// left; then, with the tmpfs gone and the roomy /dev/shm seen again, a run and a stop work. No
// child process: a fork of this many-threaded program could inherit a lock another thread holds.
TEST_F(ReceiverRun, SharedMemoryTooSmallForTheBlock) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace here";
    if (mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "no tmpfs of its own on /dev/shm here";
    const Result small = tof.Run();
    EXPECT_TRUE(fs::is_empty("/dev/shm")) << "no block left";
    EXPECT_EQ(umount("/dev/shm"), 0);
    ASSERT_EQ(small, SystemError);
    EXPECT_EQ(st->state, TofOpened);
    EXPECT_EQ(st->mapView, nullptr);
    EXPECT_EQ(st->mapHandle, -1);
    EXPECT_EQ(st->process.pid, 0);
    ASSERT_EQ(tof.Run(), OK);
    EXPECT_EQ(tof.Stop(), OK);
}

TEST_F(ReceiverRun, ProgramAndConfigurationNumberFollowTheCamera) {
    FastClock clock;
    struct Case {
        int cameraType;
        int pixel, mode;
        const char* program;
        const char* config;
    };
    const Case cases[] = {
        {1, CameraPixelDiv2, CameraModeDepth, "strevo", "00000010"},
        {2, CameraPixelDiv4, CameraModeDepthIr, "strevo2", "00000026"},
        {-1, CameraPixelDiv20, CameraModeIr, "strevo", "00000061"},
    };
    for (const Case& c : cases) {
        ClearLog();
        camera.ClearRequests();
        tof.info.CameraType = c.cameraType;
        st->cameraPixel = c.pixel;
        st->cameraMode = c.mode;
        ASSERT_EQ(tof.Run(), OK) << c.cameraType;
        std::vector<std::string> args = LoggedArgs();
        ASSERT_EQ(args.size(), 6u);
        EXPECT_EQ(args[0], programDir + "/" + c.program);
        EXPECT_EQ(args[5], c.config);
        EXPECT_EQ(HasRequest("S_BgImageReset"), c.cameraType == 2);
        ASSERT_EQ(tof.Stop(), OK);
    }
    // A negative number keeps its sign within the eight characters.
    EXPECT_EQ(ConfigNumberText(0, -1), "-0000001");
    EXPECT_EQ(ConfigNumberText(6, 9), "00000069");
}

TEST_F(ReceiverRun, ProgramLookupThroughTheVariableAndTheCurrentDirectory) {
    FastClock clock;
    enum Folder { Unset, WithProgram, WithoutProgram, Missing };
    enum Local { None, Executable, NotExecutable };
    struct Case {
        Folder folder;
        Local local;
        Result expected;
        const char* started;  // argument 0 of the started program, relative to the folders
    };
    const Case cases[] = {
        {Unset, None, SubProcessError, ""},
        {Unset, Executable, OK, "./strevo"},
        {WithProgram, None, OK, "bin/strevo"},
        {WithProgram, Executable, OK, "bin/strevo"},
        {WithoutProgram, Executable, OK, "./strevo"},
        {WithoutProgram, None, SubProcessPathError, ""},
        {Missing, None, SubProcessPathError, ""},
        {Unset, NotExecutable, SubProcessError, ""},
        {WithoutProgram, NotExecutable, SubProcessPathError, ""},
    };
    const std::string name = MapBlockName(static_cast<std::uint32_t>(getpid()), &tof);
    const std::string local = workDir + "/strevo";
    int row = 0;
    for (const Case& c : cases) {
        ++row;
        switch (c.folder) {
            case Unset:
                unsetenv("ZEROZOZAZO");
                break;
            case WithProgram:
                setenv("ZEROZOZAZO", programDir.c_str(), 1);
                break;
            case WithoutProgram:
                setenv("ZEROZOZAZO", emptyDir.c_str(), 1);
                break;
            case Missing:
                setenv("ZEROZOZAZO", (dir + "/nowhere").c_str(), 1);
                break;
        }
        fs::remove(local);
        if (c.local == Executable) fs::copy_file(programDir + "/strevo", local);
        if (c.local == NotExecutable) {
            std::ofstream(local) << "not a program\n";
            fs::permissions(local, fs::perms::owner_read | fs::perms::owner_write);
        }
        ClearLog();

        EXPECT_EQ(tof.Run(), c.expected) << "row " << row;
        if (c.expected == OK) {
            std::vector<std::string> args = LoggedArgs();
            ASSERT_FALSE(args.empty()) << "row " << row;
            const std::string want =
                c.started[0] == '.' ? std::string(c.started) : dir + "/" + c.started;
            EXPECT_EQ(args[0], want) << "row " << row;
            EXPECT_EQ(tof.Stop(), OK) << "row " << row;
        } else {
            // Nothing is left behind: the camera stays opened with no block.
            EXPECT_EQ(st->state, TofOpened) << "row " << row;
            EXPECT_EQ(st->mapView, nullptr) << "row " << row;
            EXPECT_EQ(st->mapHandle, -1) << "row " << row;
            EXPECT_EQ(st->process.pid, 0) << "row " << row;
            EXPECT_TRUE(LogLines().empty()) << "row " << row;
        }
        EXPECT_TRUE(NameIsFree(name)) << "row " << row;
    }
}

TEST_F(ReceiverRun, RefusedRunsCreateNothing) {
    const std::string name = MapBlockName(static_cast<std::uint32_t>(getpid()), &tof);
    EXPECT_EQ(tof.Run(static_cast<RunMode>(3)), ArgumentError);
    EXPECT_EQ(tof.Run(static_cast<RunMode>(-1)), ArgumentError);
    st->humanRunning = 1;
    EXPECT_EQ(tof.Run(RunModeHumanDetect), StateError);
    st->humanRunning = 0;
    st->state = TofClosed;
    EXPECT_EQ(tof.Run(RunModeStep), StateError);
    EXPECT_EQ(st->runMode, RunModeNormal) << "a refused run keeps the stored mode";
    EXPECT_EQ(tof.Stop(), StateError);
    EXPECT_TRUE(NameIsFree(name));
    EXPECT_TRUE(LogLines().empty());

    // A name that is taken already.
    st->state = TofOpened;
    int fd = -1;
    ASSERT_EQ(platform::CreateSharedMemory(name, 64, &fd), platform::ShmCreate::Created);
    tof.verbose = true;
    testing::internal::CaptureStdout();
    EXPECT_EQ(tof.Run(), SystemError);
    const std::string traces = testing::internal::GetCapturedStdout();
    tof.verbose = false;
    EXPECT_NE(traces.find(name + " has already existed!\n"), std::string::npos) << traces;
    EXPECT_EQ(st->state, TofOpened);
    EXPECT_EQ(st->mapView, nullptr);
    EXPECT_TRUE(LogLines().empty());
    close(fd);
    platform::UnlinkSharedMemory(name);
}

TEST_F(ReceiverRun, StopEndsTheDetectionThreadBeforeTheReceiver) {
    FastClock clock;
    // The stop's one-second pause follows its wait for the thread and comes before the
    // receiver's stop request: what both sides were told then. The detection thread sleeps
    // 10 ms at a time; it is held in such a sleep while the gate is closed (at most 60 s).
    std::atomic<int> runningAtPause{-1}, stopFlagAtPause{-1};
    std::atomic<bool> gateClosed{false}, held{false};
    // The wait for a held thread runs out fast; it ends at the pause, before the stop answer.
    std::optional<FastClock::RunOut> threadWaitRunsOut;
    clock.onSleep = [&](std::uint32_t ms) {
        if (ms == 1000) threadWaitRunsOut.reset();
        if (ms == 1000 && runningAtPause < 0 && st->mapView != nullptr) {
            runningAtPause = MapLoad(st->humanRunning);
            stopFlagAtPause = MapLoad(st->mapView->stopFlag);
        }
        if (ms == 10 && gateClosed) held = true;
        for (int waited = 0; ms == 10 && gateClosed && waited < 60000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Whatever fails below, the thread is let go and has ended before the clock goes.
    struct LetGo {
        std::atomic<bool>& gate;
        TofState* st;
        ~LetGo() {
            gate = false;
            Eventually([this] { return MapLoad(st->humanRunning) == 0; }, 60000);
        }
    } letGo{gateClosed, st};
    ASSERT_EQ(tof.Run(RunModeHumanDetect), OK);
    EXPECT_EQ(st->runMode, RunModeHumanDetect);
    EXPECT_EQ(st->humanRunning, 1);
    EXPECT_EQ(tof.Stop(), OK);
    EXPECT_EQ(runningAtPause.load(), 0);
    EXPECT_EQ(stopFlagAtPause.load(), StopIdle);
    EXPECT_EQ(st->humanRunning, 0);
    EXPECT_EQ(st->humanStop, 0);
    EXPECT_EQ(st->humanLatest, -1);
    EXPECT_EQ(st->state, TofOpened);

    // A thread that does not end: the stop gives up on it after 1601 polls and goes on with the
    // receiver, which is stopped, and frees the name; the camera stays running. The view is
    // retired like any other: a read the thread is held in keeps it mapped until it leaves.
    ClearLog();
    ASSERT_EQ(tof.Run(RunModeHumanDetect), OK);
    const std::string name = st->mapName;
    gateClosed = true;
    ASSERT_TRUE(Eventually([&] { return held.load(); }, 30000));
    clock.handshakeSleeps = 0;
    threadWaitRunsOut.emplace(clock, 100);
    ASSERT_EQ(tof.Stop(), TimeoutError);
    threadWaitRunsOut.reset();
    EXPECT_EQ(st->humanStop, 1);
    EXPECT_EQ(st->humanRunning, 1);
    EXPECT_GE(clock.handshakeSleeps.load(), 1601);
    EXPECT_EQ(st->state, TofRunning);
    EXPECT_EQ(st->mapView, nullptr);
    EXPECT_TRUE(NameIsFree(name));
    EXPECT_TRUE(LogHas("exit stop-answered"));
    gateClosed = false;
    // The thread ends before the clock it reads goes.
    ASSERT_TRUE(Eventually([&] { return MapLoad(st->humanRunning) == 0; }, 60000));
    {
        std::lock_guard<std::mutex> lock(st->retiredLock);
        EXPECT_TRUE(st->retiredViews.empty()) << "unmapped once the thread's read left it";
    }
    EXPECT_EQ(tof.Stop(), OK);
    EXPECT_EQ(st->state, TofOpened);
    // The thread's share of the block is given up.
    EXPECT_TRUE(Eventually([&] { return st->owners.load() == 1; }, 30000));
}

TEST_F(ReceiverRun, ReplayHandOverAndStepMode) {
    FastClock clock;
    st->capture.emulation = true;
    st->capture.perFrameSettings = true;
    st->capture.path = dir + "/capture file.bin";
    tof.info.Ip = "e_192.168.0.7";
    tof.info.Rtp = 0;
    ASSERT_EQ(tof.Run(RunModeStep), OK);
    EXPECT_EQ(LogValue("start "), "latest=-2 stop=0 capture=4 boot=0 pause=1 large=1");
    EXPECT_EQ(LogValue("path="), dir + "/capture file.bin");
    EXPECT_EQ(MapLoad(st->mapView->captureFlag), CaptureReplaying);
    std::vector<std::string> args = LoggedArgs();
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[1], "e_192.168.0.7");
    EXPECT_EQ(args[2], "0");

    // One recorded frame per read, each with its own distance mode; then the end marker.
    FrameDepth frame;
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(tof.ReadFrame(&frame), OK) << k;
        EXPECT_EQ(frame.FrameNumber, 100 + k);
        auto mode = static_cast<DistanceMode>(-1);
        EXPECT_EQ(tof.GetDistanceMode(&mode), OK);
        EXPECT_EQ(mode, k);
        EXPECT_EQ(frame.MaxDistance, 500.0f + (k + 1) * 3331.0f);
    }
    ASSERT_EQ(tof.ReadFrame(&frame), OK);
    EXPECT_EQ(frame.FrameNumber, EndOfReplayFrameNumber);
    EXPECT_EQ(frame.Time.year, 0);
    EXPECT_EQ(frame.Data[0], 65535);
    EXPECT_EQ(frame.Data[frame.Length - 1], 65535);
    {
        const FastClock::RunOut runOut(clock, 10);
        EXPECT_EQ(tof.ReadFrame(&frame), TimeoutError);
    }
    EXPECT_EQ(tof.Stop(), OK);
}

// A replay started while the process has only a few descriptors left: the start's own look at
// the receiver may find none free, which does not make a healthy receiver count as ended.
TEST_F(ReceiverRun, ReplayStartsWithFewDescriptorsFree) {
    FastClock clock;
    st->capture.emulation = true;
    st->capture.path = dir + "/capture.bin";
    tof.info.Ip = "e_192.168.0.7";
    tof.info.Rtp = 0;
    // A first call through the test's clock while descriptors are free: the undefined-behaviour
    // sanitizer checks an object's type once, and that check itself needs a descriptor.
    platform::TickMs();
    for (const int spare : {1, 2, 3}) {
        Result run = StateError, read = StateError;
        FrameDepth frame;
        {
            const DescriptorsTaken taken(spare);
            ASSERT_TRUE(taken.Ok()) << spare;
            run = tof.Run(RunModeStep);
            if (st->state == TofRunning) read = tof.ReadFrame(&frame);
        }
        EXPECT_EQ(run, OK) << spare << " descriptors free";
        EXPECT_EQ(read, OK) << spare << " descriptors free";
        EXPECT_EQ(frame.FrameNumber, 100) << spare << " descriptors free";
        EXPECT_EQ(tof.Stop(), OK) << spare;
        EXPECT_EQ(st->state, TofOpened) << spare;
    }
}

TEST_F(ReceiverRun, PausedReplayPublishesNothingNew) {
    FastClock clock;
    st->capture.emulation = true;
    st->capture.path = dir + "/c.bin";
    setenv("ZORV_STANDIN_FRAMES", "100000", 1);
    setenv("ZORV_STANDIN_PERIOD_MS", "5", 1);
    ASSERT_EQ(tof.Run(), OK);
    long number = -1;
    TimeStamp ts{};
    ASSERT_TRUE(Eventually([&] { return tof.GetFrameStatus(&number, &ts) == OK && number > 100; }));

    ASSERT_EQ(tof.PauseEmulationTof(true), OK);
    long paused = 0;
    ASSERT_EQ(tof.GetFrameStatus(&paused, &ts), OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long still = 0;
    ASSERT_EQ(tof.GetFrameStatus(&still, &ts), OK);
    // At most the frame that was under way when the pause came.
    EXPECT_LE(still, paused + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long later = 0;
    ASSERT_EQ(tof.GetFrameStatus(&later, &ts), OK);
    EXPECT_LE(later, paused + 1);

    ASSERT_EQ(tof.PauseEmulationTof(false), OK);
    EXPECT_TRUE(
        Eventually([&] { return tof.GetFrameStatus(&number, &ts) == OK && number > later; }));
    EXPECT_EQ(tof.Stop(), OK);
}

TEST_F(ReceiverRun, RecordingHandOver) {
    FastClock clock;
    // A path longer than the block's field is cut to whole characters within 1023 bytes.
    const std::string longPath = dir + "/" + std::string(1021 - dir.size(), 'a') + "\xC3\xA9.bin";
    const std::string cutPath = longPath.substr(0, 1022);
    struct Case {
        const char* faults;
        std::string path;
        std::string handedOver;
        Result expected;
        std::uint8_t answer;
    };
    const Case cases[] = {
        {"", dir + "/rec.bin", dir + "/rec.bin", OK, CaptureRecording},
        {"refuse-recording", dir + "/rec.bin", dir + "/rec.bin", CaptureFileError, CaptureIdle},
        {"", longPath, cutPath, OK, CaptureRecording},
    };
    for (const Case& c : cases) {
        setenv("ZORV_STANDIN_FAULTS", c.faults, 1);
        ClearLog();
        st->capture.recording = true;
        st->capture.path = c.path;
        EXPECT_EQ(tof.Run(), c.expected) << c.faults;
        EXPECT_EQ(st->state, TofRunning) << c.faults;
        EXPECT_EQ(LogValue("start "), "latest=-2 stop=0 capture=1 boot=0 pause=0 large=1");
        EXPECT_EQ(LogValue("path="), c.handedOver);
        EXPECT_EQ(MapLoad(st->mapView->captureFlag), c.answer) << c.faults;
        EXPECT_EQ(tof.Stop(), OK) << c.faults;
    }
}

TEST_F(ReceiverRun, ReceiverThatNeverGetsReady) {
    FastClock clock;
    struct Case {
        const char* faults;
        Result stop;
    };
    const Case cases[] = {
        {"never-ready", OK},
        // Stuck before its frame loop: the stop is not answered either.
        {"never-ready,no-stop-answer", TimeoutError},
    };
    for (const Case& c : cases) {
        setenv("ZORV_STANDIN_FAULTS", c.faults, 1);
        clock.handshakeSleeps = 0;
        {
            const FastClock::RunOut runOut(clock, 100);
            EXPECT_EQ(tof.Run(), TimeoutError) << c.faults;
        }
        EXPECT_EQ(clock.handshakeSleeps.load(), 1601) << c.faults;
        EXPECT_EQ(st->state, TofRunning) << c.faults;
        FrameDepth frame;
        {
            const FastClock::RunOut runOut(clock, 10);
            EXPECT_EQ(tof.ReadFrame(&frame), TimeoutError) << c.faults;
        }
        clock.handshakeSleeps = 0;
        {
            // Only an unanswered stop runs out; an answer is waited for in real time.
            const FastClock::RunOut runOut(clock, c.stop == TimeoutError ? 100 : 0);
            EXPECT_EQ(tof.Stop(), c.stop) << c.faults;
        }
        if (c.stop == TimeoutError) {
            EXPECT_EQ(clock.handshakeSleeps.load(), 1601) << c.faults;
        }
        EXPECT_EQ(st->mapView, nullptr) << c.faults;
        if (st->state == TofRunning) {
            EXPECT_EQ(tof.Stop(), OK) << c.faults;
        }
        EXPECT_EQ(st->state, TofOpened) << c.faults;
    }
}

TEST_F(ReceiverRun, ReceiverThatEndsBeforeItIsReady) {
    // It ends as a receiver does whose stream cannot open: the start gives up on it soon after,
    // with the result and state of a ready wait that ran out.
    setenv("ZORV_STANDIN_FAULTS", "exit-before-ready", 1);
    using Steady = std::chrono::steady_clock;
    Result run = OK;
    Steady::time_point endSeen{}, returned{};
    int polls = 0;
    {
        // The polls keep their real 100 ms; each one also notes when the receiver is first seen
        // ended (without collecting it). A wait that does not notice the end is made to run out
        // fast after five seconds, so that the test stays bounded.
        FastClock clock;
        std::optional<FastClock::RunOut> runOut;
        auto noteEnd = [&] {
            siginfo_t info{};
            if (endSeen == Steady::time_point{} && st->process.pid > 0 &&
                waitid(P_PID, static_cast<id_t>(st->process.pid), &info,
                       WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == st->process.pid)
                endSeen = Steady::now();
        };
        clock.onSleep = [&](std::uint32_t ms) {
            if (ms != 100) return;
            noteEnd();
            if (++polls == 50) runOut.emplace(clock, 100);
        };
        run = tof.Run();
        returned = Steady::now();
        noteEnd();  // ended during the last poll
        clock.onSleep = nullptr;
    }
    EXPECT_EQ(run, TimeoutError);
    // How long the receiver takes to start and end depends on the machine (sanitizers, load);
    // the start gives up within about a second of that end.
    ASSERT_NE(endSeen, Steady::time_point{}) << polls << " polls of the ready flag";
    EXPECT_LT(returned - endSeen, std::chrono::seconds(2)) << polls << " polls of the ready flag";
    EXPECT_TRUE(LogHas("exit before-ready"));
    EXPECT_EQ(st->state, TofRunning);
    ASSERT_NE(st->mapView, nullptr);
    const std::string name = st->mapName;
    const int receiver = st->process.pid;

    // The stop sees at once that no answer can come (real clock: its fixed pause of a second),
    // and releases the block; the camera stays running until a further stop.
    const Steady::time_point start = Steady::now();
    EXPECT_EQ(tof.Stop(), TimeoutError);
    EXPECT_LT(Steady::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(st->state, TofRunning);
    EXPECT_EQ(st->mapView, nullptr);
    EXPECT_EQ(st->mapHandle, -1);
    EXPECT_TRUE(NameIsFree(name));
    EXPECT_TRUE(Eventually([&] {
        platform::ReapPending();
        return ProcessGone(receiver);
    })) << "reaped, no zombie";
    EXPECT_EQ(tof.Stop(), OK);
    EXPECT_EQ(st->state, TofOpened);
}

TEST_F(ReceiverRun, ReceiverThatDoesNotAnswerTheStop) {
    FastClock clock;
    setenv("ZORV_STANDIN_FAULTS", "no-stop-answer", 1);
    ASSERT_EQ(tof.Run(), OK);
    const std::string name = st->mapName;
    const int receiver = st->process.pid;
    {
        const FastClock::RunOut runOut(clock, 100);
        EXPECT_EQ(tof.Stop(), TimeoutError);
    }
    EXPECT_EQ(st->state, TofRunning);
    EXPECT_EQ(st->mapView, nullptr);
    EXPECT_TRUE(NameIsFree(name));
    EXPECT_TRUE(Eventually([&] { return LogHas("exit stop-unanswered"); }))
        << "the stuck receiver leaves once the block is released";
    FrameDepth frame;
    EXPECT_EQ(tof.ReadFrame(&frame), StateError) << "running without a block";
    // A further stop skips the handshake and ends opened; the late receiver is collected.
    EXPECT_EQ(tof.Stop(), OK);
    EXPECT_EQ(st->state, TofOpened);
    EXPECT_TRUE(Eventually([&] {
        platform::ReapPending();
        return ProcessGone(receiver);
    }));
}

TEST_F(ReceiverRun, SlotWithImpossibleSizesIsRejected) {
    FastClock clock;
    setenv("ZORV_STANDIN_FAULTS", "bad-header", 1);
    ASSERT_EQ(tof.Run(), OK);
    long number = -1;
    TimeStamp ts{};
    ASSERT_TRUE(Eventually([&] { return tof.GetFrameStatus(&number, &ts) == OK && number > 0; }));
    FrameDepth frame;
    {
        const FastClock::RunOut runOut(clock, 10);
        EXPECT_EQ(tof.ReadFrame(&frame), TimeoutError);
    }
    EXPECT_EQ(frame.FrameNumber, 0);
    EXPECT_EQ(tof.Stop(), OK);
}

TEST(ReceiverWatch, ReceiverLeavesWhenTheWatchedProcessIsGone) {
    // A short-lived process plays the library's process; the stand-in watches its id.
    platform::ChildProcess parent;
    ASSERT_EQ(platform::SpawnProcess("/bin/sleep", {"sleep", "0.3"}, &parent), 0);
    platform::ProcessWatch watch(parent.pid);
    EXPECT_TRUE(watch.Alive());
    EXPECT_EQ(platform::ProcStatLife(parent.pid), platform::ProcLife::Alive);

    char dirPattern[] = "/tmp/zorv-watch-XXXXXX";
    ASSERT_NE(mkdtemp(dirPattern), nullptr);
    const std::string log = std::string(dirPattern) + "/log";
    setenv("ZORV_STANDIN_LOG", log.c_str(), 1);
    const std::string name = "TOFwatch" + std::to_string(getpid());
    int fd = -1;
    ASSERT_EQ(platform::CreateSharedMemory(name, sizeof(MapData), &fd),
              platform::ShmCreate::Created);
    auto* map = static_cast<MapData*>(platform::MapSharedMemory(fd, sizeof(MapData)));
    ASSERT_NE(map, nullptr);
    map->latest = LatestNone;
    map->largeLayout = 1;
    platform::ChildProcess receiver;
    ASSERT_EQ(
        platform::SpawnProcess(
            std::string(ZORV_TEST_BINARY_DIR) + "/strevo_standin",
            {"strevo", "127.0.0.1", "0", name, std::to_string(parent.pid), "00000010"}, &receiver),
        0);
    EXPECT_TRUE(Eventually([&] { return MapLoad(map->bootFlag) == 1; }));

    // The sleeper ends and stays a zombie (nobody collects it yet): that counts as gone.
    EXPECT_TRUE(Eventually([&] { return !watch.Alive(); }));
    EXPECT_EQ(platform::ProcStatLife(parent.pid), platform::ProcLife::Ended);
    EXPECT_TRUE(Eventually([&] { return platform::TryReap(&receiver); }));
    std::ifstream in(log);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("exit parent-gone"), std::string::npos) << all;
    EXPECT_EQ(MapLoad(map->stopFlag), StopIdle);

    EXPECT_TRUE(platform::TryReap(&parent));
    EXPECT_EQ(parent.pid, 0);
    platform::UnmapSharedMemory(map, sizeof(MapData));
    platform::CloseSharedMemory(fd);
    platform::UnlinkSharedMemory(name);
    unsetenv("ZORV_STANDIN_LOG");
    fs::remove_all(dirPattern);
}

// A watch that finds no descriptor free (for a handle, for /proc) takes only an end it can see for
// an end: a live process stays alive, whether it is a child or not (a receiver watches its
// parent, the library's process).
TEST(ReceiverWatch, WatchWithNoDescriptorFreeTakesOnlyASeenEndForAnEnd) {
    platform::ChildProcess running, ended, collected;
    ASSERT_EQ(platform::SpawnProcess("/bin/sleep", {"sleep", "30"}, &running), 0);
    ASSERT_EQ(platform::SpawnProcess("/bin/true", {"true"}, &ended), 0);
    ASSERT_EQ(platform::SpawnProcess("/bin/true", {"true"}, &collected), 0);
    // Collected below while no descriptor is free: its handle goes now, so that none frees up.
    if (collected.pidfd >= 0) close(collected.pidfd);
    collected.pidfd = -1;
    EXPECT_TRUE(Eventually([&] { return platform::HasEnded(ended); }));
    EXPECT_TRUE(Eventually([&] { return platform::HasEnded(collected); }));

    struct Case {
        const char* what;
        int pid;
        bool alive;
    };
    const Case cases[] = {
        {"a running child", running.pid, true},
        {"this process's parent", static_cast<int>(getppid()), true},
        {"an ended child not yet collected", ended.pid, false},
        {"an ended child already collected", collected.pid, false},
    };
    std::vector<std::unique_ptr<platform::ProcessWatch>> watches;
    {
        const DescriptorsTaken taken(0);
        EXPECT_TRUE(taken.Ok());
        for (const Case& c : cases)
            watches.push_back(std::make_unique<platform::ProcessWatch>(c.pid));
        EXPECT_TRUE(platform::TryReap(&collected));
        EXPECT_EQ(platform::ProcStatLife(running.pid), platform::ProcLife::Unknown);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            if (cases[i].pid <= 0) continue;  // a parent outside this process's namespace
            EXPECT_EQ(watches[i]->Alive(), cases[i].alive) << cases[i].what;
        }
    }
    // With descriptors back, the running child's end is seen too.
    kill(running.pid, SIGTERM);
    EXPECT_TRUE(Eventually([&] { return !watches[0]->Alive(); }));
    EXPECT_TRUE(Eventually([&] { return platform::TryReap(&running); }));
    EXPECT_TRUE(platform::TryReap(&ended));
}

TEST(ReceiverWatch, ReceiverSideOpenChecksTheSize) {
    const std::string name = "TOFsize" + std::to_string(getpid());
    int fd = -1;
    ASSERT_EQ(platform::CreateSharedMemory(name, 4096, &fd), platform::ShmCreate::Created);
    int other = -1;
    EXPECT_EQ(platform::CreateSharedMemory(name, 4096, &other), platform::ShmCreate::Exists);
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(platform::OpenSharedMemory(name, sizeof(MapData), &other));
    EXPECT_EQ(other, -1);
    ASSERT_TRUE(platform::OpenSharedMemory(name, 4096, &other));
    platform::CloseSharedMemory(other);
    platform::CloseSharedMemory(fd);
    EXPECT_TRUE(platform::UnlinkSharedMemory(name));
    EXPECT_FALSE(platform::OpenSharedMemory(name, 4096, &other));
}

}  // namespace
}  // namespace zorv
