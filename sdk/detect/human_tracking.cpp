// People tracking: pairs each frame's clusters with the tracked people by the change of velocity
// a pairing asks for, creates people for clusters nobody took, lets a person that lost its
// cluster take over a neighbour's, carries confirmed people forward for a short time and erases
// the people that are gone. Also how a person follows its cluster and the small geometry the
// passes share.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "detect/human_detect.h"

namespace zorv {

namespace {

constexpr double kPi = 3.14159265358979;
// Shortest time step a tracking pass or a move divides by, s.
constexpr float kMinStep = 0.001f;

// Seconds from tick to now in single precision.
float SecondsSince(std::uint64_t now, std::uint64_t tick) {
    return static_cast<float>(now - tick) / 1000.0f;
}

// Degrees of an angle in radians, converted in double precision.
float Degrees(float radians) {
    return static_cast<float>(radians * 180.0 / kPi);
}

}  // namespace

float HumanDetect::DirectionAngle(float dx, float dy) {
    float a = Degrees(std::atan2(dy, dx));
    if (dy < 0.0f) a += 360.0f;
    a -= 90.0f;
    if (a < 0.0f) a += 360.0f;
    // Just clockwise of +y the sum rounds up to 360; the range ends before it.
    if (a >= 360.0f) a -= 360.0f;
    return a;
}

float HumanDetect::AngleDifference(float a, float b) {
    if (a > b) return std::min(a - b, b + 360.0f - a);
    return std::min(a + 360.0f - b, b - a);
}

float HumanDetect::Distance2d(float x1, float y1, float x2, float y2) {
    const float dx = x1 - x2, dy = y1 - y2;
    return std::sqrt(dx * dx + dy * dy);
}

float HumanDetect::Distance3d(float x1, float y1, float z1, float x2, float y2, float z2) {
    const float dx = x1 - x2, dy = y1 - y2, dz = z1 - z2;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

zorv::Human HumanDetect::Publish(const Human& person) {
    zorv::Human out;
    out.Id = person.id;
    out.X = person.x;
    out.Y = person.y;
    out.Direction = person.direction;
    out.Height = person.aveHeight;
    out.HandHeight = 0.0f;
    out.State = 0;
    if (person.stationary) {
        out.State = person.lowered ? 2 : 1;
        if (person.handFound) {
            out.State += 2;
            out.HandHeight = person.handHeight;
        }
    }
    return out;
}

void HumanDetect::DetectHumans() {
    if (!learned) return;
    // One reading for the whole pass, so that no tick it stamps lies past it; only moves and new
    // people read the tick afresh.
    const std::uint64_t now = clock->TickMs();
    const auto count = static_cast<std::int32_t>(humans.size());
    const auto clusterCount = static_cast<std::int32_t>(clusters.size());

    // Candidate pairs. A pass within one millisecond of a person's last move still has a time
    // step, and a pair whose cost is not a finite number is no candidate.
    pairs.clear();
    for (std::int32_t i = 0; i < count; ++i) {
        Human& p = humans[static_cast<std::size_t>(i)];
        const float dt = std::max(SecondsSince(now, p.moveTick), kMinStep);
        p.wasMatched = p.matched;
        const float gate = std::min(5000.0f * dt, 500.0f);
        if (p.detected) CheckOcclusion(i, now);
        for (std::int32_t c = 0; c < clusterCount; ++c) {
            const Cluster& cluster = clusters[static_cast<std::size_t>(c)];
            const float dist = Distance2d(cluster.centreX, cluster.centreY, p.x, p.y);
            const float nx = (cluster.centreX - p.x) / dt;
            const float ny = (cluster.centreY - p.y) / dt;
            const float ax = nx - p.vx, ay = ny - p.vy;
            float cost = std::sqrt(ax * ax + ay * ay) / 1000.0f / dt;
            if (!(dist <= gate) || !(cost <= 200.0f) || p.ageSeconds > 14400) continue;
            if (!p.detected) cost += 200.0f;
            pairs.push_back(dinf{i, c, dist, cost});
        }
        p.matched = 0;
    }

    // Cheapest pairs first; equal costs keep the order they were listed in (person, then
    // cluster). The key makes a plain sort stable without the buffer a stable sort allocates.
    std::sort(pairs.begin(), pairs.end(), [](const dinf& a, const dinf& b) {
        if (a < b) return true;
        if (b < a) return false;
        return a.human != b.human ? a.human < b.human : a.cluster < b.cluster;
    });
    for (const dinf& pair : pairs) {
        if (humans[static_cast<std::size_t>(pair.human)].matched) continue;
        if (clusters[static_cast<std::size_t>(pair.cluster)].humanId != -1) continue;
        UpdateHuman(pair.cluster, pair.human);
    }

    // New people for the valid clusters nobody took.
    for (std::int32_t c = 0; c < clusterCount; ++c) {
        const Cluster& cluster = clusters[static_cast<std::size_t>(c)];
        if (cluster.humanId != -1 || !cluster.valid) continue;
        Human& p = humans.emplace_back();
        p.matched = 1;
        p.nearExit = IsNearExit(c) ? 1 : 0;
        p.id = nextId++;
        p.x = p.startX = cluster.centreX;
        p.y = p.startY = cluster.centreY;
        const std::uint64_t tick = clock->TickMs();
        p.createdTick = p.moveTick = p.seenTick = p.coastTick = tick;
        p.direction = -1.0f;
        p.moves.reserve(4);
    }

    // People without a cluster.
    for (std::size_t i = 0; i < humans.size();) {
        if (humans[i].matched) {
            ++i;
            continue;
        }
        bool mayErase = true;
        double timeout = 1.0;

        // The nearest matched neighbour, and for a confirmed person the nearest matched one that
        // is not yet detected.
        std::size_t nearest = humans.size(), nearestNew = humans.size();
        float nearestDist = 0.0f, nearestNewDist = 0.0f;
        {
            const Human& p = humans[i];
            for (std::size_t j = 0; j < humans.size(); ++j) {
                const Human& q = humans[j];
                if (j == i || !q.matched) continue;
                const float d = Distance2d(p.x, p.y, q.x, q.y);
                if (d < 1000.0f && (nearest == humans.size() || d < nearestDist)) {
                    nearest = j;
                    nearestDist = d;
                }
                if (!p.confirmed) continue;
                if (!q.detected && d < 1000.0f &&
                    (nearestNew == humans.size() || d < nearestNewDist)) {
                    nearestNew = j;
                    nearestNewDist = d;
                }
                if (q.confirmed && d < 500.0f) mayErase = false;
            }
        }

        std::size_t target = humans.size();
        {
            const Human& p = humans[i];
            if (nearest != humans.size() && nearestDist < 400.0f) {
                const Human& q = humans[nearest];
                if (!p.detected) {
                    mayErase = true;
                    timeout = 0.0;
                } else if (!q.detected || (p.confirmed && !q.confirmed) ||
                           p.coastTick < q.coastTick) {
                    target = nearest;
                }
            }
            if (target == humans.size() && p.confirmed && nearestNew != humans.size()) {
                target = nearestNew;
            }
        }

        // Take-over: the target's cluster changes hands; a target that is not detected yet goes.
        if (target != humans.size()) {
            const std::int32_t targetId = humans[target].id;
            const bool targetDetected = humans[target].detected != 0;
            for (std::int32_t c = 0; c < static_cast<std::int32_t>(clusters.size()); ++c) {
                if (clusters[static_cast<std::size_t>(c)].humanId != targetId) continue;
                UpdateHuman(c, static_cast<std::int32_t>(i));
                if (!targetDetected) {
                    humans.erase(humans.begin() + static_cast<std::ptrdiff_t>(target));
                    if (target < i) --i;
                    break;
                }
            }
        }
        Human& p = humans[i];
        if (p.matched) {
            ++i;
            continue;
        }

        // Carried forward, slowing to a halt within 0.5 s of its last cluster.
        if (p.confirmed) {
            timeout = p.occludedTick != 0 && (now - p.occludedTick) / 1000 == 0 ? 2.0 : 1.0;
            if (p.wasMatched) {
                p.decelX = 3.0f * p.vx / 0.5f;
                p.decelY = 3.0f * p.vy / 0.5f;
            }
            const float dt = SecondsSince(now, p.moveTick);
            if (SecondsSince(now, p.seenTick) < 0.5f) {
                const bool forwardX = p.vx > 0.0f;
                p.vx = p.vx - p.decelX * dt;
                if ((p.vx > 0.0f) != forwardX) p.vx = p.decelX = 0.0f;
                const bool forwardY = p.vy > 0.0f;
                p.vy = p.vy - p.decelY * dt;
                if ((p.vy > 0.0f) != forwardY) p.vy = p.decelY = 0.0f;
            } else {
                p.vx = p.vy = p.decelX = p.decelY = 0.0f;
            }
            MoveHuman(static_cast<std::int32_t>(i), p.x + p.vx * dt, p.y + p.vy * dt);
            p.coastTick = now;
        }

        // In the exit zone a person goes at once; a position off the grid counts as exit zone.
        const int ix = CellIndex(p.x);
        const int iy = CellIndex(p.y);
        if (ix < 0 || iy < 0 || exitZone[ix][iy] != 0) {
            mayErase = true;
            timeout = 0.0;
        }
        if (mayErase && static_cast<double>(now - p.seenTick) / 1000.0 > timeout) {
            humans.erase(humans.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

void HumanDetect::CheckOcclusion(std::int32_t index, std::uint64_t now) {
    Human& p = humans[static_cast<std::size_t>(index)];
    const float d = Distance2d(p.x, p.y, 0.0f, 0.0f);
    if (d == 0.0f) return;
    const float ux = p.x / d, uy = p.y / d;
    const float nx = -p.y / d, ny = p.x / d;
    static constexpr float kLateral[4] = {-250.0f, 250.0f, 500.0f, -500.0f};
    static constexpr float kForward[4] = {250.0f, 250.0f, 1250.0f, 1250.0f};
    for (int k = 0; k < 4; ++k) {
        p.occlusionX[k] = p.x + kLateral[k] * nx - kForward[k] * ux;
        p.occlusionY[k] = p.y + kLateral[k] * ny - kForward[k] * uy;
    }
    for (std::size_t j = 0; j < humans.size(); ++j) {
        const Human& q = humans[j];
        if (j == static_cast<std::size_t>(index) || !q.detected || !q.matched) continue;
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const float ex = p.occlusionX[k] - q.x, ey = p.occlusionY[k] - q.y;
            const float fx = p.occlusionX[(k + 1) % 4] - q.x, fy = p.occlusionY[(k + 1) % 4] - q.y;
            sum += Degrees(std::atan2(ex * fy - fx * ey, ex * fx + ey * fy));
        }
        sum += 0.5f;
        const float winding = std::trunc(sum / 360.0f);
        if (winding == 1.0f || winding == -1.0f) {
            p.occludedTick = now;
            return;
        }
    }
}

void HumanDetect::UpdateHuman(std::int32_t cluster, std::int32_t person) {
    Human& p = humans[static_cast<std::size_t>(person)];
    Cluster& c = clusters[static_cast<std::size_t>(cluster)];
    p.matched = 1;
    MoveHuman(person, c.centreX, c.centreY);
    const std::uint64_t now = clock->TickMs();
    p.seenTick = now;
    const float age = SecondsSince(now, p.createdTick);
    p.ageSeconds = age < 2147483647.0f ? static_cast<std::int32_t>(age)
                                       : std::numeric_limits<std::int32_t>::max();
    c.humanId = p.id;
    p.nearExit = IsNearExit(cluster) ? 1 : 0;
    const float sinceCreated = SecondsSince(now, p.coastTick);
    if (!p.detected && p.maxTravel > 500.0f && sinceCreated > 0.3f) p.detected = 1;
    if (!p.detected) return;
    if (p.maxTravel > 500.0f && sinceCreated > 1.0f) p.confirmed = 1;
    for (const MeshPos& cell : c.cells) mesh[cell.ix][cell.iy].ownerId = p.id;
    if (!p.nearExit) {
        p.aveHeight = c.height;
        if (p.aveHeight > p.maxHeight) p.maxHeight = p.aveHeight;
    }
    p.lowered = p.stationary && 0.8f * p.maxHeight > p.aveHeight ? 1 : 0;
}

void HumanDetect::MoveHuman(std::int32_t person, float x, float y) {
    Human& p = humans[static_cast<std::size_t>(person)];
    const float ox = p.x, oy = p.y;
    const std::uint64_t now = clock->TickMs();
    const float dt = std::max(SecondsSince(now, p.moveTick), kMinStep);
    if (dt > 1.0f) p.moves.clear();

    float vx = (x - ox) / dt, vy = (y - oy) / dt;
    if (!p.moves.empty()) {
        float sx = 0.0f, sy = 0.0f;
        for (const Human::moveinfo& m : p.moves) {
            sx += m.dx;
            sy += m.dy;
        }
        // Two moves within one millisecond still have an age to divide by.
        const float age = std::max(SecondsSince(now, p.moves.front().tick), kMinStep);
        vx = 0.5f * vx + 0.5f * (sx / age);
        vy = 0.5f * vy + 0.5f * (sy / age);
    }
    const float speed = std::sqrt(vx * vx + vy * vy) / 1000.0f;

    if (speed > 8.0f) {
        // A jump: placed on the new point, velocity and steps kept.
        p.x = x;
        p.y = y;
        if (!p.detected) {
            p.startX = x;
            p.startY = y;
        }
    } else {
        const float stepX = vx * dt, stepY = vy * dt;
        p.x = ox + stepX;
        p.y = oy + stepY;
        p.moves.push_back(Human::moveinfo{stepX, stepY, now});
        if (p.moves.size() > 3) p.moves.erase(p.moves.begin());
        p.vx = vx;
        p.vy = vy;
    }

    if (!p.stationary && speed > 0.3f) {
        p.movingTick = now;
        p.direction = DirectionAngle(vx, vy);
    } else {
        if (p.direction == -1.0f) p.direction = DirectionAngle(vx, vy);
        if (!p.stationary && SecondsSince(now, p.movingTick) > 0.5f) {
            p.stationary = 1;
            p.stopX = p.x;
            p.stopY = p.y;
        }
        if (p.stationary && Distance2d(p.x, p.y, p.stopX, p.stopY) > 800.0f) {
            p.stationary = 0;
            p.movingTick = now;
        }
    }
    p.moveTick = now;
    const float travel = Distance2d(p.startX, p.startY, p.x, p.y);
    if (travel > p.maxTravel) p.maxTravel = travel;
}

}  // namespace zorv
