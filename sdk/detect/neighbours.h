// The eight neighbours of a grid cell in the fixed order every neighbour walk of people detection
// takes them: (-1, -1), (0, -1), (1, -1), (1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0).
#pragma once

namespace zorv::detect {

inline constexpr int kNeighbourDx[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
inline constexpr int kNeighbourDy[8] = {-1, -1, -1, 0, 1, 1, 1, 0};

}  // namespace zorv::detect
