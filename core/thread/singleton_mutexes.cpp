#include "core/thread/singleton_mutexes.h"

namespace corvane {

namespace {
// The singleton mutexes, in start-up order (see SingletonMutex); constant-initialised.
constinit std::mutex gSingletonMutexes[static_cast<int>(SingletonMutex::kCount)];
}  // namespace

std::mutex& GetSingletonMutex(SingletonMutex which) { return gSingletonMutexes[static_cast<int>(which)]; }

}  // namespace corvane
