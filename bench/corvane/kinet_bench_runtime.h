#pragma once
// What the kinet benchmarks share: the runtime started on memory callbacks that count every heap
// call it makes, with the global operator new replaced to count too (read
// `testsupport::HeapCalls` around the frames), and a resolver from the node-function names the
// asset kit's graph builder records to the IDs this process's registry gave them. Each benchmark
// is one source file and includes this once.
#include <cstdlib>
#include <string>

#include "common/KNPlatform/KNPMemory.h"
#include "common/base/types.h"
#include "kinet/krRegistrations.h"
#include "kinet/krRegistry.h"
#include "tests/support/counting_runtime_memory.h"
#include "tools/assetkit/network/graph_builder.h"

namespace kinetbench {

// Sets the counting callbacks and initialises the runtime, once per process; aborts if the
// runtime cannot start.
inline void startCountedRuntime() {
  static const bool started = [] {
    testsupport::countRuntimeMemory();
    return KR::initialiseRuntime();
  }();
  if (!started) std::abort();
}

// 0 for a name the registry does not hold under that kind.
inline u32 resolveRegistered(assetkit::network::FnKind kind, const std::string& name) {
  using assetkit::network::FnKind;
  const KR::Manager& m = KR::Manager::getInstance();
  for (u32 id = 1;; ++id) {
    const char* n = nullptr;
    switch (kind) {
      case FnKind::Queue: n = m.getQueueFnName(id); break;
      case FnKind::OutputCP: n = m.getOutputCPFnName(id); break;
      case FnKind::UpdateConnections: n = m.getUpdateConnectionsFnName(id); break;
      case FnKind::DeleteInstance: n = m.getDeleteInstanceFnName(id); break;
      case FnKind::FindGeneratingNode: n = m.getFindGeneratingNodeFnName(id); break;
      case FnKind::InitInstance: n = m.getInitInstanceFnName(id); break;
      case FnKind::HandleMessages: n = m.getHandleMessagesFnName(id); break;
    }
    if (!n) return 0;
    if (name == n) return id;
  }
}

}  // namespace kinetbench
