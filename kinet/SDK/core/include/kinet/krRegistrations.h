#pragma once
// The fixed registrations of the runtime, generated from the lists in krNodeFunctionList.h,
// krSemanticList.h and the attribute-type table in krRegistrations.cpp, and the table of
// registered functions whose providers have not landed yet.
#include "kinet/krNodeFunctionList.h"
#include "kinet/krRegistry.h"

namespace KR {

#define KR_DECLARE_QUEUE_FN(name) Task* name(NodeDef*, TaskQueue*, Network*, TaskParameter*);
#define KR_DECLARE_OUTPUT_CP_FN(name) AttribData* name(NodeDef*, u16, Network*);
#define KR_DECLARE_INIT_INSTANCE_FN(name) void name(NodeDef*, Network*);
#define KR_DECLARE_DELETE_INSTANCE_FN(name) void name(const NodeDef*, Network*, u16);
#define KR_DECLARE_UPDATE_CONNECTIONS_FN(name) NodeID name(NodeDef*, Network*);
#define KR_DECLARE_FIND_GENERATING_NODE_FN(name) \
  NodeID name(NodeID, bool, AttribDataSemantic, NodeDef*, Network*);
#define KR_DECLARE_HANDLE_MESSAGES_FN(name) bool name(const Message*, NodeID, Network*);
KR_QUEUE_FNS(KR_DECLARE_QUEUE_FN)
KR_OUTPUT_CP_FNS(KR_DECLARE_OUTPUT_CP_FN)
KR_INIT_INSTANCE_FNS(KR_DECLARE_INIT_INSTANCE_FN)
KR_DELETE_INSTANCE_FNS(KR_DECLARE_DELETE_INSTANCE_FN)
KR_UPDATE_CONNECTIONS_FNS(KR_DECLARE_UPDATE_CONNECTIONS_FN)
KR_FIND_GENERATING_NODE_FNS(KR_DECLARE_FIND_GENERATING_NODE_FN)
KR_HANDLE_MESSAGES_FNS(KR_DECLARE_HANDLE_MESSAGES_FN)

// Runs every registration of library start-up in its fixed order: node functions, the
// definition-data locator, attribute types, transition-condition types, asset locators, the
// prediction model, the semantics with countOnly set.
bool registerCoreFunctions(Manager& manager);
bool registerSemantics(Manager& manager, bool countOnly);
// The four animation formats of the registry constructor: "asa" 1, "mba" 0, "nsa" 2, "qsa" 3.
void registerDefaultAnimationFormats(Manager& manager, AnimationFormatEntry* entries, u32& count);

enum class PendingKind : u8 {
  QueueFn,
  OutputCPFn,
  InitInstanceFn,
  DeleteInstanceFn,
  UpdateConnectionsFn,
  FindGeneratingNodeFn,
  HandleMessagesFn,
  AttribLocate,     // key: attribute type
  AttribDislocate,
  AttribMemReqs,
  AttribRelocate,
  AttribSerialise,
  ConditionType,    // key: condition type ID; its per-type slots
  AssetLocator,     // key: asset type
  PredictionModel,  // key: index
  MessageData,      // key: message-data type
  AnimationFormat,  // key: format type byte
  NetworkDefPart,   // key: byte offset in the network definition
  Task,             // key: task ID
  Service,          // key: index in KR_PENDING_SERVICES
};

struct PendingFunction {
  PendingKind kind;
  u32 key;  // function ID (node functions) or the number named above
  const char* name;
  const char* provider;
};

// The one table of registered functions still waiting for their providers.
u32 getNumPendingFunctions();
const PendingFunction& getPendingFunctionAt(u32 index);
bool isPending(PendingKind kind, u32 key);

// Prints "<name> is not available yet" once per name (pending stubs call it).
void reportPendingFunction(const char* name, bool* reported);

}  // namespace KR
