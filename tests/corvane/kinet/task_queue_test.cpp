// Resolution and dispatch of hand-built task queues on a small stand-in network.
#include <gtest/gtest.h>

#include <cstring>

#include "kinet/krCoreTaskList.h"
#include "kinet/krDispatcher.h"
#include "kinet/krRegistrations.h"
#include "tests/corvane/kinet/expected_tasks.h"
#include "tests/corvane/kinet/kinet_network_harness.h"

namespace {

using namespace KR;
using kinettest::DebugCapture;
using kinettest::NetworkHarness;

class TaskQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kinettest::startRuntime();
    kinettest::ensureStandInRig();
    ids = &kinettest::si::registerStandIns();
    ASSERT_TRUE(h.create(kinettest::si::standInTree(*ids, 3)));
    // Resetting temporary memory and then allocating the array begins a frame; tests that need
    // several frames repeat this pair.
    h.temp().reset();
    queue = h.net()->getTaskQueue();
    ASSERT_TRUE(queue->allocateTaskArray());
  }

  // Goes around queueTask(), so nothing checks that the ID has a function and no dependants are
  // counted. That is what lets a test queue ID 60, which queueTask() refuses.
  Task* task(u32 id, NodeID node, u32 params) {
    Task* t = queue->createTask(id, node, params, false, 1, 0);
    EXPECT_NE(t, nullptr);
    queue->appendTask(t);
    return t;
  }
  // The lifespan decides where the memory comes from: 0 takes it from the temporary allocator,
  // while 1 takes it from the persistent one and enters the attribute in the node's bin. An
  // invalid target matches a reader with any target.
  static void output(Task* t, u32 i, u16 semantic, u16 type, u16 lifespan = 0, NodeID target = INVALID_NODE_ID) {
    TaskParameter& p = t->params()[i];
    p.m_attribAddress = {t->m_owningNodeID, target, semantic, ANIMATION_SET_ANY, 1};
    p.m_taskParamFlags = TPARAM_FLAG_OUTPUT;
    p.m_attribType = type;
    p.m_lifespan = lifespan;
  }
  // Does by hand what queueTask() does for a caller's parameter: links it to the producer and
  // counts one more dependant. The address names the producer's node, and its semantic and target
  // are what resolution compares with the producer's outputs.
  static void linked(Task* consumer, u32 i, Task* producer, u16 semantic, NodeID target = INVALID_NODE_ID) {
    TaskParameter& p = consumer->params()[i];
    p.m_attribAddress = {producer->m_owningNodeID, target, semantic, ANIMATION_SET_ANY, 1};
    p.m_taskParamFlags = TPARAM_FLAG_INPUT | TPARAM_FLAG_LINKED;
    // Until resolution this pointer field carries the producing Task, and the LINKED flag tells
    // the two uses apart. Resolution replaces it with the matching output's attribute, or with
    // null.
    p.m_attribDataHandle.m_attribData = reinterpret_cast<AttribData*>(producer);
    ++producer->m_numDependants;
  }
  // For a linked input this is meaningful only after resolveDependencies(); before that the
  // pointer is really a Task.
  static AttribData* attrib(Task* t, u32 i) { return t->params()[i].m_attribDataHandle.m_attribData; }

  NetworkHarness h;
  const kinettest::si::StandInIDs* ids = nullptr;
  // Borrowed from the network in h.
  TaskQueue* queue = nullptr;
};

TEST_F(TaskQueueTest, ANodeAskedTwiceForOneTaskIDGetsOneTaskWithTwoDependants) {
  TaskParameter a{}, b{};
  Task* first = queue->queueTask(kinettest::si::kPoseTask, 2, 3, &a);
  ASSERT_NE(first, nullptr);
  // Null here means there is no new task to fill in, not that the request failed: b is linked to
  // the first task all the same.
  EXPECT_EQ(queue->queueTask(kinettest::si::kPoseTask, 2, 3, &b), nullptr);
  EXPECT_EQ(first->m_numDependants, 2u);
  EXPECT_EQ(a.linkedTask(), first);
  EXPECT_EQ(b.linkedTask(), first);
  EXPECT_TRUE(b.m_taskParamFlags & TPARAM_FLAG_LINKED);
  // Another node, or another ID on the same node, gets its own task.
  TaskParameter c{};
  EXPECT_NE(queue->queueTask(kinettest::si::kAddTask, 2, 3, &c), nullptr);
  // The node's list of queued tasks starts with the newest one, so kAddTask now stands before
  // kPoseTask.
  EXPECT_EQ(h.net()->getNodeBin(2)->m_queuedTasks->m_taskID, kinettest::si::kAddTask);
}

