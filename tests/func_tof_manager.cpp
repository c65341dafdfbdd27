// The camera list and its settings file "tof.ini" in the current directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/file_size_limit.h"
#include "fakes/test_clock.h"
#include "zorv/tof_manager.h"

namespace zorv {
namespace {

// Loopback addresses where nothing listens: a MAC query is refused at once.
std::string RefusedIp(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "127.254.%d.%d:9", n / 256, n % 256);
    return text;
}

struct Record {
    std::string id, mac, ip, rtp;  // an empty text leaves the element out
};

// A settings file on one line (the library's rewrite is indented, so a rewrite shows).
std::string CompactFile(const std::vector<Record>& records, const std::string& root = "Zorv",
                        const std::string& fileId = "<FileId>VizIriIniFile</FileId>") {
    std::string s = "<?xml version=\"1.0\"?><" + root + ">" + fileId;
    for (const Record& r : records) {
        s += "<Tof>";
        if (!r.id.empty()) s += "<Id>" + r.id + "</Id>";
        if (!r.mac.empty()) s += "<Mac>" + r.mac + "</Mac>";
        if (!r.ip.empty()) s += "<Ip>" + r.ip + "</Ip>";
        if (!r.rtp.empty()) s += "<Rtp>" + r.rtp + "</Rtp>";
        s += "</Tof>";
    }
    return s + "</" + root + ">";
}

// The file as the library writes it (its exact bytes are pinned by RewritesTheFileByteForByte).
std::string WrittenFile(const std::vector<Record>& records) {
    auto line = [](const char* name, const std::string& text) {
        std::string tag(name);
        return "        " +
               (text.empty() ? "<" + tag + "/>" : "<" + tag + ">" + text + "</" + tag + ">") + "\n";
    };
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Zorv>\n    <FileId>VizIriIniFile</FileId>\n"
        "    <IniVersion>1.0.0</IniVersion>\n";
    for (const Record& r : records) {
        s += "    <Tof>\n" + line("Id", r.id) + line("Mac", r.mac) + line("Ip", r.ip) +
             line("Rtp", r.rtp) + "    </Tof>\n";
    }
    return s + "</Zorv>\n";
}

bool IsDrawnPort(int port) {
    return port >= 49152 && port <= 65534 && port % 2 == 0;
}

// What stands at the settings file's path instead of a file.
enum class NotAFile { None, Fifo, Folder, DeviceLink };

void MakeNotAFile(NotAFile kind) {
    switch (kind) {
        case NotAFile::None:
            break;
        case NotAFile::Fifo:
            ASSERT_EQ(mkfifo("tof.ini", 0600), 0);
            break;
        case NotAFile::Folder:
            ASSERT_TRUE(std::filesystem::create_directory("tof.ini"));
            break;
        case NotAFile::DeviceLink:
            std::filesystem::create_symlink("/dev/null", "tof.ini");
            break;
    }
}

// Whether the path still holds what MakeNotAFile put there.
bool NotAFileKept(NotAFile kind) {
    const auto status = std::filesystem::symlink_status("tof.ini");
    switch (kind) {
        case NotAFile::None:
            return true;
        case NotAFile::Fifo:
            return std::filesystem::is_fifo(status);
        case NotAFile::Folder:
            return std::filesystem::is_directory(status) && std::filesystem::is_empty("tof.ini");
        case NotAFile::DeviceLink:
            return std::filesystem::is_symlink(status) &&
                   std::filesystem::read_symlink("tof.ini") == "/dev/null";
    }
    return false;
}

// Runs an operation on the settings file and reports whether it returned within a second. One
// still held in open() of a FIFO at the path is then let go by a writer that comes and goes.
bool ReturnsWithinASecond(const std::function<Result()>& operation, Result* result) {
    std::future<Result> done = std::async(std::launch::async, operation);
    const bool inTime = done.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int writer = open("tof.ini", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
    }
    *result = done.get();
    return inTime;
}

// Each test works in a folder of its own, which holds its "tof.ini".
class TofManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        previous_ = cwd;
        char tmpl[] = "/tmp/zorv_manager_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
        ASSERT_EQ(chdir(folder_.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(previous_.c_str()), 0);
        std::filesystem::remove_all(folder_);
    }

