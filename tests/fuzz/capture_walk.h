// A walk over the records of a whole capture file held in memory, as a replay makes it: each
// record header is checked, its images are read into fixed buffers of the largest image size
// and copied or converted into fixed slot images. Used by the fuzz target and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorv::test {

// The number of records that would be published: the walk ends at the end of the data, at a
// record that fails the check, or at a record whose images are cut off; records with a zero
// time stamp are skipped. A file without the magic publishes nothing.
std::size_t WalkCaptureRecords(const std::uint8_t* data, std::size_t size, bool eightBitAccepted);

}  // namespace zorv::test
