// Writes the seed corpus of one fuzz target (camera_reply, receiver_reply, picture_header,
// tof_ini or frame_slot) into the folder given as second argument.
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz/fuzz_seeds.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s target folder\n", argv[0]);
        return 2;
    }
    const auto seeds = zorv::test::FuzzSeeds(argv[1]);
    if (seeds.empty()) {
        std::fprintf(stderr, "no seeds for %s\n", argv[1]);
        return 2;
    }
    for (const zorv::test::FuzzSeed& seed : seeds) {
        const std::string path = std::string(argv[2]) + "/" + seed.name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()),
                  static_cast<std::streamsize>(seed.bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
