// Writes the seed corpus of the capture file fuzz target into the folder given as argument.
#include <cstdio>
#include <string>

#include "fakes/capture_builder.h"
#include "fuzz/capture_seeds.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s folder\n", argv[0]);
        return 2;
    }
    for (const zorv::test::CaptureSeed& seed : zorv::test::CaptureSeeds()) {
        zorv::test::CaptureFileBuilder b;
        b.Bytes() = seed.bytes;
        if (!b.WriteTo(std::string(argv[1]) + "/" + seed.name)) {
            std::fprintf(stderr, "cannot write %s\n", seed.name.c_str());
            return 1;
        }
    }
    return 0;
}
