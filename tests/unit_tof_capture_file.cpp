// Creating capture files and opening them as emulated cameras, on files in a temporary folder
// (no receiver, no camera).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes/capture_builder.h"
#include "frame_exchange.h"
#include "tof_state.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using test::CaptureFileBuilder;
using test::CaptureHeaderFields;
using test::CaptureRecordFields;
using test::ReadFileBytes;

// Every byte of the lens is set to 3*i+7, cut to a byte, so a lens that was copied whole matches
// only when each byte arrived in its place; byte 0 is 7, byte 1 is 10, and byte 83 wraps from 256
// to 0.
LensParameters PatternLens() {
    LensParameters lens;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&lens);
    for (std::size_t i = 0; i < sizeof lens; ++i) bytes[i] = static_cast<std::uint8_t>(3 * i + 7);
    return lens;
}

class CaptureFiles : public ::testing::Test {
  protected:
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder. Moving the
    // working directory into it makes bare names such as "cwd.cap" land inside the folder.
    void SetUp() override {
        char pattern[] = "/tmp/zorv-capfile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = std::string(pattern) + "/";
        oldCwd = fs::current_path();
        fs::current_path(dir);
        // st points into the block that tof shares, so the tests can set the state and read the
        // capture fields directly, without a receiver.
        st = TofInternal::State(tof);
        tof.verbose = false;
    }
    // The working directory is restored before the folder is deleted. DualImageCapture is
    // process-wide and is not cleared when a Tof object goes away, so it is reset here for the
    // next test.
    void TearDown() override {
        fs::current_path(oldCwd);
        fs::remove_all(dir);
        DualImageCapture.store(false);
    }

    // A live camera, opened, with a recorded identity and lens.
    void OpenLive() {
        // The state is set directly; no camera is contacted. The identity and lens set here are
        // what a created header is expected to carry.
        st->state = TofOpened;
        tof.info.Id = "00:11:22:33:44:55";
        tof.info.Mac = "00:11:22:33:44:55";
        tof.info.Ip = "127.0.0.5";
        tof.info.MaxDistance = 3830.69f;
        tof.info.MinDistance = 500.0f;
        tof.info.CameraType = 2;
        st->lens = PatternLens();
    }

    // The bytes go to disk exactly as given, which may not be a valid file. Only the bare name is
    // returned, so a case table can pair it with dir as its folder.
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        CaptureFileBuilder b;
        b.Bytes() = bytes;
        EXPECT_TRUE(b.WriteTo(dir + name));
        return name;
    }

    std::string dir;
    fs::path oldCwd;
    Tof tof;
    TofState* st = nullptr;
};

