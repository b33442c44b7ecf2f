#pragma once
// The process-wide set of life-cycle objects. It does not own them.
#include <cstddef>

namespace Nimbra::ORSK {

class ORSKLifeCycleAble;

class ORSKObserverManager {
 public:
  static void AddObserver(ORSKLifeCycleAble* object);
  static void RemoveObserver(ORSKLifeCycleAble* object);
  static bool Contains(const ORSKLifeCycleAble* object);
  static size_t Count();
};

}  // namespace Nimbra::ORSK
