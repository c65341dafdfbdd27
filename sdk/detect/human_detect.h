// People detector: sorts each frame's room points into a voxel grid, summarises every floor cell
// in a ground mesh, groups the mesh into clusters and keeps a background model of the empty
// scene with an exit zone at the edge of the seen floor.
//
// Room coordinates are those of the rotated 3-D frame in mm: the camera at the origin, the floor
// at z = camera height, heights above the floor camera height - z. The grids cover -10000 to
// +10000 mm on every axis in 100 cells of 200 mm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "detect/motion_detect.h"
#include "platform/clock.h"
#include "zorv/frames.h"

namespace zorv {

// One 200 mm cube of the current frame.
struct Voxel {
    std::int32_t count;  // points in the cube
    float sumX, sumY, sumZ;
};

// One 200 mm floor cell of the current frame.
struct Mesh {
    std::uint8_t longestRun;  // layers of the longest run of body voxels in the column
    std::int32_t points;      // points of all runs; 0 marks an empty cell
    float sumX, sumY;
    float meanX, meanY;
    float topZ;             // mean z of the top voxel of the highest run
    std::int32_t topLayer;  // layer of that voxel
    float density;          // density factor of the cell (1 at about 1.28 m from the camera)
    std::int32_t ownerId;   // tracked person owning the cell in this frame, -1 none
};

class HumanDetect {
  public:
    static constexpr int GridSize = 100;

    // Grid cell of a coordinate in mm (v / 200 + 50, truncated), or -1 outside the grid; NaN and
    // infinity are outside.
    static int CellIndex(float v);

    struct MeshPos {
        std::int32_t ix, iy;
    };

    // A group of mesh cells that may be one person.
    struct Cluster {
        bool valid;                  // tall and large enough to be a person
        std::vector<MeshPos> cells;  // in the order they joined
        std::int32_t points;
        std::int32_t humanId;  // tracked person matched in this frame, -1 none
        float sumX, sumY;
        float centreX, centreY;  // mm: the seed's centre, then the mean of the cluster's points
        float height;            // mm above the floor of the cluster's top
        MeshPos top;             // its highest cell
    };

    // A tracked person; filled by the tracking and pose passes.
    struct Human {
        struct moveinfo {
            float dx, dy;
            std::uint64_t tick;
        };
        std::uint8_t detected;
        std::uint8_t confirmed;
        std::uint8_t matched;
        std::uint8_t stationary;
        std::uint8_t lowered;
        std::uint8_t handFound;
        std::uint8_t nearExit;
        std::int32_t id;
        float x, y;
        std::uint8_t wasMatched;
        float aveHeight;
        float maxHeight;
        float startX, startY;
        std::uint64_t createdTick;
        std::int32_t ageSeconds;
        float maxTravel;
        float vx, vy;
        float decelX, decelY;
        std::vector<moveinfo> moves;
        float direction;
        std::uint64_t skeletonTick;
        float joints[3][3];
        float jointRing[3][3][3];
        std::int32_t ringIndex;
        float handHeight;
        float stopX, stopY;
        std::uint64_t movingTick;
        std::uint64_t moveTick;
        std::uint64_t seenTick;
        std::uint64_t coastTick;
        float occlusionX[4], occlusionY[4];
        std::uint64_t occludedTick;
    };

    // The detector, zero-filled and then set up, on the heap; null when it cannot be allocated.
    // Every tick it reads comes from clock.
    static std::unique_ptr<HumanDetect> Create(platform::Clock& clock = platform::CurrentClock());

    HumanDetect(const HumanDetect&) = delete;
    HumanDetect& operator=(const HumanDetect&) = delete;
    ~HumanDetect() = default;

    // Camera height above the floor in mm, clamped to -10000..10000; sets the height band and
    // resets the mesh. A height that is not a number changes nothing.
    void SetCameraHeight(float height);
    // One frame: points is the rotated 3-D frame made from depth. Frames that are null, empty,
    // of different sizes or shorter than their size change nothing.
    void Detect(const Frame3d* points, const FrameDepth* depth);
    void SetMaxDistance(float distance);
    // Starts the background model's once-per-second steps at the current tick. The detection
    // thread calls it at its first frame: the detector is made before the stream starts, and the
    // time until the first frame is no second of learning.
    void StartPacing();
    void ClearHumans();

    // The tracked people in list order, and the height band's layers, as the last frame left
    // them.
    const std::vector<Human>& Humans() const { return humans; }
    std::int32_t ZTop() const { return zTop; }
    std::int32_t ZBottom() const { return zBottom; }
    // The published record of a tracked person: its state from its stationary, lowered and hand
    // flags, the hand height only while it stands still with a hand found.
    static zorv::Human Publish(const Human& person);

    // Degrees counter-clockwise from +y: (0, 1) 0, (-1, 0) 90, (0, -1) 180, (1, 0) 270; the zero
    // vector gives 270.
    static float DirectionAngle(float dx, float dy);
    // The smaller angle between two directions given in degrees 0..360.
    static float AngleDifference(float a, float b);
    static float Distance2d(float x1, float y1, float x2, float y2);
    static float Distance3d(float x1, float y1, float z1, float x2, float y2, float z2);

