// The lens block a camera is given when its lens queries fail, written out independently of
// the library for tests to compare against.
#pragma once

#include "zorv/types.h"

namespace zorv::test {

inline LensParameters DefaultLens() {
    return LensParameters{463.44f,
                          81.5f,
                          60.5f,
                          1.0f,
                          {-0.34491, 0.10845, 0.00089, 0.00107, 0, 0, 0, 0},
                          {0.00002, 0.0004, 0.0458, 0.1495, 0}};
}

}  // namespace zorv::test