TEST_F(TaskQueueTest, TaskIDsWithoutAFunctionAreRefusedAndLoggedOnce) {
  DebugCapture capture;
  TaskParameter p{};
  // ID 60 is asked for twice to show that the second refusal is silent. ID 500 lies beyond the 266
  // entries the table starts with, so the lookup has to cope with an ID out of range as well as
  // with an empty entry.
  for (u32 id : {60u, 60u, 181u, 500u}) EXPECT_EQ(queue->queueTask(id, 1, 2, &p), nullptr);
  // The parameter stays unlinked, which is how a caller can tell a refusal from the null returned
  // for a task that is already queued.
  EXPECT_EQ(p.m_attribDataHandle.m_attribData, nullptr);
  EXPECT_FALSE(p.m_taskParamFlags & TPARAM_FLAG_LINKED);
  EXPECT_EQ(capture.count("task 60 has no registered function"), 1u);
  EXPECT_EQ(capture.count("task 181 has no registered function"), 1u);
  EXPECT_EQ(capture.count("task 500 has no registered function"), 1u);
}

TEST_F(TaskQueueTest, PassThroughOfDefinitionDataIsDroppedAndAliasesItsInput) {
  Task* copy = task(kinettest::si::kCopyTask, 1, 2);
  // Marks the task as one that resolution may drop when its output can simply point at its input.
  copy->m_passThroughCopy = 1;
  alignas(16) static AttribDataFloat definition{};  // no allocator: definition data
  definition.setRefCountAndType(kAttribRefCountPermanent, ATTRIB_TYPE_FLOAT);
  copy->params()[0].m_taskParamFlags = TPARAM_FLAG_INPUT;
  copy->params()[0].m_attribDataHandle = {&definition, 32, 16, 0};
  output(copy, 1, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT, 0);
  queue->resolveDependencies();
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_EQ(queue->numElided(), 1u);
  // The dropped task's record is still readable, and readers of its output would now get the
  // definition's own attribute without a copy being made.
  EXPECT_EQ(attrib(copy, 1), &definition);
}

// The counterpart of the test above: the output has to outlive the frame but its input lies in
// temporary memory, so pointing at the input would leave the bin with data that the next reset
// takes away. The copy has to run.
TEST_F(TaskQueueTest, PassThroughOfTemporaryDataWithALifespanIsKeptAndBinned) {
  Task* producer = task(kinettest::si::kPoseTask, 2, 1);
  output(producer, 0, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT, 0);
  Task* copy = task(kinettest::si::kCopyTask, 1, 2);
  copy->m_passThroughCopy = 1;
  linked(copy, 0, producer, ATTRIB_SEMANTIC_CP_FLOAT);
  output(copy, 1, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT, 1);
  queue->resolveDependencies();
  ASSERT_EQ(queue->count(), 2u);
  EXPECT_EQ(queue->tasks()[1], copy);
  // The copy's input is bound to the producer's block; only its output gets memory of its own.
  EXPECT_EQ(attrib(copy, 0), attrib(producer, 0));
  EXPECT_EQ(attrib(producer, 0)->m_allocator, &h.temp());
  EXPECT_EQ(attrib(copy, 1)->m_allocator, &h.persistent());
  EXPECT_EQ(producer->m_numDependants, 1u);  // not recycled this frame
  // A lifespan of 1 puts the output in the bin of the owning node, here node 1, and the attribute
  // then has exactly one reference.
  const NodeBinEntry* e = h.net()->getNodeBin(1)->m_attributes;
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_attribDataHandle.m_attribData, attrib(copy, 1));
  EXPECT_EQ(e->m_lifespan, 1);
  EXPECT_EQ(attrib(copy, 1)->m_refCount, 1);
}

