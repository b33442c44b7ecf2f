/*
 * Forwards name ids to the bone-name database, answering null before the lookup, and network
 * teardown to the skeleton bindings.
 */
#include "character/network_hooks.h"

#include "character/bone_name_database.h"
#include "character/skeleton_network_binding.h"

namespace corvane {

u32 GetOrAddBoneNameId(const char* name) {
  if (!name) return 0xFFFFFFFFu;
  return static_cast<u32>(GetBoneNameDataBase().GetOrAddId(name));
}

void UnbindSkeletonsFromNetwork(KinetNetwork* network) { ReleaseNetworkBindings(network); }

}  // namespace corvane