    static void Write(const std::string& text) {
        std::ofstream("tof.ini", std::ios::binary | std::ios::trunc) << text;
    }
    static std::string Read() {
        std::ifstream in("tof.ini", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static TofManager Quiet() {
        TofManager m;
        m.verbose = false;
        return m;
    }
    static std::vector<TofInfo> List(TofManager& m) {
        const TofInfo* list = nullptr;
        int n = m.GetTofList(&list);
        if (n < 1) return {};
        return std::vector<TofInfo>(list, list + n);
    }
    // The list as text (Id, Mac, Ip and port of each record), for comparing whole lists.
    static std::string ListText(TofManager& m) {
        std::string s = std::to_string(m.GetTofList(nullptr)) + ":";
        for (const TofInfo& c : List(m)) {
            s += " [" + c.Id + "|" + c.Mac + "|" + c.Ip + "|" + std::to_string(c.Rtp) + "]";
        }
        return s;
    }
    std::vector<std::string> FolderFiles() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder_)) {
            names.push_back(e.path().filename());
        }
        return names;
    }

    std::string previous_;
    std::string folder_;
};

TEST_F(TofManagerTest, OpenJudgesSettingsFiles) {
    const std::string a = RefusedIp(1), b = RefusedIp(2);
    struct Case {
        const char* name;
        std::string file;  // empty: no file at all
        Result result;
        int count;                          // after Open
        std::vector<int> ports;             // handed out; 0 = a drawn port
        std::string after;                  // the file after Open; empty: it keeps its bytes
        NotAFile instead = NotAFile::None;  // what stands at the path when file is empty
    };
    const Case cases[] = {
        {"no file", "", IniFileError, -1, {}, ""},
        {"not XML", "<Zorv><FileId>VizIriIniFile</FileId>", IniFileError, -1, {}, ""},
        {"wrong root", CompactFile({{"x", "M1", a, "50000"}}, "Zorvx"), IniFileError, -1, {}, ""},
        {"no file id",
         CompactFile({{"x", "M1", a, "50000"}}, "Zorv", ""),
         IniFileError,
         -1,
         {},
         ""},
        {"empty file id", CompactFile({}, "Zorv", "<FileId/>"), IniFileError, -1, {}, ""},
        {"file id case",
         CompactFile({}, "Zorv", "<FileId>viziriinifile</FileId>"),
         IniFileError,
         -1,
         {},
         ""},
        {"Rtp trailing blank",
         CompactFile({{"x", "M1", a, "50000 "}}),
         UndefinedResponse,
         -1,
         {},
         ""},
        {"Rtp trailing letter",
         CompactFile({{"x", "M1", a, "5000x"}}),
         UndefinedResponse,
         -1,
         {},
         ""},
        {"Rtp above 65535", CompactFile({{"x", "M1", a, "65536"}}), IniFileError, -1, {}, ""},
        {"Rtp negative", CompactFile({{"x", "M1", a, "-2"}}), IniFileError, -1, {}, ""},
        {"address with a path",
         CompactFile({{"x", "M1", "127.0.0.1/x", "50000"}}),
         IniFileError,
         -1,
         {},
         ""},
        {"address with a blank",
         CompactFile({{"x", "M1", "127.0.0.1 -x", ""}}),
         IniFileError,
         -1,
         {},
         ""},
        {"no address", CompactFile({{"x", "M1", "", "50000"}}), IniFileError, -1, {}, ""},
        {"bad second camera",
         CompactFile({{"x", "M1", a, "50000"}, {"y", "M2", b, "1e3"}}),
         UndefinedResponse,
         -1,
         {},
         ""},
        {"no camera", CompactFile({}), OK, 0, {}, ""},
        {"port 0",
         CompactFile({{"x", "M1", a, "0"}}),
         OK,
         1,
         {0},
         WrittenFile({{"x", "M1", a, "0"}})},
        {"no Rtp element",
         CompactFile({{"", "M1", a, ""}}),
         OK,
         1,
         {0},
         WrittenFile({{"", "M1", a, "0"}})},
        {"highest port, odd",
         CompactFile({{"x", "M1", a, "65535"}}),
         OK,
         1,
         {65535},
         WrittenFile({{"x", "M1", a, "65535"}})},
        {"same port",
         CompactFile({{"x", "M1", a, "50000"}, {"y", "M2", b, "50000"}}),
         OK,
         2,
         {50000, 0},
         WrittenFile({{"x", "M1", a, "50000"}, {"y", "M2", b, "50000"}})},
        {"same address",
         CompactFile({{"x", "M1", a, "50000"}, {"y", "M2", a, "50002"}}),
         DuplicateTofError,
         2,
         {50000, 50002},
         ""},
        {"same MAC",
         CompactFile({{"x", "M1", a, "50000"}, {"y", "M1", b, "50002"}}),
         DuplicateTofError,
         2,
         {50000, 50002},
         ""},
        {"two without MAC",
         CompactFile({{"x", "", a, "50000"}, {"y", "", b, "50002"}}),
         DuplicateTofError,
         2,
         {50000, 50002},
         ""},
        {"FIFO", "", IniFileError, -1, {}, "", NotAFile::Fifo},
        {"folder", "", IniFileError, -1, {}, "", NotAFile::Folder},
        {"link to a device", "", IniFileError, -1, {}, "", NotAFile::DeviceLink},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("tof.ini");
        if (!c.file.empty()) Write(c.file);
        MakeNotAFile(c.instead);
        TofManager m = Quiet();
        Result result = OK;
        EXPECT_TRUE(ReturnsWithinASecond([&m] { return m.Open(); }, &result));
        EXPECT_EQ(result, c.result);
        TofInfo sentinel;
        const TofInfo* list = &sentinel;
        EXPECT_EQ(m.GetTofList(&list), c.count);
        if (c.count < 1) {
            EXPECT_EQ(list, nullptr);
        }
        if (c.instead != NotAFile::None) {
            EXPECT_TRUE(NotAFileKept(c.instead));
        } else if (c.file.empty()) {
            EXPECT_FALSE(std::filesystem::exists("tof.ini"));
        } else {
            EXPECT_EQ(Read(), c.after.empty() ? c.file : c.after);
        }
        ASSERT_EQ(static_cast<int>(c.ports.size()), std::max(c.count, 0));
        for (int i = 0; i < std::max(c.count, 0); ++i) {
            if (c.ports[i] == 0) {
                EXPECT_TRUE(IsDrawnPort(list[i].Rtp)) << list[i].Rtp;
            } else {
                EXPECT_EQ(list[i].Rtp, c.ports[i]);
            }
            for (int j = 0; j < i; ++j) EXPECT_NE(list[i].Rtp, list[j].Rtp);
            EXPECT_EQ(list[i].MinDistance, 0.0f);
            EXPECT_EQ(list[i].MaxDistance, 0.0f);
            EXPECT_EQ(list[i].CameraType, 0);
        }
    }
}

