#pragma once
// The animation manager's live-debug glue: one object, made at runtime start-up and kept for
// the life of the library, that keeps the live-debug kit's tables of network definitions and
// network instances in step with the manager and services the kit's server around every frame.
// The server exists only when the build's live-debug option is on (CORVANE_LIVE_DEBUG); it then
// listens on the first free port of a small range, on loopback unless the option names another
// address. Without a server the tables are kept all the same and nothing is sent anywhere.
//
// Everything here runs on the main thread, between frames: the frame hooks come from
// KinetBeforeUpdate and KinetAfterUpdate, the registrations from the manager. Only the
// debug-interface adapter is called from the workers that update the networks.
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "platform/comms/debug_adapter.h"
#include "platform/comms/interfaces.h"
#include "platform/comms/server.h"

namespace KR {
class Network;
class NetworkDef;
class NetworkDebugInterface;
}  // namespace KR

namespace corvane {

struct LiveDebugSettings {
  bool serverEnabled = false;
  std::string address = "127.0.0.1";
  u16 firstPort = 4570;
  u16 numPorts = 5;
};
// What the build chose: the server on or off, and its address.
LiveDebugSettings BuildLiveDebugSettings();

// Output type codes of the tool, by attribute type: bool 9, uint 12, int 11, float 6,
// vector3 7, vector4 8, anything else 50.
u32 LiveDebugTypeCode(u16 attribType);

// The program's runtime target: the registered definitions by GUID and instances by id, and the
// debug state of each instance the tool attached to. The one that exists is reachable through
// Current() (null when none).
class LiveDebugRuntimeTarget final : public comms::RuntimeTarget {
 public:
  using GuidKey = std::array<u8, 16>;

  LiveDebugRuntimeTarget();
  ~LiveDebugRuntimeTarget() override;
  static LiveDebugRuntimeTarget* Current();

  // Tool-side look-ups through the current target; null when absent.
  static KR::Network* FindInstance(u32 id);
  static KR::NetworkDef* FindDefinition(const GuidKey& guid);

  // The first registration of a GUID wins.
  void AddDefinition(const GuidKey& guid, KR::NetworkDef* def);
  void RemoveDefinition(KR::NetworkDef* def);
  void AddInstance(u32 id, KR::Network* network);
  // By id, or by network when id is 0xFFFFFFFF; an attached debug state is detached first.
  void RemoveInstance(u32 id, KR::Network* network);
  // Attaches the runtime's debug clients to the instance's debug state and gives that state;
  // null when the id has no network.
  KR::NetworkDebugInterface* LookUpInstance(u32 id);

  size_t NumDefinitions() const { return definitions_.size(); }
  size_t NumInstances() const { return instances_.size(); }

  u32 getNumNetworkDefinitions() override;
  u32 getNetworkDefinitionGuids(comms::Guid* out, u32 max) override;
  u32 getNetworkInstanceIds(u32* out, u32 max) override;
  bool getNetworkDefinitionGuid(u32 instanceId, comms::Guid& out) override;
  const char* getNetworkName(u32 instanceId) override;
  bool isNetworkDefinitionLoaded(const comms::Guid& guid) override;
  bool setNodeOutputKept(u32 instanceId, u16 node, u32 code, bool keep) override;

 private:
  void Detach(u32 id, KR::Network* network);

  std::map<GuidKey, KR::NetworkDef*> definitions_;
  std::map<u32, KR::Network*> instances_;
  std::map<u32, std::unique_ptr<KR::NetworkDebugInterface>> debugStates_;
};

// The program's network list: per instance id the outputs the tool watches, in insertion order.
class LiveDebugInstanceList final : public comms::NetworkList {
 public:
  struct Output {
    u16 node;
    u32 code;
    bool operator==(const Output&) const = default;
  };

  explicit LiveDebugInstanceList(comms::RuntimeTarget* target) : comms::NetworkList(target) {}

  bool enableOutputData(u32 instanceId, u16 node, u32 code, bool enable) override;
  u32 getNumOutputs(u32 instanceId) override;
  u32 getOutputNodeId(u32 instanceId, u32 index) override;
  u32 getOutputTypeCode(u32 instanceId, u32 index) override;

  // The runtime objects of the runtime target; null when absent.
  KR::Network* NetworkOf(u32 instanceId);
  KR::NetworkDef* NetworkDefOf(const LiveDebugRuntimeTarget::GuidKey& guid);

  // Lists every control-parameter node of the instance whose output slot 0 holds an attribute;
  // false when the id has no network. Entries already listed are not looked for.
  bool AddInstance(u32 instanceId);
  const std::vector<Output>* OutputsOf(u32 instanceId) const;

 private:
  const std::vector<Output>* Cached(u32 instanceId);

  std::map<u32, std::vector<Output>> outputs_;
  u32 cachedId_ = 0xFFFFFFFFu;
  const std::vector<Output>* cachedList_ = nullptr;
};

class LiveDebugConnectionHandler final : public comms::ConnectionHandler {
 public:
  // Looks the instance up on the current runtime target and sets the reports it sends.
  bool attachInstance(u32 connection, u32 outputFlags, u32 instanceId) override;
};

class LiveDebug {
 public:
  LiveDebug();
  ~LiveDebug();
  LiveDebug(const LiveDebug&) = delete;
  LiveDebug& operator=(const LiveDebug&) = delete;

  // With the server enabled, tries each port of the range in order (each taken one is logged);
  // when one opens, installs the debug-interface adapter as a client of the runtime.
  void StartServer(const LiveDebugSettings& settings);

  void BeforeUpdate(f32 dt);
  void AfterUpdate(f32 dt);
  void RegisterNetworkDef(const u8* guid, KR::NetworkDef* def);
  void UnregisterNetworkDef(KR::NetworkDef* def);
  void RegisterNetwork(u32 id, KR::Network* network);
  void UnregisterNetwork(u32 id, KR::Network* network);

  comms::Server* Server() const { return server_.get(); }
  comms::DebugInterfaceAdapter* DebugInterface() const { return debugInterface_.get(); }
  LiveDebugRuntimeTarget& RuntimeTarget() { return *runtimeTarget_; }
  LiveDebugInstanceList& InstanceList() { return *instanceList_; }

 private:
  std::unique_ptr<comms::Server> server_;
  std::unique_ptr<comms::DebugInterfaceAdapter> debugInterface_;
  std::unique_ptr<LiveDebugConnectionHandler> connectionHandler_;
  std::unique_ptr<LiveDebugInstanceList> instanceList_;
  std::unique_ptr<LiveDebugRuntimeTarget> runtimeTarget_;
  comms::Interfaces interfaces_;
};

// The glue; null before start-up made it.
LiveDebug* GetLiveDebug();
// Makes the glue once (later calls give the one that exists) and starts its server with these
// settings. The library's unload takes it down.
LiveDebug* StartLiveDebug(const LiveDebugSettings& settings);
// Takes the glue down: the adapter leaves the runtime's clients, the server closes.
void StopLiveDebug();

}  // namespace corvane
