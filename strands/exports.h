/*
 * Declares what a host program may call, using plain scalars, float arrays and pointers to two
 * types whose layout stays hidden. A body or environment comes from its New function, is passed to
 * the other calls and ends with its Delete function. Environments are separate objects handed to
 * Simulate or Capture as an array, so several bodies can share one. Attributes are chosen by plain
 * int, and array arguments for nodes carry no length.
 */
#pragma once
// The flat C interface of the strand library. Bodies and environments are opaque pointers.
// Every export checks its pointers, catches every exception and answers the failure value
// (0xFFFF for AddNode and AddLink, 0 or nothing otherwise) on misuse.
#include "common/base/export.h"
#include "common/base/types.h"

// Each export takes its linkage from this one macro, so a change here reaches them all.
#define HOLLIN_EXPORT RUNTIME_EXPORT

namespace hollin {
// Forward declarations are enough because only pointers cross the interface, and they keep the
// struct layouts out of client code.
struct BrindleBody;
struct BrindleEnvironment;
}  // namespace hollin

using NoxBrindleBody = hollin::BrindleBody;
using NoxBrindleEnvironment = hollin::BrindleEnvironment;

// Returns null on failure. The caller owns the body and must release it with
// Nox_BrindleBody_Delete, not with its own allocator.
HOLLIN_EXPORT NoxBrindleBody* Nox_BrindleBody_New();
HOLLIN_EXPORT void Nox_BrindleBody_Delete(NoxBrindleBody* body);
HOLLIN_EXPORT void Nox_BrindleBody_InitializeBegin(NoxBrindleBody* body, u64 nodeCapacity, u64 linkCapacity,
                                                   u64 attachmentCapacity, u32 nodeVaryingFlags, u32 linkVaryingFlags,
                                                   u32 options);
HOLLIN_EXPORT void Nox_BrindleBody_InitializeEnd(NoxBrindleBody* body);
// With 0xFFFF reserved for failure, the usable indices end at 65534.
HOLLIN_EXPORT u16 Nox_BrindleBody_AddNode(NoxBrindleBody* body);
HOLLIN_EXPORT u32 Nox_BrindleBody_AddLink(NoxBrindleBody* body, u16 head, u16 tail);
HOLLIN_EXPORT void Nox_BrindleBody_AddAttachment(NoxBrindleBody* body, u16 node);
HOLLIN_EXPORT void Nox_BrindleBody_SetNodeLongRangeAttachment(NoxBrindleBody* body, u16 node, u16 anchor, float radius);

// An answer of 0 may be a real value or a failure.
HOLLIN_EXPORT float Nox_BrindleBody_GetNodeUniformFloat(NoxBrindleBody* body, int attribute);
HOLLIN_EXPORT void Nox_BrindleBody_SetNodeUniformFloat(NoxBrindleBody* body, int attribute, float value);
HOLLIN_EXPORT float Nox_BrindleBody_GetLinkUniformFloat(NoxBrindleBody* body, int attribute);
HOLLIN_EXPORT void Nox_BrindleBody_SetLinkUniformFloat(NoxBrindleBody* body, int attribute, float value);
HOLLIN_EXPORT float Nox_BrindleBody_GetNodeVaryingFloat(NoxBrindleBody* body, u16 node, int attribute);
HOLLIN_EXPORT void Nox_BrindleBody_SetNodeVaryingFloat(NoxBrindleBody* body, u16 node, int attribute, float value);
// out must have room for three floats and may be left unwritten on failure.
HOLLIN_EXPORT void Nox_BrindleBody_GetNodeVaryingFloat3(NoxBrindleBody* body, u16 node, int attribute, float* out);
HOLLIN_EXPORT void Nox_BrindleBody_SetNodeVaryingFloat3(NoxBrindleBody* body, u16 node, int attribute,
                                                        const float* value);
HOLLIN_EXPORT void Nox_BrindleBody_GetNodeVaryingUnitQuaternion(NoxBrindleBody* body, u16 node, int attribute,
                                                                float* out);