TEST_F(TofManagerTest, RewritesTheFileByteForByte) {
    test::FakeCamera first, second;
    first.SetValue("MacAddress", "001122AABBCC");
    second.SetValue("MacAddress", "0A0B0C0D0E0F");
    const std::string refused = RefusedIp(3);
    // No Id: it becomes the MAC. An Id of its own stays, the file's MAC is replaced. A camera
    // that does not answer keeps the file's texts, an empty Id included.
    Write(CompactFile({{"", "", first.Ip(), "0"},
                       {"door", "old", second.Ip(), "50001"},
                       {"", "66:77:88:99:AA:BB", refused, ""}}));
    TofManager m = Quiet();
    ASSERT_EQ(m.Open(), OK);
    EXPECT_EQ(Read(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<Zorv>\n"
              "    <FileId>VizIriIniFile</FileId>\n"
              "    <IniVersion>1.0.0</IniVersion>\n"
              "    <Tof>\n"
              "        <Id>00:11:22:AA:BB:CC</Id>\n"
              "        <Mac>00:11:22:AA:BB:CC</Mac>\n"
              "        <Ip>" +
                  first.Ip() +
                  "</Ip>\n"
                  "        <Rtp>0</Rtp>\n"
                  "    </Tof>\n"
                  "    <Tof>\n"
                  "        <Id>door</Id>\n"
                  "        <Mac>0A:0B:0C:0D:0E:0F</Mac>\n"
                  "        <Ip>" +
                  second.Ip() +
                  "</Ip>\n"
                  "        <Rtp>50001</Rtp>\n"
                  "    </Tof>\n"
                  "    <Tof>\n"
                  "        <Id/>\n"
                  "        <Mac>66:77:88:99:AA:BB</Mac>\n"
                  "        <Ip>" +
                  refused +
                  "</Ip>\n"
                  "        <Rtp>0</Rtp>\n"
                  "    </Tof>\n"
                  "</Zorv>\n");
    std::vector<TofInfo> list = List(m);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Id, "00:11:22:AA:BB:CC");
    EXPECT_TRUE(IsDrawnPort(list[0].Rtp));
    EXPECT_EQ(list[1].Id, "door");
    EXPECT_EQ(list[1].Mac, "0A:0B:0C:0D:0E:0F");
    EXPECT_EQ(list[1].Rtp, 50001);
    EXPECT_EQ(list[2].Id, "");
    EXPECT_TRUE(IsDrawnPort(list[2].Rtp));
    EXPECT_NE(list[0].Rtp, list[2].Rtp);

    // A written file reads back to the same list, and the texts are escaped and restored. A list
    // that Open leaves as it was is not written again: the same file, not a replacement, opened
    // once, to be read.
    struct stat written {};
    ASSERT_EQ(stat("tof.ini", &written), 0);
    const int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    // Closes are watched too: two opens in a row would be merged into one event.
    ASSERT_GE(inotify_add_watch(opens, "tof.ini", IN_OPEN | IN_CLOSE), 0);
    TofManager again = Quiet();
    ASSERT_EQ(again.Open(), OK);
    struct stat reopened {};
    ASSERT_EQ(stat("tof.ini", &reopened), 0);
    EXPECT_EQ(reopened.st_ino, written.st_ino);
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(opens, events, sizeof events);
    close(opens);
    int opened = 0;
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        opened += (event->mask & IN_OPEN) != 0 ? 1 : 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    EXPECT_EQ(opened, 1);
    ASSERT_EQ(again.AddTof("a<&>\"b", RefusedIp(4), 50004), OK);
    TofManager third = Quiet();
    ASSERT_EQ(third.Open(), OK);
    std::vector<TofInfo> back = List(third);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[1].Id, "door");
    EXPECT_EQ(back[3].Mac, "a<&>\"b");
    EXPECT_EQ(back[3].Rtp, 50004);
}

