/*
 * Forwards the flat Nox_ functions to the library's own functions. Most wrappers reject null
 * pointers first, silently, and then run the real call inside Guard or GuardVoid, which log an
 * exception by export name and swallow it, so none unwinds into the caller. The Nox types are
 * aliases of the hollin types, so pointers pass through without casts. Nothing here holds state or
 * takes a lock, so any ordering between calls on one object is up to the caller.
 */
#include "strands/exports.h"

#include <exception>

#include "strands/body.h"
#include "strands/body_access.h"
#include "strands/capture.h"
#include "strands/debug_lines.h"
#include "strands/environment.h"
#include "strands/step.h"
#include "strands/strand_log.h"

using namespace hollin;

namespace {

// Runs f, turning any exception into a log line and the failure value.
template <typename R, typename F>
R Guard(const char* name, R failure, F&& f) {
  // The failure value is returned only after a catch; a failure that f reports through its own
  // result passes through unchanged and is not logged here. Catching by const reference keeps the
  // derived what() text, and the second handler covers thrown values that are not std::exception.
  try {
    return f();
  } catch (const std::exception& e) {
    Log("%s: %s", name, e.what());
  } catch (...) {
    Log("%s: unknown exception", name);
  }
  return failure;
}

template <typename F>
void GuardVoid(const char* name, F&& f) {
  // Guard has to return something, so the lambda supplies a dummy 0 that is then discarded.
  Guard<int>(name, 0, [&] {
    f();
    return 0;
  });
}

}  // namespace

NoxBrindleBody* Nox_BrindleBody_New() {
  // The result type is spelled out because a bare nullptr would deduce std::nullptr_t, not a body
  // pointer.
  return Guard<BrindleBody*>("Nox_BrindleBody_New", nullptr, [] { return NewBody(); });
}

void Nox_BrindleBody_Delete(NoxBrindleBody* body) {
  // Null is not filtered here; it reaches DeleteBody as it is.
  GuardVoid("Nox_BrindleBody_Delete", [&] { DeleteBody(body); });
}

void Nox_BrindleBody_InitializeBegin(NoxBrindleBody* body, u64 nodeCapacity, u64 linkCapacity, u64 attachmentCapacity,
                                     u32 nodeVaryingFlags, u32 linkVaryingFlags, u32 options) {
  // This test comes before the guard, so a null body returns without a log line.
  if (!body) return;
  GuardVoid("Nox_BrindleBody_InitializeBegin", [&] {
    InitializeBegin(body, nodeCapacity, linkCapacity, attachmentCapacity, nodeVaryingFlags, linkVaryingFlags, options);
  });
}

void Nox_BrindleBody_InitializeEnd(NoxBrindleBody* body) {
  if (!body) return;
  GuardVoid("Nox_BrindleBody_InitializeEnd", [&] { InitializeEnd(body); });
}

u16 Nox_BrindleBody_AddNode(NoxBrindleBody* body) {
  // 0 is a usable node index, so failure needs a value of its own. A null body and an exception
  // give the same answer; only the exception leaves a log line.
  if (!body) return kNoNode;
  return Guard<u16>("Nox_BrindleBody_AddNode", kNoNode, [&] { return AddNode(body); });
}

u32 Nox_BrindleBody_AddLink(NoxBrindleBody* body, u16 head, u16 tail) {
  // Links have their own failure constant and a 32-bit result, unlike the 16-bit node index.
  if (!body) return kNoLink;
  return Guard<u32>("Nox_BrindleBody_AddLink", kNoLink, [&] { return AddLink(body, head, tail); });
}

void Nox_BrindleBody_AddAttachment(NoxBrindleBody* body, u16 node) {
  if (!body) return;
  GuardVoid("Nox_BrindleBody_AddAttachment", [&] { AddAttachment(body, node); });
}

void Nox_BrindleBody_SetNodeLongRangeAttachment(NoxBrindleBody* body, u16 node, u16 anchor, float radius) {
  // Only the body is checked here; node, anchor and radius go on unexamined.
  if (!body) return;
  GuardVoid("Nox_BrindleBody_SetNodeLongRangeAttachment",
            [&] { SetNodeLongRangeAttachment(body, node, anchor, radius); });
}

float Nox_BrindleBody_GetNodeUniformFloat(NoxBrindleBody* body, int attribute) {
  // The 0 answered for a null body cannot be told from a stored 0, so callers that care must check
  // the body themselves.
  if (!body) return 0.0f;
  return Guard<float>("Nox_BrindleBody_GetNodeUniformFloat", 0.0f, [&] { return GetNodeUniformFloat(body, attribute); });
}

void Nox_BrindleBody_SetNodeUniformFloat(NoxBrindleBody* body, int attribute, float value) {
  if (!body) return;
  GuardVoid("Nox_BrindleBody_SetNodeUniformFloat", [&] { SetNodeUniformFloat(body, attribute, value); });
}

