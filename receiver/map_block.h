// The receiver's view of the library's frame exchange block, opened by name. The second
// generation maps the one layout; the first generation reads the layout byte and maps either
// the large layout or the small one (four slots of a header and one image).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "camera_types.h"
#include "map_data.h"

namespace zorv::receiver {

class MapDataMng {
  public:
    MapDataMng() = default;
    ~MapDataMng() { Close(); }
    MapDataMng(const MapDataMng&) = delete;
    MapDataMng& operator=(const MapDataMng&) = delete;

    // Opens the block by name and maps it once its size (fstat) fits: the second generation
    // needs exactly the large layout's size; the first generation needs at least the control
    // header and then exactly the size of the layout its byte 15 names. False, with nothing
    // written and nothing held, otherwise.
    bool Open(const std::string& name, Generation generation);
    // Unmaps the block.
    void Close();

    // The control header (the first 32 bytes, the same in both layouts).
    MapData* current = nullptr;
    MapData* large = nullptr;
    std::uint8_t* small = nullptr;
    char* path = nullptr;  // the capture path of the mapped layout
    std::uint8_t isSmall = 0;

    RawHeader* SlotHeader(int k) const;
    std::uint8_t* SlotImage1(int k) const;
    // nullptr in the small layout.
    std::uint8_t* SlotImage2(int k) const;

  private:
    std::size_t mapped_ = 0;
};

}  // namespace zorv::receiver