TEST_F(TofManagerTest, InitializeWritesAnEmptyListOnlyWhenNotOpened) {
    TofManager m = Quiet();
    ASSERT_EQ(m.Initialize(), OK);
    EXPECT_EQ(Read(), WrittenFile({}));
    EXPECT_EQ(m.GetTofList(nullptr), -1);
    EXPECT_EQ(m.AddTof("M1", RefusedIp(1), 0), StateError);
    EXPECT_EQ(m.DeleteTof("M1"), StateError);
    EXPECT_EQ(m.Close(), OK);

    ASSERT_EQ(m.Open(), OK);
    EXPECT_EQ(m.GetTofList(nullptr), 0);
    EXPECT_EQ(m.Initialize(), StateError);
    EXPECT_EQ(m.Close(), OK);
    EXPECT_EQ(m.GetTofList(nullptr), -1);

    // A settings file that cannot be written: refused at once and left as it is.
    for (auto [kind, name] :
         {std::pair{NotAFile::Folder, "folder"}, std::pair{NotAFile::Fifo, "FIFO"},
          std::pair{NotAFile::DeviceLink, "link to a device"}}) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all("tof.ini");
        MakeNotAFile(kind);
        Result result = OK;
        EXPECT_TRUE(ReturnsWithinASecond([&m] { return m.Initialize(); }, &result));
        EXPECT_EQ(result, IniFileError);
        EXPECT_TRUE(NotAFileKept(kind));
        EXPECT_EQ(m.GetTofList(nullptr), -1);
    }
}

