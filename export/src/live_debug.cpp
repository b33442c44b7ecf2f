/*
 * Keeps tables of network definitions and instances for a live-debug tool and drives the tool's
 * server around each frame. The manager's registrations land in the runtime target, which the
 * instance list and the connection handler reach through one global pointer, so a target must
 * exist before either can find a network. Attaching to an instance creates its debug state on
 * demand and hangs it on the network's dispatcher; removal undoes this while the network is still
 * alive. The server is optional, and the frame hooks do nothing without it.
 */
#include "export/src/live_debug.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/KNPlatform/KNPDebug.h"
#include "common/base/teardown.h"
#include "core/scheduler/update_scheduler.h"
#include "kinet/krAttribData.h"
#include "kinet/krDispatcher.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkDebugInterface.h"
#include "kinet/krNetworkDef.h"

namespace corvane {

namespace {

LiveDebug* gLiveDebug = nullptr;
// Set by the target's constructor and cleared by its destructor; the static look-ups answer null
// while it is unset.
LiveDebugRuntimeTarget* gRuntimeTarget = nullptr;

// Serves both as the id that makes RemoveInstance search by network and as the mark of an empty
// cache in the instance list.
constexpr u32 kNoInstance = 0xFFFFFFFFu;
constexpr u32 kUnknownOutput = 0xFFFFu;
constexpr u8 kUnknownGuidByte = 0xFE;

LiveDebugRuntimeTarget::GuidKey KeyOf(const u8* bytes) {
  LiveDebugRuntimeTarget::GuidKey key{};
  if (bytes) std::memcpy(key.data(), bytes, key.size());
  return key;
}

KR::DispatcherBasic* BasicDispatcher(KR::Network* network) {
  // Every network the manager makes runs on the basic dispatcher.
  return network ? static_cast<KR::DispatcherBasic*>(network->getDispatcher()) : nullptr;
}

}  // namespace

// Without the build option the defaults stay, so serverEnabled is false and StartServer logs that
// and returns.
LiveDebugSettings BuildLiveDebugSettings() {
  LiveDebugSettings s;
#if defined(CORVANE_LIVE_DEBUG_ADDRESS)
  s.serverEnabled = true;
  s.address = CORVANE_LIVE_DEBUG_ADDRESS;
#endif
  return s;
}

u32 LiveDebugTypeCode(u16 attribType) {
  switch (attribType) {
    case KR::ATTRIB_TYPE_BOOL: return 9;
    case KR::ATTRIB_TYPE_UINT: return 12;
    case KR::ATTRIB_TYPE_INT: return 11;
    case KR::ATTRIB_TYPE_FLOAT: return 6;
    case KR::ATTRIB_TYPE_VECTOR3: return 7;
    case KR::ATTRIB_TYPE_VECTOR4: return 8;
    default: return 50;
  }
}

// --- runtime target ---

LiveDebugRuntimeTarget::LiveDebugRuntimeTarget() { gRuntimeTarget = this; }

// Detach erases from debugStates_ and leaves instances_ alone, so the loop's iterators stay valid.
// The pointer is cleared only if it still names this object, so a target made later keeps its
// place.
LiveDebugRuntimeTarget::~LiveDebugRuntimeTarget() {
  for (auto& [id, network] : instances_) Detach(id, network);
  if (gRuntimeTarget == this) gRuntimeTarget = nullptr;
}

LiveDebugRuntimeTarget* LiveDebugRuntimeTarget::Current() { return gRuntimeTarget; }

KR::Network* LiveDebugRuntimeTarget::FindInstance(u32 id) {
  if (!gRuntimeTarget) return nullptr;
  auto it = gRuntimeTarget->instances_.find(id);
  return it == gRuntimeTarget->instances_.end() ? nullptr : it->second;
}

KR::NetworkDef* LiveDebugRuntimeTarget::FindDefinition(const GuidKey& guid) {
  if (!gRuntimeTarget) return nullptr;
  auto it = gRuntimeTarget->definitions_.find(guid);
  return it == gRuntimeTarget->definitions_.end() ? nullptr : it->second;
}

void LiveDebugRuntimeTarget::AddDefinition(const GuidKey& guid, KR::NetworkDef* def) {
  definitions_.try_emplace(guid, def);
}

// The map is keyed by GUID and the caller has only the pointer, hence the walk over the values.
void LiveDebugRuntimeTarget::RemoveDefinition(KR::NetworkDef* def) {
  for (auto it = definitions_.begin(); it != definitions_.end(); ++it)
    if (it->second == def) {
      definitions_.erase(it);
      return;
    }
}

// Unlike a definition's GUID, an id registered again takes the new network in place of the old
// one.
void LiveDebugRuntimeTarget::AddInstance(u32 id, KR::Network* network) { instances_[id] = network; }

void LiveDebugRuntimeTarget::RemoveInstance(u32 id, KR::Network* network) {
  auto it = instances_.end();
  if (id != kNoInstance) {
    it = instances_.find(id);
  } else {
    it = std::find_if(instances_.begin(), instances_.end(), [&](const auto& e) { return e.second == network; });
  }
  if (it == instances_.end()) return;
  Detach(it->first, it->second);
  instances_.erase(it);
}

// Does nothing for an instance the tool never attached to, since only LookUpInstance creates a
// debug state.
void LiveDebugRuntimeTarget::Detach(u32 id, KR::Network* network) {
  auto state = debugStates_.find(id);
  if (state == debugStates_.end()) return;
  // The network is still alive here: it leaves the live-debug tables before it is released.
  if (KR::DispatcherBasic* d = BasicDispatcher(network))
    if (d->getDebugInterface() == state->second.get()) d->setDebugInterface(nullptr);
  state->second->term();
  debugStates_.erase(state);
}

// The state is created and initialised on the first attach and reused afterwards, while the client
// and the dispatcher's pointer are set again on every call. The map owns the state; callers get a
// borrowed pointer that lasts until Detach.
KR::NetworkDebugInterface* LiveDebugRuntimeTarget::LookUpInstance(u32 id) {
  auto it = instances_.find(id);
  if (it == instances_.end() || !it->second) return nullptr;
  std::unique_ptr<KR::NetworkDebugInterface>& state = debugStates_[id];
  if (!state) {
    state = std::make_unique<KR::NetworkDebugInterface>();
    state->init();
  }
  state->setClient(id, it->second, KR::getDebugClientList());
  if (KR::DispatcherBasic* d = BasicDispatcher(it->second)) d->setDebugInterface(state.get());
  return state.get();
}

u32 LiveDebugRuntimeTarget::getNumNetworkDefinitions() { return static_cast<u32>(definitions_.size()); }

// Copies at most max GUIDs in key order and returns how many were written: with 5 definitions and
// max 3, the first 3 are copied and the answer is 3.
u32 LiveDebugRuntimeTarget::getNetworkDefinitionGuids(comms::Guid* out, u32 max) {
  u32 n = 0;
  for (const auto& [guid, def] : definitions_) {
    if (n >= max) break;
    std::memcpy(out[n++].bytes, guid.data(), guid.size());
  }
  return n;
}

u32 LiveDebugRuntimeTarget::getNetworkInstanceIds(u32* out, u32 max) {
  u32 n = 0;
  for (const auto& [id, network] : instances_) {
    if (n >= max) break;
    out[n++] = id;
  }
  return n;
}

bool LiveDebugRuntimeTarget::getNetworkDefinitionGuid(u32 instanceId, comms::Guid& out) {
  // Filled before any check, so a false answer still leaves out with a recognisable pattern
  // instead of old bytes.
  std::memset(out.bytes, kUnknownGuidByte, sizeof(out.bytes));
  auto it = instances_.find(instanceId);
  if (it == instances_.end() || !it->second) return false;
  const KR::NetworkDef* def = it->second->getNetworkDef();
  // The GUID is found by comparing definition pointers, so a network whose definition was not
  // registered, or has been removed, answers false.
  for (const auto& [guid, registered] : definitions_)
    if (registered == def) {
      std::memcpy(out.bytes, guid.data(), guid.size());
      return true;
    }
  return false;
}

const char* LiveDebugRuntimeTarget::getNetworkName(u32) { return "?"; }

bool LiveDebugRuntimeTarget::isNetworkDefinitionLoaded(const comms::Guid& guid) {
  return definitions_.count(KeyOf(guid.bytes)) != 0;
}

bool LiveDebugRuntimeTarget::setNodeOutputKept(u32 instanceId, u16 node, u32 code, bool keep) {
  KR::Network* network = FindInstance(instanceId);
  if (!network) return false;
  // Control-parameter nodes keep their output anyway, and an unknown node or kind has nothing
  // to keep: the runtime says no, and the tool's list is kept all the same.
  network->setDebugOutputKind(node, code, keep);
  return true;
}

// --- instance list ---

KR::Network* LiveDebugInstanceList::NetworkOf(u32 instanceId) { return LiveDebugRuntimeTarget::FindInstance(instanceId); }

KR::NetworkDef* LiveDebugInstanceList::NetworkDefOf(const LiveDebugRuntimeTarget::GuidKey& guid) {
  return LiveDebugRuntimeTarget::FindDefinition(guid);
}

// Seeds the watched outputs from the network's current state. A control parameter at node 3 whose
// slot holds a float is listed as node 3, code 6. The list is created even when no node qualifies,
// so OutputsOf then gives an empty list and not null.
bool LiveDebugInstanceList::AddInstance(u32 instanceId) {
  KR::Network* network = NetworkOf(instanceId);
  if (!network) return false;
  std::vector<Output>& list = outputs_[instanceId];
  const KR::NetworkDef* def = network->getNetworkDef();
  const u32 nodes = def ? def->getNumNodeDefs() : 0;
  for (u32 n = 0; n < nodes; ++n) {
    const KR::NodeDef* node = def->getNodeDef(static_cast<KR::NodeID>(n));
    if (!node || !(node->getNodeFlags() & KR::NODE_FLAG_IS_CONTROL_PARAM)) continue;
    const KR::NodeBin* bin = network->getNodeBin(static_cast<KR::NodeID>(n));
    // A control parameter without output slots or without an attribute has no type to report, so
    // it is skipped here and just below.
    if (!bin || bin->m_numOutputCPs == 0 || !bin->m_outputCPs) continue;
    const KR::AttribData* slot = bin->m_outputCPs[0].m_attribDataHandle.m_attribData;
    if (!slot) continue;
    list.push_back({static_cast<u16>(n), LiveDebugTypeCode(slot->m_type)});
  }
  return true;
}

const std::vector<LiveDebugInstanceList::Output>* LiveDebugInstanceList::OutputsOf(u32 instanceId) const {
  auto it = outputs_.find(instanceId);
  return it == outputs_.end() ? nullptr : &it->second;
}

// Remembers the last list found, so that reading a count and then each entry costs one map search.
// The pointer stays valid because std::map does not move its elements and nothing here erases from
// outputs_; entries added later show through it. A miss is not remembered, so an id that gains a
// list afterwards is found.
const std::vector<LiveDebugInstanceList::Output>* LiveDebugInstanceList::Cached(u32 instanceId) {
  if (instanceId != cachedId_ || !cachedList_) {
    cachedList_ = OutputsOf(instanceId);
    cachedId_ = cachedList_ ? instanceId : kNoInstance;
  }
  return cachedList_;
}

// The base class decides first, and a refusal leaves the list untouched. Entries match on node and
// code together: enabling node 7 with code 6 twice lists it once, while node 7 with code 7 is a
// separate entry.
bool LiveDebugInstanceList::enableOutputData(u32 instanceId, u16 node, u32 code, bool enable) {
  if (!comms::NetworkList::enableOutputData(instanceId, node, code, enable)) return false;
  std::vector<Output>& list = outputs_[instanceId];
  const Output entry{node, code};
  auto it = std::find(list.begin(), list.end(), entry);
  if (enable && it == list.end()) list.push_back(entry);
  if (!enable && it != list.end()) list.erase(it);
  return true;
}

u32 LiveDebugInstanceList::getNumOutputs(u32 instanceId) {
  const std::vector<Output>* list = Cached(instanceId);
  return list ? static_cast<u32>(list->size()) : 0;
}

// An unknown instance or an index past the end gives 0xFFFF, as it does for the type code.
u32 LiveDebugInstanceList::getOutputNodeId(u32 instanceId, u32 index) {
  const std::vector<Output>* list = Cached(instanceId);
  return list && index < list->size() ? (*list)[index].node : kUnknownOutput;
}

u32 LiveDebugInstanceList::getOutputTypeCode(u32 instanceId, u32 index) {
  const std::vector<Output>* list = Cached(instanceId);
  return list && index < list->size() ? (*list)[index].code : kUnknownOutput;
}

// --- connection handler ---

bool LiveDebugConnectionHandler::attachInstance(u32, u32 outputFlags, u32 instanceId) {
  LiveDebugRuntimeTarget* target = LiveDebugRuntimeTarget::Current();
  // With no target, or no network under the id, nothing is attached and the flags are not applied.
  KR::NetworkDebugInterface* state = target ? target->LookUpInstance(instanceId) : nullptr;
  if (!state) return false;
  state->setOutputFlags(outputFlags);
  return true;
}

// --- the glue ---

LiveDebug::LiveDebug()
    : connectionHandler_(std::make_unique<LiveDebugConnectionHandler>()),
      runtimeTarget_(std::make_unique<LiveDebugRuntimeTarget>()) {
  // Made in the body because instanceList_ is declared before runtimeTarget_, so an initialiser
  // for it would run before the target exists.
  instanceList_ = std::make_unique<LiveDebugInstanceList>(runtimeTarget_.get());
  interfaces_.connectionHandler = connectionHandler_.get();
  interfaces_.runtimeTarget = runtimeTarget_.get();
  interfaces_.networkList = instanceList_.get();
}

// The order matters: the adapter leaves the runtime's client list before it is freed, and it goes
// before the server it was built on. The runtime target is destroyed after this body, and its
// destructor detaches the remaining debug states.
LiveDebug::~LiveDebug() {
  if (debugInterface_) KR::getDebugClientList()->remove(debugInterface_.get());
  debugInterface_.reset();
  server_.reset();
}

// Once a server is listening, further calls change nothing; after a failed or disabled start, a
// later call may try again.
void LiveDebug::StartServer(const LiveDebugSettings& settings) {
  if (server_) return;
  if (!settings.serverEnabled) {
    KNP_DEBUG_MSG("live debug: the server is off in this build");
    return;
  }
  const char* address = settings.address.c_str();
  // The defaults try 4570 to 4574. The second condition keeps the cast to u16 from wrapping: a
  // first port of 65534 with 5 ports tries only 65534 and 65535.
  for (u32 i = 0; i < settings.numPorts && settings.firstPort + i <= 0xFFFFu; ++i) {
    const u16 port = static_cast<u16>(settings.firstPort + i);
    auto server = std::make_unique<comms::Server>(interfaces_, address, port);
    if (server->start()) {
      // Stored only after a successful start, so a non-null server_ means that a port was opened;
      // the frame hooks rely on this.
      server_ = std::move(server);
      break;
    }
    KNP_DEBUG_MSG("live debug: port %u on %s is taken", static_cast<unsigned>(port), address);
  }
  if (!server_) {
    KNP_DEBUG_MSG("live debug: no port could be opened; the runtime runs without a server");
    return;
  }
  KNP_DEBUG_MSG("live debug: listening on %s:%u", address, static_cast<unsigned>(server_->port()));
  debugInterface_ = std::make_unique<comms::DebugInterfaceAdapter>(*server_);
  if (!KR::getDebugClientList()->add(debugInterface_.get()))
    KNP_DEBUG_MSG("live debug: the runtime takes no more debug clients; instances will not report");
  KR::getDebugClientList()->notifyAll();
}

void LiveDebug::BeforeUpdate(f32 dt) {
  if (!server_) return;
  // The tool's commands attach to networks and change what they keep; no worker may be
  // updating one meanwhile (in the usual frame nothing runs yet, and this returns at once).
  UpdateScheduler::SyncWithWorkers();
  instanceList_->advanceFrame();
  server_->beginFrame();
  server_->frameStart(dt);
}

void LiveDebug::AfterUpdate(f32) {
  if (server_) server_->frameEnd();
}

void LiveDebug::RegisterNetworkDef(const u8* guid, KR::NetworkDef* def) { runtimeTarget_->AddDefinition(KeyOf(guid), def); }

void LiveDebug::UnregisterNetworkDef(KR::NetworkDef* def) { runtimeTarget_->RemoveDefinition(def); }

void LiveDebug::RegisterNetwork(u32 id, KR::Network* network) {
  // The target must know the network first, because the instance list looks it up there by id; in
  // the reverse order it would find none and list no outputs.
  runtimeTarget_->AddInstance(id, network);
  instanceList_->AddInstance(id);
}

void LiveDebug::UnregisterNetwork(u32 id, KR::Network* network) { runtimeTarget_->RemoveInstance(id, network); }

LiveDebug* GetLiveDebug() { return gLiveDebug; }

// Gives null only when the allocation fails. A server that cannot start still leaves a working
// glue, since the tables do not depend on it.
LiveDebug* StartLiveDebug(const LiveDebugSettings& settings) {
  if (!gLiveDebug) {
    gLiveDebug = new (std::nothrow) LiveDebug;
    if (!gLiveDebug) return nullptr;
    // Registered only when the glue is created, so repeat calls add no further teardown entries.
    base::AtTeardown(&StopLiveDebug);
  }
  gLiveDebug->StartServer(settings);
  return gLiveDebug;
}

// Deleting null does nothing, so a call without a glue has no effect; clearing the pointer makes
// GetLiveDebug answer null afterwards.
void StopLiveDebug() {
  delete gLiveDebug;
  gLiveDebug = nullptr;
}

}  // namespace corvane
