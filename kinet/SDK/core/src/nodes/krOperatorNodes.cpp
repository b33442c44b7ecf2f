// Operator nodes: each output-CP update reads its inputs, applies the operator arithmetic
// (krOperatorMath) with the constants of its definition record and writes its output pin's
// attribute. Stateful operators restart from their initial value when their output was not
// written in the previous frame.
#include "kinet/nodes/krOperatorNodes.h"

#include <cmath>
#include <cstdlib>

#include "kinet/krNetworkDebugInterface.h"
#include "kinet/krRegistrations.h"
#include "kinet/nodes/krAttribNoiseGenDef.h"
#include "kinet/nodes/krOperatorMath.h"
#include "kinet/nodes/krTransitConditions.h"
#include "krNodeValues.h"

namespace KR {

namespace {

using namespace nodevalues;

constexpr f32 kDegreesPerRadian = 180.0f / 3.1415927f;

// Callers test for null before reading fields. Most then leave their output alone; the angle node
// goes on with a zero normal and the ray cast with its no-hit values.
const AttribData* record(NodeDef* def, Network* net, u64 minSize) {
  return defRecord(def, net, ATTRIB_SEMANTIC_NODE_SPECIFIC_DEF, minSize);
}

// Reads three consecutive floats starting at a byte offset; w is set to 0.
Vector4f vec3At(const AttribData* a, u32 offset) {
  return {field<f32>(a, offset), field<f32>(a, offset + 4), field<f32>(a, offset + 8), 0.0f};
}

// Does nothing unless a debug interface is present and has node values switched on. The vector
// form hands the whole rate array to the log, the scalar form just the first element.
void reportRate(Network* net, NodeID node, const char* label, const f32* rate, bool vector) {
  NetworkDebugInterface* debug = net->getDebugInterface();
  if (!debug || !debug->has(DEBUG_OUTPUT_NODE_VALUES)) return;
  const bool scoped = debug->pushScope(0, label, node, true);
  if (vector)
    debug->logVector3(node, "currentRate", rate);
  else
    debug->logFloat(node, "currentRate", rate[0]);
  // Popped only if the push succeeded, which keeps the scope stack balanced.
  if (scoped) debug->popScope();
}

// --- smooth damp and rate of change, scalar and vector share one body over n components ---

AttribData* smoothDamp(NodeDef* def, Network* net, bool vector) {
  const NodeID id = def->getNodeID();
  AttribData* out = vector ? static_cast<AttribData*>(vectorOutput(net, id, 0))
                           : static_cast<AttribData*>(floatOutput(net, id, 0));
  const AttribData* rec = record(def, net, OperatorRecordSize::kSmoothDamp);
  // The state is attached by smoothDampInit. If it is missing, the output is returned as it
  // stands.
  auto* state = static_cast<SmoothDampState*>(nodeState(net, id, ATTRIB_TYPE_SMOOTH_FLOAT_OPERATION));
  if (!out || !rec || !state) return out;
  const u32 n = vector ? 3 : 1;
  // y points at the value directly behind the attribute header, so the output doubles as the
  // memory of the last smoothed value. Writing anything else into it would disturb the next step.
  f32* y = reinterpret_cast<f32*>(reinterpret_cast<u8*>(out) + sizeof(AttribData));
  f32 x[4] = {0, 0, 0, 0};
  if (vector) {
    Vector4f v{0, 0, 0, 0};
    if (!inputVector(def, net, 0, v)) return out;
    x[0] = v.x, x[1] = v.y, x[2] = v.z;
  } else if (!inputFloat(def, net, 0, x[0])) {
    // A missing input leaves the output, the rate and the restart untouched.
    return out;
  }
  // After a gap in updates the old output is stale, so smoothing starts afresh. The flag byte at
  // offset 48 chooses the initial value stored from offset 36; otherwise y starts at the input,
  // with no gap left to close.
  if (!updatedLastFrame(net, id, 0)) {
    const bool useInitial = field<u8>(rec, 48) != 0;
    for (u32 i = 0; i < n; ++i) y[i] = useInitial ? field<f32>(rec, 36 + 4 * i) : x[i];
  }
  f32 dt = 0.0f;
  // With no frame delta there is nothing to integrate over, so the input passes straight through
  // and the rates stay as they are.
  if (!frameDelta(net, dt)) {
    for (u32 i = 0; i < n; ++i) y[i] = x[i];
  } else {
    const f32 smoothTime = field<f32>(rec, 32);
    const bool critical = field<u8>(rec, 49) != 0;
    // Components are damped independently, each with its own rate, so a vector's axes do not
    // influence one another.
    for (u32 i = 0; i < n; ++i) y[i] = smoothDampStep(y[i], x[i], state->m_rate[i], smoothTime, dt, critical);
    if (vector) y[3] = 0.0f;
  }
  reportRate(net, id, vector ? "Vector damping rate" : "Float damping rate", state->m_rate, vector);
  return out;
}

// Has to run before the first smoothDamp, which does nothing without the state added here.
void smoothDampInit(NodeDef* def, Network* net, bool vector) {
  const NodeID id = def->getNodeID();
  addNodeState(net, id, AttribDataSmoothFloatOperation::create(net->getPersistentAllocator(), 1));
  // The output is fetched first because the slot is dereferenced unchecked. Marking the slot as
  // never updated makes the first update take the restart path in smoothDamp.
  if (vector ? static_cast<AttribData*>(vectorOutput(net, id, 0)) : floatOutput(net, id, 0))
    outputSlot(net, id, 0)->m_lastUpdateFrame = kNeverUpdated;
}

// Divides the change since the previous evaluation by the frame time. With a previous input of 2,
// an input of 5 and dt = 0.5 the result is 6.
AttribData* rateOfChange(NodeDef* def, Network* net, bool vector) {
  const NodeID id = def->getNodeID();
  AttribData* out = vector ? static_cast<AttribData*>(vectorOutput(net, id, 0))
                           : static_cast<AttribData*>(floatOutput(net, id, 0));
  auto* state = static_cast<RateOfChangeState*>(nodeState(net, id, ATTRIB_TYPE_RATE_OF_CHANGE_OPERATION));
  if (!out || !state) return out;
  const u32 n = vector ? 3 : 1;
  f32* y = reinterpret_cast<f32*>(reinterpret_cast<u8*>(out) + sizeof(AttribData));
  f32 x[4] = {0, 0, 0, 0};
  if (vector) {
    Vector4f v{0, 0, 0, 0};
    if (!inputVector(def, net, 0, v)) return out;
    x[0] = v.x, x[1] = v.y, x[2] = v.z;
  } else if (!inputFloat(def, net, 0, x[0])) {
    return out;
  }
  if (!updatedLastFrame(net, id, 0))
    for (u32 i = 0; i < 4; ++i) y[i] = 0.0f;
  f32 dt = 0.0f;
  const bool timed = frameDelta(net, dt);
  for (u32 i = 0; i < n; ++i) {
    // The negated comparison turns away zero, negative, denormal and NaN deltas alike, so the
    // division below cannot be by zero.
    if (!timed || !(dt > 1.1754944e-38f))
      y[i] = 0.0f;
    else
      y[i] = vector ? (x[i] - state->m_previous[i]) * (1.0f / dt) : (x[i] - state->m_previous[i]) / dt;
    // Stored even when the rate was forced to 0, so that the next evaluation measures from this
    // input and not from an older one.
    state->m_previous[i] = x[i];
  }
  if (vector) y[3] = 0.0f;
  return out;
}

void rateOfChangeInit(NodeDef* def, Network* net, bool vector) {
  const NodeID id = def->getNodeID();
  addNodeState(net, id, AttribDataRateOfChangeOperation::create(net->getPersistentAllocator(), 1));
  if (vector ? static_cast<AttribData*>(vectorOutput(net, id, 0)) : floatOutput(net, id, 0))
    outputSlot(net, id, 0)->m_lastUpdateFrame = 0;
}

// Runs one generator step on a copy of the stored state and scales it to the limits at offsets 16
// and 20.
void drawRandom(RandomFloatState* s, const AttribData* rec, AttribDataFloat* out) {
  RandomFloatGenerator g{s->m_x, s->m_c};
  out->m_value = g.draw(field<f32>(rec, 16), field<f32>(rec, 20));
  // Without writing x and c back, each draw would return the same number.
  s->m_x = g.x;
  s->m_c = g.c;
}

}  // namespace

// --- stateless scalar and vector operators ---

AttribData* nodeOperatorFunctionOutputCPUpdateFloat(NodeDef* def, u16, Network* net) {
  AttribDataFloat* out = floatOutput(net, def->getNodeID(), 0);
  const AttribData* rec = record(def, net, OperatorRecordSize::kFunction);
  f32 x = 0.0f;
  // The current output goes in as the previous value, so an unhandled code rewrites it unchanged.
  // The tests short-circuit: the input is read only once the output and the record exist.
  if (out && rec && inputFloat(def, net, 0, x)) out->m_value = operatorFunction(field<i32>(rec, 16), x, out->m_value);
  return out;
}

AttribData* nodeOperatorArithmeticOutputCPUpdateFloat(NodeDef* def, u16, Network* net) {
  AttribDataFloat* out = floatOutput(net, def->getNodeID(), 0);
  const AttribData* rec = record(def, net, OperatorRecordSize::kArithmetic);
  f32 a = 0.0f, b = 0.0f;
  // Both inputs must deliver a value. If either fails, the output keeps its last result and is not
  // computed from a default 0.
  if (out && rec && inputFloat(def, net, 0, a) && inputFloat(def, net, 1, b))
    out->m_value = operatorArithmetic(field<i32>(rec, 32), a, b, out->m_value);
  return out;
}

AttribData* nodeOperatorArithmeticOutputCPUpdateVector(NodeDef* def, u16, Network* net) {
  AttribDataVector3* out = vectorOutput(net, def->getNodeID(), 0);
  const AttribData* rec = record(def, net, OperatorRecordSize::kArithmetic);
  Vector4f a{0, 0, 0, 0}, b{0, 0, 0, 0};
  if (out && rec && inputVector(def, net, 0, a) && inputVector(def, net, 1, b))
    out->m_value = operatorArithmeticVector(field<i32>(rec, 32), a, b, out->m_value);
  return out;
}

// The operand constant is the float at offset 36; the float at offset 16 is the addend, used by
// code 6 alone.
AttribData* nodeOperatorOneInputArithmeticOutputCPUpdateFloat(NodeDef* def, u16, Network* net) {
  AttribDataFloat* out = floatOutput(net, def->getNodeID(), 0);
  const AttribData* rec = record(def, net, OperatorRecordSize::kOneInput);
  f32 x = 0.0f;
  if (out && rec && inputFloat(def, net, 0, x))
    out->m_value = operatorOneInputArithmetic(field<i32>(rec, 32), x, field<f32>(rec, 36), field<f32>(rec, 16),
                                              out->m_value);
  return out;
}

// Here the roles of the two offsets shift: the three floats from offset 16 are the operand for
// codes 0 to 5 and the addend for code 6, while the float at offset 36 only scales in code 6.
AttribData* nodeOperatorOneInputArithmeticOutputCPUpdateVector(NodeDef* def, u16, Network* net) {
  AttribDataVector3* out = vectorOutput(net, def->getNodeID(), 0);
  const AttribData* rec = record(def, net, OperatorRecordSize::kOneInput);
  Vector4f x{0, 0, 0, 0};
  if (out && rec && inputVector(def, net, 0, x))
    out->m_value =
        operatorOneInputArithmeticVector(field<i32>(rec, 32), x, vec3At(rec, 16), field<f32>(rec, 36), out->m_value);
  return out;
}

AttribData* nodeOperatorNoiseGenOutputCPUpdateFloat(NodeDef* def, u16, Network* net) {
  AttribDataFloat* out = floatOutput(net, def->getNodeID(), 0);
  const auto* rec =
      static_cast<const AttribDataNoiseGenDef*>(record(def, net, sizeof(AttribDataNoiseGenDef)));
  f32 x = 0.0f;
  // The pointer was cast before its type was known, so m_type has to be tested before the other
  // fields are used.
  if (!out || !rec || rec->m_type != ATTRIB_TYPE_NOISE_GEN_DEF || !inputFloat(def, net, 0, x)) return out;
  // A generator without its tables can only pass through the flags that need none.
  if ((rec->m_flags & NOISE_FLAG_NOISE) && (!rec->m_tableA || !rec->m_tableB || !rec->m_tableC)) return out;
  out->m_value = noiseGenerate(rec->tables(), rec->m_flags, rec->m_frequency, rec->m_timeOffset, x);
  return out;
}

AttribData* nodeOperatorFloatsToVector3OutputCPUpdateVector3(NodeDef* def, u16, Network* net) {
  AttribDataVector3* out = vectorOutput(net, def->getNodeID(), 0);
  f32 v[3] = {0, 0, 0};
  if (!out) return out;
  // The parts are collected before anything is written, so one missing input leaves the old vector
  // whole instead of mixing old and new components.
  for (u16 i = 0; i < 3; ++i)
    if (!inputFloat(def, net, i, v[i])) return out;
  out->m_value = {v[0], v[1], v[2], 0.0f};
  return out;
}

// Pins 0, 1 and 2 are float outputs for x, y and z, the order in which the update writes them.
void nodeOperatorVector3ToFloatsInitInstance(NodeDef* def, Network* net) {
  for (u16 i = 0; i < 3; ++i) floatOutput(net, def->getNodeID(), i);
}

// One call fills all three outputs, whichever pin was asked for.
AttribData* nodeOperatorVector3ToFloatsOutputCPUpdate(NodeDef* def, u16 pin, Network* net) {
  const NodeID id = def->getNodeID();
  Vector4f v{0, 0, 0, 0};
  const bool have = inputVector(def, net, 0, v);
  const f32 parts[3] = {v.x, v.y, v.z};
  for (u16 i = 0; i < 3; ++i) {
    AttribDataFloat* out = floatOutput(net, id, i);
    if (!out) continue;
    if (have) out->m_value = parts[i];
    // The other two pins must be stamped here as well, since their values were written in this
    // same call. The stamp is set even when the input was missing and the old values stayed.
    outputSlot(net, id, i)->m_lastUpdateFrame = net->getCurrentFrameNo();
  }
  // An out-of-range pin yields null, although the three outputs have been updated by then.
  return pin < 3 ? floatOutput(net, id, pin) : nullptr;
}

AttribData* nodeOperatorVector3DotOutputCPUpdate(NodeDef* def, u16, Network* net) {
  AttribDataFloat* out = floatOutput(net, def->getNodeID(), 0);
  Vector4f a{0, 0, 0, 0}, b{0, 0, 0, 0};
  if (out && inputVector(def, net, 0, a) && inputVector(def, net, 1, b)) out->m_value = a.x * b.x + a.y * b.y + a.z * b.z;
  return out;
}

AttribData* nodeOperatorVector3NormaliseOutputCPUpdate(NodeDef* def, u16, Network* net) {
  AttribDataVector3* out = vectorOutput(net, def->getNodeID(), 0);
  Vector4f a{0, 0, 0, 0};
  if (!out || !inputVector(def, net, 0, a)) return out;
  const f32 len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  // A vector too short to divide by safely becomes the x axis, so the result has unit length even
  // for zero input. Otherwise (3, 0, 4) has length 5 and gives (0.6, 0, 0.8). Both paths keep the
  // input's w.
  if (len < 1.1754944e-38f)
    out->m_value = {1.0f, 0.0f, 0.0f, a.w};
  else
    out->m_value = {a.x / len, a.y / len, a.z / len, a.w};
  return out;
}

AttribData* nodeOperatorVector3DistanceOutputCPUpdate(NodeDef* def, u16, Network* net) {
  AttribDataFloat* out = floatOutput(net, def->getNodeID(), 0);
  Vector4f a{0, 0, 0, 0}, b{0, 0, 0, 0};
  if (!out || !inputVector(def, net, 0, a)) return out;
  // With pin 1 unconnected the result is the length of the first input: (1, 2, 2) gives 3. A
  // connected pin that delivers no value leaves the output alone and does not fall back to the
  // length.
  if (pinConnected(def, 1)) {
    if (!inputVector(def, net, 1, b)) return out;
    a = {b.x - a.x, b.y - a.y, b.z - a.z, 0.0f};
  }
  out->m_value = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return out;
}

AttribData* nodeOperatorVector3CrossProductOutputCPUpdate(NodeDef* def, u16, Network* net) {
  AttribDataVector3* out = vectorOutput(net, def->getNodeID(), 0);
  Vector4f a{0, 0, 0, 0}, b{0, 0, 0, 0};
  if (out && inputVector(def, net, 0, a) && inputVector(def, net, 1, b))
    out->m_value = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
  return out;
}

// Without a record the normal is zero, which makes operatorVectorAngle return the unsigned angle;
// a stored normal gives a signed one.
AttribData* nodeOperatorVector3AngleOutputCPUpdate(NodeDef* def, u16, Network* net) {
  AttribDataFloat* out = floatOutput(net, def->getNodeID(), 0);
  const AttribData* rec = record(def, net, OperatorRecordSize::kVectorAngle);
  Vector4f a{0, 0, 0, 0}, b{0, 0, 0, 0};
  if (out && inputVector(def, net, 0, a) && inputVector(def, net, 1, b))
    out->m_value = operatorVectorAngle(a, b, rec ? vec3At(rec, 16) : Vector4f{0, 0, 0, 0});
  return out;
}

// --- stateful operators ---

void nodeOperatorSmoothDampFloatInitInstance(NodeDef* def, Network* net) { smoothDampInit(def, net, false); }
void nodeOperatorSmoothDampVectorInitInstance(NodeDef* def, Network* net) { smoothDampInit(def, net, true); }
AttribData* nodeOperatorSmoothFloatCriticallyDampFloat(NodeDef* def, u16, Network* net) {
  return smoothDamp(def, net, false);
}
AttribData* nodeOperatorSmoothFloatCriticallyDampVector(NodeDef* def, u16, Network* net) {
  return smoothDamp(def, net, true);
}

void nodeOperatorRateOfChangeFloatInitInstance(NodeDef* def, Network* net) { rateOfChangeInit(def, net, false); }
void nodeOperatorRateOfChangeVectorInitInstance(NodeDef* def, Network* net) { rateOfChangeInit(def, net, true); }
AttribData* nodeOperatorRateOfChangeFloat(NodeDef* def, u16, Network* net) { return rateOfChange(def, net, false); }
AttribData* nodeOperatorRateOfChangeVector(NodeDef* def, u16, Network* net) { return rateOfChange(def, net, true); }

// Seeds the generator from the record and draws a first value at once, so the output is filled
// before the first update. A missing record or output leaves the node without state, and its
// updates then do nothing.
void nodeOperatorRandomFloatInitInstance(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  const AttribData* rec = record(def, net, OperatorRecordSize::kRandomFloat);
  AttribDataFloat* out = floatOutput(net, id, 0);
  if (!rec || !out) return;
  const RandomFloatGenerator g = RandomFloatGenerator::fromDefinitionSeed(field<u32>(rec, 28));
  const AttribDataHandle h = AttribDataRandomFloatOperation::create(net->getPersistentAllocator(), g.x, 1);
  auto* s = static_cast<RandomFloatState*>(h.m_attribData);
  if (!s) return;
  // Both halves of the generator are set explicitly, since create receives only x and the first
  // draw needs the carry too.
  s->m_x = g.x;
  s->m_c = g.c;
  s->m_timer = 0.0f;
  // The state must be complete before this draw, which advances it and stores the result back.
  drawRandom(s, rec, out);
  addNodeState(net, id, h);
}

AttribData* nodeOperatorRandomFloatOutputCPUpdateFloat(NodeDef* def, u16, Network* net) {
  const NodeID id = def->getNodeID();
  AttribDataFloat* out = floatOutput(net, id, 0);
  const AttribData* rec = record(def, net, OperatorRecordSize::kRandomFloat);
  auto* s = static_cast<RandomFloatState*>(nodeState(net, id, ATTRIB_TYPE_RANDOM_FLOAT_OPERATION));
  f32 v = 0.0f;
  bool absolute = false;
  if (!out || !rec || !s || !frameTime(net, v, absolute, 0)) return out;
  const f32 interval = field<f32>(rec, 24);
  // In absolute mode v is a clock reading, compared with the reading at the last draw. Otherwise v
  // is a time step and is summed until the interval is reached.
  if (absolute) {
    if (v - s->m_timer >= interval) {
      s->m_timer = v;
      drawRandom(s, rec, out);
    }
  } else {
    s->m_timer += v;
    if (s->m_timer >= interval) {
      // Time beyond the interval is dropped. With an interval of 0.5 and steps of 0.2, the sum
      // reaches 0.6 on the third step, a value is drawn and counting restarts from 0, not 0.1.
      s->m_timer = 0.0f;
      drawRandom(s, rec, out);
    }
  }
  return out;
}

// The record holds four floats: start value, change per unit of time, lower limit and upper limit.
// With {0, 2, 0, 1} and steps of 0.25 the output goes 0, 0.5, 1 and then stays at 1.
AttribData* nodeOperatorRampFloatOutputCPUpdateFloat(NodeDef* def, u16, Network* net) {
  const NodeID id = def->getNodeID();
  AttribDataFloat* out = floatOutput(net, id, 0);
  const auto* rec = static_cast<const AttribDataFloatArray*>(record(def, net, 32));
  // The type and count are tested because r[0] to r[3] are read below without further checks.
  if (!out || !rec || rec->m_type != ATTRIB_TYPE_FLOAT_ARRAY || rec->m_numValues < 4 || !rec->m_values) return out;
  const f32* r = rec->m_values;
  f32 scale = 1.0f;
  // The scale input is optional. Setting 1 again covers an input that fails after touching the
  // variable.
  if (!pinConnected(def, 0) || !inputFloat(def, net, 0, scale)) scale = 1.0f;
  f32 y = out->m_value;
  // The old output is continued only if it was written in the previous frame; after a gap the ramp
  // restarts at r[0] and does not advance in that frame.
  if (updatedLastFrame(net, id, 0)) {
    f32 dt = 0.0f;
    // No frame delta means no advance: the ramp holds its value.
    if (!frameDelta(net, dt, 0)) dt = 0.0f;
    y = y + dt * (scale * r[1]);
  } else {
    y = r[0];
  }
  // Limits apply to the start value too. An upper limit below the lower one switches clamping off.
  if (r[3] >= r[2]) y = y < r[2] ? r[2] : (y > r[3] ? r[3] : y);
  out->m_value = y;
  return out;
}

// The value types requested here must match those the update requests for the same pins.
void nodeOperatorRayCastInitInstance(NodeDef* def, Network* net) {
  const NodeID id = def->getNodeID();
  floatOutput(net, id, RAY_CAST_DISTANCE);
  vectorOutput(net, id, RAY_CAST_POSITION);
  vectorOutput(net, id, RAY_CAST_NORMAL);
  floatOutput(net, id, RAY_CAST_ANGLE_A);
  floatOutput(net, id, RAY_CAST_ANGLE_B);
}

// Casts one ray from a point fixed to the character and fills all five outputs from the result,
// whichever pin was asked for.
AttribData* nodeOperatorRayCastOutputCPUpdate(NodeDef* def, u16 pin, Network* net) {
  const NodeID id = def->getNodeID();
  AttribDataFloat* distance = floatOutput(net, id, RAY_CAST_DISTANCE);
  AttribDataVector3* position = vectorOutput(net, id, RAY_CAST_POSITION);
  AttribDataVector3* normal = vectorOutput(net, id, RAY_CAST_NORMAL);
  AttribDataFloat* angleA = floatOutput(net, id, RAY_CAST_ANGLE_A);
  AttribDataFloat* angleB = floatOutput(net, id, RAY_CAST_ANGLE_B);
  if (!distance || !position || !normal || !angleA || !angleB) return nullptr;
  // These are the no-hit results. They are written first and stay if the record or controller is
  // missing or the ray hits nothing, so a distance of -1 tells a miss from a hit and no value from
  // an earlier frame survives.
  distance->m_value = -1.0f;
  position->m_value = normal->m_value = {0, 0, 0, 0};
  angleA->m_value = angleB->m_value = 0.0f;
  const AttribData* rec = record(def, net, OperatorRecordSize::kRayCast);
  auto* cc = static_cast<CharacterControllerInterface*>(net->getCharacterController());
  const f32* m = net->getCharacterPropertiesTransform();
  if (rec && cc) {
    static const f32 kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Without a character transform, character space and world space coincide.
    if (!m) m = kIdentity;
    const f32 s[3] = {field<f32>(rec, 16), field<f32>(rec, 20), field<f32>(rec, 24)};
    f32 d[4] = {field<f32>(rec, 32), field<f32>(rec, 36), field<f32>(rec, 40), field<f32>(rec, 44)};
    f32 start[4], delta[4] = {d[0], d[1], d[2], d[3]};
    // The matrix holds its axes in elements 0, 4 and 8 onwards and its translation from 12. With
    // no rotation and a translation of (5, 0, 0), the offset (1, 0, 0) starts the ray at (6, 0,
    // 0).
    for (u32 c = 0; c < 3; ++c) start[c] = s[0] * m[c] + s[1] * m[4 + c] + s[2] * m[8 + c] + m[12 + c];
    start[3] = 0.0f;
    // The byte at offset 52 says that the direction is given in character space. It is then
    // rotated but not translated, being a direction and not a point; otherwise it is used as
    // stored.
    if (field<u8>(rec, 52))
      for (u32 c = 0; c < 3; ++c) delta[c] = d[0] * m[c] + d[1] * m[4 + c] + d[2] * m[8 + c];
    f32 hitDistance = -1.0f, hitPos[4] = {0, 0, 0, 0}, hitNormal[4] = {0, 0, 0, 0}, further[4] = {0, 0, 0, 0};
    if (cc->castRayForOperator(start, delta, hitDistance, hitPos, hitNormal, further, net)) {
      // The normal back into character space: the transpose of the rotation.
      Vector4f n{0, 0, 0, 0};
      // The transpose undoes the transform only while its axes are orthonormal; a scale in the
      // matrix would alter the normal's length. The hit position is not converted back.
      n.x = hitNormal[0] * m[0] + hitNormal[1] * m[1] + hitNormal[2] * m[2];
      n.y = hitNormal[0] * m[4] + hitNormal[1] * m[5] + hitNormal[2] * m[6];
      n.z = hitNormal[0] * m[8] + hitNormal[1] * m[9] + hitNormal[2] * m[10];
      distance->m_value = hitDistance;
      position->m_value = {hitPos[0], hitPos[1], hitPos[2], 0.0f};
      normal->m_value = n;
      // Both angles are measured from the z axis, or from the y axis when the field at offset 48
      // is 1. A normal along that axis gives 0 for both; with z as reference, a normal leaning
      // equally towards y and z gives 45 for angle A.
      if (field<u32>(rec, 48) != 1) {
        angleA->m_value = std::atan2(n.y, n.z) * kDegreesPerRadian;
        angleB->m_value = std::atan2(-n.x, n.z) * kDegreesPerRadian;
      } else {
        angleA->m_value = std::atan2(n.z, n.y) * kDegreesPerRadian;
        angleB->m_value = std::atan2(-n.x, n.y) * kDegreesPerRadian;
      }
    }
  }
  // The single cast wrote every output, so every slot is marked as written in this frame, on a
  // miss as well.
  for (u16 i = 0; i < RAY_CAST_NUM_PINS; ++i)
    if (OutputCPSlot* slot = outputSlot(net, id, i)) slot->m_lastUpdateFrame = net->getCurrentFrameNo();
  // The order must follow the RAY_CAST pin numbers, because pin indexes this array directly.
  AttribData* outs[RAY_CAST_NUM_PINS] = {distance, position, normal, angleA, angleB};
  return pin < RAY_CAST_NUM_PINS ? outs[pin] : nullptr;
}

}  // namespace KR
