// People tracking on hand-made clusters: candidate pairs and their limits, pairing order, new
// people, what becomes of a person without a cluster, occlusion, how a person moves, the
// direction helpers and the published record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "detect/human_detect.h"
#include "detect/human_detect_internal.h"
#include "fakes/test_clock.h"

namespace zorv {
namespace {

using Internal = HumanDetectInternal;
using Person = HumanDetect::Human;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A learned detector whose people and clusters the test sets by hand.
class Tracker {
  public:
    // The clock is declared before detector_, so it is already built when Create receives it; the
    // 2500 mm camera height and the learned flag let every pass track at once, without a learning
    // phase.
    Tracker() : detector_(HumanDetect::Create(clock_)) {
        detector_->SetCameraHeight(2500.0f);
        Internal::SetLearned(*detector_, true);
    }

    // A person at (x, y) whose ticks all lie ageMs back; it held no cluster in the last frame.
    Person& Add(float x, float y, std::uint64_t ageMs = 100) {
        // The person goes into the detector's own vector, so the returned reference can dangle
        // after the next Add reallocates it; the tests set each person's fields before adding the
        // next one.
        Person& p = Internal::Humans(*detector_).emplace_back();
        // Ids run from 0 in call order, so the n-th Add gets id n-1; Find and the cluster humanId
        // checks rely on this.
        p.id = nextId_++;
        p.x = p.startX = x;
        p.y = p.startY = y;
        p.direction = -1.0f;
        // All four ticks equal Now() minus ageMs, for example 100000 - 100 = 99900, so the time
        // since the last move, which sizes the pairing gate, is exactly ageMs.
        p.createdTick = p.moveTick = p.seenTick = p.coastTick = Now() - ageMs;
        return p;
    }
    // A cluster of one cell centred on (x, y).
    void AddCluster(float x, float y, bool valid = true) {
        HumanDetect::Cluster c{};
        // humanId -1 marks a cluster nobody owns, and the tests compare against that value after a
        // pass; the height of 1700 is what UpdateHuman later reports as aveHeight.
        c.valid = valid;
        // The one cell's indices come from CellIndex, so the exit-zone and mesh-grid tests can
        // address the same cell the cluster covers.
        c.cells.push_back({HumanDetect::CellIndex(x), HumanDetect::CellIndex(y)});
        c.points = 100;
        c.humanId = -1;
        c.centreX = x;
        c.centreY = y;
        c.height = 1700.0f;
        Internal::Clusters(*detector_).push_back(c);
    }
    // One tracking pass after advancing the clock; the clusters are used up.
    void Pass(std::uint64_t advanceMs = 0) {
        // The clock moves before DetectHumans, so the pass reads the new tick and sees the whole
        // advance as its time step.
        clock_.Advance(advanceMs);
        Internal::DetectHumans(*detector_);
    }
    // Without clearing, the previous frame's clusters would be offered for pairing again in the
    // next pass.
    void NewFrame() { Internal::Clusters(*detector_).clear(); }

    std::vector<Person>& People() { return Internal::Humans(*detector_); }
    // A linear search by id; a null result is how the tests detect that a person was erased.
    const Person* Find(int id) {
        for (const Person& p : People()) {
            if (p.id == id) return &p;
        }
        return nullptr;
    }
    std::vector<HumanDetect::Cluster>& Clusters() { return Internal::Clusters(*detector_); }
    HumanDetect& Detector() { return *detector_; }
    std::uint64_t Now() { return clock_.TickMs(); }
    test::TestClock& Clock() { return clock_; }