TEST_F(TofManagerTest, AddAndDeleteRoundTrip) {
    test::FakeCamera camera;
    camera.SetValue("MacAddress", "A0A1A2A3A4A5");
    test::FakeCamera twin;
    twin.SetValue("MacAddress", "A0A1A2A3A4A5");
    const std::string mac = "A0:A1:A2:A3:A4:A5";
    ASSERT_EQ(Quiet().Initialize(), OK);
    TofManager m = Quiet();
    ASSERT_EQ(m.Open(), OK);

    // A given MAC: no camera is asked.
    ASSERT_EQ(m.AddTof("M1", camera.Ip(), 50000), OK);
    EXPECT_TRUE(camera.Requests().empty());
    std::filesystem::remove("tof.ini");
    ASSERT_EQ(m.DeleteTof("M1"), OK);
    EXPECT_EQ(Read(), WrittenFile({}));
    EXPECT_EQ(m.GetTofList(nullptr), 0);

    // An empty MAC is asked from the camera and becomes Id and Mac.
    ASSERT_EQ(m.AddTof("", camera.Ip(), 0), OK);
    ASSERT_EQ(m.AddTof("M2", RefusedIp(1), 50000), OK);
    ASSERT_EQ(m.AddTof("M3", RefusedIp(2), 50000), OK);
    const std::string file = WrittenFile({{mac, mac, camera.Ip(), "0"},
                                          {"M2", "M2", RefusedIp(1), "50000"},
                                          {"M3", "M3", RefusedIp(2), "50000"}});
    EXPECT_EQ(Read(), file);
    std::vector<TofInfo> list = List(m);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(IsDrawnPort(list[0].Rtp));
    EXPECT_EQ(list[1].Rtp, 50000);
    EXPECT_TRUE(IsDrawnPort(list[2].Rtp));
    EXPECT_NE(list[2].Rtp, 50000);
    EXPECT_NE(list[2].Rtp, list[0].Rtp);

    // Refusals change neither the list nor the file.
    struct Refusal {
        const char* name;
        std::string mac, ip;
        int port;
        Result result;
    };
    const Refusal refusals[] = {
        {"same address", "M9", RefusedIp(1), 0, DuplicateTofError},
        {"same MAC", "M2", RefusedIp(9), 0, DuplicateTofError},
        {"same MAC asked", "", twin.Ip(), 0, DuplicateTofError},
        {"camera does not answer", "", RefusedIp(9), 0, ConnectFailure},
        {"port above 65535", "M9", RefusedIp(9), 65536, IniFileError},
        {"negative port", "M9", RefusedIp(9), -1, IniFileError},
        {"empty address", "M9", "", 0, IniFileError},
        {"address with a query", "M9", "127.0.0.1/?a=b", 0, IniFileError},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(m.AddTof(r.mac, r.ip, r.port), r.result);
        EXPECT_EQ(m.GetTofList(nullptr), 3);
        EXPECT_EQ(Read(), file);
    }
    EXPECT_EQ(m.DeleteTof("M9"), IniFileError);
    EXPECT_EQ(m.DeleteTof(""), IniFileError);
    EXPECT_EQ(m.GetTofList(nullptr), 3);
    EXPECT_EQ(Read(), file);

    // Deleting from the middle keeps the others, with their requested ports in the file.
    ASSERT_EQ(m.DeleteTof("M2"), OK);
    EXPECT_EQ(Read(),
              WrittenFile({{mac, mac, camera.Ip(), "0"}, {"M3", "M3", RefusedIp(2), "50000"}}));
    list = List(m);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Id, "M3");

    // A rewrite that fails reports -200 at once and keeps the earlier file content and list.
    for (auto [kind, name] :
         {std::pair{NotAFile::Folder, "folder"}, std::pair{NotAFile::Fifo, "FIFO"}}) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all("tof.ini");
        MakeNotAFile(kind);
        Result result = OK;
        EXPECT_TRUE(ReturnsWithinASecond([&m] { return m.DeleteTof("M3"); }, &result));
        EXPECT_EQ(result, IniFileError);
        EXPECT_TRUE(
            ReturnsWithinASecond([&m] { return m.AddTof("M4", RefusedIp(4), 0); }, &result));
        EXPECT_EQ(result, IniFileError);
        EXPECT_EQ(m.GetTofList(nullptr), 2);
        EXPECT_TRUE(NotAFileKept(kind));
        EXPECT_EQ(FolderFiles(), std::vector<std::string>{"tof.ini"});
    }
}