// `first` has one reader. Once that reader is bound, the float block is free for the next output
// of the same type, so `second` receives it. This works because tasks run in queue order: the
// reader has finished with the value before `second` overwrites it.
TEST_F(TaskQueueTest, TemporaryOutputsShareMemoryOnceTheirReadersAreBound) {
  Task* first = task(kinettest::si::kPoseTask, 2, 1);
  output(first, 0, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT);
  Task* reader = task(kinettest::si::kAddTask, 1, 2);
  linked(reader, 0, first, ATTRIB_SEMANTIC_CP_FLOAT);
  output(reader, 1, ATTRIB_SEMANTIC_CP_VECTOR3, ATTRIB_TYPE_VECTOR3);
  Task* second = task(kinettest::si::kCopyTask, 2, 1);
  output(second, 0, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT);
  Task* other = task(kinettest::si::kCopyTask, 1, 1);
  // The semantic is the same as for the other outputs, so it is the attribute type that keeps this
  // one from sharing.
  output(other, 0, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_UINT);  // another type: its own block
  queue->resolveDependencies();
  EXPECT_EQ(queue->count(), 4u);
  EXPECT_EQ(attrib(reader, 0), attrib(first, 0));
  EXPECT_EQ(attrib(second, 0), attrib(first, 0));
  EXPECT_NE(attrib(other, 0), attrib(first, 0));
  EXPECT_EQ(attrib(second, 0)->m_allocator, &h.temp());
  // A reused block still holds the earlier task's attribute, so the flag must be set again for the
  // new producer to build its own.
  EXPECT_TRUE(second->params()[0].m_taskParamFlags & TPARAM_FLAG_NEEDS_CREATE);
}

TEST_F(TaskQueueTest, LinksMatchOutputsBySemanticAndTarget) {
  // The semantics must be equal, and the targets must be equal unless one of them is
  // INVALID_NODE_ID, which matches from either side. So 7 against 7 binds and 7 against 8 does
  // not.
  struct Row {
    u16 outSemantic;
    NodeID outTarget;
    u16 inSemantic;
    NodeID inTarget;
    bool bound;
  } rows[] = {
      {ATTRIB_SEMANTIC_CP_FLOAT, INVALID_NODE_ID, ATTRIB_SEMANTIC_CP_FLOAT, 7, true},
      {ATTRIB_SEMANTIC_CP_FLOAT, 7, ATTRIB_SEMANTIC_CP_FLOAT, INVALID_NODE_ID, true},
      {ATTRIB_SEMANTIC_CP_FLOAT, 7, ATTRIB_SEMANTIC_CP_FLOAT, 7, true},
      {ATTRIB_SEMANTIC_CP_FLOAT, 7, ATTRIB_SEMANTIC_CP_FLOAT, 8, false},
      {ATTRIB_SEMANTIC_CP_FLOAT, INVALID_NODE_ID, ATTRIB_SEMANTIC_CP_INT, INVALID_NODE_ID, false},
  };
  for (const Row& r : rows) {
    // Each row gets a frame of its own, so tasks of the previous row cannot take part.
    h.temp().reset();
    ASSERT_TRUE(queue->allocateTaskArray());
    Task* producer = task(kinettest::si::kPoseTask, 2, 1);
    output(producer, 0, r.outSemantic, ATTRIB_TYPE_FLOAT, 0, r.outTarget);
    Task* consumer = task(kinettest::si::kAddTask, 1, 1);
    linked(consumer, 0, producer, r.inSemantic, r.inTarget);
    queue->resolveDependencies();
    // linked() stored a Task pointer here, so an unmatched link must end up null and not merely be
    // left alone.
    EXPECT_EQ(attrib(consumer, 0) != nullptr, r.bound) << r.outTarget << " " << r.inTarget;
    // Cleared for matched and unmatched links alike; a flag left set would make the field read as
    // a Task again.
    EXPECT_FALSE(consumer->params()[0].m_taskParamFlags & TPARAM_FLAG_LINKED);
  }
}

