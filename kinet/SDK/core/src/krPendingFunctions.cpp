// Stubs of registered functions whose providers have not landed yet, and the table that lists
// every such function. A stub reports once through the debug print and fails safely: queuing
// and output functions produce nothing, finders find nothing, connection updates keep the node.
#include <atomic>
#include <cstring>

#include "common/KNPlatform/KNPDebug.h"
#include "kinet/krCoreTaskList.h"
#include "kinet/krDispatcher.h"
#include "kinet/krPendingList.h"
#include "kinet/krPendingStubs.h"
#include "kinet/krRegistrations.h"

namespace KR {

namespace {
// Node IDs are read through the definition's stored layout (node ID at byte 6).
[[maybe_unused]] NodeID nodeIDOf(const NodeDef* node) {
  // Stays INVALID_NODE_ID for a null node. The copy by memcpy needs no aligned address.
  NodeID id = INVALID_NODE_ID;
  if (node) std::memcpy(&id, reinterpret_cast<const u8*>(node) + 6, sizeof(id));
  return id;
}
}  // namespace

// `reported` belongs to the calling stub and must outlive the call, which is why each stub passes
// a static of its own.
void reportPendingFunction(const char* name, bool* reported) {
  // Called on worker threads too; a duplicate line on a race is harmless.
  std::atomic_ref<bool> flag(*reported);
  // The exchange returns the old value, so of several threads arriving together just one sees
  // false and prints. Relaxed order is enough because the flag guards no other data.
  if (flag.exchange(true, std::memory_order_relaxed)) return;
  KNP::debugMessagef(__FILE__, __LINE__, "%s is not available yet", name);
}

// Each expansion has its own flag, so one stub's report does not silence another's. The null
// result is also what the network node's queue functions return when queueTask() gives them no
// task.
#define KR_STUB_QUEUE_FN(name)                                   \
  Task* name(NodeDef*, TaskQueue*, Network*, TaskParameter*) {   \
    static bool reported = false;                                \
    reportPendingFunction(#name, &reported);                     \
    return nullptr;                                              \
  }
#define KR_STUB_OUTPUT_CP_FN(name)               \
  AttribData* name(NodeDef*, u16, Network*) {    \
    static bool reported = false;                \
    reportPendingFunction(#name, &reported);     \
    return nullptr;                              \
  }
#define KR_STUB_INIT_INSTANCE_FN(name)       \
  void name(NodeDef*, Network*) {            \
    static bool reported = false;            \
    reportPendingFunction(#name, &reported); \
  }
#define KR_STUB_DELETE_INSTANCE_FN(name)       \
  void name(const NodeDef*, Network*, u16) {   \
    static bool reported = false;              \
    reportPendingFunction(#name, &reported);   \
  }
// Hands back the ID of the node it was given, or INVALID_NODE_ID when that node is null.
#define KR_STUB_UPDATE_CONNECTIONS_FN(name)  \
  NodeID name(NodeDef* node, Network*) {     \
    static bool reported = false;            \
    reportPendingFunction(#name, &reported); \
    return nodeIDOf(node);                   \
  }
#define KR_STUB_FIND_GENERATING_NODE_FN(name)                              \
  NodeID name(NodeID, bool, AttribDataSemantic, NodeDef*, Network*) {      \
    static bool reported = false;                                          \
    reportPendingFunction(#name, &reported);                               \
    return INVALID_NODE_ID;                                                \
  }
#define KR_STUB_HANDLE_MESSAGES_FN(name)              \
  bool name(const Message*, NodeID, Network*) {       \
    static bool reported = false;                     \
    reportPendingFunction(#name, &reported);          \
    return false;                                     \
  }

// Each list applies the given macro to its names. The same lists fill the table further down, so
// taking a name off a list removes both its stub and its entry. A name must leave its list when
// the real function is defined, or the function would have two definitions.
KR_PENDING_QUEUE_FNS(KR_STUB_QUEUE_FN)
KR_PENDING_OUTPUT_CP_FNS(KR_STUB_OUTPUT_CP_FN)
KR_PENDING_INIT_INSTANCE_FNS(KR_STUB_INIT_INSTANCE_FN)
KR_PENDING_DELETE_INSTANCE_FNS(KR_STUB_DELETE_INSTANCE_FN)
KR_PENDING_UPDATE_CONNECTIONS_FNS(KR_STUB_UPDATE_CONNECTIONS_FN)
KR_PENDING_FIND_GENERATING_NODE_FNS(KR_STUB_FIND_GENERATING_NODE_FN)
KR_PENDING_HANDLE_MESSAGES_FNS(KR_STUB_HANDLE_MESSAGES_FN)

namespace pending {

// One row makes two functions with separate flags, so locate and dislocate are reported
// independently. `type` and `provider` go unread here; the rows carry them for the table's macros.
#define KR_STUB_ATTRIB_LOCATE(type, cls, provider)                    \
  void cls##_locate(AttribData*) {                      \
    static bool reported = false;                       \
    reportPendingFunction(#cls "::locate", &reported);  \
  }                                                     \
  void cls##_dislocate(AttribData*) {                   \
    static bool reported = false;                       \
    reportPendingFunction(#cls "::dislocate", &reported); \
  }
// `out` is filled even though nothing is known about the type, so the caller reads defined values
// after the call.
#define KR_STUB_ATTRIB_MEMREQS(type, cls, provider)                                    \
  void cls##_getMemoryRequirements(AttribMemoryRequirements& out, const NetworkDef*) { \
    static bool reported = false;                                       \
    reportPendingFunction(#cls "::getMemoryRequirements", &reported);   \
    out = {16, 16};                                                     \
  }
// Neither the attribute nor the pointer is touched, so the data stays as the caller left it.
#define KR_STUB_ATTRIB_RELOCATE(type, cls, provider)                       \
  void cls##_relocate(AttribData*, void*) {                \
    static bool reported = false;                          \
    reportPendingFunction(#cls "::relocate", &reported);   \
  }
// Returns 0 and writes to none of its buffers.
#define KR_STUB_ATTRIB_SERIALISE(type, cls, provider)                                   \
  u32 cls##_serialise(void*, void*, const AttribData*, void*) {         \
    static bool reported = false;                                       \
    reportPendingFunction(#cls "::serialise", &reported);               \
    return 0;                                                           \
  }
KR_PENDING_ATTRIB_LOCATES(KR_STUB_ATTRIB_LOCATE)
KR_PENDING_ATTRIB_MEMREQS(KR_STUB_ATTRIB_MEMREQS)
KR_PENDING_ATTRIB_RELOCATES(KR_STUB_ATTRIB_RELOCATE)
KR_PENDING_ATTRIB_SERIALISES(KR_STUB_ATTRIB_SERIALISE)

}  // namespace pending

// --- the table ---

namespace {

// Returns the 1-based position of a name: the third name in the array gives 3, and 0 is left to
// mean that the name is absent. The position becomes the key of a node function's entry, so
// reordering a registration list changes the keys.
template <size_t N>
u32 idIn(const char* const (&names)[N], const char* name) {
  for (size_t i = 0; i < N; ++i)
    if (std::strcmp(names[i], name) == 0) return u32(i + 1);
  return 0;
}

#define KR_NAME_STRING(name) #name,
// These arrays come from the full registration lists, not the pending ones, so a function's key
// does not shift when other functions stop being pending.
constexpr const char* kQueueNames[] = {KR_QUEUE_FNS(KR_NAME_STRING)};
constexpr const char* kOutputCPNames[] = {KR_OUTPUT_CP_FNS(KR_NAME_STRING)};
constexpr const char* kInitInstanceNames[] = {KR_INIT_INSTANCE_FNS(KR_NAME_STRING)};
constexpr const char* kDeleteInstanceNames[] = {KR_DELETE_INSTANCE_FNS(KR_NAME_STRING)};
constexpr const char* kUpdateConnectionsNames[] = {KR_UPDATE_CONNECTIONS_FNS(KR_NAME_STRING)};
constexpr const char* kFindGeneratingNodeNames[] = {KR_FIND_GENERATING_NODE_FNS(KR_NAME_STRING)};
constexpr const char* kHandleMessagesNames[] = {KR_HANDLE_MESSAGES_FNS(KR_NAME_STRING)};

constexpr const char* kNodeLibrary = "node library";
constexpr const char* kSolvers = "IK, retargeting and terrain solvers";
// Registered entries whose behaviour no provider defines: they do the least that is safe (a
// stored attribute of such a type is refused at locate, the message-data handler takes its
// block and does nothing, the output function hands back its slot) and stay listed.
// The label reads "no spec" + "ification"; the literal is kept in two pieces.
constexpr const char* kUnspecified = "no spec" "ification";

// The node functions of the retargeting, character-scaling, terrain and joint-modifying nodes
// belong to the solvers.
const char* nodeFunctionProvider(const char* name) {
  // Names are matched by prefix, so one row covers all the functions of a node: a name that begins
  // with "nodeRetarget" gets the solvers' label, while "nodeNetworkQueueUpdateRoot" matches no row
  // and gets the node library's.
  static const char* const kSolverNodes[] = {"nodeRetarget", "nodeScaleCharacter", "nodeBasicUnevenTerrain",
                                             "nodePredictiveUnevenTerrain", "nodeModifyJoint"};
  for (const char* prefix : kSolverNodes)
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return kSolvers;
  return kNodeLibrary;
}

// Fixed-size list in insertion order. Once 2048 entries are in, add() drops further ones without a
// sign, and isPending() then answers false for them; raise both uses of the number together.
struct PendingTable {
  PendingFunction entries[2048];
  u32 count = 0;
  void add(PendingKind kind, u32 key, const char* name, const char* provider) {
    if (count < 2048) entries[count++] = {kind, key, name, provider};
  }
};

// Built on the first call and only read afterwards. Initialisation of a function-local static is
// thread-safe, so threads that call at the same time wait for the finished table.
const PendingTable& table() {
  static const PendingTable s_table = [] {
    PendingTable t;
// A kind whose list is empty leaves its adder unused.
#define KR_ADD_NODE(kind, names, provider) \
  [&](const char* n) { t.add(PendingKind::kind, idIn(names, n), n, nodeFunctionProvider(n)); }
    {
      [[maybe_unused]] auto q = KR_ADD_NODE(QueueFn, kQueueNames, kNodeLibrary);
// The list macros need a macro to apply to each name, so this one turns the name into a string and
// passes it to the adder of the same letter. It works only where that adder is in scope.
#define KR_ADD_Q(name) q(#name);
      KR_PENDING_QUEUE_FNS(KR_ADD_Q)
      [[maybe_unused]] auto o = KR_ADD_NODE(OutputCPFn, kOutputCPNames, kNodeLibrary);
#define KR_ADD_O(name) o(#name);
      KR_PENDING_OUTPUT_CP_FNS(KR_ADD_O)
      [[maybe_unused]] auto i = KR_ADD_NODE(InitInstanceFn, kInitInstanceNames, kNodeLibrary);
#define KR_ADD_I(name) i(#name);
      KR_PENDING_INIT_INSTANCE_FNS(KR_ADD_I)
      [[maybe_unused]] auto d = KR_ADD_NODE(DeleteInstanceFn, kDeleteInstanceNames, kNodeLibrary);
#define KR_ADD_D(name) d(#name);
      KR_PENDING_DELETE_INSTANCE_FNS(KR_ADD_D)
      [[maybe_unused]] auto u = KR_ADD_NODE(UpdateConnectionsFn, kUpdateConnectionsNames, kNodeLibrary);
#define KR_ADD_U(name) u(#name);
      KR_PENDING_UPDATE_CONNECTIONS_FNS(KR_ADD_U)
      [[maybe_unused]] auto f = KR_ADD_NODE(FindGeneratingNodeFn, kFindGeneratingNodeNames, kNodeLibrary);
#define KR_ADD_F(name) f(#name);
      KR_PENDING_FIND_GENERATING_NODE_FNS(KR_ADD_F)
      [[maybe_unused]] auto h = KR_ADD_NODE(HandleMessagesFn, kHandleMessagesNames, kNodeLibrary);
#define KR_ADD_H(name) h(#name);
      KR_PENDING_HANDLE_MESSAGES_FNS(KR_ADD_H)
    }
// A row with type 0xFFFF gets no entry here, although its two stubs are still generated above.
#define KR_ADD_ATTRIB_L(type, cls, provider)                                      \
  if (type != 0xFFFF) {                                                            \
    t.add(PendingKind::AttribLocate, type, #cls "::locate", provider);             \
    t.add(PendingKind::AttribDislocate, type, #cls "::dislocate", provider);       \
  }
// Rows of the shared list only add entries; no stubs are expanded from that list here.
#define KR_ADD_ATTRIB_SHARED(type, cls)                                            \
  t.add(PendingKind::AttribLocate, type, #cls "::locate", kNodeLibrary);           \
  t.add(PendingKind::AttribDislocate, type, #cls "::dislocate", kNodeLibrary);
// The attribute type is the key for this kind and for the relocate and serialise entries below.
#define KR_ADD_ATTRIB_M(type, cls, provider) \
  t.add(PendingKind::AttribMemReqs, type, #cls "::getMemoryRequirements", provider);
#define KR_ADD_ATTRIB_R(type, cls, provider) t.add(PendingKind::AttribRelocate, type, #cls "::relocate", provider);
#define KR_ADD_ATTRIB_S(type, cls, provider) t.add(PendingKind::AttribSerialise, type, #cls "::serialise", provider);
    // The order of these expansions sets the indices that getPendingFunctionAt() takes.
    KR_PENDING_ATTRIB_SHARED_LOCATES(KR_ADD_ATTRIB_SHARED)
    KR_PENDING_ATTRIB_LOCATES(KR_ADD_ATTRIB_L)
    KR_PENDING_ATTRIB_MEMREQS(KR_ADD_ATTRIB_M)
    KR_PENDING_ATTRIB_RELOCATES(KR_ADD_ATTRIB_R)
    KR_PENDING_ATTRIB_SERIALISES(KR_ADD_ATTRIB_S)
    t.add(PendingKind::OutputCPFn, idIn(kOutputCPNames, "nodeNullEmitMessageOutputCPUpdate"),
          "nodeNullEmitMessageOutputCPUpdate", kUnspecified);
// The check runs while the table is being built, so a task counts as pending by what
// isCoreTaskWritten() says at that moment. The task ID is the key; `first` is not needed here.
#define KR_ADD_TASK(id, name, first) \
  if (!isCoreTaskWritten(id)) t.add(PendingKind::Task, id, #name, getWaitingTaskProvider(#name));
    KR_CORE_TASKS(KR_ADD_TASK)
#define KR_ADD_SERVICE(index, name) t.add(PendingKind::Service, index, #name, kNodeLibrary);
    KR_PENDING_SERVICES(KR_ADD_SERVICE)
    return t;
  }();
  return s_table;
}

}  // namespace

u32 getNumPendingFunctions() { return table().count; }
// `index` must be below getNumPendingFunctions(); it is not checked.
const PendingFunction& getPendingFunctionAt(u32 index) { return table().entries[index]; }
// Scans the whole table, so the cost grows with the number of entries. The meaning of `key`
// depends on `kind`: a 1-based list position for node functions, otherwise an attribute type, a
// task ID or a service index. The same number can occur under several kinds, so both must match.
bool isPending(PendingKind kind, u32 key) {
  const PendingTable& t = table();
  for (u32 i = 0; i < t.count; ++i)
    if (t.entries[i].kind == kind && t.entries[i].key == key) return true;
  return false;
}

}  // namespace KR
