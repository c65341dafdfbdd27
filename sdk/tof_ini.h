// Reading the settings file's text: the camera records it lists, before any camera is asked.
#pragma once

#include <cstddef>
#include <vector>

#include "zorv/types.h"

namespace zorv {

// Parses the whole text of a settings file into its records (Id, Mac, Ip and Rtp as written).
// OK; IniFileError for a text that is not the settings file, a port or address that cannot be
// used, or more records than there are ports; UndefinedResponse for an Rtp that is not a
// number. *records holds the records read before a failure.
Result ParseTofIni(const char* text, std::size_t size, std::vector<TofInfo>* records);

}  // namespace zorv
