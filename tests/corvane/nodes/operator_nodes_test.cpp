// Operator and control-parameter nodes inside a running network: outputs for typical inputs,
// division by zero, unknown codes, the stateful operators across frames and inactivity, and
// emitter precedence.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kinet/nodes/krOperatorMath.h"
#include "kinet/nodes/krOperatorNodes.h"
#include "tests/corvane/nodes/small_node_graph.h"
#include "tools/assetkit/network/scatter_blend_builder.h"

namespace {

using namespace KR;
using namespace smallnodes;

// Expected values below are built from this same single-precision step, so most checks can compare
// floats exactly instead of within a tolerance.
constexpr f32 kDt = 1.0f / 30;

// Builds a node whose definition travels as its node-specific attribute and whose output pin 0 is
// computed by the named update function. Callers that need more pins replace outputCPFns, and
// operators that keep state between frames also set initInstance before adding the node.
ak::GraphNode op(const char* update, std::vector<ak::NodeDesc::CP> inputs, ak::AttribDesc def) {
  ak::GraphNode g = node(std::move(inputs), {{ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, 0, std::move(def)}});
  g.outputCPFns = {{0, update}};
  return g;
}

class OperatorNodesTest : public ::testing::Test {
 protected:
  void SetUp() override { startNodeRuntime(); }
};

// One node per row, all wired to the same two inputs. Each pass sets b for its own row, steps a
// frame and reads only that row's node, so a single network covers all the codes.
TEST_F(OperatorNodesTest, ArithmeticCodesDivisionByZeroAndUnknownCodes) {
  Graph g;
  const u16 a = g.floatCP(6.0f), b = g.floatCP(0.0f);
  struct Row {
    i32 code;
    f32 b;
    f32 expected;
  };
  // With a fixed at 6, code 2 gives 6 / 2 = 3 but 0 when b is 0. Code 6 selects no operation, so
  // its output keeps the 0 it held before.
  const Row rows[] = {{0, 2, 12}, {1, 2, 8}, {2, 2, 3}, {2, 0, 0}, {3, 2, 4}, {4, 2, 2}, {5, 2, 6}, {6, 2, 0}};
  std::vector<u16> ops;
  for (const Row& r : rows)
    ops.push_back(g.add(op("nodeOperatorArithmeticOutputCPUpdateFloat", {{a, 0}, {b, 0}}, ak::OperatorArithmeticDef(r.code))));
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(g.desc()));
  for (size_t i = 0; i < std::size(rows); ++i) {
    setFloat(h.net(), b, rows[i].b);
    h.update(kDt);
    EXPECT_EQ(floatOut(h.net(), ops[i]), rows[i].expected) << "code " << rows[i].code << " b " << rows[i].b;
  }
}

TEST_F(OperatorNodesTest, OneInputScalarDividesWithoutAZeroTest) {
  Graph g;
  const u16 x = g.floatCP(3.0f);
  // The arguments are code, multiplier or divisor, then offset. Here 3 / 0 gives infinity, where
  // the two-input form gives 0; the next node computes 3 * 2 + 1 = 7.
  const u16 div0 = g.add(op("nodeOperatorOneInputArithmeticOutputCPUpdateFloat", {{x, 0}}, ak::OperatorOneInputDef(2, 0, 0)));
  const u16 affine = g.add(op("nodeOperatorOneInputArithmeticOutputCPUpdateFloat", {{x, 0}}, ak::OperatorOneInputDef(6, 2, 1)));
  const u16 fn7 = g.add(op("nodeOperatorFunctionOutputCPUpdateFloat", {{x, 0}}, ak::OperatorFunctionDef(7)));
  const u16 fn9 = g.add(op("nodeOperatorFunctionOutputCPUpdateFloat", {{x, 0}}, ak::OperatorFunctionDef(9)));
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(g.desc()));
  h.update(kDt);
  EXPECT_TRUE(std::isinf(floatOut(h.net(), div0)));
  EXPECT_EQ(floatOut(h.net(), affine), 7.0f);
  EXPECT_EQ(floatOut(h.net(), fn7), std::asin(1.0f));  // the input 3 is clamped to 1
  EXPECT_EQ(floatOut(h.net(), fn9), 0.0f);               // the previous output stays
}