float Nox_BrindleBody_GetLinkUniformFloat(NoxBrindleBody* body, int attribute) {
  if (!body) return 0.0f;
  return Guard<float>("Nox_BrindleBody_GetLinkUniformFloat", 0.0f, [&] { return GetLinkUniformFloat(body, attribute); });
}

void Nox_BrindleBody_SetLinkUniformFloat(NoxBrindleBody* body, int attribute, float value) {
  if (!body) return;
  GuardVoid("Nox_BrindleBody_SetLinkUniformFloat", [&] { SetLinkUniformFloat(body, attribute, value); });
}

float Nox_BrindleBody_GetNodeVaryingFloat(NoxBrindleBody* body, u16 node, int attribute) {
  // The node index and attribute are not validated at this level, only the body pointer.
  if (!body) return 0.0f;
  return Guard<float>("Nox_BrindleBody_GetNodeVaryingFloat", 0.0f,
                      [&] { return GetNodeVaryingFloat(body, node, attribute); });
}

void Nox_BrindleBody_SetNodeVaryingFloat(NoxBrindleBody* body, u16 node, int attribute, float value) {
  if (!body) return;
  GuardVoid("Nox_BrindleBody_SetNodeVaryingFloat", [&] { SetNodeVaryingFloat(body, node, attribute, value); });
}

void Nox_BrindleBody_GetNodeVaryingFloat3(NoxBrindleBody* body, u16 node, int attribute, float* out) {
  // On a null body nothing is written to out, so the caller should fill it beforehand if it reads
  // it regardless.
  if (!body || !out) return;
  GuardVoid("Nox_BrindleBody_GetNodeVaryingFloat3", [&] { GetNodeVaryingFloat3(body, node, attribute, out); });
}

void Nox_BrindleBody_SetNodeVaryingFloat3(NoxBrindleBody* body, u16 node, int attribute, const float* value) {
  if (!body || !value) return;
  GuardVoid("Nox_BrindleBody_SetNodeVaryingFloat3", [&] { SetNodeVaryingFloat3(body, node, attribute, value); });
}

void Nox_BrindleBody_GetNodeVaryingUnitQuaternion(NoxBrindleBody* body, u16 node, int attribute, float* out) {
  if (!body || !out) return;
  GuardVoid("Nox_BrindleBody_GetNodeVaryingUnitQuaternion",
            [&] { GetNodeVaryingUnitQuaternion(body, node, attribute, out); });
}

void Nox_BrindleBody_SetNodeVaryingUnitQuaternion(NoxBrindleBody* body, u16 node, int attribute, const float* value) {
  // A null value leaves the stored quaternion as it was; it does not reset it.
  if (!body || !value) return;
  GuardVoid("Nox_BrindleBody_SetNodeVaryingUnitQuaternion",
            [&] { SetNodeVaryingUnitQuaternion(body, node, attribute, value); });
}

void Nox_BrindleBody_GetAllNodesVaryingFloat(NoxBrindleBody* body, int attribute, float* out) {
  // No length crosses this interface, so the caller must size the array for the whole body. The
  // same holds for the other AllNodes functions.
  if (!body || !out) return;
  GuardVoid("Nox_BrindleBody_GetAllNodesVaryingFloat", [&] { GetAllNodesVaryingFloat(body, attribute, out); });
}

void Nox_BrindleBody_SetAllNodesVaryingFloat(NoxBrindleBody* body, int attribute, const float* in) {
  if (!body || !in) return;
  GuardVoid("Nox_BrindleBody_SetAllNodesVaryingFloat", [&] { SetAllNodesVaryingFloat(body, attribute, in); });
}

void Nox_BrindleBody_GetAllNodesVaryingFloat3(NoxBrindleBody* body, int attribute, float* out) {
  if (!body || !out) return;
  GuardVoid("Nox_BrindleBody_GetAllNodesVaryingFloat3", [&] { GetAllNodesVaryingFloat3(body, attribute, out); });
}

void Nox_BrindleBody_SetAllNodesVaryingFloat3(NoxBrindleBody* body, int attribute, const float* in) {
  if (!body || !in) return;
  GuardVoid("Nox_BrindleBody_SetAllNodesVaryingFloat3", [&] { SetAllNodesVaryingFloat3(body, attribute, in); });
}

void Nox_BrindleBody_GetAllNodesVaryingUnitQuaternion(NoxBrindleBody* body, int attribute, float* out) {
  if (!body || !out) return;
  GuardVoid("Nox_BrindleBody_GetAllNodesVaryingUnitQuaternion",
            [&] { GetAllNodesVaryingUnitQuaternion(body, attribute, out); });
}

void Nox_BrindleBody_SetAllNodesVaryingUnitQuaternion(NoxBrindleBody* body, int attribute, const float* in) {
  if (!body || !in) return;
  GuardVoid("Nox_BrindleBody_SetAllNodesVaryingUnitQuaternion",
            [&] { SetAllNodesVaryingUnitQuaternion(body, attribute, in); });
}

