// Poses: for people who stand still, the points around each person seen from above go to the
// hand recogniser; its shoulders and hand are smoothed over the last three samples and give the
// hand height and the body direction.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "detect/human_detect.h"

namespace zorv {

namespace {

constexpr float kWindow = 1500.0f;  // mm, the side of a person's window
constexpr int kWindowCells = 100;
// Joints of the skeleton and the recogniser's entries they come from.
constexpr int kJointEntry[3] = {MotionDetect::LeftShoulderJoint, MotionDetect::RightShoulderJoint,
                                MotionDetect::HandJoint};
constexpr int kLeftShoulder = 0, kRightShoulder = 1, kHand = 2;

bool Present(const float* joint) {
    return joint[0] != 0.0f || joint[1] != 0.0f;
}

}  // namespace

void HumanDetect::ClearSkeleton(Human* person) {
    std::memset(person->joints, 0, sizeof person->joints);
    std::memset(person->jointRing, 0, sizeof person->jointRing);
    person->ringIndex = 0;
    person->handFound = 0;
}

void HumanDetect::DetectPoses(const Frame3d* frame) {
    const std::uint64_t now = clock->TickMs();
    int count = 0;
    for (std::size_t i = 0; i < humans.size(); ++i) {
        Human& p = humans[i];
        if (!p.detected) continue;
        if (!p.stationary || std::sqrt(p.vx * p.vx + p.vy * p.vy) > 400.0f) {
            ClearSkeleton(&p);
            continue;
        }
        if (count >= MaxSkeletons || static_cast<float>(now - p.skeletonTick) / 1000.0f < 0.1f) {
            continue;
        }
        p.skeletonTick = now;
        PoseWindow& w = poseWindows[count++];
        std::fill(&w.depth.cell[0][0], &w.depth.cell[0][0] + kWindowCells * kWindowCells,
                  std::uint16_t{65535});
        std::fill(&w.points.cell[0][0], &w.points.cell[0][0] + kWindowCells * kWindowCells,
                  TofPoint{0.0f, 0.0f, 0.0f});
        w.x0 = p.x - 750.0f;
        w.y0 = p.y - 750.0f;
        w.person = static_cast<std::int32_t>(i);
    }
    if (count == 0) return;

    // One walk over the points fills every sampled person's window. Each cell keeps its highest
    // point, the first one on a tie.
    const float offset = 3000.0f - cameraHeight;
    const std::size_t size =
        static_cast<std::size_t>(frame->Width) * static_cast<std::size_t>(frame->Height);
    const TofPoint* cloud = frame->Points.data();
    for (std::size_t k = 0; k < size; ++k) {
        const TofPoint& pt = cloud[k];
        int background = -1;  // not looked up yet
        for (int s = 0; s < count; ++s) {
            PoseWindow& w = poseWindows[s];
            if (!(pt.X >= w.x0 && pt.X < w.x0 + kWindow && pt.Y >= w.y0 && pt.Y < w.y0 + kWindow)) {
                continue;
            }
            const float column = (pt.X - w.x0) * 100.0f / kWindow;
            const float row = (pt.Y - w.y0) * 100.0f / kWindow;
            const float code = (pt.Z + offset) * 65534.0f / 3000.0f;
            if (!(column < 100.0f && row < 100.0f && code > -1.0f && code < 65535.0f)) continue;
            const auto d = static_cast<std::uint16_t>(code);
            std::uint16_t& cell = w.depth.cell[static_cast<int>(row)][static_cast<int>(column)];
            if (d >= cell) continue;
            if (background < 0) background = IsBackground(pt.X, pt.Y, pt.Z) ? 1 : 0;
            if (background) continue;
            cell = d;
            w.points.cell[static_cast<int>(row)][static_cast<int>(column)] = pt;
        }
    }

    for (int s = 0; s < count; ++s) {
        PoseWindow& w = poseWindows[s];
        Human& p = humans[static_cast<std::size_t>(w.person)];
        DetectSkeleton(&w.depth, &w.points, &p);
        p.handFound = 0;
        const float* left = p.joints[kLeftShoulder];
        const float* right = p.joints[kRightShoulder];
        const float* hand = p.joints[kHand];
        if (hand[2] != 0.0f) p.handHeight = cameraHeight - hand[2];
        if (!Present(left) || !Present(right)) continue;

        // The body faces across the shoulder line; a hand decides which way.
        const float a = DirectionAngle(right[0] - left[0], right[1] - left[1]);
        float plus = a + 90.0f;
        if (plus > 360.0f) plus -= 360.0f;
        float minus = a - 90.0f;
        if (minus < 0.0f) minus += 360.0f;
        if (Present(hand)) {
            const float handDirection = DirectionAngle(hand[0] - right[0], hand[1] - right[1]);
            p.direction =
                AngleDifference(minus, handDirection) > AngleDifference(plus, handDirection)
                    ? plus
                    : minus;
            p.handFound = 1;
        } else {
            p.direction = minus;
        }
    }
}

void HumanDetect::DetectSkeleton(MotionDepth* window, Motion3d* points, Human* person) {
    Human& p = *person;
    MotionJoint found[MotionDetect::JointCount]{};
    motion.Detect(window, points, p.x, p.y, cameraHeight, found);

    float(&sample)[3][3] = p.jointRing[p.ringIndex];
    for (int j = 0; j < 3; ++j) {
        const MotionJoint& e = found[kJointEntry[j]];
        sample[j][0] = e.found ? e.x - p.x : 0.0f;
        sample[j][1] = e.found ? e.y - p.y : 0.0f;
        sample[j][2] = e.found ? e.z : 0.0f;
    }
    p.ringIndex = (p.ringIndex + 1) % 3;

    // Per joint and axis, the median of the non-zero values of the three samples; a joint with
    // fewer than two values on an axis is absent.
    const float origin[3] = {p.x, p.y, 0.0f};
    for (int j = 0; j < 3; ++j) {
        for (int axis = 0; axis < 3; ++axis) {
            float values[3];
            int n = 0;
            for (int s = 0; s < 3; ++s) {
                if (p.jointRing[s][j][axis] != 0.0f) values[n++] = p.jointRing[s][j][axis];
            }
            if (n < 2) {
                p.joints[j][0] = p.joints[j][1] = p.joints[j][2] = 0.0f;
                break;
            }
            // The larger of two values, the middle of three.
            float median = std::max(values[0], values[1]);
            if (n == 3) {
                median = std::max(std::min(values[0], values[1]),
                                  std::min(std::max(values[0], values[1]), values[2]));
            }
            p.joints[j][axis] = median + origin[axis];
        }
    }
}

}  // namespace zorv
