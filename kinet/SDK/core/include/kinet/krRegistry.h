#pragma once
// The runtime registry: everything that stored data binds by number (attribute types and
// semantics, node functions, asset locators, animation formats, transition-condition and
// prediction-model types) and the object map of live assets. Written on the main thread while
// the library initialises, read-only afterwards.
#include "kinet/krObjectMap.h"
#include "kinet/krTypes.h"

namespace KNP {
class MemoryAllocator;
}

namespace KR {

template <typename Fn>
struct RegisteredFn {
  u32 id;
  Fn fn;
  const char* name;
};

// Appended entries keyed by ID = registration index + 1; 0 means no function.
template <typename Fn, u32 Capacity>
struct FnTable {
  RegisteredFn<Fn> entries[Capacity];
  u32 count;

  bool append(Fn fn, const char* name) {
    if (count >= Capacity) return false;
    entries[count] = {count + 1, fn, name};
    ++count;
    return true;
  }
  Fn find(u32 id) const {
    for (u32 i = 0; i < count; ++i)
      if (entries[i].id == id) return entries[i].fn;
    return nullptr;
  }
  // ID of the first entry holding `fn`; 0 when none (or fn is null).
  u32 findID(Fn fn) const {
    if (!fn) return 0;
    for (u32 i = 0; i < count; ++i)
      if (entries[i].fn == fn) return entries[i].id;
    return 0;
  }
  const char* nameOf(u32 id) const {
    for (u32 i = 0; i < count; ++i)
      if (entries[i].id == id) return entries[i].name;
    return nullptr;
  }
};

using DefDataLocateFn = bool (*)(void* data);
using DefDataDislocateFn = bool (*)(void* data);
using PredictionModelLocateFn = bool (*)(void* model);
using PredictionModelDislocateFn = bool (*)(void* model);
using MessageDataFn = bool (*)(void* block);
using ReleaseAnimFn = void (*)(u32 animID, void* animSource, void* userData);
using RequestAnimFn = void* (*)(u32 animID, void* userData);

// Transition-condition slots, in entry order.
using TransitConditLocateFn = bool (*)(void* def);
using TransitConditDislocateFn = bool (*)(void* def);
using TransitConditRelocateFn = bool (*)(void* def, void* location);
using TransitConditMemReqsFn = void (*)(AttribMemoryRequirements& out, const void* def);
// Builds the instance in the resource and returns it; with no memory builds nothing, registers
// what the condition reads next frame for `node`, and returns null.
using TransitConditInitFn = void* (*)(const void* def, MemoryResource* resource, Network* net, NodeID node);
using TransitConditUpdateFn = bool (*)(void* instance, const void* def, Network* net, NodeID sourceNode);
using TransitConditQueueDepsFn = void (*)(void* instance, const void* def, Network* net, NodeID node);
// Returns the instance to its starting value; its type ID at byte 2 stays.
using TransitConditResetFn = void (*)(void* instance, const void* def);

struct TransitConditType {
  TransitConditLocateFn locate;
  TransitConditDislocateFn dislocate;
  TransitConditRelocateFn relocate;
  TransitConditMemReqsFn memReqs;
  TransitConditInitFn init;
  TransitConditUpdateFn update;
  TransitConditQueueDepsFn queueDeps;
  TransitConditResetFn reset;
  u16 type;
};
static_assert(sizeof(TransitConditType) == 72);

// Animation formats: locate/dislocate of an animation source, and the playback node's
// queuing functions for transforms, trajectory delta, and both.
using AnimSourceLocateFn = bool (*)(void* source);
using AnimSourceDislocateFn = bool (*)(void* source);

struct AnimationFormatEntry {
  char name[19];  // NUL-terminated, at most 18 characters
  u8 formatType;
  AnimSourceLocateFn locate;
  AnimSourceDislocateFn dislocate;
  QueueAttrTaskFn queueTransforms;
  QueueAttrTaskFn queueTrajectoryDelta;
  QueueAttrTaskFn queueTrajectoryDeltaAndTransforms;
};
static_assert(sizeof(AnimationFormatEntry) == 64);

struct AttribTypeEntry {
  AttribLocateFn locate;
  AttribDislocateFn dislocate;
  AttribMemReqsFn memReqs;
  AttribRelocateFn relocate;
  AttribSerialiseFn serialise;
};

struct ObjectMapNode {
  u64 id;
  u32 assetType;
  void* object;
  u32 refCount;
  u8 inUse;
  ObjectMapNode* next;
};

class Manager {
 public:
  static constexpr u32 kMaxQueueFns = 1024;
  static constexpr u32 kMaxOutputCPFns = 1024;
  static constexpr u32 kMaxDefDataLocators = 16;
  static constexpr u32 kMaxPredictionModels = 256;
  static constexpr u32 kMaxConditionTypes = 256;
  static constexpr u32 kMaxNodeFns = 256;
  static constexpr u32 kMaxAssetLocators = 15;
  static constexpr u32 kMaxAnimFormats = 16;
  static constexpr u32 kMaxObjects = 4096;
  static constexpr u32 kInvalidObjectID = 0xFFFFFFFF;