float Nox_BrindleBody_GetLinkVaryingFloat(NoxBrindleBody* body, u32 link, int attribute) {
  // Link indices are 32 bits wide here, matching what AddLink returns.
  if (!body) return 0.0f;
  return Guard<float>("Nox_BrindleBody_GetLinkVaryingFloat", 0.0f,
                      [&] { return GetLinkVaryingFloat(body, link, attribute); });
}

void Nox_BrindleBody_SetLinkVaryingFloat(NoxBrindleBody* body, u32 link, int attribute, float value) {
  if (!body) return;
  GuardVoid("Nox_BrindleBody_SetLinkVaryingFloat", [&] { SetLinkVaryingFloat(body, link, attribute, value); });
}

void Nox_BrindleBody_Simulate(NoxBrindleBody* body, float dt, NoxBrindleEnvironment* const* environments, u64 count) {
  if (!body) return;
  // MakeStep builds a temporary that lives until SimulateStep returns. A null environments array
  // turns count into 0, so a body can be stepped without any environment.
  GuardVoid("Nox_BrindleBody_Simulate", [&] { SimulateStep(body, MakeStep(dt, environments, count)); });
}

u64 Nox_BrindleBody_Visualize(NoxBrindleBody* body, float* buffer, u64 capacity) {
  if (!body || !buffer) return 0;
  return Guard<u64>("Nox_BrindleBody_Visualize", 0, [&] {
    // The capacity is in floats but the result is in lines: 95 floats hold at most 9 lines. Lines
    // that did not fit are not counted, so a full buffer is the only hint that some were dropped.
    // The writer lives for this call alone, so each call starts again at the front of the buffer.
    DebugLineWriter writer(buffer, capacity);
    DrawBody(body, writer);
    return writer.count();
  });
}

void Nox_BrindleBody_Capture(NoxBrindleBody* body, float dt, NoxBrindleEnvironment* const* environments, u64 count,
                             const char* path) {
  if (!body || !path) return;
  // The step is built just as for Simulate, so the same arguments describe the same step.
  GuardVoid("Nox_BrindleBody_Capture", [&] { WriteCapture(body, MakeStep(dt, environments, count), path); });
}

NoxBrindleEnvironment* Nox_BrindleEnvironment_New() {
  // Null comes back both when storage runs out, which is not logged here, and after an exception,
  // which is.
  return Guard<BrindleEnvironment*>("Nox_BrindleEnvironment_New", nullptr, [] { return NewEnvironment(); });
}

void Nox_BrindleEnvironment_Delete(NoxBrindleEnvironment* environment) {
  // Null is harmless here because DeleteEnvironment returns at once for it.
  GuardVoid("Nox_BrindleEnvironment_Delete", [&] { DeleteEnvironment(environment); });
}

void Nox_BrindleEnvironment_SetParameters(NoxBrindleEnvironment* environment, const float* gravity,
                                          const float* noiseScale, float frequency, float amplitude, float speed,
                                          float damping, float rotationalDamping) {
  if (!environment) return;
  GuardVoid("Nox_BrindleEnvironment_SetParameters", [&] {
    // Null gravity or noiseScale passes through on purpose: SetParameters reads it as keeping the
    // current vector.
    SetParameters(environment, gravity, noiseScale, frequency, amplitude, speed, damping, rotationalDamping);
  });
}

void Nox_BrindleEnvironment_SetSpheres(NoxBrindleEnvironment* environment, const float* spheres, u64 count) {
  if (!environment) return;
  // The bool result is dropped, so a caller learns of missing storage only from the log line and
  // the emptied list.
  GuardVoid("Nox_BrindleEnvironment_SetSpheres", [&] { SetSpheres(environment, spheres, count); });
}

void Nox_BrindleEnvironment_SetCapsules(NoxBrindleEnvironment* environment, const float* capsules, u64 count) {
  if (!environment) return;
  // A null array is not rejected as in the body setters, because it is the way to clear the list.
  GuardVoid("Nox_BrindleEnvironment_SetCapsules", [&] { SetCapsules(environment, capsules, count); });
}

void Nox_BrindleEnvironment_SetObbs(NoxBrindleEnvironment* environment, const float* boxes, u64 count) {
  if (!environment) return;
  // As with the other lists, the new boxes replace the old ones; nothing is appended.
  GuardVoid("Nox_BrindleEnvironment_SetObbs", [&] { SetObbs(environment, boxes, count); });
}

u64 Nox_BrindleEnvironment_Visualize(NoxBrindleEnvironment* environment, float* buffer, u64 capacity) {
  if (!environment || !buffer) return 0;
  return Guard<u64>("Nox_BrindleEnvironment_Visualize", 0, [&] {
    // With this writer only boxes produce output, 12 lines or 120 floats each. A capacity of 119
    // therefore yields 11 lines and an incomplete box.
    DebugLineWriter writer(buffer, capacity);
    DrawEnvironment(environment, writer);
    return writer.count();
  });
}
