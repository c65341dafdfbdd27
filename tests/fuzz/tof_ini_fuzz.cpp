// Fuzz target: the settings file's text through the reader the camera list is opened with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "camera_address.h"
#include "tof_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zorv;
    std::vector<TofInfo> records;
    const Result r = ParseTofIni(reinterpret_cast<const char*>(data), size, &records);
    if (r != OK && r != IniFileError && r != UndefinedResponse) std::abort();
    // Every record handed on can be asked for its camera and given a receiver port.
    for (const TofInfo& t : records)
        if (t.Rtp < 0 || t.Rtp > 65535 || !IsValidCameraAddress(t.Ip)) std::abort();
    return 0;
}