// On a full disk every rewrite fails as a whole: -200, the earlier file byte for byte, no
// temporary file left beside it, the list in memory as before, and the next Open works.
TEST_F(TofManagerTest, FullDiskKeepsTheFileAndTheList) {
    test::TestClock clock;  // the refused MAC queries may pause between attempts
    // Long Ids make every list of three or four cameras longer than the 4096 bytes allowed.
    std::vector<Record> records;
    for (int i = 0; i < 4; ++i) {
        records.push_back({std::string(1500, static_cast<char>('A' + i)), "M" + std::to_string(i),
                           RefusedIp(i), std::to_string(50000 + 2 * i)});
    }
    const std::string compact = CompactFile(records);
    struct Case {
        const char* name;
        bool openFirst;  // the manager is opened (without a limit) before the operation
        bool keepsList;  // Open takes the list it read even when its rewrite fails
        rlim_t limit;
        std::function<Result(TofManager&)> operation;
    };
    const Case cases[] = {
        {"Open", false, false, 4096, [](TofManager& m) { return m.Open(); }},
        {"AddTof", true, true, 4096,
         [](TofManager& m) { return m.AddTof("M9", RefusedIp(9), 50100); }},
        {"DeleteTof", true, true, 4096, [&](TofManager& m) { return m.DeleteTof(records[0].id); }},
        {"Initialize", false, true, 64, [](TofManager& m) { return m.Initialize(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(compact);
        TofManager m = Quiet();
        if (c.openFirst) {
            ASSERT_EQ(m.Open(), OK);
        }
        const std::string before = Read();
        const std::string listBefore = ListText(m);
        const std::string outcome = test::WithFileSizeLimit(c.limit, [&] {
            const Result r = c.operation(m);
            return std::to_string(r) +
                   (c.keepsList && ListText(m) != listBefore ? " list changed" : "");
        });
        EXPECT_EQ(outcome, std::to_string(IniFileError));
        EXPECT_EQ(Read(), before);
        EXPECT_EQ(FolderFiles(), std::vector<std::string>{"tof.ini"});

        TofManager next = Quiet();
        EXPECT_EQ(next.Open(), OK);
        EXPECT_EQ(next.GetTofList(nullptr), 4);
    }
}

// Ids and MAC addresses are accepted only when a rewritten file gives them back as they were.
TEST_F(TofManagerTest, AddTofTakesOnlyTextsTheFileGivesBack) {
    test::TestClock clock;  // the refused MAC queries may pause between attempts
    ASSERT_EQ(Quiet().Initialize(), OK);
    struct Case {
        const char* name;
        std::string mac;
        Result result;
    };
    const Case cases[] = {
        {"NUL inside", std::string("M1\0X", 4), IniFileError},
        {"NUL alone", std::string(1, '\0'), IniFileError},
        {"CR LF", "M1\r\nX", IniFileError},
        {"LF", "M1\nX", IniFileError},
        {"CR", "M1\r", IniFileError},
        {"TAB", "\tM1", IniFileError},
        {"other control", "M1\x01", IniFileError},
        {"unit separator", "M1\x1f", IniFileError},
        {"DEL", "M1\x7f", IniFileError},
        {"one blank", " ", IniFileError},
        {"only blanks", "     ", IniFileError},
        {"inner blanks", "door 1 left", OK},
        {"outer blanks", " M2 ", OK},
        {"UTF-8", "T\xc3\xbcr \xe3\x82\xab\xe3\x83\xa1\xe3\x83\xa9", OK},
        {"highest printable", "~M3", OK},
    };
    int added = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TofManager m = Quiet();
        ASSERT_EQ(m.Open(), OK);
        const std::string before = Read();
        const std::string ip = RefusedIp(100 + added);
        EXPECT_EQ(m.AddTof(c.mac, ip, 0), c.result);
        if (c.result != OK) {
            EXPECT_EQ(m.GetTofList(nullptr), added);
            EXPECT_EQ(Read(), before);
            continue;
        }
        ++added;
        TofManager fresh = Quiet();
        ASSERT_EQ(fresh.Open(), OK);
        const std::vector<TofInfo> back = List(fresh);
        ASSERT_EQ(static_cast<int>(back.size()), added);
        EXPECT_EQ(back.back().Id, c.mac);
        EXPECT_EQ(back.back().Mac, c.mac);
        EXPECT_EQ(back.back().Ip, ip);
    }
}

// One manager's records are never cut short or overrun by what another manager or a failed
// Open did to the list they share.
TEST_F(TofManagerTest, ManagersKeepTheirOwnListsWhateverOthersDo) {
    Write(CompactFile({{"A", "MA", RefusedIp(1), "0"},
                       {"B", "MB", RefusedIp(2), "50000"},
                       {"C", "MC", RefusedIp(3), "50002"}}));
    TofManager m = Quiet();
    ASSERT_EQ(m.Open(), OK);
    const std::vector<TofInfo> before = List(m);
    ASSERT_EQ(before.size(), 3u);

    TofManager other = Quiet();  // construction empties the shared list
    EXPECT_EQ(List(m).size(), 3u);
    ASSERT_EQ(m.AddTof("MD", RefusedIp(4), 50004), OK);
    // All four cameras of this manager are written; the added one's Id is its MAC.
    const std::string fourWritten = WrittenFile({{"A", "MA", RefusedIp(1), "0"},
                                                 {"B", "MB", RefusedIp(2), "50000"},
                                                 {"C", "MC", RefusedIp(3), "50002"},
                                                 {"MD", "MD", RefusedIp(4), "50004"}});
    EXPECT_EQ(Read(), fourWritten);

    // Another manager opens a shorter list; this one still deletes from its own.
    Write(CompactFile({{"Z", "MZ", RefusedIp(9), "50010"}}));
    ASSERT_EQ(other.Open(), OK);
    ASSERT_EQ(m.DeleteTof("C"), OK);
    EXPECT_EQ(Read(), WrittenFile({{"A", "MA", RefusedIp(1), "0"},
                                   {"B", "MB", RefusedIp(2), "50000"},
                                   {"MD", "MD", RefusedIp(4), "50004"}}));
    ASSERT_EQ(other.Close(), OK);
    ASSERT_EQ(m.DeleteTof("MD"), OK);
    EXPECT_EQ(List(m).size(), 2u);

    // An Open that fails part-way leaves the manager with its earlier list.
    const std::string broken = CompactFile({{"A", "MA", RefusedIp(1), "0"},
                                            {"B", "MB", RefusedIp(2), "50000"},
                                            {"C", "MC", RefusedIp(3), "x"}});
    Write(broken);
    EXPECT_EQ(m.Open(), UndefinedResponse);
    std::vector<TofInfo> after = List(m);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].Id, "A");
    EXPECT_EQ(after[0].Rtp, before[0].Rtp);
    EXPECT_EQ(after[1].Id, "B");
    EXPECT_EQ(Read(), broken);
    ASSERT_EQ(m.DeleteTof("A"), OK);
    EXPECT_EQ(Read(), WrittenFile({{"B", "MB", RefusedIp(2), "50000"}}));

    // A copy holds the same records as its source; a moved-from manager holds none.
    TofManager copy = m;
    EXPECT_EQ(List(copy).size(), 1u);
    EXPECT_EQ(List(copy)[0].Id, "B");
    TofManager moved = std::move(copy);
    EXPECT_EQ(copy.GetTofList(nullptr), -1);
    TofManager assigned = Quiet();
    assigned = std::move(moved);
    EXPECT_EQ(moved.GetTofList(nullptr), -1);
    ASSERT_EQ(List(assigned).size(), 1u);
    EXPECT_EQ(List(assigned)[0].Id, "B");
}