  // Library start-up: allocates the registry, runs the constructor and the fixed registrations.
  // Returns false when memory runs out or a registration does not fit. Idempotent.
  static bool initKinetLib();
  // Frees the registry and everything it allocated (tests and unload).
  static void termKinetLib();
  static Manager& getInstance() { return *s_instance; }
  static Manager* getInstancePtr() { return s_instance; }

  bool allocateLookupArrays();
  bool registerAttribSemanticsDefault();
  // Reference task of every semantic s below getNumSemantics(): 218 + s.
  void setDefaultSemanticRefTasks();

  // --- registration; every call returns false and writes nothing beyond a capacity ---
  bool registerAttribType(u16 type, const char* name, AttribLocateFn locate, AttribDislocateFn dislocate,
                          AttribMemReqsFn memReqs, AttribRelocateFn relocate, void* unused,
                          AttribSerialiseFn serialise);
  bool registerAttribSemantic(u32 semantic, const char* name, u8 countOnly, u32 sense);
  bool registerQueueFn(QueueAttrTaskFn fn, const char* name) { return m_queueFns.append(fn, name); }
  bool registerOutputCPFn(OutputCPTaskFn fn, const char* name) { return m_outputCPFns.append(fn, name); }
  bool registerInitInstanceFn(InitNodeInstanceFn fn, const char* name) { return m_initInstanceFns.append(fn, name); }
  bool registerDeleteInstanceFn(DeleteNodeInstanceFn fn, const char* name) {
    return m_deleteInstanceFns.append(fn, name);
  }
  bool registerUpdateConnectionsFn(UpdateNodeConnectionsFn fn, const char* name) {
    return m_updateConnectionsFns.append(fn, name);
  }
  bool registerFindGeneratingNodeFn(FindGeneratingNodeForSemanticFn fn, const char* name) {
    return m_findGeneratingNodeFns.append(fn, name);
  }
  bool registerHandleMessagesFn(MessageHandlerFn fn, const char* name) {
    return m_handleMessagesFns.append(fn, name);
  }
  bool registerMessageDataFns(u32 id, MessageDataFn fnA, MessageDataFn fnB);
  bool registerDefDataLocator(u16 type, DefDataLocateFn locate, DefDataDislocateFn dislocate);
  bool registerPredictionModel(u32 index, const char* name, PredictionModelLocateFn locate,
                               PredictionModelDislocateFn dislocate);
  bool registerAssetLocator(u32 assetType, AssetLocateFn locate);
  bool registerConditionType(u16 type, TransitConditLocateFn locate, TransitConditDislocateFn dislocate,
                             TransitConditRelocateFn relocate, TransitConditMemReqsFn memReqs,
                             TransitConditInitFn init, TransitConditUpdateFn update,
                             TransitConditQueueDepsFn queueDeps, TransitConditResetFn reset);
  void setSemanticRefTask(u32 semantic, u32 taskID);
  u32 getSemanticRefTask(u32 semantic) const;
  // The task that passes a semantic's attribute through a node unchanged.
  u32 getPassThroughTaskID(u32 semantic) const { return getSemanticRefTask(semantic); }

  // --- lookups by ID (null when absent) ---
  QueueAttrTaskFn getQueueFn(u32 id) const { return m_queueFns.find(id); }
  OutputCPTaskFn getOutputCPFn(u32 id) const { return m_outputCPFns.find(id); }
  InitNodeInstanceFn getInitInstanceFn(u32 id) const { return m_initInstanceFns.find(id); }
  DeleteNodeInstanceFn getDeleteInstanceFn(u32 id) const { return m_deleteInstanceFns.find(id); }
  UpdateNodeConnectionsFn getUpdateConnectionsFn(u32 id) const { return m_updateConnectionsFns.find(id); }
  FindGeneratingNodeForSemanticFn getFindGeneratingNodeFn(u32 id) const { return m_findGeneratingNodeFns.find(id); }
  MessageHandlerFn getHandleMessagesFn(u32 id) const { return m_handleMessagesFns.find(id); }
  MessageDataFn getMessageDataFn(u32 id) const;
  DefDataLocateFn getDefDataLocateFn(u16 type) const;
  DefDataDislocateFn getDefDataDislocateFn(u16 type) const;
  AssetLocateFn getAssetLocator(u32 assetType) const;
  const TransitConditType* findTransitConditionType(u16 type) const;