TEST_F(OperatorNodesTest, VectorOperators) {
  Graph g;
  const u16 a = g.vectorCP({1, 0, 0, 0}), b = g.vectorCP({0, 2, 0, 0});
  const u16 dot = g.add(op("nodeOperatorVector3DotOutputCPUpdate", {{a, 0}, {b, 0}}, ak::Plain(50, 32)));
  const u16 cross = g.add(op("nodeOperatorVector3CrossProductOutputCPUpdate", {{a, 0}, {b, 0}}, ak::Plain(50, 32)));
  const u16 dist = g.add(op("nodeOperatorVector3DistanceOutputCPUpdate", {{a, 0}, {b, 0}}, ak::Plain(50, 32)));
  // With only one input connected, the distance operator returns that vector's length: 2 for (0,
  // 2, 0), against sqrt(1 + 4) when both are connected.
  const u16 length = g.add(op("nodeOperatorVector3DistanceOutputCPUpdate", {{b, 0}}, ak::Plain(50, 32)));
  const u16 norm = g.add(op("nodeOperatorVector3NormaliseOutputCPUpdate", {{b, 0}}, ak::Plain(50, 32)));
  const u16 angle = g.add(op("nodeOperatorVector3AngleOutputCPUpdate", {{a, 0}, {b, 0}}, ak::VectorAngleDef({})));
  const u16 arith = g.add(op("nodeOperatorArithmeticOutputCPUpdateVector", {{a, 0}, {b, 0}}, ak::OperatorArithmeticDef(2)));
  ak::GraphNode split = op("nodeOperatorVector3ToFloatsOutputCPUpdate", {{b, 0}}, ak::Plain(50, 32));
  // The helper fills in pin 0 only, so the list is replaced with one entry per component. The
  // count passed to add below has to agree with these three pins.
  split.outputCPFns = {{0, "nodeOperatorVector3ToFloatsOutputCPUpdate"},
                       {1, "nodeOperatorVector3ToFloatsOutputCPUpdate"},
                       {2, "nodeOperatorVector3ToFloatsOutputCPUpdate"}};
  split.initInstance = "nodeOperatorVector3ToFloatsInitInstance";
  const u16 floats = g.add(split, 3);
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(g.desc()));
  h.update(kDt);
  Network* net = h.net();
  EXPECT_EQ(floatOut(net, dot), 0.0f);
  const Vector4f c = vectorOut(net, cross);
  EXPECT_EQ(c.x, 0.0f);
  EXPECT_EQ(c.y, 0.0f);
  EXPECT_EQ(c.z, 2.0f);
  EXPECT_EQ(floatOut(net, dist), std::sqrt(5.0f));
  EXPECT_EQ(floatOut(net, length), 2.0f);
  EXPECT_EQ(vectorOut(net, norm).y, 1.0f);
  EXPECT_NEAR(floatOut(net, angle), 90.0f, 1e-4f);
  const Vector4f q = vectorOut(net, arith);  // 1/0 -> 0, 0/2 -> 0
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(floatOut(net, floats, 1), 2.0f);
  EXPECT_EQ(floatOut(net, floats, 0), 0.0f);
  // A zero vector normalises to (1, 0, 0); parallel and opposite vectors are 0 and 180 degrees.
  setVector(net, b, {0, 0, 0, 0});
  // Set while b is still zero, this only matters once b becomes (2, 0, 0): the two then point
  // opposite ways and the angle reads 180. The lengths differ on purpose, as only direction should
  // count.
  setVector(net, a, {-3, 0, 0, 0});
  h.update(kDt);
  EXPECT_EQ(vectorOut(net, norm).x, 1.0f);
  setVector(net, b, {2, 0, 0, 0});
  h.update(kDt);
  EXPECT_NEAR(floatOut(net, angle), 180.0f, 1e-4f);
  setVector(net, a, {5, 0, 0, 0});
  h.update(kDt);
  EXPECT_EQ(floatOut(net, angle), 0.0f);
}

