// The seed corpora of the fuzz targets other than the capture file one: the replies, settings
// files, pictures and slots the tests use, each a file named for what it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorv::test {

struct FuzzSeed {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Seeds of the named target: camera_reply, receiver_reply, picture_header, tof_ini or
// frame_slot; empty for any other name.
std::vector<FuzzSeed> FuzzSeeds(const std::string& target);

}  // namespace zorv::test
