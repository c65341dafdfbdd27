// Replacing a whole file: the rights of the file it replaces are kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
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

}  // namespace
}  // namespace zorv::platform