  // Reverse lookups used when writing located data back (0 when not registered).
  u32 getQueueFnID(QueueAttrTaskFn fn) const { return m_queueFns.findID(fn); }
  u32 getOutputCPFnID(OutputCPTaskFn fn) const { return m_outputCPFns.findID(fn); }
  u32 getInitInstanceFnID(InitNodeInstanceFn fn) const { return m_initInstanceFns.findID(fn); }
  u32 getDeleteInstanceFnID(DeleteNodeInstanceFn fn) const { return m_deleteInstanceFns.findID(fn); }
  u32 getUpdateConnectionsFnID(UpdateNodeConnectionsFn fn) const { return m_updateConnectionsFns.findID(fn); }
  u32 getFindGeneratingNodeFnID(FindGeneratingNodeForSemanticFn fn) const {
    return m_findGeneratingNodeFns.findID(fn);
  }
  u32 getHandleMessagesFnID(MessageHandlerFn fn) const { return m_handleMessagesFns.findID(fn); }

  // Names by ID (null when absent).
  const char* getQueueFnName(u32 id) const { return m_queueFns.nameOf(id); }
  const char* getOutputCPFnName(u32 id) const { return m_outputCPFns.nameOf(id); }
  const char* getInitInstanceFnName(u32 id) const { return m_initInstanceFns.nameOf(id); }
  const char* getDeleteInstanceFnName(u32 id) const { return m_deleteInstanceFns.nameOf(id); }
  const char* getUpdateConnectionsFnName(u32 id) const { return m_updateConnectionsFns.nameOf(id); }
  const char* getFindGeneratingNodeFnName(u32 id) const { return m_findGeneratingNodeFns.nameOf(id); }
  const char* getHandleMessagesFnName(u32 id) const { return m_handleMessagesFns.nameOf(id); }
  u32 getNumQueueFns() const { return m_queueFns.count; }
  u32 getNumOutputCPFns() const { return m_outputCPFns.count; }
  u32 getNumInitInstanceFns() const { return m_initInstanceFns.count; }
  u32 getNumDeleteInstanceFns() const { return m_deleteInstanceFns.count; }
  u32 getNumUpdateConnectionsFns() const { return m_updateConnectionsFns.count; }
  u32 getNumFindGeneratingNodeFns() const { return m_findGeneratingNodeFns.count; }
  u32 getNumHandleMessagesFns() const { return m_handleMessagesFns.count; }
  u32 getNumAssetLocators() const { return m_numAssetLocators; }
  u32 getNumConditionTypes() const { return m_numConditionTypes; }
  const TransitConditType& getConditionTypeAt(u32 i) const { return m_conditionTypes[i]; }
  u32 getAssetLocatorTypeAt(u32 i) const { return m_assetLocators[i].assetType; }

  // --- lookups by index: no search, no bound check ---
  AttribLocateFn getAttribLocateFn(u16 type) const { return m_attribTypes[type].locate; }
  AttribDislocateFn getAttribDislocateFn(u16 type) const { return m_attribTypes[type].dislocate; }
  AttribMemReqsFn getAttribMemoryRequirementsFn(u16 type) const { return m_attribTypes[type].memReqs; }
  AttribRelocateFn getAttribRelocateFn(u16 type) const { return m_attribTypes[type].relocate; }
  AttribSerialiseFn getAttribSerialiseFn(u16 type) const { return m_attribTypes[type].serialise; }
  u32 getHighestAttribType() const { return m_highestAttribType; }
  PredictionModelLocateFn getRegisteredFunctionAt(u32 index) const { return m_predictionModels[index].locate; }
  PredictionModelDislocateFn getPredictionModelDislocateFn(u32 index) const {
    return m_predictionModels[index].dislocate;
  }
  u32 getNumPredictionModels() const { return m_numPredictionModels; }
  const char* getSemanticName(u32 s) const { return m_semanticNames[s]; }
  u32 getSemanticSense(u32 s) const { return m_semanticSenses[s]; }
  u32 getAttribSemanticSense(u32 s) const { return m_semanticSenses[s]; }
  u32 getNumSemantics() const { return m_numSemantics + 1; }

