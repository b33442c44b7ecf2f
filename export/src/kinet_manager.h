#pragma once
// The animation manager: network definitions, network instances by id, animation assets.
#include "common/base/types.h"

namespace corvane {

// A network instance wrapper as the scheduler sees it.
class Network {
 public:
  u8 ready = 0;  // set once the instance can be updated
  u32 updateCount = 0;  // update jobs run for this instance
};

class KinetManager {
 public:
  // The manager, or null before start-up created it.
  static KinetManager* Instance();
  static KinetManager& Create();

  // Network instance by network id; null when absent.
  Network* GetNetwork(i32 networkId);
};

}  // namespace corvane
