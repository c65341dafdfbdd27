// Replacing a whole file: the rights of the file it replaces are kept, and a target that is not a
// regular file is never replaced.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/replace_file.h"

namespace zorv::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReplaceFile, KeepsTheRightsOfTheFileItReplaces) {
    std::string pattern = (fs::temp_directory_path() / "zorv_replace_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const std::string path = (dir / "f.ini").string();
    const mode_t previousMask = umask(022);

    struct Case {
        const char* name;
        int existing;  // mode of the file replaced; -1 = none
        mode_t after;
    };
    const Case cases[] = {
        {"new file: a plain create less the umask", -1, 0644},
        {"group-readable file", 0640, 0640},
        {"private file", 0600, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        if (c.existing >= 0) {
            std::ofstream(path) << "earlier";
            ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
        }
        ASSERT_EQ(ReplaceFile(path, "new", 3), 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.after);
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    }
    umask(previousMask);
    fs::remove_all(dir);
}

// The replace as another user (in a child process): uid 4241, primary group 4242, also member of
// group 4243. Returns its result, or -1 when the child could not take these credentials.
int ReplaceAsOtherUser(const std::string& path) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        const gid_t groups[] = {4242, 4243};
        if (setgroups(2, groups) != 0 || setgid(4242) != 0 || setuid(4241) != 0) _exit(255);
        _exit(ReplaceFile(path, "new", 3));
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

TEST(ReplaceFile, TargetsOfEveryKind) {
    std::string pattern = (fs::temp_directory_path() / "zorv_replace_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string path = (dir / "f.ini").string();
    struct stat null;
    ASSERT_EQ(stat("/dev/null", &null), 0);

    struct Case {
        const char* name;
        bool otherUser;  // replaced by a user who may not give the file to its owner
        bool replaced;
    };
    const Case cases[] = {
        // Another user's file, writable by a group the writer belongs to: the writer owns the new
        // file, and the group keeps it.
        {"file of another user's group", true, true},
        {"FIFO", false, false},
        {"link to a device", false, false},
        {"folder", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        const std::string kind = c.name;
        if (c.otherUser) {
            if (geteuid() != 0) {
                std::printf("skipped \"%s\": needs root to act as two users\n", c.name);
                continue;
            }
            std::ofstream(path) << "earlier";
            ASSERT_EQ(chown(path.c_str(), 4240, 4243), 0);
            ASSERT_EQ(chmod(path.c_str(), 0664), 0);
        } else if (kind == "FIFO") {
            ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        } else if (kind == "link to a device") {
            fs::create_symlink("/dev/null", path);
        } else {
            fs::create_directory(path);
        }
        struct stat before;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);

        const int result = c.otherUser ? ReplaceAsOtherUser(path) : ReplaceFile(path, "new", 3);
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        if (c.replaced) {
            EXPECT_EQ(result, 0);
            std::ifstream in(path);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
            EXPECT_EQ(after.st_uid, 4241u);
            EXPECT_EQ(after.st_gid, 4243u) << "the group is kept";
            EXPECT_EQ(after.st_mode & 07777, 0664u);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
            EXPECT_EQ(after.st_mode, before.st_mode);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << "no temporary file is left";
    }
    struct stat nullAfter;
    ASSERT_EQ(stat("/dev/null", &nullAfter), 0);
    EXPECT_TRUE(S_ISCHR(nullAfter.st_mode));
    EXPECT_EQ(nullAfter.st_rdev, null.st_rdev);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorv::platform
