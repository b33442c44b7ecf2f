#pragma once
// Uniform and per-element attribute access of a body, as the exports offer it. Every call
// ignores an attribute id, node or link index out of range and per-element access to an
// attribute without an array (getters then answer 0 or leave the output untouched).
#include "common/base/types.h"
#include "strands/body.h"

namespace hollin {

float GetNodeUniformFloat(const BrindleBody* b, int id);
void SetNodeUniformFloat(BrindleBody* b, int id, float value);
float GetLinkUniformFloat(const BrindleBody* b, int id);
void SetLinkUniformFloat(BrindleBody* b, int id, float value);

float GetNodeVaryingFloat(BrindleBody* b, u16 node, int id);
void SetNodeVaryingFloat(BrindleBody* b, u16 node, int id, float value);
void GetNodeVaryingFloat3(BrindleBody* b, u16 node, int id, float* out);
void SetNodeVaryingFloat3(BrindleBody* b, u16 node, int id, const void* value);
void GetNodeVaryingUnitQuaternion(BrindleBody* b, u16 node, int id, float* out);
void SetNodeVaryingUnitQuaternion(BrindleBody* b, u16 node, int id, const float* value);

void GetAllNodesVaryingFloat(BrindleBody* b, int id, float* out);
void SetAllNodesVaryingFloat(BrindleBody* b, int id, const float* in);
void GetAllNodesVaryingFloat3(BrindleBody* b, int id, float* out);
void SetAllNodesVaryingFloat3(BrindleBody* b, int id, const float* in);
void GetAllNodesVaryingUnitQuaternion(BrindleBody* b, int id, float* out);
void SetAllNodesVaryingUnitQuaternion(BrindleBody* b, int id, const float* in);

float GetLinkVaryingFloat(BrindleBody* b, u32 link, int id);
void SetLinkVaryingFloat(BrindleBody* b, u32 link, int id, float value);

}  // namespace hollin
