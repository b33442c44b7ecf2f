#include "fennick/login/orskdefine.h"

namespace Nimbra::ORSK {

std::mutex& InnerObserverMutex() {
  static auto* mutex = new std::mutex();  // never freed: commits may run while the process ends
  return *mutex;
}

}  // namespace Nimbra::ORSK