HOLLIN_EXPORT void Nox_BrindleBody_SetNodeVaryingUnitQuaternion(NoxBrindleBody* body, u16 node, int attribute,
                                                                const float* value);
// out must hold one float per node of the body, as its size cannot be checked.
HOLLIN_EXPORT void Nox_BrindleBody_GetAllNodesVaryingFloat(NoxBrindleBody* body, int attribute, float* out);
HOLLIN_EXPORT void Nox_BrindleBody_SetAllNodesVaryingFloat(NoxBrindleBody* body, int attribute, const float* in);
HOLLIN_EXPORT void Nox_BrindleBody_GetAllNodesVaryingFloat3(NoxBrindleBody* body, int attribute, float* out);
HOLLIN_EXPORT void Nox_BrindleBody_SetAllNodesVaryingFloat3(NoxBrindleBody* body, int attribute, const float* in);
HOLLIN_EXPORT void Nox_BrindleBody_GetAllNodesVaryingUnitQuaternion(NoxBrindleBody* body, int attribute, float* out);
HOLLIN_EXPORT void Nox_BrindleBody_SetAllNodesVaryingUnitQuaternion(NoxBrindleBody* body, int attribute,
                                                                    const float* in);
HOLLIN_EXPORT float Nox_BrindleBody_GetLinkVaryingFloat(NoxBrindleBody* body, u32 link, int attribute);
HOLLIN_EXPORT void Nox_BrindleBody_SetLinkVaryingFloat(NoxBrindleBody* body, u32 link, int attribute, float value);

// A time step that is not finite or beyond 1 s either way is refused with a log line.
HOLLIN_EXPORT void Nox_BrindleBody_Simulate(NoxBrindleBody* body, float dt, NoxBrindleEnvironment* const* environments,
                                            u64 count);
// Writes at most capacity / 10 line records of 10 floats; returns how many it wrote.
HOLLIN_EXPORT u64 Nox_BrindleBody_Visualize(NoxBrindleBody* body, float* buffer, u64 capacity);
// Does nothing if path is null.
HOLLIN_EXPORT void Nox_BrindleBody_Capture(NoxBrindleBody* body, float dt, NoxBrindleEnvironment* const* environments,
                                           u64 count, const char* path);

// A new environment has zero gravity and noise amplitude, no colliders, noise scale and frequency
// 1, damping 5 and rotational damping 6.2831855.
HOLLIN_EXPORT NoxBrindleEnvironment* Nox_BrindleEnvironment_New();
HOLLIN_EXPORT void Nox_BrindleEnvironment_Delete(NoxBrindleEnvironment* environment);
// gravity and noiseScale are four floats each, or null to keep the present ones. Damping below
// 0.001 is raised to it.
HOLLIN_EXPORT void Nox_BrindleEnvironment_SetParameters(NoxBrindleEnvironment* environment, const float* gravity,
                                                        const float* noiseScale, float frequency, float amplitude,
                                                        float speed, float damping, float rotationalDamping);
// Four floats per sphere: x, y, z, radius. The data is copied, and null or a count of 0 empties
// the list.
HOLLIN_EXPORT void Nox_BrindleEnvironment_SetSpheres(NoxBrindleEnvironment* environment, const float* spheres,
                                                     u64 count);
// Seven floats per capsule: origin, direction, radius. This differs from the stored order, so
// stored data cannot be passed back in.
HOLLIN_EXPORT void Nox_BrindleEnvironment_SetCapsules(NoxBrindleEnvironment* environment, const float* capsules,
                                                      u64 count);
// Ten floats per box: centre, unit quaternion x, y, z, w, and half extents. More than 16777216
// boxes are refused and the list ends up empty.
HOLLIN_EXPORT void Nox_BrindleEnvironment_SetObbs(NoxBrindleEnvironment* environment, const float* boxes, u64 count);
// Writes at most capacity / 10 line records of 10 floats; returns how many it wrote.
HOLLIN_EXPORT u64 Nox_BrindleEnvironment_Visualize(NoxBrindleEnvironment* environment, float* buffer, u64 capacity);
