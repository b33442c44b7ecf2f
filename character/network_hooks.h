#pragma once
// What the animation manager asks of the characters: the bone-name id of a rig bone's name, and
// the unbinding of every skeleton bound to a network instance that is going away. The
// characters install both; until then a name has no id (0xFFFFFFFF) and no skeleton is bound.
#include "common/base/types.h"

namespace corvane {

class KinetNetwork;

using BoneNameIdFn = u32 (*)(const char* name);
using UnbindNetworkFn = void (*)(KinetNetwork* network);

void SetBoneNameIdHook(BoneNameIdFn fn);
void SetUnbindNetworkHook(UnbindNetworkFn fn);

// The bone-name database's id of the name, added when new.
u32 GetOrAddBoneNameId(const char* name);
// Detaches the network from every skeleton bound to it.
void UnbindSkeletonsFromNetwork(KinetNetwork* network);

}  // namespace corvane
