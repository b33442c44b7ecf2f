#pragma once
// What a network queued in its last `Network::startUpdate`: every task in run order with its
// ID, owner, queue flags and parameters, copied out so that tests compare them after the
// queue's memory is gone. Also a resolver of registered function names for the asset kit's
// graph builder.
#include <string>
#include <vector>

#include "kinet/krNetwork.h"
#include "tools/assetkit/network/graph_builder.h"

namespace kinettest {

struct RecordedParam {
  KR::AttribAddress address;
  u32 flags = 0;
  u16 lifespan = 0;
  u16 type = 0;
  bool bound = false;   // the handle holds an attribute
  bool linked = false;  // waits on a producing task (flag 32)
  u32 linkedTaskID = 0;
};

struct RecordedTask {
  u32 id = 0;
  KR::NodeID owner = 0;
  u8 flags[4] = {};  // external, B, C, pass-through copy
  std::vector<RecordedParam> params;
};

class TaskQueueRecorder {
 public:
  // Copies the queue of `net` as it stands now (call right after startUpdate).
  void record(const KR::Network* net);
  const std::vector<RecordedTask>& tasks() const { return m_tasks; }
  // The first task of that ID (and owner, unless 0xFFFF); null when none.
  const RecordedTask* find(u32 id, KR::NodeID owner = 0xFFFF) const;
  u32 count(u32 id) const;
  // One line per task, for failure messages.
  std::string describe() const;

 private:
  std::vector<RecordedTask> m_tasks;
};

// Registered functions by name, from the runtime's registry (the runtime must be initialised).
assetkit::network::FunctionResolver registryResolver();

}  // namespace kinettest