TEST_F(TaskQueueTest, ControlParameterOutputsFillTheOwnersSlot) {
  // Node 1 (the root pass-through) has no output pins in the stand-in tree; give the request
  // to a definition with pins.
  auto desc = kinettest::si::standInTree(*ids, 3, true);
  // A second network, because the fixture's tree was built without output pins. Its queue is
  // separate too, which is why the task below is created directly and not through task().
  NetworkHarness pins;
  ASSERT_TRUE(pins.create(desc));
  const NodeID emitter = desc.updateTables.requestEmitterNodes[0];
  pins.temp().reset();
  TaskQueue* q = pins.net()->getTaskQueue();
  ASSERT_TRUE(q->allocateTaskArray());
  Task* t = q->createTask(kinettest::si::kPoseTask, emitter, 2, false, 1, 0);
  q->appendTask(t);
  TaskParameter& p = t->params()[0];
  // For a control-parameter output the target field holds the pin index, here pin 0, and so
  // selects m_outputCPs[0] of the emitter node.
  p.m_attribAddress = {emitter, 0, ATTRIB_SEMANTIC_CP_UINT, ANIMATION_SET_ANY, 1};
  p.m_taskParamFlags = TPARAM_FLAG_OUTPUT_CP;
  p.m_attribType = ATTRIB_TYPE_UINT;
  TaskParameter& beyond = t->params()[1];
  beyond = p;
  beyond.m_attribAddress.m_targetNodeID = 5;  // no such pin: allocated, no slot written
  q->resolveDependencies();
  const OutputCPSlot& slot = pins.net()->getNodeBin(emitter)->m_outputCPs[0];
  EXPECT_EQ(slot.m_lastUpdateFrame, VALID_FOREVER);
  // The slot shares the attribute allocated for the parameter; it is not a copy, and the count of
  // 1 below is its only reference.
  EXPECT_EQ(slot.m_attribDataHandle.m_attribData, p.m_attribDataHandle.m_attribData);
  ASSERT_NE(slot.m_attribDataHandle.m_attribData, nullptr);
  EXPECT_EQ(slot.m_attribDataHandle.m_attribData->m_refCount, 1);
  // A slot written by a task this frame is not recomputed.
  EXPECT_EQ(pins.net()->updateOutputCPAttrib(emitter, 0), slot.m_attribDataHandle.m_attribData);
  // Asking for the value must not replace the mark with a frame number.
  EXPECT_EQ(slot.m_lastUpdateFrame, VALID_FOREVER);
}

TEST_F(TaskQueueTest, OutputsOfTypesWithoutMemoryRequirementsStayEmptyLoggedOncePerType) {
  DebugCapture capture;
  Task* t = task(kinettest::si::kPoseTask, 2, 4);
  output(t, 0, ATTRIB_SEMANTIC_CP_INT, ATTRIB_TYPE_INT);
  output(t, 1, ATTRIB_SEMANTIC_CP_INT, ATTRIB_TYPE_INT);
  output(t, 2, ATTRIB_SEMANTIC_CP_VECTOR4, 200);  // beyond the registered types
  // A valid output placed after the three failing ones shows that resolution carries on with the
  // remaining parameters of the task.
  output(t, 3, ATTRIB_SEMANTIC_CP_FLOAT, ATTRIB_TYPE_FLOAT);
  queue->resolveDependencies();
  EXPECT_EQ(attrib(t, 0), nullptr);
  EXPECT_EQ(attrib(t, 1), nullptr);
  EXPECT_EQ(attrib(t, 2), nullptr);
  EXPECT_NE(attrib(t, 3), nullptr);
  // Two outputs of this type failed but only one message appears, while type 200 gets a message of
  // its own.
  EXPECT_EQ(capture.count("attribute type 2 has no memory requirements"), 1u);
  EXPECT_EQ(capture.count("attribute type 200 has no memory requirements"), 1u);
}