TEST_F(TofManagerTest, AListHoldsAtMost8192Cameras) {
    test::TestClock clock;  // the refused MAC queries may pause between attempts
    std::vector<Record> records;
    for (int i = 0; i < 8193; ++i) {
        std::string name = "M";
        name += std::to_string(i);
        records.push_back({name, name, RefusedIp(i), std::to_string(i + 1)});
    }
    const std::string tooMany = CompactFile(records);
    Write(tooMany);
    TofManager m = Quiet();
    EXPECT_EQ(m.Open(), IniFileError);
    EXPECT_EQ(m.GetTofList(nullptr), -1);
    EXPECT_EQ(Read(), tooMany);

    records.pop_back();
    const std::string full = CompactFile(records);
    Write(full);
    ASSERT_EQ(m.Open(), OK);
    EXPECT_EQ(m.GetTofList(nullptr), 8192);
    const std::string written = Read();
    EXPECT_EQ(m.AddTof("M8192", RefusedIp(8192), 0), IniFileError);
    EXPECT_EQ(m.GetTofList(nullptr), 8192);
    EXPECT_EQ(Read(), written);
    ASSERT_EQ(m.DeleteTof("M0"), OK);
    EXPECT_EQ(m.AddTof("M8192", RefusedIp(8192), 0), OK);
    EXPECT_EQ(m.GetTofList(nullptr), 8192);
}

}  // namespace
}  // namespace zorv
