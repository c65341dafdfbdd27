// The seed corpus of the capture file fuzz target: small files of every kind the format allows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorv::test {

struct CaptureSeed {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::vector<CaptureSeed> CaptureSeeds();

}  // namespace zorv::test
