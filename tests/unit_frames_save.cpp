// Saving depth and infrared frames as raw files and pictures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fakes/file_size_limit.h"
#include "zorv/frames.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder of its own, which is also the current directory while it runs.
class FrameSave : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so pattern then names the new folder.
        std::string pattern = (fs::temp_directory_path() / "zorv_frames_save_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        previous_ = fs::current_path();
        // Saves given no name write to the current directory, so they land in this test's folder.
        fs::current_path(dir_);
    }
    void TearDown() override {
        // The previous directory is restored before removal, so the folder removed is never the
        // working directory. The error_code keeps a failed removal from throwing.
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        // Only file names are collected, and directory order is unspecified. Callers compare
        // against an empty or one-element list, where order cannot matter.
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
        return names;
    }
    static std::vector<unsigned char> Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as an empty vector.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir_;
    fs::path previous_;
};

TEST_F(FrameSave, RawFileIsBigEndianPixels) {
    FrameDepth d;
    // i * 7 is truncated to 16 bits. Pixel 0 is then set to 0x1234, a value whose byte order is
    // visible.
    for (std::size_t i = 0; i < d.Data.size(); ++i) d.Data[i] = static_cast<std::uint16_t>(i * 7);
    d.Data[0] = 0x1234;
    // Save appends ".bin" to the given name.
    ASSERT_EQ(d.Save(Path("a").c_str(), OutputDataTypeRaw), OK);
    const auto bytes = Read(Path("a.bin"));
    // This is 307200 pixels of 2 bytes each: the default frame size.
    ASSERT_EQ(bytes.size(), 614400u);
    // The high byte comes first.
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    for (std::size_t i = 1; i < d.Data.size(); ++i) {
        ASSERT_EQ((bytes[2 * i] << 8) | bytes[2 * i + 1], d.Data[i]) << i;
    }

    FrameIr ir;
    // Only Width * Height = 8 pixels are written, giving 16 bytes.
    ir.Width = 4;
    ir.Height = 2;
    ir.Length = 8;
    ir.Data.assign(8, 0xABCD);
    ASSERT_EQ(ir.Save(Path("ir").c_str(), OutputDataTypeRaw), OK);
    EXPECT_EQ(Read(Path("ir.bin")),
              std::vector<unsigned char>({0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB,
                                          0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD}));
}

