#include "fennick/foundation/tools/observermanager.h"

#include <mutex>
#include <set>

#include "fennick/common/orsksingleton.h"
#include "fennick/foundation/tools/orsklogger.h"

namespace Nimbra::ORSK {

namespace {
struct ObserverSet {
  std::mutex mutex;
  std::set<const ORSKLifeCycleAble*> objects;
};
ObserverSet& Observers() {
  return *ORSKSingleton<ObserverSet>::GetInstance();
}
}  // namespace

void ORSKObserverManager::AddObserver(ORSKLifeCycleAble* object) {
  bool inserted;
  {
    std::lock_guard<std::mutex> lock(Observers().mutex);
    inserted = Observers().objects.insert(object).second;
  }
  if (!inserted) ORSK_LOGD("already in set, no need insert again");
}

void ORSKObserverManager::RemoveObserver(ORSKLifeCycleAble* object) {
  size_t removed;
  {
    std::lock_guard<std::mutex> lock(Observers().mutex);
    removed = object ? Observers().objects.erase(object) : 0;
  }
  if (!removed) ORSK_LOGD("not found, ignore this operate");
}

bool ORSKObserverManager::Contains(const ORSKLifeCycleAble* object) {
  std::lock_guard<std::mutex> lock(Observers().mutex);
  return Observers().objects.count(object) != 0;
}

size_t ORSKObserverManager::Count() {
  std::lock_guard<std::mutex> lock(Observers().mutex);
  return Observers().objects.size();
}

}  // namespace Nimbra::ORSK