TEST_F(OperatorNodesTest, SmoothDampFollowsItsInputAndRestartsAfterInactivity) {
  Graph g;
  const u16 x = g.floatCP(0.0f);
  // The four nodes share input x and differ only in the descriptor: smooth time, initial value,
  // whether that initial value is used, and whether critical damping is on.
  auto smooth = [&](ak::SmoothDampDesc d) {
    ak::GraphNode n = op("nodeOperatorSmoothFloatCriticallyDampFloat", {{x, 0}}, ak::SmoothDampDef(d));
    n.initInstance = "nodeOperatorSmoothDampFloatInitInstance";
    return g.add(n);
  };
  const u16 plain = smooth({0.5f, {}, false, false});
  const u16 critical = smooth({0.5f, {}, false, true});
  const u16 jump = smooth({0.0f, {}, false, true});
  // The only node that starts from a given value, so its first frame is already a step from 4
  // towards 0. The others start at their input and read 0.
  const u16 initial = smooth({0.5f, {4, 0, 0, 0}, true, false});
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(g.desc()));
  Network* net = h.net();
  h.update(kDt);
  EXPECT_EQ(floatOut(net, plain), 0.0f);
  EXPECT_EQ(floatOut(net, critical), 0.0f);
  EXPECT_EQ(floatOut(net, jump), 0.0f);
  f32 unused = 0.0f;
  EXPECT_EQ(floatOut(net, initial), smoothDampStep(4.0f, 0.0f, unused, 0.5f, kDt, false));
  // One step towards a new input, as the arithmetic gives it.
  setFloat(net, x, 1.0f);
  h.update(kDt);
  // smoothDampStep takes the rate by reference and can change it, so it is zeroed before each
  // reference step. Zero matches the nodes, which were at rest on the previous frame.
  f32 rate = 0.0f;
  EXPECT_EQ(floatOut(net, plain), smoothDampStep(0.0f, 1.0f, rate, 0.5f, kDt, false));
  rate = 0.0f;
  EXPECT_EQ(floatOut(net, critical), smoothDampStep(0.0f, 1.0f, rate, 0.5f, kDt, true));
  EXPECT_EQ(floatOut(net, jump), 1.0f);
  // A frame without the node: it restarts from its input.
  setFloat(net, x, 3.0f);
  // Reading an output is what runs its node for the frame. Nothing is read between these two
  // updates, so the node misses a frame; had it stayed active, it would still be between its old
  // value and 3.
  h.update(kDt);
  h.update(kDt);
  EXPECT_EQ(floatOut(net, plain), 3.0f);
}

TEST_F(OperatorNodesTest, RateOfChangeAndRamp) {
  Graph g;
  const u16 x = g.floatCP(2.0f), scale = g.floatCP(2.0f);
  ak::GraphNode r = op("nodeOperatorRateOfChangeFloat", {{x, 0}}, ak::Plain(50, 32));
  r.initInstance = "nodeOperatorRateOfChangeFloatInitInstance";
  const u16 rate = g.add(r);
  // The definition gives start value, rate per second, minimum and maximum. The scale input of 2
  // doubles the rate to 6 per second, or about 0.2 a frame.
  const u16 ramp = g.add(op("nodeOperatorRampFloatOutputCPUpdateFloat", {{scale, 0}}, ak::RampFloatDef(1, 3, 0, 100)));
  // No scale input is connected, so the rate stays 3 per second. The start of -5 lies below the
  // minimum of 0, so an applied clamp would show up in the first reading.
  const u16 unclamped =
      g.add(op("nodeOperatorRampFloatOutputCPUpdateFloat", {}, ak::RampFloatDef(-5, 3, 0, -1)));
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(g.desc()));
  Network* net = h.net();
  for (int frame = 0; frame < 3; ++frame) {
    h.update(kDt);
    // The first measure is against the state's zero; then a constant input changes at rate 0.
    EXPECT_EQ(floatOut(net, rate), frame == 0 ? 2.0f / kDt : 0.0f) << frame;
    if (frame == 0) {
      EXPECT_EQ(floatOut(net, ramp), 1.0f);
      EXPECT_EQ(floatOut(net, unclamped), -5.0f);
    } else {
      // The value is discarded, but the read is needed: a ramp left unread for a frame would not
      // take that frame's step.
      floatOut(net, ramp);
      floatOut(net, unclamped);
    }
  }
  // Two steps follow the starting frame, giving about 1.4. The sum is written one addition at a
  // time so that it rounds as the node's accumulation does. This second read in the same frame
  // must not advance the ramp again.
  EXPECT_EQ(floatOut(net, ramp), (1.0f + kDt * (2.0f * 3.0f)) + kDt * (2.0f * 3.0f));
  EXPECT_EQ(floatOut(net, unclamped), (-5.0f + kDt * 3.0f) + kDt * 3.0f);  // maximum < minimum: no clamp
  setFloat(net, x, 3.0f);
  h.update(kDt);
  // The input moved by 1 in one frame, so the rate is about 30 per second.
  EXPECT_EQ(floatOut(net, rate), (3.0f - 2.0f) / kDt);
}