    // Whether the voxel holding the point is background; a point outside the grid is not.
    bool IsBackground(float x, float y, float z) const;
    // Whether any cell of the cluster at index lies in the exit zone; false for an index off the
    // cluster list.
    bool IsNearExit(std::int32_t index) const;

  private:
    friend struct HumanDetectInternal;

    // The object lives in fresh zero pages of its own, so it starts zero-filled and its large
    // arrays cost memory only where they are used; the construction then sets what is not zero.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;

  public:
    static void operator delete(void* p, std::size_t size) noexcept;

  private:
    explicit HumanDetect(platform::Clock& clock) noexcept;

    void InitMesh();
    void MakeMesh();
    void ClearVoxels();
    // Notes that voxel (ix, iy, iz) holds points of this frame; true for the column's first.
    bool MarkFilled(int ix, int iy, int iz);
    // Whether no point of this frame lies in the column's layers bottom..top.
    bool BandIsEmpty(int ix, int iy, int bottom, int top) const;
    void AcceptTable(const FrameDepth& depth);

    void MakeClusters();
    void DetectPeaks();
    void SuppressPlateau(int ix, int iy);
    void CreateSeeds();
    // The coordinate sums are 64-bit so that a crowded cell cannot overflow them.
    void MergePeaks(int ix, int iy, std::int64_t& sumX, std::int64_t& sumY, std::int32_t& points,
                    std::int32_t& count);

    void InitHumans();
    void DetectHumans();
    // Stamps the person at index with now, the tick of the tracking pass, when another detected
    // person who held a cluster stands in front of it: a later reading could lie past the pass's
    // tick, and the pass's time since the stamp would wrap.
    void CheckOcclusion(std::int32_t index, std::uint64_t now);
    void UpdateHuman(std::int32_t cluster, std::int32_t person);
    void MoveHuman(std::int32_t person, float x, float y);
    void DetectPoses(const Frame3d* frame);
    void DetectSkeleton(MotionDepth* window, Motion3d* points, Human* person);
    static void ClearSkeleton(Human* person);

    void InitBackground();
    void UpdateBackground(const FrameDepth* depth);
    void UpdateExitZone();

    Mesh mesh[100][100];  // [x cell][y cell]
    std::uint8_t peakMap[100][100];
    std::uint8_t exitZone[100][100];
    std::vector<Human> humans;
    std::int32_t zBottom{};  // first band layer: 2000 mm above the floor
    std::int32_t zTop{};     // layer 200 mm above the floor; the band ends one layer before it
    float minDistance{};
    float maxDistance{};
    std::int32_t basePoints{};
    MotionDetect motion;
    float cameraHeight{};
    Voxel voxels[100][100][100];  // [x][y][layer]
    std::vector<Cluster> clusters;
    std::int32_t nextId{};
    std::uint64_t lastStepTick{};
    std::uint8_t framesThisSecond{};
    std::uint8_t secondsThisPeriod{};
    std::int32_t learnPeriod{};
    bool learned{};
    std::uint8_t background[100][100][100];
    std::uint8_t occupancy[100][100][100][2];
    std::uint8_t seen[100][100];
    std::uint16_t lastPixel[100][100][100][3];  // column, row and raw depth

    // Where the tick comes from.
    platform::Clock* clock{};
    // Voxel layers the last frame filled per column (end 0: none), so that only those are
    // cleared; allVoxelsDirty asks for one full clear.
    struct LayerSpan {
        std::uint8_t begin, end;
    };
    LayerSpan filledLayers[100][100];
    std::uint16_t filledColumns[100 * 100];
    std::int32_t filledColumnCount{};
    bool allVoxelsDirty{};
    // Whether each raw depth value lies in the accepted distance range, for the range below.
    std::uint8_t accepted[65536];
    float acceptedFor[4]{};  // frame MinDistance, MaxDistance, minDistance, maxDistance
    bool acceptedValid{};
    // Work stack of the plateau fill: a cell and the next neighbour to visit.
    struct FillFrame {
        std::uint16_t cell;
        std::uint8_t next;
    };
    FillFrame fillStack[100 * 100];
    // A candidate pairing of person and cluster in one tracking pass; kept between passes so
    // that a pass allocates nothing.
    struct dinf {
        std::int32_t human;
        std::int32_t cluster;
        float dist;
        float cost;
        bool operator<(const dinf& other) const { return cost < other.cost; }
    };
    std::vector<dinf> pairs;
    // The windows of the people sampled in one pose pass, filled in one walk over the points.
    static constexpr int MaxSkeletons = 10;
    struct PoseWindow {
        MotionDepth depth;
        Motion3d points;
        float x0, y0;
        std::int32_t person;
    };
    PoseWindow poseWindows[MaxSkeletons];
};

}  // namespace zorv
