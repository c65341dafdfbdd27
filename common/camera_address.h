// Validation of a camera address before it goes into a URL or a command line.
#pragma once

#include <string>

namespace zorv {

// True for a host name, an IPv4 address or a bracketed IPv6 address, each with an
// optional ":port" (1..65535). Anything else (blanks, control characters, '/', '?', '#',
// '@', an empty text) is refused.
bool IsValidCameraAddress(const std::string& address);

}  // namespace zorv
