#pragma once
// What the animation manager asks of the characters: the bone-name id of a rig bone's name, and
// the unbinding of every skeleton bound to a network instance that is going away.
#include "common/base/types.h"

namespace corvane {

class KinetNetwork;

// The bone-name database's id of the name, added when new; 0xFFFFFFFF for a null name.
u32 GetOrAddBoneNameId(const char* name);
// Detaches the network from every skeleton bound to it.
void UnbindSkeletonsFromNetwork(KinetNetwork* network);

}  // namespace corvane