TEST_F(TaskQueueTest, EmptyQueueAndArraySizes) {
  queue->resolveDependencies();
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_EQ(queue->remaining(), 0u);
  // An empty frame leaves the starting capacity at 8, not at 0.
  EXPECT_EQ(queue->initialCapacity(), 8u);
  for (int i = 0; i < 20; ++i) task(kinettest::si::kPoseTask, 2, 0);
  // The array doubles when it is full: 8, 16, then 32 to hold 20 tasks.
  EXPECT_EQ(queue->capacity(), 32u);
  queue->resolveDependencies();
  EXPECT_EQ(queue->count(), 20u);
  EXPECT_EQ(queue->remaining(), 20u);
  // Resolution takes the frame's task count as the size of the next array, so a frame of the same
  // size needs no growth.
  EXPECT_EQ(queue->initialCapacity(), 20u);
  // An unfinished frame is dropped by the next array.
  h.temp().reset();
  ASSERT_TRUE(queue->allocateTaskArray());
  EXPECT_EQ(queue->capacity(), 20u);
  // None of the 20 tasks was executed, yet count and remaining both start again from 0.
  EXPECT_EQ(queue->count(), 0u);
  EXPECT_EQ(queue->remaining(), 0u);
}

// --- dispatcher ---

u32 g_runs[8];
u32 g_order[8];
// Tests set this to 0 before executing, because the recording tasks only append and g_order has
// room for 8 runs.
u32 g_orderCount;
// A task function receives nothing but its parameters, so the index is a template argument: every
// instantiation is a separate function that can be registered under its own ID and knows which one
// it is.
template <u32 I>
void recordingTask(TaskParameters* p) {
  ++g_runs[I];
  g_order[g_orderCount++] = I;
  EXPECT_NE(p->m_dispatcher, nullptr);
}

TEST_F(TaskQueueTest, ExecuteStopsAtAnExternalTaskAndResumesAfterIt) {
  DispatcherBasic* d = h.dispatcher();
  TaskFn fns[] = {recordingTask<0>, recordingTask<1>, recordingTask<2>, recordingTask<3>, recordingTask<4>};
  for (u32 i = 0; i < 5; ++i) ASSERT_TRUE(d->registerTask(fns[i], "Recording", 400 + i));
  std::memset(g_runs, 0, sizeof(g_runs));
  g_orderCount = 0;
  // The third task, ID 402, is the external one, so there is work on both sides of the stop.
  for (u32 i = 0; i < 5; ++i) task(400 + i, 1, 0)->m_external = i == 2;
  queue->resolveDependencies();
  Task* external = nullptr;
  EXPECT_EQ(d->execute(queue, &external, nullptr), EXECUTE_RESULT_EXTERNAL_TASK);
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(external->m_taskID, 402u);
  // Tasks 400 and 401 have run. The external task still counts as remaining, which leaves 402, 403
  // and 404.
  EXPECT_EQ(queue->remaining(), 3u);
  EXPECT_EQ(g_runs[2], 0u);
  // The dispatcher does not count an external task as done, so the caller has to. This takes
  // remaining from 3 to 2, and the next execute() goes on with 403.
  queue->decrementRemaining();  // the caller ran it
  EXPECT_EQ(d->execute(queue, &external, nullptr), EXECUTE_RESULT_COMPLETE);
  EXPECT_EQ(g_orderCount, 4u);
  // The order is 0, 1, 3, 4: nothing before the stop runs again and the external task is never
  // called by the dispatcher.
  EXPECT_EQ(g_order[2], 3u);
  EXPECT_EQ(g_order[3], 4u);
  EXPECT_EQ(queue->count(), 0u);
  // Nothing left: 0 at once.
  EXPECT_EQ(d->execute(queue, &external, nullptr), EXECUTE_RESULT_COMPLETE);
}

TEST_F(TaskQueueTest, ANullTableEntryCountsAsDoneWithoutRunning) {
  DispatcherBasic* d = h.dispatcher();
  ASSERT_EQ(getTaskTableFunction(60), nullptr);
  g_orderCount = 0;
  ASSERT_TRUE(d->registerTask(recordingTask<5>, "Recording", 410));
  // The entry without a function goes first, so the run of task 410 shows that dispatch moves past
  // it.
  task(60, 1, 0);
  task(410, 1, 0);
  queue->resolveDependencies();
  EXPECT_EQ(d->execute(queue, nullptr, nullptr), EXECUTE_RESULT_COMPLETE);
  EXPECT_EQ(g_orderCount, 1u);
}

bool g_inputSeen = false;
void createsNothing(TaskParameters*) {}
// Builds a bool attribute in parameter 0, which fits the ATTRIB_TYPE_BOOL output that the test
// declares.
void createsFloat(TaskParameters* p) { Task::createBoolOutputAttrib(p, 0, true); }
// Records what a reader sees through getInput(), which is where an input that was never created
// turns into null.
void readsInput(TaskParameters* p) { g_inputSeen = p->getInput(0) != nullptr; }