  private:
    // Starting at 100000 ms leaves room for every Now() - ageMs used in these tests.
    test::TestClock clock_{100000};
    std::unique_ptr<HumanDetect> detector_;
    int nextId_ = 0;
};

// ---- The pass as a whole ---------------------------------------------------------------------

TEST(DetectTracking, NobodyIsTrackedBeforeTheBackgroundIsLearned) {
    Tracker t;
    // Learning is switched off again after the constructor, so the valid cluster that follows has
    // to be ignored.
    Internal::SetLearned(t.Detector(), false);
    t.AddCluster(0.0f, -1000.0f);
    t.Pass();
    EXPECT_TRUE(t.People().empty());
}

TEST(DetectTracking, ValidClustersNobodyTookBecomeNewPeopleWithIdsNeverReused) {
    Tracker t;
    t.AddCluster(-1000.0f, -1000.0f);
    // The invalid cluster between the two valid ones produces no person, so ids 0 and 1 go to the
    // first and third clusters.
    t.AddCluster(0.0f, -3000.0f, false);  // invalid: nobody
    t.AddCluster(1000.0f, -1000.0f);
    t.Pass();
    ASSERT_EQ(t.People().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const Person& p = t.People()[static_cast<std::size_t>(i)];
        EXPECT_EQ(p.id, i);
        EXPECT_EQ(p.x, i == 0 ? -1000.0f : 1000.0f);
        EXPECT_EQ(p.matched, 1);
        EXPECT_EQ(p.detected, 0);
        EXPECT_EQ(p.direction, -1.0f);
        EXPECT_EQ(p.createdTick, t.Now());
    }
    // A person created from a cluster in this pass leaves that cluster's humanId at -1.
    EXPECT_EQ(t.Clusters()[0].humanId, -1);  // a new person owns no cluster yet

    // Both go (not seen for more than 1 s); a later cluster gets the next id.
    t.NewFrame();
    // After 1001 ms with no clusters, both people are past the 1 s limit since last seen and are
    // erased; the id counter is not reset, so the next new person gets id 2.
    t.Pass(1001);
    EXPECT_TRUE(t.People().empty());
    t.AddCluster(0.0f, -2000.0f);
    t.Pass(100);
    ASSERT_EQ(t.People().size(), 1u);
    EXPECT_EQ(t.People()[0].id, 2);
}

// Candidate limits: the gate (5000 mm/s x the time step, at most 500 mm), the cost (at most 200
// m/s per second, finite), the age; and a pass in the same millisecond as the person's last move.
struct CandidateCase {
    const char* name;
    std::uint64_t sinceMoveMs;
    float clusterDx;  // cluster offset from the person, mm
    float vx;         // the person's velocity, mm/s
    int ageSeconds;
    bool paired;
};

// Worked costs: a 250 mm move in 50 ms takes the velocity from 0 to 5 m/s, which is 100 m/s per
// second; the gate is 5000 mm/s times 0.05 s, which is 250 mm. With vx 20000 mm/s and no move over
// 0.1 s, 20 m/s is lost in 0.1 s, which is cost 200. After 200 ms the gate would be 1000 mm but is
// capped at 500 mm.
TEST(DetectTracking, CandidatePairsWithinGateCostAndAge) {
    const CandidateCase cases[] = {
        {"at the gate", 50, 250.0f, 0.0f, 0, true},  // cost 100
        {"beyond the gate", 50, 251.0f, 0.0f, 0, false},
        {"full gate from 0.1 s", 200, 500.0f, 0.0f, 0, true},
        {"beyond the full gate", 200, 501.0f, 0.0f, 0, false},
        {"cost 200", 100, 0.0f, 20000.0f, 0, true},
        {"cost above 200", 100, 0.0f, 20001.0f, 0, false},
        {"cost infinite", 100, 0.0f, kInf, 0, false},
        {"cost not a number", 100, 0.0f, kNaN, 0, false},
        {"age 14400 s", 100, 0.0f, 0.0f, 14400, true},
        {"age above 14400 s", 100, 0.0f, 0.0f, 14401, false},
        {"same millisecond", 0, 0.0f, 0.0f, 0, true},
    };
    for (const CandidateCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Tracker t;
        Person& p = t.Add(0.0f, -1000.0f, tc.sinceMoveMs);
        // Marking the person as detected keeps it through the pass even when it does not pair.
        p.detected = 1;
        p.vx = tc.vx;
        p.ageSeconds = tc.ageSeconds;
        // The cluster is invalid, so if it does not pair, it creates no new person and the list
        // stays at one.
        t.AddCluster(tc.clusterDx, -1000.0f, false);  // invalid: no new person either
        t.Pass();
        ASSERT_EQ(t.People().size(), 1u);
        const Person& after = t.People()[0];
        EXPECT_EQ(after.matched, tc.paired ? 1 : 0);
        // When the pair is made, the cluster's humanId becomes 0, the person's id.
        EXPECT_EQ(t.Clusters()[0].humanId, tc.paired ? 0 : -1);
        if (tc.paired) {
            // Even the same-millisecond case must leave a finite position and velocity.
            EXPECT_TRUE(std::isfinite(after.x) && std::isfinite(after.vx));
            EXPECT_EQ(after.seenTick, t.Now());
        }
    }
}

TEST(DetectTracking, DetectedPeopleAreServedFirstThenListOrderOnEqualCost) {
    // A detected person whose pair costs 150 beats one not detected whose own costs 0.
    {
        Tracker t;
        Person& fast = t.Add(0.0f, -1000.0f);
        fast.detected = 1;
        // A velocity of 15 m/s lost over the default 100 ms step gives cost 150, which is still
        // under the 200 limit.
        fast.vx = 15000.0f;  // cost 150 for a cluster on the spot
        // This second person is not detected, and its own pair with the same cluster costs 0.
        t.Add(0.0f, -1000.0f);
        t.AddCluster(0.0f, -1000.0f);
        t.Pass();
        EXPECT_EQ(t.Clusters()[0].humanId, 0);
        EXPECT_EQ(t.Find(0)->matched, 1);
    }
    // Twenty people on one spot with two clusters there, all at cost 0: the first two in the list
    // get them, in cluster order.
    {
        Tracker t;
        // All twenty people are detected and tie at cost 0, so only list order can decide which
        // ones pair.
        for (int i = 0; i < 20; ++i) t.Add(0.0f, -1000.0f).detected = 1;
        t.AddCluster(0.0f, -1000.0f);
        t.AddCluster(0.0f, -1000.0f);
        t.Pass();
        EXPECT_EQ(t.Clusters()[0].humanId, 0);
        EXPECT_EQ(t.Clusters()[1].humanId, 1);
        for (const Person& p : t.People()) EXPECT_EQ(p.matched, p.id < 2 ? 1 : 0) << p.id;
    }
}

// ---- A person without a cluster --------------------------------------------------------------

// P (id 0) lost its cluster; Q (id 1) holds one at distance along x.
struct LostCase {
    const char* name;
    bool pDetected, pConfirmed;
    bool qDetected, qConfirmed;
    float distance;
    bool pCoastedFirst;  // P's coastTick earlier than Q's
    bool exitZone;       // P stands in the exit zone
    std::uint64_t seenAgoMs;
    // Outcome.
    bool pTakesOver, qErased, pErased;
};

TEST(DetectTracking, PersonWithoutAClusterTakesOverCarriesOnOrGoes) {
    const LostCase cases[] = {
        {"not detected, matched person closer than 400 mm: erased at once", false, false, true,
         true, 399.0f, false, false, 1, false, false, true},
        {"detected, a new person closer than 400 mm: takes its cluster, it goes", true, false,
         false, false, 399.0f, false, false, 100, true, true, false},
        {"confirmed, a detected unconfirmed person closer: takes its cluster, it stays", true, true,
         true, false, 300.0f, false, false, 100, true, false, false},
        {"detected, coasting since earlier than the other: takes its cluster", true, false, true,
         false, 300.0f, true, false, 100, true, false, false},
        {"detected, coasting since later: nothing taken", true, false, true, false, 300.0f, false,
         false, 100, false, false, false},
        {"confirmed, a new person within 1000 mm: takes its cluster, it goes", true, true, false,
         false, 999.0f, false, false, 100, true, true, false},
        {"confirmed, a new person 1000 mm away: nothing taken", true, true, false, false, 1000.0f,
         false, false, 100, false, false, false},
        {"confirmed, alone, seen 1.0 s ago: carried on", true, true, true, true, 3000.0f, false,
         false, 1000, false, false, false},
        {"confirmed, alone, seen 1.001 s ago: erased", true, true, true, true, 3000.0f, false,
         false, 1001, false, false, true},
        {"confirmed next to a confirmed matched person: never erased", true, true, true, true,
         499.0f, true, false, 60000, false, false, false},
        {"the same in the exit zone: erased", true, true, true, true, 499.0f, true, true, 1, false,
         false, true},
        {"not confirmed, seen 1.001 s ago: erased", true, false, true, true, 3000.0f, false, false,
         1001, false, false, true},
        {"not detected, in the exit zone, seen 1 ms ago: erased", false, false, true, true, 3000.0f,
         false, true, 1, false, false, true},
    };
    for (const LostCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Tracker t;
        constexpr float kY = -1000.0f;
        Person& p = t.Add(-1000.0f, kY, tc.seenAgoMs);
        // A 1 ms step gives P a gate of 5000 mm/s times 0.001 s, which is 5 mm, so Q's cluster, at
        // least 300 mm away, can never pair with P directly.
        p.moveTick = t.Now() - 1;  // a 5 mm gate: Q's cluster is no candidate of P's
        p.detected = tc.pDetected;
        p.confirmed = tc.pConfirmed;
        Person& q = t.Add(-1000.0f + tc.distance, kY, 10);
        q.detected = tc.qDetected;
        q.confirmed = tc.qConfirmed;
        // If pCoastedFirst is set, Q's coast tick lies 10 ms back, later than P's at seenAgoMs
        // back. Otherwise Q's coast tick is 10 ms earlier than P's.
        q.coastTick = tc.pCoastedFirst ? t.Now() - 10 : t.Now() - tc.seenAgoMs - 10;
        // The only cluster sits on Q's spot, so Q is its natural owner unless P takes it over.
        t.AddCluster(q.x, q.y);
        // This marks one exit-zone cell whose first index comes from P's x; the exit-zone cases
        // expect P to be erased even when it was seen only 1 ms ago.
        if (tc.exitZone) Internal::ExitZone(t.Detector())[HumanDetect::CellIndex(-1000.0f)][45] = 1;
        t.Pass();
        const Person* pAfter = t.Find(0);
        EXPECT_EQ(pAfter == nullptr, tc.pErased);
        EXPECT_EQ(t.Find(1) == nullptr, tc.qErased);
        // The cluster ends up with P when P takes over; otherwise Q keeps it.
        EXPECT_EQ(t.Clusters()[0].humanId, tc.pTakesOver ? 0 : 1);
        if (pAfter && tc.pTakesOver) {
            EXPECT_EQ(pAfter->seenTick, t.Now());
        }
    }
}

TEST(DetectTracking, ConfirmedPersonCoastsToAHaltAndGoesAfterOneSecond) {
    Tracker t;
    // With age 0 the person was last seen at the starting tick, so the elapsed time in the loop is
    // the sum of the 50 ms advances.
    Person& p = t.Add(0.0f, -1000.0f, 0);
    p.detected = p.confirmed = 1;
    // Setting matched makes the person count as having held a cluster in the last frame, so this
    // first pass without one starts its coasting.
    p.matched = 1;  // held its cluster in the last frame
    p.vx = 1000.0f;
    p.vy = -500.0f;
    const std::uint64_t lastSeen = p.seenTick;
    std::optional<float> haltedX;
    for (int frame = 1; frame <= 12; ++frame) {
        t.Pass(50);
        const Person* q = t.Find(0);
        // The elapsed time since last seen is compared with 1000 ms, the same limit as the
        // lost-person cases.
        if (t.Now() - lastSeen > 1000) {
            EXPECT_EQ(q, nullptr) << "frame " << frame;
            break;
        }
        ASSERT_NE(q, nullptr) << "frame " << frame;
        // Each pass without a cluster stamps coastTick with the pass's own tick.
        EXPECT_EQ(q->coastTick, t.Now());
        if (frame == 1) {
            // Slowed by six times its velocity per second, along the way it went.
            EXPECT_FLOAT_EQ(q->x, 0.0f + 700.0f * 0.05f);
            EXPECT_FLOAT_EQ(q->y, -1000.0f - 350.0f * 0.05f);
        }
        // From 0.5 s on only the smoothing of its last steps still moves it, by little.
        if (t.Now() - lastSeen < 500) continue;
        // The first position at 0.5 s or later becomes the reference, and each later frame must
        // stay within 10 mm of it.
        if (!haltedX) haltedX = q->x;
        EXPECT_NEAR(q->x, *haltedX, 10.0f);
    }
    EXPECT_TRUE(haltedX.has_value());
}

// A position off the grid or not a number counts as exit zone: the person goes at once instead
// of being looked up outside the grid.
TEST(DetectTracking, PositionOffTheGridCountsAsExitZone) {
    struct Case {
        float x, y;
        bool erased;
    } const cases[] = {{0.0f, -1000.0f, false}, {12000.0f, 0.0f, true}, {-10300.0f, 0.0f, true},
                       {0.0f, 10000.0f, true},  {kNaN, 0.0f, true},     {0.0f, -kInf, true}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.x << ", " << tc.y);
        Tracker t;
        Person& p = t.Add(tc.x, tc.y, 100);
        // Detected, confirmed and seen only 100 ms ago, this person would be carried on, so
        // erasure can only come from its position.
        p.detected = p.confirmed = 1;
        t.Pass();
        EXPECT_EQ(t.Find(0) == nullptr, tc.erased);
    }
}

TEST(DetectTracking, OcclusionByADetectedMatchedPersonInFront) {
    // P at (0, -2000): the quadrilateral runs from (-250, -1750), (250, -1750) to (500, -750),
    // (-500, -750).
    struct Case {
        const char* name;
        float px, py, qx, qy;
        bool qDetected, qMatched;
        bool occluded;
    } const cases[] = {
        {"in front", 0.0f, -2000.0f, 0.0f, -1200.0f, true, true, true},
        {"in front, near the wide end", 0.0f, -2000.0f, 450.0f, -800.0f, true, true, true},
        {"behind", 0.0f, -2000.0f, 0.0f, -2500.0f, true, true, false},
        {"beside the quadrilateral", 0.0f, -2000.0f, 450.0f, -1600.0f, true, true, false},
        {"not detected", 0.0f, -2000.0f, 0.0f, -1200.0f, false, true, false},
        {"no cluster in the last frame", 0.0f, -2000.0f, 0.0f, -1200.0f, true, false, false},
        {"P below the camera", 0.0f, 0.0f, 0.0f, 0.0f, true, true, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Tracker t;
        t.Add(tc.px, tc.py);
        Person& q = t.Add(tc.qx, tc.qy);
        q.detected = tc.qDetected;
        q.matched = tc.qMatched;
        // The check runs for person index 0 alone, at the current tick, and writes occludedTick
        // only when P is occluded; otherwise the value stays 0.
        Internal::CheckOcclusion(t.Detector(), 0, t.Now());
        EXPECT_EQ(t.People()[0].occludedTick, tc.occluded ? t.Now() : 0u);
    }
    Tracker t;
    t.Add(0.0f, -2000.0f);
    // The quadrilateral corners are stored on P even when nobody else is in the list.
    Internal::CheckOcclusion(t.Detector(), 0, t.Now());
    const float x[4] = {-250.0f, 250.0f, 500.0f, -500.0f};
    const float y[4] = {-1750.0f, -1750.0f, -750.0f, -750.0f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(t.People()[0].occlusionX[k], x[k], 1e-3f);
        EXPECT_NEAR(t.People()[0].occlusionY[k], y[k], 1e-3f);
    }
}

// A confirmed person who lost its cluster behind a detected person holding one (800 mm nearer
// the camera) is kept for 2.0 s after its last cluster, also when the tick moves on between the
// readings of one pass.
TEST(DetectTracking, OccludedPersonIsKeptForTwoSeconds) {
    for (const std::uint64_t perReadMs : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << perReadMs << " ms per reading");
        Tracker t;
        // With 1 ms per read, every clock read, including the one in Now(), moves the tick, so the
        // pass reads a tick one step beyond what the test last saw.
        t.Clock().AdvanceOnRead(perReadMs);
        Person& p = t.Add(0.0f, -2000.0f, 0);
        p.detected = p.confirmed = 1;
        const std::uint64_t lastSeen = p.seenTick;
        Person& q = t.Add(0.0f, -1200.0f, 0);
        // Q is matched and detected, and it gets a fresh cluster on its spot in each frame, so it
        // stays the one in front of P.
        q.detected = q.confirmed = q.matched = 1;
        bool erased = false;
        for (int frame = 1; frame <= 30 && !erased; ++frame) {
            t.Clock().Advance(100);
            const std::uint64_t passTick = t.Now() + perReadMs;  // the pass's own reading
            t.NewFrame();
            t.AddCluster(0.0f, -1200.0f);
            t.Pass();
            ASSERT_NE(t.Find(1), nullptr);
            erased = t.Find(0) == nullptr;
            // P must survive exactly while the pass's tick is at most 2000 ms past its last
            // cluster; 30 frames of 100 ms always reach that point.
            EXPECT_EQ(erased, passTick - lastSeen > 2000) << passTick - lastSeen << " ms";
        }
        EXPECT_TRUE(erased);
    }
}

// ---- Moving a person -------------------------------------------------------------------------

struct PriorStep {
    float dx;
    std::uint64_t agoMs;
};

struct MoveCase {
    const char* name;
    bool detected;
    std::uint64_t sinceMoveMs;
    std::vector<PriorStep> steps;  // oldest first
    float toX;
    // Outcome.
    float x, vx, startX;
    std::size_t steps_after;
};

TEST(DetectTracking, MoveHumanFollowsTheSmoothedVelocity) {
    // The expected numbers fit a velocity equal to the mean of the step speeds, with x moved by
    // that velocity times the step time. In the smoothing case, 100 mm over 200 ms gives 500 mm/s
    // and 100 mm over 100 ms gives 1000 mm/s, so the mean is 750 mm/s and x moves 750 times 0.1 s,
    // which is 75 mm. In the pause case, 1001 mm over 1001 ms gives 1000 mm/s, and x = 1000 times
    // 1.001 s.
    const MoveCase cases[] = {
        {"a move in the same millisecond divides by 1 ms",
         false,
         0,
         {},
         1.0f,
         1.0f,
         1000.0f,
         0.0f,
         1},
        {"8.0 m/s is no jump", false, 500, {}, 4000.0f, 4000.0f, 8000.0f, 0.0f, 1},
        {"above 8.0 m/s: a jump, start moved while not detected",
         false,
         500,
         {},
         4001.0f,
         4001.0f,
         0.0f,
         4001.0f,
         0},
        {"a jump of a detected person keeps its start",
         true,
         500,
         {},
         4001.0f,
         4001.0f,
         0.0f,
         0.0f,
         0},
        {"steps smooth the velocity", false, 100, {{100.0f, 200}}, 100.0f, 75.0f, 750.0f, 0.0f, 2},
        {"steps of the same millisecond: their age is 1 ms",
         false,
         0,
         {{0.1f, 0}},
         0.1f,
         0.1f,
         100.0f,
         0.0f,
         2},
        {"at most three steps",
         false,
         100,
         {{0.0f, 300}, {0.0f, 200}, {0.0f, 100}},
         0.0f,
         0.0f,
         0.0f,
         0.0f,
         3},
        {"a pause above 1 s empties the steps",
         false,
         1001,
         {{500.0f, 1500}, {500.0f, 1200}},
         1001.0f,
         1001.0f,
         1000.0f,
         0.0f,
         1},
    };
    for (const MoveCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Tracker t;
        Person& p = t.Add(0.0f, 0.0f, tc.sinceMoveMs);
        p.detected = tc.detected;
        // Each prior step is stored as an x offset, a zero y offset and the tick at which it
        // happened.
        for (const PriorStep& s : tc.steps) p.moves.push_back({s.dx, 0.0f, t.Now() - s.agoMs});
        Internal::MoveHuman(t.Detector(), 0, tc.toX, 0.0f);
        const Person& after = t.People()[0];
        // The tolerance scales with the expected value, so small and large positions and
        // velocities are held to the same relative precision.
        EXPECT_NEAR(after.x, tc.x, 1e-4f * std::max(1.0f, tc.x));
        EXPECT_NEAR(after.vx, tc.vx, 1e-4f * std::max(1.0f, tc.vx));
        EXPECT_EQ(after.startX, tc.startX);
        EXPECT_EQ(after.moves.size(), tc.steps_after);
        // Every move, including a jump, stamps moveTick with the current tick.
        EXPECT_EQ(after.moveTick, t.Now());
    }
}

TEST(DetectTracking, StandingStillLoweredAndDirectionFromMoves) {
    Tracker t;
    Person& p = t.Add(0.0f, 0.0f, 100);
    // Fast: moving, direction of travel (along -x: 90).
    Internal::MoveHuman(t.Detector(), 0, -100.0f, 0.0f);
    EXPECT_EQ(t.People()[0].stationary, 0);
    EXPECT_FLOAT_EQ(t.People()[0].direction, 90.0f);
    // Held in place, it slows; 0.5 s after its last fast move it stands still where it is, and
    // the direction stays.
    std::uint64_t lastFast = t.Now();
    for (int i = 0; i < 30 && !t.People()[0].stationary; ++i) {
        t.Clock().Advance(100);
        // Each call moves the person back to its own position, so only the decaying smoothed
        // velocity is left to slow it.
        Internal::MoveHuman(t.Detector(), 0, t.People()[0].x, 0.0f);
        if (t.People()[0].movingTick == t.Now()) lastFast = t.Now();
    }
    EXPECT_EQ(t.People()[0].stationary, 1);
    // With 100 ms steps, standing still begins in the first call more than 500 ms after the last
    // fast move, so at most 600 ms after it.
    EXPECT_GT(t.Now() - lastFast, 500u);
    EXPECT_LE(t.Now() - lastFast, 600u);
    EXPECT_EQ(t.People()[0].stopX, t.People()[0].x);
    EXPECT_FLOAT_EQ(t.People()[0].direction, 90.0f);
    const float stopX = t.People()[0].stopX;
    // Speed alone does not end it; 800 mm from the stop point does.
    t.Clock().Advance(100);
    // 700 mm in 100 ms is a high speed, but it is inside the 800 mm radius around the stop point,
    // so the person stays stationary.
    Internal::MoveHuman(t.Detector(), 0, stopX + 700.0f, 0.0f);
    EXPECT_EQ(t.People()[0].stationary, 1);
    t.Clock().Advance(2000);
    // 850 mm from the stop point is past 800 mm, so the person is moving again and movingTick is
    // stamped.
    Internal::MoveHuman(t.Detector(), 0, stopX + 850.0f, 0.0f);
    EXPECT_EQ(t.People()[0].stationary, 0);
    EXPECT_EQ(t.People()[0].movingTick, t.Now());
    (void)p;
}

TEST(DetectTracking, UpdateHumanDetectsConfirmsAndMeasuresHeight) {
    struct Case {
        const char* name;
        float travel;
        std::uint64_t ageMs;
        bool stationary;
        float maxHeight;
        bool exitZone;
        // Outcome.
        bool detected, confirmed;
        float aveHeight;
        bool lowered;
        int owner;
    } const cases[] = {
        {"not far enough", 500.0f, 2000, false, 0.0f, false, false, false, 0.0f, false, -1},
        {"not old enough", 600.0f, 300, false, 0.0f, false, false, false, 0.0f, false, -1},
        {"detected", 600.0f, 301, false, 0.0f, false, true, false, 1700.0f, false, 0},
        {"confirmed", 600.0f, 1001, false, 0.0f, false, true, true, 1700.0f, false, 0},
        {"standing below 80 % of its greatest height", 600.0f, 1001, true, 2200.0f, false, true,
         true, 1700.0f, true, 0},
        {"near the exit: height kept", 600.0f, 1001, true, 2200.0f, true, true, true, 0.0f, true,
         0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Tracker t;
        Person& p = t.Add(0.0f, -1000.0f, tc.ageMs);
        p.maxTravel = tc.travel;
        p.stationary = tc.stationary;
        // Putting the stop point on the person's own position keeps its distance from the stop
        // point at 0, so a stationary person stays stationary.
        p.stopX = p.x;
        p.stopY = p.y;
        p.maxHeight = tc.maxHeight;
        t.AddCluster(0.0f, -1000.0f);
        const HumanDetect::MeshPos cell = t.Clusters()[0].cells[0];
        if (tc.exitZone) Internal::ExitZone(t.Detector())[cell.ix][cell.iy] = 1;
        Internal::UpdateHuman(t.Detector(), 0, 0);
        const Person& after = t.People()[0];
        EXPECT_EQ(after.detected, tc.detected);
        EXPECT_EQ(after.confirmed, tc.confirmed);
        EXPECT_EQ(after.aveHeight, tc.aveHeight);
        EXPECT_EQ(after.lowered, tc.lowered);
        EXPECT_EQ(after.nearExit, tc.exitZone);
        // Whether or not the person is detected, the cluster's humanId becomes its id.
        EXPECT_EQ(t.Clusters()[0].humanId, 0);
        EXPECT_EQ(Internal::MeshGrid(t.Detector())[cell.ix][cell.iy].ownerId, tc.owner);
    }
}

// ---- Geometry and the published record -------------------------------------------------------

TEST(DetectTracking, DirectionAngleCountsFromPlusYTowardsMinusX) {
    struct Case {
        float dx, dy, degrees;
    } const cases[] = {{0.0f, 1.0f, 0.0f},     {-1.0f, 0.0f, 90.0f},   {0.0f, -1.0f, 180.0f},
                       {1.0f, 0.0f, 270.0f},   {0.0f, 0.0f, 270.0f},   {-1.0f, 1.0f, 45.0f},
                       {1.0f, -1.0f, 225.0f},  {1e-8f, 1.0f, 0.0f},    {-1e-8f, 1.0f, 0.0f},
                       {-1.0f, -1e-8f, 90.0f}, {1.0f, -1e-8f, 270.0f}, {3.0f, 4.0f, 323.1301f}};
    for (const Case& tc : cases) {
        const float a = HumanDetect::DirectionAngle(tc.dx, tc.dy);
        EXPECT_NEAR(a, tc.degrees, 1e-3f) << tc.dx << ", " << tc.dy;
        EXPECT_GE(a, 0.0f);
        EXPECT_LT(a, 360.0f);
    }
}

TEST(DetectTracking, AngleDifferenceIsTheSmallerAngle) {
    struct Case {
        float a, b, difference;
    } const cases[] = {{350.0f, 10.0f, 20.0f}, {10.0f, 350.0f, 20.0f}, {0.0f, 180.0f, 180.0f},
                       {90.0f, 90.0f, 0.0f},   {0.0f, 360.0f, 0.0f},   {360.0f, 90.0f, 90.0f},
                       {100.0f, 30.0f, 70.0f}, {30.0f, 250.0f, 140.0f}};
    for (const Case& tc : cases) {
        EXPECT_FLOAT_EQ(HumanDetect::AngleDifference(tc.a, tc.b), tc.difference)
            << tc.a << ", " << tc.b;
    }
}

TEST(DetectTracking, PublishedStateAndHandHeight) {
    struct Case {
        bool stationary, lowered, handFound;
        int state;
        float handHeight;
    } const cases[] = {{false, false, false, 0, 0.0f}, {false, true, true, 0, 0.0f},
                       {true, false, false, 1, 0.0f},  {true, false, true, 3, 1234.0f},
                       {true, true, false, 2, 0.0f},   {true, true, true, 4, 1234.0f}};
    for (const Case& tc : cases) {
        // Value-initialising the person zeroes every field the case does not set, so only the
        // flags under test vary.
        Person p{};
        p.id = 7;
        p.x = 10.0f;
        p.y = -20.0f;
        p.direction = 45.0f;
        p.aveHeight = 1650.0f;
        p.handHeight = 1234.0f;
        p.stationary = tc.stationary;
        p.lowered = tc.lowered;
        p.handFound = tc.handFound;
        const Human h = HumanDetect::Publish(p);
        EXPECT_EQ(h.State, tc.state);
        EXPECT_EQ(h.HandHeight, tc.handHeight);
        EXPECT_EQ(h.Id, 7);
        EXPECT_EQ(h.X, 10.0f);
        EXPECT_EQ(h.Y, -20.0f);
        EXPECT_EQ(h.Direction, 45.0f);
        EXPECT_EQ(h.Height, 1650.0f);
    }
}

}  // namespace
}  // namespace zorv
