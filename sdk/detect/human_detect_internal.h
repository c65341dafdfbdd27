// Access to the detector's grids, lists and single passes for the library's own code and its
// tests.
#pragma once

#include <cstring>

#include "detect/human_detect.h"

namespace zorv {

// Static friend accessors that reach the detector's private grids, scalars and single passes,
// along with its hand recogniser's private state, so code and tests can run one step at a time.
struct HumanDetectInternal {
    // Grids. Voxels are written through SetVoxel or ReplaceVoxels so that the next frame clears
    // them.
    static const auto& Voxels(const HumanDetect& d) { return d.voxels; }
    // MarkFilled widens the column's span, so the next ClearVoxels zeroes this voxel. Unlike
    // Detect, it leaves seen untouched. The indices must lie in 0..99.
    static void SetVoxel(HumanDetect& d, int ix, int iy, int iz, const Voxel& v) {
        d.voxels[ix][iy][iz] = v;
        d.MarkFilled(ix, iy, iz);
    }
    // Sets allVoxelsDirty because the spans know nothing of the copied voxels. The next
    // ClearVoxels then wipes the whole grid, and until then BandIsEmpty answers false, so MakeMesh
    // scans every column.
    static void ReplaceVoxels(HumanDetect& d, const Voxel (&voxels)[100][100][100]) {
        std::memcpy(d.voxels, voxels, sizeof d.voxels);
        d.allVoxelsDirty = true;
    }
    // These are writable references. MakeMesh rewrites every mesh field except density, which only
    // InitMesh sets.
    static auto& MeshGrid(HumanDetect& d) { return d.mesh; }
    static auto& PeakMap(HumanDetect& d) { return d.peakMap; }
    static auto& ExitZone(HumanDetect& d) { return d.exitZone; }
    static auto& Background(HumanDetect& d) { return d.background; }
    static auto& Occupancy(HumanDetect& d) { return d.occupancy; }
    static auto& Seen(HumanDetect& d) { return d.seen; }
    static auto& LastPixel(HumanDetect& d) { return d.lastPixel; }
    static auto& Clusters(HumanDetect& d) { return d.clusters; }
    static auto& Humans(HumanDetect& d) { return d.humans; }
    static MotionDetect& Motion(HumanDetect& d) { return d.motion; }

    // Scalars.
    static float CameraHeight(const HumanDetect& d) { return d.cameraHeight; }
    // These are the raw layers SetCameraHeight computed, and they may lie outside 0..99.
    static int ZTop(const HumanDetect& d) { return d.zTop; }
    static int ZBottom(const HumanDetect& d) { return d.zBottom; }
    static float MaxDistance(const HumanDetect& d) { return d.maxDistance; }
    static bool Learned(const HumanDetect& d) { return d.learned; }
    static int LearnPeriod(const HumanDetect& d) { return d.learnPeriod; }
    static int FramesThisSecond(const HumanDetect& d) { return d.framesThisSecond; }
    static int SecondsThisPeriod(const HumanDetect& d) { return d.secondsThisPeriod; }
    static std::uint64_t LastStepTick(const HumanDetect& d) { return d.lastStepTick; }
    // Changes only the flag, not the background grids.
    static void SetLearned(HumanDetect& d, bool learned) { d.learned = learned; }

    // Passes.
    static void InitMesh(HumanDetect& d) { d.InitMesh(); }
    // Reads the voxels and the background as they stand; nothing is cleared first.
    static void MakeMesh(HumanDetect& d) { d.MakeMesh(); }
    static void MakeClusters(HumanDetect& d) { d.MakeClusters(); }
    static void DetectPeaks(HumanDetect& d) { d.DetectPeaks(); }
    static void CreateSeeds(HumanDetect& d) { d.CreateSeeds(); }
    // The reference becomes a pointer, so the pass is never given null.
    static void UpdateBackground(HumanDetect& d, const FrameDepth& depth) {
        d.UpdateBackground(&depth);
    }
    static void UpdateExitZone(HumanDetect& d) { d.UpdateExitZone(); }
    static void DetectHumans(HumanDetect& d) { d.DetectHumans(); }
    // now replaces the clock's tick, so the caller chooses the stamp.
    static void CheckOcclusion(HumanDetect& d, int index, std::uint64_t now) {
        d.CheckOcclusion(index, now);
    }
    static void UpdateHuman(HumanDetect& d, int cluster, int person) {
        d.UpdateHuman(cluster, person);
    }
    static void MoveHuman(HumanDetect& d, int person, float x, float y) {
        d.MoveHuman(person, x, y);
    }
    // Uses the detector's clock, so a stationary person is sampled only when at least 100 ms have
    // passed since that person's last sample.
    static void DetectPoses(HumanDetect& d, const Frame3d& frame) { d.DetectPoses(&frame); }
    static void DetectSkeleton(HumanDetect& d, MotionDepth& window, Motion3d& points,
                               HumanDetect::Human& person) {
        d.DetectSkeleton(&window, &points, &person);
    }
    // Zeroes the joints, the sample ring, the ring index and the hand flag of the given person
    // only.
    static void ClearSkeleton(HumanDetect::Human& person) { HumanDetect::ClearSkeleton(&person); }

    // Hand recogniser state and steps.
    static int MinCount(const MotionDetect& m) { return m.minCount; }
    static auto& Voxels(MotionDetect& m) { return m.voxels; }
    static auto& Columns(MotionDetect& m) { return m.columns; }
    static auto& Bins(MotionDetect& m) { return m.bins; }
    static const MotionPoint& Head(const MotionDetect& m) { return m.head; }
    static const MotionPoint& Hand(const MotionDetect& m) { return m.hand; }
    static const MotionPoint& LeftShoulder(const MotionDetect& m) { return m.leftShoulder; }
    static const MotionPoint& RightShoulder(const MotionDetect& m) { return m.rightShoulder; }
    static float BandLow(const MotionDetect& m) { return m.bandLow; }
    static float BandHigh(const MotionDetect& m) { return m.bandHigh; }
    static float& BodyAngle(MotionDetect& m) { return m.bodyAngle; }
    static int Threshold(const MotionDetect& m) { return m.threshold; }
    static void SetMinCount(MotionDetect& m, int minCount) { m.minCount = minCount; }
    // Sets the band limits and the body restriction flag in one call.
    static void SetBand(MotionDetect& m, float low, float high, bool restrictToBody) {
        m.bandLow = low;
        m.bandHigh = high;
        m.restrictToBody = restrictToBody;
    }
    // Only the pointer is stored, and the caller keeps ownership of the array.
    static void SetJoints(MotionDetect& m, MotionJoint* joints) { m.joints = joints; }
    // Each step runs alone on whatever state the setters above and earlier steps left.
    static void FilterVoxels(MotionDetect& m) { m.FilterVoxels(); }
    static void FindHead(MotionDetect& m) { m.FindHead(); }
    static void ProjectBand(MotionDetect& m) { m.ProjectBand(); }
    static void SeedFill(MotionDetect& m) { m.SeedFill(); }
    static void RecognizeHands(MotionDetect& m) { m.RecognizeHands(); }
};

}  // namespace zorv