TEST_F(FrameSave, DepthPictureShowsTheColourTable) {
    FrameDepth d;
    d.Width = 320;
    d.Height = 240;
    d.Length = 76800;
    for (int i = 0; i < 76800; ++i) d.Data[i] = static_cast<std::uint16_t>((i * 13) % 6000);
    // Pixel 1 holds the no-measurement value, so the table's last entry is checked too.
    d.Data[1] = 65535;
    d.CreateColorTable(500, 5000);
    ASSERT_EQ(d.Save(Path("depth").c_str(), OutputDataTypePng), OK);

    const cv::Mat back = cv::imread(Path("depth.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_8UC3);
    ASSERT_EQ(back.cols, 320);
    ASSERT_EQ(back.rows, 240);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const int v = d.Data[y * 320 + x];
            const cv::Vec3b px = back.at<cv::Vec3b>(y, x);
            // The colour table holds three planes of 65536 entries. Plane k at index v gives
            // channel k of the pixel as OpenCV stores it, with the first plane in what imread
            // returns as blue.
            ASSERT_EQ(px,
                      cv::Vec3b(d.ColorTable[v], d.ColorTable[65536 + v], d.ColorTable[131072 + v]))
                << x << "," << y;
        }
    }

    // JPEG is lossy, so only the size is checked.
    ASSERT_EQ(d.Save(Path("depth").c_str(), OutputDataTypeJpg), OK);
    const cv::Mat jpeg = cv::imread(Path("depth.jpg"));
    EXPECT_EQ(jpeg.cols, 320);
    EXPECT_EQ(jpeg.rows, 240);

    // Without a colour table the picture is black.
    FrameDepth plain;
    // A frame without CreateColorTable saves at its default 640x480, and every byte must be zero.
    plain.Data.assign(plain.Data.size(), 1234);
    ASSERT_EQ(plain.Save(Path("plain").c_str(), OutputDataTypePng), OK);
    const cv::Mat black = cv::imread(Path("plain.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(black.cols, 640);
    EXPECT_EQ(cv::countNonZero(black.reshape(1)), 0);
}

TEST_F(FrameSave, InfraredPictureIsTheHighByte) {
    FrameIr ir;
    ir.Width = 3;
    ir.Height = 2;
    ir.Length = 6;
    ir.Data = {0x1230, 0x00FF, 0xFFFF, 0x0100, 0, 0x8001};
    ASSERT_EQ(ir.Save(Path("ir").c_str(), OutputDataTypePng), OK);
    const cv::Mat back = cv::imread(Path("ir.png"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_8UC1);
    // Each value is the high byte, truncated rather than rounded. For example, 0x00FF gives 0 and
    // 0x8001 gives 0x80.
    const unsigned char expected[] = {0x12, 0, 0xFF, 1, 0, 0x80};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back.at<unsigned char>(i / 3, i % 3), expected[i]) << i;
}

TEST_F(FrameSave, DefaultNamesFromTheTimeStamp) {
    struct Case {
        bool depth;
        TimeStamp time;
        const char* name;
        OutputDataType type;
        const char* file;
    };
    // The name is year, month, day, hour, minute and second as two digits each, plus milliseconds
    // as three. The third TimeStamp field does not appear. Years are not padded, as 999 shows. A
    // null or empty name gives the default, and "x.png" still gets ".png" appended.
    const Case cases[] = {
        {true,
         {2016, 3, 1, 7, 9, 5, 2, 45},
         nullptr,
         OutputDataTypePng,
         "depth_20160307090502045.png"},
        {false, {2016, 12, 0, 31, 23, 0, 59, 5}, "", OutputDataTypeRaw, "ir_20161231230059005.bin"},
        {true, {999, 1, 0, 2, 3, 4, 5, 678}, "", OutputDataTypeJpg, "depth_9990102030405678.jpg"},
        {false, {2020, 1, 0, 1, 0, 0, 0, 0}, "x.png", OutputDataTypePng, "x.png.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The folder is emptied for each case, so Files() sees only this case's file.
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
        Result r;
        if (c.depth) {
            FrameDepth d;
            d.Time = c.time;
            r = d.Save(c.name, c.type);
        } else {
            FrameIr ir;
            ir.Time = c.time;
            r = ir.Save(c.name, c.type);
        }
        EXPECT_EQ(r, OK);
        EXPECT_EQ(Files(), std::vector<std::string>{c.file});
    }
}

TEST_F(FrameSave, FailuresWriteNothingAndNeverThrow) {
    FrameDepth d;
    FrameIr ir;
    // 3 and -1 lie outside the output types.
    for (int type : {3, -1}) {
        EXPECT_EQ(d.Save(Path("t").c_str(), static_cast<OutputDataType>(type)), ArgumentError);
        EXPECT_EQ(ir.Save(Path("t").c_str(), static_cast<OutputDataType>(type)), ArgumentError);
    }
    EXPECT_TRUE(Files().empty());

    // A missing folder gives SystemError for every type.
    const std::string missing = Path("no/such/folder/f");
    for (OutputDataType type : {OutputDataTypeRaw, OutputDataTypePng, OutputDataTypeJpg}) {
        EXPECT_EQ(d.Save(missing.c_str(), type), SystemError) << type;
        EXPECT_EQ(ir.Save(missing.c_str(), type), SystemError) << type;
    }

    // Frames whose data cannot supply their size: a moved-from frame and inconsistent fields.
    FrameDepth taken(std::move(d));
    FrameIr irTaken(std::move(ir));
    FrameDepth shortTable;
    // The table holds 10 entries instead of three full planes.
    shortTable.ColorTable.resize(10);
    FrameIr wide;
    wide.Width = 100000;
    FrameIr wideBytes;
    wideBytes.BytesPerPixel = 4;
    for (OutputDataType type : {OutputDataTypeRaw, OutputDataTypePng, OutputDataTypeJpg}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(d.Save(Path("m").c_str(), type), ArgumentError);
        EXPECT_EQ(ir.Save(Path("m").c_str(), type), ArgumentError);
        // The short table and the excess width are tried only for pictures, and the 4-byte pixels
        // only for raw files.
        if (type != OutputDataTypeRaw) {
            EXPECT_EQ(shortTable.Save(Path("m").c_str(), type), ArgumentError);
            EXPECT_EQ(wide.Save(Path("m").c_str(), type), ArgumentError);
        } else {
            EXPECT_EQ(wideBytes.Save(Path("m").c_str(), type), ArgumentError);
        }
    }
    EXPECT_TRUE(Files().empty());
    // The frame that took d's contents still saves.
    EXPECT_EQ(taken.Save(Path("m").c_str(), OutputDataTypePng), OK);
}

// On a full disk a save fails as a whole: an earlier file of that name keeps its bytes, no
// temporary file is left beside it, and the next save works.
TEST_F(FrameSave, FullDiskKeepsTheEarlierFile) {
    // 160 x 120 pixels of noise, so that no picture compresses below the 4096 bytes allowed.
    std::minstd_rand random(7);
    FrameDepth depth;
    FrameIr ir;
    // Both frame types share the FrameMatrix fields, so one loop fills them alike.
    for (FrameMatrix* f : {static_cast<FrameMatrix*>(&depth), static_cast<FrameMatrix*>(&ir)}) {
        f->Width = 160;
        f->Height = 120;
        f->Length = 160 * 120;
        for (auto& v : f->Data) v = static_cast<std::uint16_t>(500 + random() % 4500);
    }
    depth.CreateColorTable(500, 5000);
    // Multiplying by 13 spreads infrared values from 6500 to 64987, so the high byte each picture
    // keeps varies too.
    for (auto& v : ir.Data) v = static_cast<std::uint16_t>(v * 13);
    const std::vector<unsigned char> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

    for (bool isDepth : {true, false}) {
        for (OutputDataType type : {OutputDataTypeRaw, OutputDataTypePng, OutputDataTypeJpg}) {
            SCOPED_TRACE(testing::Message() << (isDepth ? "depth " : "ir ") << type);
            for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
            const std::string file = Path(type == OutputDataTypeRaw   ? "f.bin"
                                          : type == OutputDataTypePng ? "f.png"
                                                                      : "f.jpg");
            // The target name first holds seven bytes that the failed save must leave in place.
            std::ofstream(file, std::ios::binary).write("earlier", 7);
            auto save = [&] {
                return isDepth ? depth.Save(Path("f").c_str(), type)
                               : ir.Save(Path("f").c_str(), type);
            };
            // The save runs with files limited to 4096 bytes, and its result comes back as text.
            const std::string outcome =
                test::WithFileSizeLimit(4096, [&] { return std::to_string(save()); });
            EXPECT_EQ(outcome, std::to_string(SystemError));
            EXPECT_EQ(Read(file), earlier);
            // Only the target file remains, so nothing temporary is left beside it.
            EXPECT_EQ(Files(), std::vector<std::string>{fs::path(file).filename()});

            ASSERT_EQ(save(), OK);
            // Without the limit the file exceeds 4096 bytes (a raw file is 160 * 120 * 2 = 38400),
            // so the limit alone made the first save fail.
            EXPECT_GT(Read(file).size(), 4096u);
            EXPECT_EQ(Files().size(), 1u);
        }
    }
}

}  // namespace
}  // namespace zorv