TEST_F(OperatorNodesTest, RandomFloatDrawsItsSequencePerInterval) {
  Graph g;
  ak::GraphNode n = op("nodeOperatorRandomFloatOutputCPUpdateFloat", {}, ak::RandomFloatDef(-1, 1, 2 * kDt, 1234));
  n.initInstance = "nodeOperatorRandomFloatInitInstance";
  const u16 rnd = g.add(n);
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(g.desc()));
  // A reference generator with the node's seed and range replays its sequence. Draws must stay in
  // step: one extra or missing draw would shift all later values.
  RandomFloatGenerator ref = RandomFloatGenerator::fromSeed(1234);
  const f32 first = ref.draw(-1, 1);
  // The timer sums the frame deltas in single precision, as the node does.
  f32 timer = 0.0f, expected = first;
  for (int frame = 0; frame < 6; ++frame) {
    h.update(kDt);
    timer += kDt;
    // The interval is exactly two frame steps, so the value changes on frames 1, 3 and 5. The
    // first draw therefore lasts one frame and the later ones two, and the timer restarts from
    // zero without carrying a remainder.
    if (timer >= 2 * kDt) {
      timer = 0.0f;
      expected = ref.draw(-1, 1);
    }
    EXPECT_EQ(floatOut(h.net(), rnd), expected) << frame;
  }
}

TEST_F(OperatorNodesTest, NoiseWithoutFlagsPassesThroughAndRayCastWithoutACharacterMisses) {
  Graph g;
  const u16 t = g.floatCP(0.37f);
  ak::NoiseGenDesc nd;
  // The lengths 7, 19 and 31 are those of the three noise tables. Their contents do not affect the
  // result here, because with no flag set the input is returned unchanged.
  nd.a.assign(7, 0.5f);
  nd.b.assign(19, 0.25f);
  nd.c.assign(31, 0.125f);
  const u16 noise = g.add(op("nodeOperatorNoiseGenOutputCPUpdateFloat", {{t, 0}}, ak::NoiseGenDef(nd)));
  ak::GraphNode ray = op("nodeOperatorRayCastOutputCPUpdate", {}, ak::RayCastDef({}));
  // The single pin set by the helper is dropped so that each ray cast pin is listed exactly once,
  // all served by the same update function.
  ray.outputCPFns.clear();
  for (u16 p = 0; p < RAY_CAST_NUM_PINS; ++p) ray.outputCPFns.push_back({p, "nodeOperatorRayCastOutputCPUpdate"});
  ray.initInstance = "nodeOperatorRayCastInitInstance";
  const u16 cast = g.add(ray, RAY_CAST_NUM_PINS);
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(g.desc()));
  h.update(kDt);
  EXPECT_EQ(floatOut(h.net(), noise), 0.37f);
  // A distance of -1 marks a miss, which no real distance can be confused with; the normal and
  // angle checked below read zero.
  EXPECT_EQ(floatOut(h.net(), cast, RAY_CAST_DISTANCE), -1.0f);
  EXPECT_EQ(vectorOut(h.net(), cast, RAY_CAST_NORMAL).y, 0.0f);
  EXPECT_EQ(floatOut(h.net(), cast, RAY_CAST_ANGLE_B), 0.0f);
}

TEST_F(OperatorNodesTest, ControlParamTakesTheFirstActiveEmitterElseKeepsItsValue) {
  Graph g;
  const u16 sourceA = g.floatCP(10.0f), sourceB = g.floatCP(20.0f);
  // The emitters are the pose node 2 (active every frame) and a node that never takes part.
  const u16 idle = g.add(node({}), 0);
  // Each entry names an emitter node, then the source node and pin it supplies. Both entries name
  // the active node 2, so list order decides and the result is 10, not 20.
  const u16 first = g.controlParam("Float", ATTRIB_SEMANTIC_CP_FLOAT, ak::Float(1.0f),
                                   {{2, sourceA, 0}, {2, sourceB, 0}});
  const u16 inactive = g.controlParam("Float", ATTRIB_SEMANTIC_CP_FLOAT, ak::Float(5.0f), {{idle, sourceB, 0}});
  const u16 plain = g.floatCP(7.0f);
  kinettest::NetworkHarness h;
  ASSERT_TRUE(h.create(g.desc()));
  Network* net = h.net();
  // Read straight from the slot before the first update, to show that a parameter without emitters
  // holds its default from creation and is stamped as valid for all frames.
  EXPECT_EQ(static_cast<AttribDataFloat*>(slot(net, plain))->m_value, 7.0f);
  EXPECT_EQ(net->getNodeBin(plain)->m_outputCPs[0].m_lastUpdateFrame, VALID_FOREVER);
  h.update(kDt);
  h.update(kDt);
  EXPECT_EQ(floatOut(net, first), 10.0f);
  setFloat(net, inactive, 6.0f);  // set from outside: kept while no emitter runs
  h.update(kDt);
  // 6 shows that neither the default 5 nor the idle emitter's source value 20 replaced the value
  // set from outside.
  EXPECT_EQ(floatOut(net, inactive), 6.0f);
  EXPECT_EQ(floatOut(net, plain), 7.0f);
}

}  // namespace
