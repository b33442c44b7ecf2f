#pragma once
// NetworkDebugInterface: filters a network's reports by its output flags and forwards each one
// to every client of the global client list. Nothing is reported while it is unbound or its
// flags are clear. It belongs to one network and is written by the thread that updates it.
#include "kinet/krTask.h"

namespace comms {
class DebugClient;
}

namespace KR {

class Network;
class Dispatcher;

// The global list of debug clients; changed on the main thread when clients connect.
class DebugClientList {
 public:
  static constexpr u32 kMaxClients = 16;
  bool add(comms::DebugClient* client);
  bool remove(comms::DebugClient* client);
  void clear() { m_numClients = 0; }
  void notifyAll();
  u32 count() const { return m_numClients; }
  comms::DebugClient* at(u32 i) const { return m_clients[i]; }

 private:
  u32 m_numClients = 0;
  comms::DebugClient* m_clients[kMaxClients] = {};
};
DebugClientList* getDebugClientList();

// Output flags and the category names the debug tool offers, in this order.
enum DebugOutputFlag : u32 {
  DEBUG_OUTPUT_TIMINGS = 2,           // "Task Execution"
  DEBUG_OUTPUT_TASK_QUEUING = 4,      // "Task Queuing"
  DEBUG_OUTPUT_ATTRIB_LIFESPANS = 8,  // "Attrib Data Lifespans"
  DEBUG_OUTPUT_MESSAGES = 16,         // "Update Request Emitter Nodes"
  DEBUG_OUTPUT_NODE_VALUES = 32,      // "Emitted Control Params"
  DEBUG_OUTPUT_SCALARS = 64,          // "Connections"
};
constexpr u32 kNumDebugOutputCategories = 6;
const char* getDebugOutputCategoryName(u32 index);
u32 getDebugOutputCategoryFlag(u32 index);

struct TaskTimingRecord {
  NodeID m_nodeID;
  u32 m_kind;  // 0 task execution, 1 queuing
  f32 m_ms;
};

class NetworkDebugInterface {
 public:
  static constexpr u32 kMaxTimings = 1024;
  static constexpr u32 kMaxScopes = 16;
  static constexpr u32 kMaxScopeStrings = 64;

  void init();
  void setClient(u32 instanceID, Network* net, DebugClientList* clients);
  void term();
  bool isBound() const { return m_clients != nullptr; }

  void setOutputFlags(u32 flags) { m_outputFlags = flags; }
  u32 getOutputFlags() const { return m_outputFlags; }
  bool has(u32 flag) const { return m_clients && (m_outputFlags & flag) != 0; }

  // Timings (flag 2).
  void clearTimings() { m_numTimings = 0; }
  bool addTiming(NodeID node, u32 kind, f32 ms);
  u32 getNumTimings() const { return m_numTimings; }
  const TaskTimingRecord& getTiming(u32 i) const { return m_timings[i]; }

  // Task reports (flag 4).
  void reportTask(const Task* task, Dispatcher* dispatcher);
  void beginTask(u32 taskID, const char* taskName, NodeID owningNode);
  void taskParameter(const TaskParameter& param);
  void endTask();

  // Values nodes show (flags 32 and 64); sent only inside a scope of kind 1 or an enabled scope.
  void logFloat(NodeID node, const char* name, f32 value, const f32* extra = nullptr, u32 numExtra = 0);
  void logVector3(NodeID node, const char* name, const f32* xyz, const f32* extra = nullptr, u32 numExtra = 0);
  void logScalarValue(const char* name, f32 value, u32 extra = 0);
  bool pushScope(u32 kind, const char* name, NodeID node, bool enabled = false);
  void popScope();

  // Debug drawing (flag 64): sent when the current node passes the draw filter (any node while
  // the filter is INVALID_NODE_ID).
  void drawPoint(const f32* position, f32 size, const u8* colour);
  void setDrawNodeFilter(NodeID node) { m_drawNodeFilter = node; }

  // Messages and requests (flag 16).
  void reportMessage(u32 messageID, NodeID target, u8 status);

  void setCurrentNodeID(NodeID node) { m_currentNodeID = node; }
  NodeID getCurrentNodeID() const { return m_currentNodeID; }
  u32 getCurrentTaskID() const { return m_currentTaskID; }
  u32 getInstanceID() const { return m_instanceID; }

 private:
  struct Scope {
    u32 kind;
    u32 stringIndex;
    NodeID node;
    u8 enabled;
  };
  u32 frame() const;
  bool scopeAllows() const;
  u32 internString(const char* text);

  DebugClientList* m_clients;
  NodeID m_drawNodeFilter = INVALID_NODE_ID;
  u32 m_instanceID;
  Network* m_network;
  u32 m_outputFlags;
  u32 m_numTimings;
  TaskTimingRecord m_timings[kMaxTimings];
  Scope m_scopes[kMaxScopes];
  u32 m_numScopes;
  // Two string tables (scope names, value names) from the memory callbacks, freed by term.
  const char** m_scopeStrings;
  u32 m_numScopeStrings;
  const char** m_valueStrings;
  u32 m_numValueStrings;
  u32 m_currentTaskID;
  NodeID m_currentNodeID;
};

}  // namespace KR