TEST_F(TaskQueueTest, AnOutputItsProducerNeverCreatedIsAbsentForItsReaders) {
  DispatcherBasic* d = h.dispatcher();
  for (bool creates : {false, true}) {
    h.temp().reset();
    ASSERT_TRUE(queue->allocateTaskArray());
    // The second pass registers another function under the same ID 420, and the later registration
    // takes effect.
    ASSERT_TRUE(d->registerTask(creates ? createsFloat : createsNothing, "Producer", 420));
    ASSERT_TRUE(d->registerTask(readsInput, "Reader", 421));
    Task* producer = task(420, 2, 1);
    output(producer, 0, ATTRIB_SEMANTIC_CP_BOOL, ATTRIB_TYPE_BOOL);
    Task* reader = task(421, 1, 1);
    linked(reader, 0, producer, ATTRIB_SEMANTIC_CP_BOOL);
    queue->resolveDependencies();
    // The reader is bound to the block in both passes, because resolution cannot know whether the
    // producer will build it. Absence is decided only when the reader runs.
    ASSERT_NE(attrib(reader, 0), nullptr);
    // Preset to the opposite of the expected result, so the check below also fails when the reader
    // never runs.
    g_inputSeen = !creates;
    EXPECT_EQ(d->execute(queue, nullptr, nullptr), EXECUTE_RESULT_COMPLETE);
    EXPECT_EQ(g_inputSeen, creates);
    if (creates) {
      EXPECT_EQ(static_cast<AttribDataBool*>(attrib(reader, 0))->m_value, 1);
      // Creating the attribute clears the flag on the producer's parameter.
      EXPECT_FALSE(producer->params()[0].m_taskParamFlags & TPARAM_FLAG_NEEDS_CREATE);
    }
  }
}

TEST(TaskTable, GrowsPastItsSizeKeepingEntries) {
  kinettest::startRuntime();
  DispatcherBasic* d = DispatcherBasic::create();
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(getTaskTableSize(), 266u);
  // Fetched before the table grows, to compare with the entry after the move to a larger table.
  const TaskFn empty = getTaskTableFunction(173);
  ASSERT_TRUE(d->registerTask(empty, "Late", 300 + 700));
  // The table grows to just past the new ID: 1000 + 1 entries.
  EXPECT_EQ(getTaskTableSize(), 1001u);
  EXPECT_EQ(getTaskTableFunction(173), empty);
  EXPECT_STREQ(d->getTaskName(173), "TaskEmptyTask");
  EXPECT_STREQ(d->getTaskName(1000), "Late");
  // The gap between the old end and the new ID is filled with empty entries.
  EXPECT_EQ(d->getTaskName(999), nullptr);
  d->destroy();
}

TEST(TaskTable, HoldsEveryCoreTaskUnderItsIDAndNothingElse) {
  kinettest::startRuntime();
  u32 expected = 0;
  for (const auto& [id, name] : kinettest::kExpectedTasks) {
    EXPECT_STREQ(getTaskTableName(id), name) << id;
    EXPECT_NE(getTaskTableFunction(id), nullptr) << id;
    ++expected;
  }
  EXPECT_EQ(expected, 203u);
  u32 filled = 0;
  // Counts the entries that have a function. Together with the loop above this works in both
  // directions: every expected ID is present, and the equal totals leave no room for an unexpected
  // one.
  for (u32 id = 0; id < getTaskTableSize(); ++id) filled += getTaskTableFunction(id) != nullptr;
  EXPECT_EQ(filled, 203u);
  // One function under several IDs; the two empty tasks are one function.
  for (u32 id : {85u, 88u, 89u}) EXPECT_EQ(getTaskTableFunction(id), getTaskTableFunction(84));
  for (u32 id : {221u, 222u}) EXPECT_EQ(getTaskTableFunction(id), getTaskTableFunction(220));
  EXPECT_EQ(getTaskTableFunction(227), getTaskTableFunction(224));
  EXPECT_EQ(getTaskTableFunction(172), getTaskTableFunction(173));
  EXPECT_NE(getTaskTableFunction(0), getTaskTableFunction(1));
  // Reference tasks: 218 + s for every semantic.
  const Manager& m = Manager::getInstance();
  for (u32 s = 0; s < m.getNumSemantics(); ++s) EXPECT_EQ(m.getSemanticRefTask(s), 218 + s);
}

