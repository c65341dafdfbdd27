// The receivers' replay over a whole capture file held in memory, run in this process with a
// clock that never waits. Used by the fuzz target and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorv::test {

// The number of records published before the end marker by strevo2 (eightBitAccepted) or by
// strevo: the replay ends at the end of the data, at a record that fails the check, or at a
// record whose images are cut off; records with a zero time stamp or without pixels are
// skipped. A file without the magic publishes nothing.
std::size_t WalkCaptureRecords(const std::uint8_t* data, std::size_t size, bool eightBitAccepted);

}  // namespace zorv::test
