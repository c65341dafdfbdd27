// Hand recogniser: head, shoulders and one raised or extended hand of a single person, found in
// a small top-down window around that person.
#pragma once

#include <cstdint>

#include "zorv/types.h"

namespace zorv {

// Top-down depth window of one person: 100 x 100 cells of 15 mm, [row][column], the person at
// the centre. A cell holds (z + 3000 - camera height) x 65534 / 3000 of its highest point (0 is
// 3000 mm above the floor, 65534 the floor); 65535 is empty.
struct MotionDepth {
    std::uint16_t cell[100][100];
};

// The 3-D point of each window cell.
struct Motion3d {
    TofPoint cell[100][100];
};

// One joint of the caller's block: found (1 or 0) and its room position in mm.
struct MotionJoint {
    std::int32_t found;
    float x, y, z;
};

struct MotionVoxel {
    std::uint8_t occupied;
    std::int32_t count;  // window cells in the voxel
};

// Band projection of one voxel column.
struct MotionColumn {
    std::uint8_t marked;     // reached by the flood fill from the centre column
    std::int32_t topCount;   // count of the highest band voxel; 0: the column has none
    std::int32_t topLayer;   // its layer
    std::int32_t bandCount;  // occupied band voxels of the column
};

// A found point in window mm (x, y) and window depth mm (d).
struct MotionPoint {
    std::uint8_t found;
    float x, y, d;
};

// A direction bin of 10 degrees.
struct MotionBin {
    std::int32_t sum;
    std::int32_t smoothed;
    float depth;
    float maxDistance;
};

// One hand candidate column, ordered by depth.
struct MeshInfo {
    float depth;     // window depth, mm
    float distance;  // mm from the window centre
    bool operator<(const MeshInfo& other) const { return depth < other.depth; }
};

class MotionDetect {
  public:
    static constexpr int JointCount = 25;
    static constexpr int LeftShoulderJoint = 4;
    static constexpr int RightShoulderJoint = 8;
    static constexpr int HandJoint = 10;

    // One person at (x, y) mm under a camera at cameraHeight mm. Turns both windows in place so
    // that the camera foot lies along window +y, and writes the 25 joints (4, 8 and 10 found or
    // all zero). A null pointer changes nothing; a position that is not finite gives all-zero
    // joints.
    void Detect(MotionDepth* depth, Motion3d* points, float x, float y, float cameraHeight,
                MotionJoint* joints);

    // Degrees counter-clockwise from window +y: +y 0, -x 90, -y 180, +x 270.
    static float DirectionAngle(float x, float y);
    // (x, y) turned by a degrees, in double precision.
    static double RotateX(double x, double y, double a);
    static double RotateY(double x, double y, double a);

  private:
    friend struct HumanDetectInternal;

    float RotateBackX(float a, float b) const;
    float RotateBackY(float a, float b) const;
    void SetJoint(int joint, float a, float b, float z);

    void RotateWindow();
    void MakeVoxels();
    void FilterVoxels();
    void FindHead();
    void ProjectBand();
    void SeedFill();
    void FloodFill(int i, int j);
    void RecognizeHands();
    void FindShoulders();

    std::int32_t minCount;
    MotionDepth* depthWindow;
    Motion3d* pointsWindow;
    MotionJoint* joints;
    float personX, personY;
    float distance;
    float cameraHeight;
    float bandLow, bandHigh;
    float towardX, towardY;
    MotionVoxel voxels[15][15][30];  // [i from x][j from y][layer from depth], 100 mm each
    MotionColumn columns[15][15];
    bool restrictToBody;
    float bodyAngle;  // kept from call to call
    MotionPoint head;
    MotionPoint leftShoulder, rightShoulder;
    MotionPoint hand;
    MotionBin bins[36];
    std::int32_t threshold;
};

}  // namespace zorv
