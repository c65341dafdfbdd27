// The library's HTTP client: one GET, the whole body as a NUL-terminated heap buffer.
#pragma once

#include <cstdint>
#include <string>

namespace zorv {

// 0: *body receives a malloc'd buffer (release with free) holding *length bytes and a NUL.
// -1: any failure; nothing is written. With verbose, failures print "Error - ..." lines
// on standard error.
int HttpGet(const std::string& url, char** body, std::uint32_t* length, bool verbose);

}  // namespace zorv