  // --- animation formats ---
  const AnimationFormatEntry* findAnimationFormat(u8 type) const;
  bool findAnimationFormatIndex(u8 type, u8& index) const;
  const AnimationFormatEntry& getAnimationFormatAt(u8 index) const { return m_animFormats[index]; }
  u32 getNumAnimationFormats() const { return m_numAnimFormats; }
  // Appends an entry; false when full or the type byte is registered already.
  bool appendAnimationFormat(const AnimationFormatEntry& entry);

  // --- object map ---
  bool registerObject(void* object, u32 assetType, u64 id);
  bool unregisterObject(u64 id);
  void* getObjectPtrFromObjectID(u64 id) const;
  u64 getObjectIDFromObjectPtr(const void* object) const;
  u32 getObjectAssetType(u64 id) const;
  i32 incObjectRefCount(u64 id);
  i32 decObjectRefCount(u64 id);
  u32 getNumRegisteredObjects() const;

  // --- animation callbacks ---
  void setAnimFileHandlingFunctions(RequestAnimFn request, ReleaseAnimFn release) {
    m_requestAnimFn = request;
    m_releaseAnimFn = release;
  }
  bool releaseAnimation(u32 animID, void* source, void* userData) const;

  bool isInitialised() const { return m_initialised != 0; }

 private:
  Manager();
  ~Manager();
  bool constructTables();
  ObjectMapNode* findNode(u64 id) const;

  struct ObjectNodePool {
    u32 capacity;
    u32 numFree;
    ObjectMapNode** freeList;
    ObjectMapNode* nodes;
    u8 pad[16];
  };
  struct DefDataLocatorEntry {
    DefDataLocateFn locate;
    DefDataDislocateFn dislocate;
    u16 type;
  };
  struct PredictionModelEntry {
    PredictionModelLocateFn locate;
    PredictionModelDislocateFn dislocate;
  };
  struct MessageDataEntry {
    MessageDataFn fnA;
    MessageDataFn fnB;
    u32 id;
  };
  struct AssetLocatorEntry {
    u32 assetType;
    u32 index;
    AssetLocateFn locate;
  };

  static Manager* s_instance;

  u8 m_initialised;
  RequestAnimFn m_requestAnimFn;
  ReleaseAnimFn m_releaseAnimFn;
  ObjectNodePool* m_objectNodePool;
  ObjectMap* m_objectMap;
  ObjectMapNode m_objectListHead;
  FnTable<QueueAttrTaskFn, kMaxQueueFns> m_queueFns;
  FnTable<OutputCPTaskFn, kMaxOutputCPFns> m_outputCPFns;
  DefDataLocatorEntry m_defDataLocators[kMaxDefDataLocators];
  u32 m_numDefDataLocators;
  PredictionModelEntry m_predictionModels[kMaxPredictionModels];
  u32 m_numPredictionModels;  // highest index + 1
  AttribTypeEntry m_attribTypes[kMaxAttribTypes];
  u32 m_highestAttribType;
  u32 m_numSemantics;  // highest registered semantic + 1
  const char** m_semanticNames;
  u32* m_semanticSenses;
  u32* m_semanticRefTasks;
  TransitConditType m_conditionTypes[kMaxConditionTypes];
  u32 m_numConditionTypes;
  FnTable<InitNodeInstanceFn, kMaxNodeFns> m_initInstanceFns;
  FnTable<DeleteNodeInstanceFn, kMaxNodeFns> m_deleteInstanceFns;
  FnTable<UpdateNodeConnectionsFn, kMaxNodeFns> m_updateConnectionsFns;
  FnTable<FindGeneratingNodeForSemanticFn, kMaxNodeFns> m_findGeneratingNodeFns;
  MessageDataEntry m_messageDataFns[kMaxNodeFns];
  u32 m_numMessageDataFns;
  FnTable<MessageHandlerFn, kMaxNodeFns> m_handleMessagesFns;
  AssetLocatorEntry m_assetLocators[kMaxAssetLocators];
  u32 m_numAssetLocators;
  AnimationFormatEntry m_animFormats[kMaxAnimFormats];
  u32 m_numAnimFormats;
  u32 m_semanticArraySize;  // entries of the three semantic arrays, 0 before allocateLookupArrays
};

// Reads the reference task through the global registry.
u32 getSemanticRefTask(u32 semantic);

// Whole start-up of the runtime, in this order: memory, registry and fixed registrations, a
// dispatcher (which creates the task table), lookup arrays, the reference tasks and the task
// table (registerCoreTasks), semantic names and senses; the dispatcher is released again.
bool initialiseRuntime();

}  // namespace KR
