/*
 * Keeps one process-wide registry of fixed-capacity callback tables, plus a map from 64-bit ids to
 * registered objects. initialiseRuntime drives start-up: initKinetLib creates the singleton and
 * registers the core functions, then the semantic arrays are allocated, then core tasks and
 * default semantics are registered. That order matters because a counting pass over the semantics
 * fixes the array size before names can be stored. Object entries come from a preallocated node
 * pool and are reachable both through the hash map and through a linked list, so registering and
 * unregistering must update both.
 */
#include "kinet/krRegistry.h"

#include <cstring>
#include <new>

#include "common/KNPlatform/KNPMemory.h"
#include "common/base/teardown.h"
#include "kinet/krDispatcher.h"
#include "kinet/krRegistrations.h"

namespace KR {

Manager* Manager::s_instance = nullptr;

Manager::Manager() { constructTables(); }

// Frees only the registry's own storage; the registered objects belong to their callers and aren't
// touched.
Manager::~Manager() {
  if (m_objectMap) {
    m_objectMap->term();
    KNP::Memory::freeCounted(m_objectMap);
  }
  KNP::Memory::freeCounted(m_objectNodePool);
  KNP::Memory::freeCounted(m_semanticNames);
  KNP::Memory::freeCounted(m_semanticSenses);
  KNP::Memory::freeCounted(m_semanticRefTasks);
}

// The constructor drops this return value, so failure shows only through m_initialised, which is
// set as the last step and checked by initKinetLib.
bool Manager::constructTables() {
  // Everything below the initialised flag starts zeroed: counts, tables and callbacks.
  std::memset(static_cast<void*>(this), 0, sizeof(*this));

  // One block holds the pool header, then the array of free pointers, then the nodes, so a single
  // free releases all three.
  const size_t poolBytes = sizeof(ObjectNodePool) + kMaxObjects * sizeof(ObjectMapNode*) +
                           kMaxObjects * sizeof(ObjectMapNode);
  void* block = KNP::Memory::allocCounted(poolBytes, 16);
  if (!block) return false;
  m_objectNodePool = static_cast<ObjectNodePool*>(block);
  m_objectNodePool->capacity = kMaxObjects;
  m_objectNodePool->numFree = kMaxObjects;
  m_objectNodePool->freeList = reinterpret_cast<ObjectMapNode**>(m_objectNodePool + 1);
  m_objectNodePool->nodes = reinterpret_cast<ObjectMapNode*>(m_objectNodePool->freeList + kMaxObjects);
  for (u32 i = 0; i < kMaxObjects; ++i) {
    m_objectNodePool->nodes[i] = {};
    // Filled backwards because nodes are taken from the end of the list: the last slot holds
    // &nodes[0], so the first registration gets node 0.
    m_objectNodePool->freeList[i] = &m_objectNodePool->nodes[kMaxObjects - 1 - i];
  }

  void* mapMem = KNP::Memory::allocCounted(sizeof(ObjectMap), 16);
  if (!mapMem) return false;
  m_objectMap = new (mapMem) ObjectMap();
  if (!m_objectMap->init(&KNP::HeapAllocator::instance(), 8)) return false;

  // The head is a sentinel that holds no object. Inserting and unlinking therefore need no special
  // case for an empty list, and searches start at its next pointer.
  m_objectListHead = {0xFFFFFFFFull, 0xFFFFFFFFu, nullptr, 0, 0, nullptr};
  registerDefaultAnimationFormats(*this, m_animFormats, m_numAnimFormats);
  m_initialised = 1;
  return true;
}

// The registry is one fixed block of this size.
static_assert(sizeof(Manager) == 116168, "registry size");

bool Manager::initKinetLib() {
  if (s_instance) return true;
  KNP::Memory::init();
  void* mem = KNP::Memory::allocCounted(sizeof(Manager), alignof(Manager));
  if (!mem) return false;
  Manager* m = new (mem) Manager();
  // Published before the checks below because termKinetLib works through s_instance and would
  // otherwise skip the cleanup on failure.
  s_instance = m;
  if (!m->isInitialised() || !registerCoreFunctions(*m)) {
    termKinetLib();
    return false;
  }
  base::AtTeardown(&termKinetLib);
  return true;
}

void Manager::termKinetLib() {
  if (!s_instance) return;
  // The object was built with placement new, so its destructor must be called by hand before the
  // memory is returned.
  s_instance->~Manager();
  KNP::Memory::freeCounted(s_instance);
  s_instance = nullptr;
}

bool Manager::allocateLookupArrays() {
  if (m_semanticArraySize) return true;
  // One spare entry beyond the count: 10 semantics give 11 entries, so 88 bytes of names and 44
  // bytes for each u32 array.
  const u32 n = m_numSemantics + 1;
  m_semanticNames = static_cast<const char**>(KNP::Memory::allocCounted(8 * size_t(n), 16));
  m_semanticSenses = static_cast<u32*>(KNP::Memory::allocCounted(4 * size_t(n), 16));
  m_semanticRefTasks = static_cast<u32*>(KNP::Memory::allocCounted(4 * size_t(n), 16));
  if (!m_semanticNames || !m_semanticSenses || !m_semanticRefTasks) return false;
  std::memset(m_semanticNames, 0, 8 * size_t(n));
  std::memset(m_semanticSenses, 0, 4 * size_t(n));
  std::memset(m_semanticRefTasks, 0, 4 * size_t(n));
  // Set last, since a nonzero size is what tells the other methods that the arrays exist and are
  // zeroed.
  m_semanticArraySize = n;
  return true;
}

bool Manager::registerAttribSemanticsDefault() { return registerSemantics(*this, false); }

// Semantic 5, for example, gets task 223. Before the arrays exist their size is 0, so the loop
// writes nothing.
void Manager::setDefaultSemanticRefTasks() {
  // Every semantic below getNumSemantics() gets 218 + s.
  for (u32 s = 0; s < getNumSemantics() && s < m_semanticArraySize; ++s) m_semanticRefTasks[s] = 218 + s;
}

// Registrations beyond a table's capacity return false and write nothing.
bool Manager::registerAttribType(u16 type, const char*, AttribLocateFn locate, AttribDislocateFn dislocate,
                                 AttribMemReqsFn memReqs, AttribRelocateFn relocate, void*,
                                 AttribSerialiseFn serialise) {
  if (type >= kMaxAttribTypes) return false;
  // The type is the index, so registering it again replaces the earlier entry.
  m_attribTypes[type] = {locate, dislocate, memReqs, relocate, serialise};
  if (type > m_highestAttribType) m_highestAttribType = type;
  return true;
}

// Works in two modes. With countOnly set it only raises m_numSemantics; otherwise it stores the
// entry, which needs allocateLookupArrays to have succeeded. With 11 entries, counting accepts
// semantic 9 but refuses 10, keeping the spare entry out of the count.
bool Manager::registerAttribSemantic(u32 semantic, const char* name, u8 countOnly, u32 sense) {
  if (countOnly) {
    // Raising the count after the arrays exist would index past them.
    if (m_semanticArraySize && semantic + 1 > m_semanticArraySize - 1) return false;
    if (semantic + 1 > m_numSemantics) m_numSemantics = semantic + 1;
    return true;
  }
  if (semantic >= m_semanticArraySize) return false;
  // Only the pointer is kept, so the string must outlive the registry.
  m_semanticNames[semantic] = name;
  m_semanticSenses[semantic] = sense;
  return true;
}

bool Manager::registerMessageDataFns(u32 id, MessageDataFn fnA, MessageDataFn fnB) {
  if (m_numMessageDataFns >= kMaxNodeFns) return false;
  // Duplicate ids aren't rejected; getMessageDataFn returns the first match, so the earliest
  // registration wins.
  m_messageDataFns[m_numMessageDataFns++] = {fnA, fnB, id};
  return true;
}

bool Manager::registerDefDataLocator(u16 type, DefDataLocateFn locate, DefDataDislocateFn dislocate) {
  if (m_numDefDataLocators >= kMaxDefDataLocators) return false;
  m_defDataLocators[m_numDefDataLocators++] = {locate, dislocate, type};
  return true;
}

bool Manager::registerPredictionModel(u32 index, const char*, PredictionModelLocateFn locate,
                                      PredictionModelDislocateFn dislocate) {
  if (index >= kMaxPredictionModels) return false;
  m_predictionModels[index] = {locate, dislocate};
  // The count is the highest index plus one, not the number of registrations. Registering index 3
  // first gives 4, with slots 0 to 2 still null.
  if (index + 1 > m_numPredictionModels) m_numPredictionModels = index + 1;
  return true;
}

bool Manager::registerAssetLocator(u32 assetType, AssetLocateFn locate) {
  if (m_numAssetLocators >= kMaxAssetLocators) return false;
  // The second field is a 1-based position, so the first locator gets 1. The count is raised
  // afterwards so that the subscript and this number use the same value.
  m_assetLocators[m_numAssetLocators] = {assetType, m_numAssetLocators + 1, locate};
  ++m_numAssetLocators;
  return true;
}

bool Manager::registerConditionType(u16 type, TransitConditLocateFn locate, TransitConditDislocateFn dislocate,
                                    TransitConditRelocateFn relocate, TransitConditMemReqsFn memReqs,
                                    TransitConditInitFn init, TransitConditUpdateFn update,
                                    TransitConditQueueDepsFn queueDeps, TransitConditResetFn reset) {
  if (m_numConditionTypes >= kMaxConditionTypes) return false;
  m_conditionTypes[m_numConditionTypes++] = {locate, dislocate, relocate, memReqs, init, update, queueDeps, reset, type};
  return true;
}

void Manager::setSemanticRefTask(u32 semantic, u32 taskID) {
  if (semantic < m_semanticArraySize) m_semanticRefTasks[semantic] = taskID;
}
// Returns 0 for an out-of-range semantic as well as for one whose task was never set.
u32 Manager::getSemanticRefTask(u32 semantic) const {
  return semantic < m_semanticArraySize ? m_semanticRefTasks[semantic] : 0;
}
u32 getSemanticRefTask(u32 semantic) { return Manager::getInstance().getSemanticRefTask(semantic); }

MessageDataFn Manager::getMessageDataFn(u32 id) const {
  for (u32 i = 0; i < m_numMessageDataFns; ++i)
    if (m_messageDataFns[i].id == id) return m_messageDataFns[i].fnA;
  return nullptr;
}
DefDataLocateFn Manager::getDefDataLocateFn(u16 type) const {
  for (u32 i = 0; i < m_numDefDataLocators; ++i)
    if (m_defDataLocators[i].type == type) return m_defDataLocators[i].locate;
  return nullptr;
}
DefDataDislocateFn Manager::getDefDataDislocateFn(u16 type) const {
  for (u32 i = 0; i < m_numDefDataLocators; ++i)
    if (m_defDataLocators[i].type == type) return m_defDataLocators[i].dislocate;
  return nullptr;
}
AssetLocateFn Manager::getAssetLocator(u32 assetType) const {
  for (u32 i = 0; i < m_numAssetLocators; ++i)
    if (m_assetLocators[i].assetType == assetType) return m_assetLocators[i].locate;
  return nullptr;
}
// The result points into the registry's own table, so it must not be used after termKinetLib.
const TransitConditType* Manager::findTransitConditionType(u16 type) const {
  for (u32 i = 0; i < m_numConditionTypes; ++i)
    if (m_conditionTypes[i].type == type) return &m_conditionTypes[i];
  return nullptr;
}

const AnimationFormatEntry* Manager::findAnimationFormat(u8 type) const {
  for (u32 i = 0; i < m_numAnimFormats; ++i)
    if (m_animFormats[i].formatType == type) return &m_animFormats[i];
  return nullptr;
}
bool Manager::appendAnimationFormat(const AnimationFormatEntry& entry) {
  // Unlike the other appended tables, this one refuses a duplicate type.
  if (m_numAnimFormats >= kMaxAnimFormats || findAnimationFormat(entry.formatType)) return false;
  m_animFormats[m_numAnimFormats++] = entry;
  return true;
}
// Leaves index unchanged when no format matches.
bool Manager::findAnimationFormatIndex(u8 type, u8& index) const {
  for (u32 i = 0; i < m_numAnimFormats; ++i)
    if (m_animFormats[i].formatType == type) {
      index = u8(i);
      return true;
    }
  return false;
}

// --- object map ---

ObjectMapNode* Manager::findNode(u64 id) const {
  u64 value = 0;
  if (!m_objectMap || !m_objectMap->find(id, &value)) return nullptr;
  // The map stores node addresses as integers, so this cast undoes the one in registerObject.
  return reinterpret_cast<ObjectMapNode*>(value);
}

bool Manager::registerObject(void* object, u32 assetType, u64 id) {
  if (findNode(id)) return false;
  ObjectNodePool* pool = m_objectNodePool;
  if (!pool || pool->numFree == 0) return false;  // an empty pool refuses
  // The node is only peeked at here. numFree drops after the map insert succeeds, so a failed
  // insert leaves the pool as it was.
  ObjectMapNode* node = pool->freeList[pool->numFree - 1];
  *node = {id, assetType, object, 0, 1, nullptr};
  if (!m_objectMap->insert(id, reinterpret_cast<uintptr_t>(node))) return false;
  --pool->numFree;
  // Walks to the end to keep registration order, which makes the cost grow with the number of
  // objects.
  ObjectMapNode* tail = &m_objectListHead;
  while (tail->next) tail = tail->next;
  tail->next = node;
  return true;
}

// Searches the list rather than the map because unlinking needs the previous node. The reference
// count isn't consulted.
bool Manager::unregisterObject(u64 id) {
  ObjectMapNode* prev = &m_objectListHead;
  for (ObjectMapNode* n = prev->next; n; prev = n, n = n->next) {
    if (n->id != id) continue;
    m_objectMap->erase(id);
    prev->next = n->next;
    n->inUse = 0;
    n->next = nullptr;
    // The node goes on top of the free list, so the next registration reuses it.
    m_objectNodePool->freeList[m_objectNodePool->numFree++] = n;
    return true;
  }
  return false;
}

void* Manager::getObjectPtrFromObjectID(u64 id) const {
  ObjectMapNode* n = findNode(id);
  return n ? n->object : nullptr;
}

// Linear scan; if one pointer is registered under several ids, the earliest registered id is
// returned.
u64 Manager::getObjectIDFromObjectPtr(const void* object) const {
  for (ObjectMapNode* n = m_objectListHead.next; n; n = n->next)
    if (n->object == object) return n->id;
  return kInvalidObjectID;
}

u32 Manager::getObjectAssetType(u64 id) const {
  ObjectMapNode* n = findNode(id);
  return n ? n->assetType : 0xFFFFFFFFu;
}

i32 Manager::incObjectRefCount(u64 id) {
  ObjectMapNode* n = findNode(id);
  return n ? i32(++n->refCount) : -1;
}
// Stops at 0 and leaves the object registered; -1 means the id is unknown.
i32 Manager::decObjectRefCount(u64 id) {
  ObjectMapNode* n = findNode(id);
  if (!n) return -1;
  if (n->refCount) --n->refCount;
  return i32(n->refCount);
}

u32 Manager::getNumRegisteredObjects() const {
  return m_objectNodePool ? m_objectNodePool->capacity - m_objectNodePool->numFree : 0;
}

// Returns false when no release callback is set, telling the caller that nothing was called.
bool Manager::releaseAnimation(u32 animID, void* source, void* userData) const {
  if (!m_releaseAnimFn) return false;
  m_releaseAnimFn(animID, source, userData);
  return true;
}

bool initialiseRuntime() {
  KNP::Memory::init();
  if (!Manager::initKinetLib()) return false;
  Manager& m = Manager::getInstance();
  DispatcherBasic* dispatcher = DispatcherBasic::create();
  if (!dispatcher) return false;
  // The chain stops at the first failure. The dispatcher is needed only for registerCoreTasks and
  // is destroyed either way, while the registry stays alive even when this returns false.
  const bool ok = m.allocateLookupArrays() && registerCoreTasks(dispatcher) && m.registerAttribSemanticsDefault();
  dispatcher->destroy();
  return ok;
}

}  // namespace KR