TEST(TaskTable, EveryTaskIsWrittenAndNoneWaits) {
  Manager& m = kinettest::startRuntime();
  (void)m;
  DebugCapture capture;
  // No parameters and no dispatcher, so a task called with this record has to return before it
  // touches either.
  TaskParameters none{nullptr, 0, nullptr, nullptr};
  getTaskTableFunction(173)(&none);
  // The IK and terrain tasks are written: with no parameters they do nothing and report nothing.
  for (u32 id : {61u, 62u, 63u, 64u, 65u, 66u, 67u, 68u, 69u, 70u, 71u, 72u, 76u, 77u, 78u, 82u, 83u, 84u, 86u, 87u}) {
    EXPECT_TRUE(isCoreTaskWritten(id)) << id;
    getTaskTableFunction(id)(&none);
  }
  EXPECT_EQ(capture.lines().size(), 0u);
  u32 listed = 0;
  for (u32 i = 0; i < getNumPendingFunctions(); ++i) {
    const PendingFunction& p = getPendingFunctionAt(i);
    // Pending functions of other kinds share this list and do not count here.
    if (p.kind != PendingKind::Task) continue;
    ++listed;
    EXPECT_STREQ(getTaskTableName(p.key), p.name);
  }
  // Written: the empty task and the time, event, duration, pass-through, transform and mirror
  // tasks.
  const u32 written[] = {0,   1,   14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  34,  35,  36,  37,  43,  44,
                         45,  46,  48,  49,  54,  55,  90,  91,  92,  133, 134, 135, 136, 137, 138, 139, 140, 141,
                         142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 168, 169, 170, 171, 180,
                         186, 187, 188, 189, 203, 204, 205, 206, 207, 208, 209, 210, 211, 218, 219, 220, 221, 222,
                         224, 225, 226, 227, 230, 231, 232, 245, 246, 247, 254, 265};
  // The transition's, the closest-animation node's, and the retarget and scale-character tasks.
  const u32 nodeTasks[] = {174, 175, 176, 177, 178, 179, 182, 183, 184, 155, 156, 157, 73, 74, 75, 79, 80, 81};
  for (u32 id : nodeTasks) EXPECT_FALSE(isPending(PendingKind::Task, id)) << id;
  // The IK tasks.
  const u32 ikTasks[] = {61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 76, 77, 78};
  for (u32 id : ikTasks) EXPECT_FALSE(isPending(PendingKind::Task, id)) << id;
  // The uneven-terrain tasks of both nodes (the leg IK under four IDs).
  const u32 terrainTasks[] = {82, 83, 84, 85, 86, 87, 88, 89};
  for (u32 id : terrainTasks) EXPECT_FALSE(isPending(PendingKind::Task, id)) << id;
  // Beside them the twelve sampling tasks and the 64 blend tasks are written: nothing waits.
  EXPECT_EQ(201u - 76u - u32(sizeof(written) / sizeof(written[0])) - u32(sizeof(nodeTasks) / sizeof(u32)) -
                u32(sizeof(ikTasks) / sizeof(u32)) - u32(sizeof(terrainTasks) / sizeof(u32)),
            0u);
  // The subtraction above is arithmetic on this test's own lists, 201 - 76 - 84 - 18 - 15 - 8 = 0,
  // so adding an ID to one of the arrays means adjusting its constants. This count comes from the
  // pending list itself.
  EXPECT_EQ(listed, 0u);
  // ID 5 is in none of the arrays above, and neither are 172 and 173, so they are checked one by
  // one.
  EXPECT_FALSE(isPending(PendingKind::Task, 5));
  for (u32 id : written) EXPECT_FALSE(isPending(PendingKind::Task, id)) << id;
  EXPECT_FALSE(isPending(PendingKind::Task, 172));
  EXPECT_FALSE(isPending(PendingKind::Task, 173));
}

}  // namespace