TEST_F(CaptureFiles, CreatedHeaderMatchesTheFormatByteForByte) {
    OpenLive();
    tof.info.Id = "123456789012345678901234567890";
    tof.info.Mac = "%s%n";
    tof.info.Ip = std::string(60, 'i');
    tof.info.MaxDistance = 3830.99f;
    tof.info.MinDistance = -0.9f;
    tof.info.CameraType = -1;
    tof.captureLimit = 45;
    // Each value is longer or less exact than its header field. The expected fields below show the
    // result: the id is cut to 23 bytes and the ip to 55, 3830.99 becomes 3830, and -0.9 becomes
    // 0.
    ASSERT_EQ(tof.CreateCaptureFile(CaptureInfo{dir, "a.cap"}), OK);

    CaptureHeaderFields fields;
    fields.timeLimit = 45;
    fields.id = "12345678901234567890123";
    fields.mac = "%s%n";
    fields.ip = std::string(55, 'i');
    const LensParameters lens = PatternLens();
    // Only the first 120 bytes of the lens are part of the header.
    std::memcpy(fields.lens.data(), &lens, 120);
    fields.maxDistance = 3830;
    fields.minDistance = 0;
    fields.cameraType = -1;
    CaptureFileBuilder b;
    b.Header(fields);
    const std::vector<std::uint8_t> written = ReadFileBytes(dir + "a.cap");
    EXPECT_EQ(written, b.Bytes());
    // The header alone is 256 bytes, and the expected layout ends with 0xFF at byte 255.
    ASSERT_EQ(written.size(), 256u);
    EXPECT_EQ(written[255], 0xFF);
    EXPECT_EQ(st->capture.path, dir + "a.cap");
    EXPECT_TRUE(st->capture.fileCreated);

    // Creating again truncates the file and replaces the path.
    CaptureFileBuilder grown;
    // A record is appended to the created file, so the later re-creation must truncate the file
    // back to the header to pass the comparison below.
    grown.Bytes() = written;
    grown.Record(test::OneImageRecord(1, 4, 3));
    ASSERT_TRUE(grown.WriteTo(dir + "a.cap"));
    tof.verbose = true;
    testing::internal::CaptureStdout();
    // With verbose on, each created file prints "Capture File " and its full path, and the second
    // call replaces the remembered path.
    ASSERT_EQ(tof.CreateCaptureFile(CaptureInfo{dir, "b.cap"}), OK);
    ASSERT_EQ(tof.CreateCaptureFile(CaptureInfo{dir, "a.cap"}), OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Capture File " + dir + "b.cap\nCapture File " + dir + "a.cap\n");
    EXPECT_EQ(ReadFileBytes(dir + "a.cap"), b.Bytes());
}

TEST_F(CaptureFiles, PathFromFolderAndFileName) {
    OpenLive();
    fs::create_directory(dir + "data");
    // Folders deep enough for a path of 1023 bytes (one name may not exceed 255 bytes).
    std::string deep = dir;
    for (int i = 0; i < 4; ++i) deep += std::string(200, static_cast<char>('a' + i)) + "/";
    fs::create_directories(deep);
    const std::string deepName(1023 - deep.size(), 'w');
    struct Case {
        std::string folder, name;
        Result expected;
        std::string path;  // relative to the temporary folder; empty: nothing created
    };
    const std::string longName(1024, 'n');
    // Folder and name are joined without a separator: dir+"data" with "a.cap" gives "dataa.cap".
    // The full path may be at most 1023 bytes, so deepName plus one more 'w' (1024 bytes) is
    // refused. A name with an embedded NUL, a missing folder, or a directory at the path is also
    // refused.
    const Case cases[] = {
        {"", "cwd.cap", OK, "cwd.cap"},
        {dir + "data", "a.cap", OK, "dataa.cap"},
        {dir + "data/", "a.cap", OK, "data/a.cap"},
        {deep, deepName, OK, deep.substr(dir.size()) + deepName},
        {deep, deepName + "w", CaptureFileError, ""},
        {dir, longName, CaptureFileError, ""},
        {dir + std::string(1024, 'f'), "a.cap", CaptureFileError, ""},
        {dir, std::string("a\0b.cap", 7), CaptureFileError, ""},
        {dir + "missing/", "a.cap", CaptureFileError, ""},
        {dir, "data", CaptureFileError, ""},  // a directory
    };
    for (const Case& c : cases) {
        // Sentinel values let a failed case show whether it touched the remembered path or flag.
        st->capture.path = "before";
        st->capture.fileCreated = false;
        // Only the direct entries of the temporary folder are counted, to check that a failing
        // case creates nothing there.
        const std::vector<fs::path> before = {fs::directory_iterator(dir), {}};
        EXPECT_EQ(tof.CreateCaptureFile(CaptureInfo{c.folder, c.name}), c.expected) << c.path;
        if (c.expected == OK) {
            EXPECT_EQ(st->capture.path, dir + c.path);
            EXPECT_EQ(fs::file_size(dir + c.path), 256u) << c.path;
            // Each file is removed so the next case's listing starts the same.
            fs::remove(dir + c.path);
        } else {
            EXPECT_EQ(st->capture.path, "before") << c.name.size();
            EXPECT_FALSE(st->capture.fileCreated) << c.name.size();
            const std::vector<fs::path> after = {fs::directory_iterator(dir), {}};
            EXPECT_EQ(after.size(), before.size()) << c.name.size();
        }
    }
}

TEST_F(CaptureFiles, FailedHeaderWriteIsNotRemembered) {
    OpenLive();
    // Writes to /dev/full fail with "no space", although opening it succeeds.
    ASSERT_TRUE(fs::exists("/dev/full"));
    tof.verbose = true;
    testing::internal::CaptureStdout();
    // The path is printed first. A failed header write then reports "capfile open error", the same
    // text used for an open failure.
    EXPECT_EQ(tof.CreateCaptureFile(CaptureInfo{"/dev/", "full"}), CaptureFileError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Capture File /dev/full\ncapfile open error\n");
    EXPECT_FALSE(st->capture.fileCreated);
    EXPECT_TRUE(st->capture.path.empty());
    // Because the failed file was not remembered, a recording request has nothing to record into.
    EXPECT_EQ(tof.Capture(true), StateError) << "no file to record into";
}

// What is at the path is not a regular file: refused at once, never waited on, not remembered.
TEST_F(CaptureFiles, AFifoOrAFolderAtThePathIsRefused) {
    OpenLive();
    struct Case {
        const char* name;
        bool fifo;
        // A FIFO with no reader cannot be opened for writing without blocking; with a reader the
        // open can succeed, so only a type check refuses it.
        bool reader;  // a reader holds the FIFO open, so that opening it for writing succeeds
    };
    const Case cases[] = {
        {"lonely.fifo", true, false}, {"read.fifo", true, true}, {"folder", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + c.name;
        ASSERT_EQ(c.fifo ? mkfifo(path.c_str(), 0600) : mkdir(path.c_str(), 0700), 0);
        // Opening the read end with O_NONBLOCK returns at once, even though no writer exists yet.
        const int reader = c.reader ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        EXPECT_EQ(tof.CreateCaptureFile(CaptureInfo{dir, c.name}), CaptureFileError);
        EXPECT_FALSE(st->capture.fileCreated);
        if (reader >= 0) {
            char byte;
            // With no writer, read returns 0 (end of file) or -1, never a byte.
            EXPECT_LE(read(reader, &byte, 1), 0) << "nothing was written into the FIFO";
            close(reader);
        }
    }
}

TEST_F(CaptureFiles, CreateAndCaptureByState) {
    struct Case {
        std::int32_t state;
        bool emulation;
        Result create, capture;
        CaptureStatus status;  // after the capture request
    };
    // A live camera needs TofOpened for both calls. An emulated camera accepts both calls in any
    // listed state, but writes no file and stays idle.
    const Case cases[] = {
        {TofClosed, false, StateError, StateError, CaptureStatusIdle},
        {TofRestarting, false, StateError, StateError, CaptureStatusIdle},
        {TofOpened, false, OK, OK, CaptureStatusRequested},
        {TofOpened, true, OK, OK, CaptureStatusIdle},  // nothing done, nothing written
        {TofClosed, true, OK, OK, CaptureStatusIdle},
    };
    for (const Case& c : cases) {
        // A fresh object for each case keeps state from carrying over between cases.
        Tof t;
        t.verbose = false;
        TofState* s = TofInternal::State(t);
        s->state = c.state;
        s->capture.emulation = c.emulation;
        EXPECT_EQ(t.CreateCaptureFile(CaptureInfo{dir, "s.cap"}), c.create) << c.state;
        EXPECT_EQ(fs::exists(dir + "s.cap"), c.create == OK && !c.emulation) << c.state;
        EXPECT_EQ(t.Capture(true), c.capture) << c.state;
        // Starting at Capturing shows whether GetCaptureStatus really wrote the status.
        CaptureStatus status = CaptureStatusCapturing;
        EXPECT_EQ(t.GetCaptureStatus(&status), OK);
        EXPECT_EQ(status, c.status) << c.state;
        // The recording flag is set exactly when the status reads Requested.
        EXPECT_EQ(s->capture.recording, c.status == CaptureStatusRequested) << c.state;
        fs::remove(dir + "s.cap");
    }
    EXPECT_EQ(tof.GetCaptureStatus(nullptr), ArgumentError);
}

TEST_F(CaptureFiles, RecordingRequestsOnAnOpenedCamera) {
    OpenLive();
    // The order is enforced: a request needs a created file, a withdrawal needs a pending request,
    // and a second request is refused.
    EXPECT_EQ(tof.Capture(true), StateError) << "before a file is created";
    EXPECT_EQ(tof.Capture(false), StateError);
    ASSERT_EQ(tof.CreateCaptureFile(CaptureInfo{"", "r.cap"}), OK);
    EXPECT_EQ(tof.Capture(false), StateError) << "no request to take back";
    EXPECT_EQ(tof.Capture(true), OK);
    EXPECT_EQ(tof.Capture(true), StateError) << "already requested";
    CaptureStatus status = CaptureStatusIdle;
    ASSERT_EQ(tof.GetCaptureStatus(&status), OK);
    EXPECT_EQ(status, CaptureStatusRequested);
    EXPECT_EQ(tof.Capture(false), OK);
    ASSERT_EQ(tof.GetCaptureStatus(&status), OK);
    EXPECT_EQ(status, CaptureStatusIdle);
    // Running without a block: the request is stored, the call fails.
    st->state = TofRunning;
    EXPECT_EQ(tof.Capture(true), StateError);
    EXPECT_TRUE(st->capture.recording);
    st->state = TofOpened;
}

// The bytes of a good file: a header and records as given.
std::vector<std::uint8_t> FileWith(const CaptureHeaderFields& header,
                                   const std::vector<CaptureRecordFields>& records) {
    // An empty header argument gives the builder's default header fields.
    CaptureFileBuilder b;
    b.Header(header);
    for (const CaptureRecordFields& r : records) b.Record(r);
    return b.Bytes();
}

TEST_F(CaptureFiles, FilesThatDoNotOpenChangeNothing) {
    // The good file is a header plus one small one-image record; the cases below truncate it or
    // damage its first bytes.
    const std::vector<std::uint8_t> good = FileWith({}, {test::OneImageRecord(1, 4, 3)});
    std::vector<std::uint8_t> wrongMagic = good;
    // Byte 7 and byte 0 both fall inside the magic check, and the check tells letter case apart.
    wrongMagic[7] = '!';
    std::vector<std::uint8_t> lowerCase = good;
    lowerCase[0] = 'z';
    fs::create_directory(dir + "folder");
    struct Case {
        const char* what;
        std::string folder, name;
        std::string verboseLine;
    };
    // A file with nothing after its header prints "Capture file has no TOF data." with no path and
    // no newline. Magic and open failures print the path and a reason, and a path that is too long
    // prints only "capfile open error".
    const Case cases[] = {
        {"header alone", dir,
         WriteFile("256", std::vector<std::uint8_t>(good.begin(), good.begin() + 256)),
         "Capture file has no TOF data."},
        {"one byte short", dir,
         WriteFile("351", std::vector<std::uint8_t>(good.begin(), good.begin() + 351)),
         "Capture file has no TOF data."},
        {"empty", dir, WriteFile("empty", {}), "Capture file has no TOF data."},
        {"wrong magic", dir, WriteFile("magic", wrongMagic), dir + "magic file error\n"},
        {"lower-case magic", dir, WriteFile("lower", lowerCase), dir + "lower file error\n"},
        {"directory", dir, "folder", dir + "folder open error\n"},
        {"missing", dir, "missing.cap", dir + "missing.cap open error\n"},
        {"path too long", dir, std::string(1100, 'x'), "capfile open error\n"},
    };
    for (const Case& c : cases) {
        Tof t;
        TofState* s = TofInternal::State(t);
        // These values are set beforehand so that each failed open can be shown to have left them
        // alone.
        t.info.Id = "kept";
        t.info.Rtp = 7;
        s->humanRunning = 1;
        s->distanceMode = 2;
        s->capture.fileCreated = true;
        s->capture.path = "kept";
        testing::internal::CaptureStdout();
        EXPECT_EQ(t.Open(CaptureInfo{c.folder, c.name}), CaptureFileError) << c.what;
        const std::string out = testing::internal::GetCapturedStdout();
        // The "Capture File: " line (with a colon, unlike the create message) is printed only when
        // the name is at most 1023 bytes.
        const std::string opening =
            c.name.size() > 1023 ? "" : "Capture File: " + c.folder + c.name + "\n";
        EXPECT_EQ(out, opening + c.verboseLine) << c.what;
        EXPECT_EQ(s->state, TofClosed) << c.what;
        EXPECT_EQ(t.info.Id, "kept") << c.what;
        EXPECT_EQ(t.info.Rtp, 7) << c.what;
        EXPECT_EQ(s->distanceMode, 2) << c.what;
        EXPECT_FALSE(s->capture.emulation) << c.what;
        EXPECT_TRUE(s->capture.fileCreated) << c.what;
        EXPECT_EQ(s->capture.path, "kept") << c.what;
        // humanRunning is the one value reset even when the open fails.
        EXPECT_EQ(s->humanRunning, 0) << c.what << ": cleared before anything is read";
    }
    EXPECT_FALSE(DualImageCapture.load());
}

TEST_F(CaptureFiles, OpenedFileIsAnEmulatedCamera) {
    CaptureHeaderFields header;
    header.id = "00:11:22:33:44:55";
    // The mac field seems to start at byte 40 and be 24 bytes long. Overwriting its last byte
    // (40+23) removes the NUL, so the text reads as 24 'm's.
    header.mac = std::string(23, 'm');
    header.ip = "127.0.0.5";
    header.cameraType = 1;
    header.maxDistance = -7;
    header.minDistance = 250;
    const LensParameters lens = PatternLens();
    std::memcpy(header.lens.data(), &lens, 120);

    CaptureRecordFields first = test::OneImageRecord(10, 4, 3);
    first.distanceMode = 3;
    // Read as unsigned, -1 becomes 4294967295, and the nearest float is 4294967296.0f.
    first.maxDistance = -1;  // read as unsigned
    first.minDistance = 500;
    first.cameraMode1 = 1;
    struct Case {
        const char* what;
        std::uint8_t hasSettings;
        float maxDistance, minDistance;
        std::int32_t distanceMode, cameraMode;
    };
    // Only a settings mark of exactly 1 takes the distances, distance mode and camera mode from
    // the record; cameraMode1 value 1 on a type-1 camera maps to Ir. Any other mark keeps the
    // header distances, and leaves the earlier distance mode and camera mode unchanged.
    const Case cases[] = {
        {"per-frame settings", 1, 4294967296.0f, 500.0f, 3, CameraModeIr},
        {"settings of the header", 0, -7.0f, 250.0f, 2, CameraModeDepthMotion},
        {"a settings mark other than 1", 2, -7.0f, 250.0f, 2, CameraModeDepthMotion},
    };
    for (const Case& c : cases) {
        first.hasSettings = c.hasSettings;
        // Any non-zero raw-pixel byte counts as true.
        first.rawPixels = 9;
        std::vector<std::uint8_t> bytes = FileWith(header, {first});
        bytes[40 + 23] = 'm';  // a text field without a NUL is read to the field's end
        WriteFile("one.cap", bytes);
        Tof t;
        TofState* s = TofInternal::State(t);
        s->distanceMode = 2;
        s->cameraMode = CameraModeDepthMotion;
        s->runMode = RunModeStep;
        t.verbose = false;
        ASSERT_EQ(t.Open(CaptureInfo{"", "one.cap"}), OK) << c.what;
        EXPECT_EQ(s->state, TofOpened);
        EXPECT_TRUE(s->capture.emulation);
        EXPECT_EQ(s->capture.path, dir + "one.cap");
        // Every identity text read from the file gets the prefix "e_".
        EXPECT_EQ(t.info.Id, "e_00:11:22:33:44:55");
        EXPECT_EQ(t.info.Mac, "e_" + std::string(24, 'm'));
        EXPECT_EQ(t.info.Ip, "e_127.0.0.5");
        EXPECT_EQ(t.info.Rtp, 0);
        EXPECT_EQ(t.info.CameraType, 1);
        EXPECT_EQ(std::memcmp(&s->lens, &lens, sizeof lens), 0);
        EXPECT_EQ(s->capture.perFrameSettings, c.hasSettings == 1) << c.what;
        EXPECT_TRUE(s->capture.rawPixels);
        EXPECT_EQ(t.info.MaxDistance, c.maxDistance) << c.what;
        EXPECT_EQ(t.info.MinDistance, c.minDistance) << c.what;
        EXPECT_EQ(s->distanceMode, c.distanceMode) << c.what;
        EXPECT_EQ(s->cameraMode, c.cameraMode) << c.what;
        EXPECT_EQ(s->runMode, RunModeStep) << "the run mode stays";

        // Camera operations of an emulated camera succeed without a camera.
        EXPECT_EQ(t.SetIrGain(99), OK);
        unsigned char status = 7;
        EXPECT_EQ(t.GetStatus(&status), OK);
        EXPECT_EQ(status, 7);
        // Open is refused while the object is opened or running, even for the same file.
        EXPECT_EQ(t.Open(CaptureInfo{"", "one.cap"}), StateError) << "already opened";
        s->state = TofRunning;
        EXPECT_EQ(t.Open(CaptureInfo{"", "one.cap"}), StateError) << "running";
        s->state = TofOpened;
    }
    EXPECT_FALSE(DualImageCapture.load()) << "one-image files leave the readers' checks on";
}

TEST_F(CaptureFiles, TwoImageFirstRecordMakesATypeTwoCameraAndTurnsTheKindChecksOff) {
    CaptureHeaderFields header;
    header.cameraType = 1;
    // The header says type 1, but a two-image first record makes a type-2 camera in DepthIr mode.
    CaptureRecordFields first = test::TwoImageRecord(3, 4, 3, 1);
    WriteFile("two.cap", FileWith(header, {first, test::OneImageRecord(4, 4, 3)}));
    EXPECT_FALSE(DualImageCapture.load());
    Tof t;
    t.verbose = false;
    ASSERT_EQ(t.Open(CaptureInfo{dir, "two.cap"}), OK);
    EXPECT_EQ(t.info.CameraType, 2);
    EXPECT_EQ(TofInternal::State(t)->cameraMode, CameraModeDepthIr);
    // DualImageCapture is process-wide: it is set by this open and stays set across later objects.
    EXPECT_TRUE(DualImageCapture.load());
    // Another camera opened afterwards does not clear the mark.
    WriteFile("one.cap", FileWith(header, {test::OneImageRecord(1, 4, 3)}));
    Tof other;
    other.verbose = false;
    ASSERT_EQ(other.Open(CaptureInfo{dir, "one.cap"}), OK);
    EXPECT_EQ(other.info.CameraType, 1);
    EXPECT_TRUE(DualImageCapture.load());
}

TEST_F(CaptureFiles, ARecordingRequestOfALiveCameraDoesNotOutliveAReopen) {
    OpenLive();
    ASSERT_EQ(tof.CreateCaptureFile(CaptureInfo{dir, "live.cap"}), OK);
    ASSERT_EQ(tof.Capture(true), OK);
    CaptureFileBuilder b;
    b.Bytes() = ReadFileBytes(dir + "live.cap");
    b.Record(test::OneImageRecord(1, 4, 3));
    ASSERT_TRUE(b.WriteTo(dir + "live.cap"));
    // Close from TofOpened succeeds, so the same object can be reopened on the file it wrote.
    ASSERT_EQ(tof.Close(), OK);

    // The reopen drops the live request and the created-file flag. The lens comes from the header
    // written by the live camera.
    ASSERT_EQ(tof.Open(CaptureInfo{dir, "live.cap"}), OK);
    EXPECT_FALSE(st->capture.recording) << "the replay is handed over, not a recording";
    EXPECT_FALSE(st->capture.fileCreated);
    EXPECT_EQ(tof.info.Id, "e_00:11:22:33:44:55");
    const LensParameters lens = PatternLens();
    EXPECT_EQ(std::memcmp(&st->lens, &lens, sizeof lens), 0) << "the recording camera's lens";
    CaptureStatus status = CaptureStatusCapturing;
    ASSERT_EQ(tof.GetCaptureStatus(&status), OK);
    EXPECT_EQ(status, CaptureStatusIdle);
    // An emulated camera accepts a request but records nothing, so recording stays false.
    EXPECT_EQ(tof.Capture(true), OK) << "emulated: accepted, nothing recorded";
    EXPECT_FALSE(st->capture.recording);
}

}  // namespace
}  // namespace zorv
