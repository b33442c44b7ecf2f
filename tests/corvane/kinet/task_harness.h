/*
 * Runs one task function against a parameter record built by hand, with no queue or network in
 * between. The input builders lay an attribute out in a zeroed block and bind it to a parameter
 * index, while output() binds a block that still counts as not created. The constructor's
 * parameter count must exceed every index used, and a parameter bound twice keeps only the last
 * binding. After run(), created() and out() read the results from the same record. PoseHarness
 * wraps a TaskHarness and adds a rig and transform buffers, and its memory comes from the wrapped
 * harness except for the rig blob it holds itself.
 */
#pragma once
// Parameters of one task call, run the way the dispatcher calls a task function: inputs bound to
// attributes in blocks the harness owns, outputs as blocks waiting for their builder, and a
// dispatcher with temporary memory for intermediate results.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAttribData.h"
#include "kinet/krDispatcher.h"
#include "kinet/krDurationEvents.h"
#include "kinet/krRig.h"
#include "kinet/krSampledEvents.h"
#include "kinet/krSyncEventTrack.h"
#include "kinet/krTask.h"
#include "kinet/krTransformBuffer.h"
#include "tests/corvane/kinet/kinet_test_util.h"
#include "tools/assetkit/network/event_track_builder.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace kinettest {

namespace ak = assetkit::network;
using namespace KR;

// Parameters of one task call. Attributes live in 16-aligned blocks the harness owns.
class TaskHarness {
 public:
  explicit TaskHarness(u32 numParams) : m_params(numParams) {
    // An index that no builder touches keeps zero flags and a null attribute.
    std::memset(m_params.data(), 0, sizeof(TaskParameter) * numParams);
    kinettest::startRuntime();
    // m_tempHeap has its 64 KiB by now although it is declared further down, because member
    // initializers finish before the constructor body starts.
    m_temp.init(m_tempHeap.data(), m_tempHeap.size(), 16);
    m_dispatcher = DispatcherBasic::create();
    m_dispatcher->setAllocators(&m_temp, &KNP::HeapAllocator::instance());
  }
  ~TaskHarness() {
    // The destructor body runs before the members are torn down, so the dispatcher goes while
    // m_temp and its heap still exist.
    if (m_dispatcher) m_dispatcher->destroy();
  }

  u8* block(u64 size) {
    // The 16 spare bytes pay for the rounding below: an address ending in 8 moves up by 8, and the
    // largest shift is 15, so `size` bytes still fit. Growing m_blocks moves the owning pointers
    // but not the arrays, so blocks handed out earlier stay valid.
    m_blocks.emplace_back(new u8[size + 16]());
    return reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(m_blocks.back().get()) + 15) & ~uintptr_t(15));
  }
  // `size` is only recorded in the handle; nothing is allocated here, so `a` must outlive run().
  void input(u32 index, AttribData* a, u64 size = 0) {
    m_params[index].m_taskParamFlags = TPARAM_FLAG_INPUT;
    m_params[index].m_attribDataHandle = {a, size, 16, 0};
  }
  // An output block of `size` bytes as resolution hands it over.
  AttribData* output(u32 index, u16 type, u64 size) {
    auto* a = reinterpret_cast<AttribData*>(block(size));
    a->setRefCountAndType(0, type);
    // Both the mark in the block and the NEEDS_CREATE flag say that the output is unbuilt, and
    // created() tests both.
    a->m_unused = kAttribNotCreatedMark;
    m_params[index].m_taskParamFlags = TPARAM_FLAG_OUTPUT | TPARAM_FLAG_NEEDS_CREATE;
    m_params[index].m_attribType = type;
    m_params[index].m_attribDataHandle = {a, size, 16, 0};
    return a;
  }
  template <typename T>
  T* out(u32 index) {
    // The cast is unchecked: T has to match the type the output was declared with.
    return reinterpret_cast<T*>(m_params[index].m_attribDataHandle.m_attribData);
  }
  bool created(u32 index) const {
    return !(m_params[index].m_taskParamFlags & TPARAM_FLAG_NEEDS_CREATE) &&
           attribIsCreated(m_params[index].m_attribDataHandle.m_attribData);
  }
  void run(TaskFn fn) {
    // The record lives on the stack for this one call, but it points into m_params, so flags
    // changed by the task stay visible to created(). A second run() starts from what the first one
    // left unless output() is called again.
    TaskParameters p{m_params.data(), u32(m_params.size()), m_dispatcher, nullptr};
    fn(&p);
  }

  // Input attributes.
  // A 32-byte value attribute of type A holding v.
  template <typename A, typename V>
  A* scalar(u32 index, u16 type, V v) {
    // A must fit in 32 bytes.
    auto* a = reinterpret_cast<A*>(block(32));
    a->setRefCountAndType(0, type);
    a->m_value = v;
    input(index, a, 32);
    return a;
  }
  AttribData* f32Value(u32 index, f32 v) { return scalar<AttribDataFloat>(index, ATTRIB_TYPE_FLOAT, v); }
  AttribData* u32Value(u32 index, u32 v) { return scalar<AttribDataUInt>(index, ATTRIB_TYPE_UINT, v); }
  AttribData* i32Value(u32 index, i32 v) { return scalar<AttribDataInt>(index, ATTRIB_TYPE_INT, v); }
  void boolValue(u32 index, bool v) { scalar<AttribDataBool>(index, ATTRIB_TYPE_BOOL, v); }
  void weights(u32 index, std::vector<f32> w) {
    const u64 size = AttribDataBlendWeights::getMemoryRequirements(u32(w.size())).size;
    auto* a = reinterpret_cast<AttribDataBlendWeights*>(block(size));
    a->setRefCountAndType(0, ATTRIB_TYPE_BLEND_WEIGHTS);
    a->m_maxNumWeights = u16(w.size());
    a->m_trajectoryAndTransformsNumWeights = u16(w.size());
    a->m_eventsNumWeights = u16(w.size());
    // The two lists lie back to back behind 40 bytes of header. With 3 weights the transform list
    // covers bytes 40 to 51 and the event list bytes 52 to 63.
    a->m_trajectoryAndTransformsWeights = reinterpret_cast<f32*>(reinterpret_cast<u8*>(a) + 40);
    a->m_eventsWeights = a->m_trajectoryAndTransformsWeights + w.size();
    for (size_t i = 0; i < w.size(); ++i) a->m_trajectoryAndTransformsWeights[i] = a->m_eventsWeights[i] = w[i];
    input(index, a, size);
  }
  void uintArray(u32 index, const std::vector<u32>& values) {
    const u64 size = AttribDataUIntArray::getMemoryRequirements(u32(values.size())).size;
    auto* a = reinterpret_cast<AttribDataUIntArray*>(block(size));
    a->setRefCountAndType(0, ATTRIB_TYPE_UINT_ARRAY);
    a->m_numValues = u32(values.size());
    // The values start 32 bytes into the block, behind the attribute's own fields.
    a->m_values = reinterpret_cast<u32*>(reinterpret_cast<u8*>(a) + 32);
    for (size_t i = 0; i < values.size(); ++i) a->m_values[i] = values[i];
    input(index, a, size);
  }
  // A track with events starting at `starts` (increasing, in [0, 1)).
  SyncEventTrack& track(u32 index, std::vector<f32> starts, f32 duration = 1.0f, u32 startIndex = 0) {
    auto* a = reinterpret_cast<AttribDataSyncEventTrack*>(block(240));
    a->setRefCountAndType(0, ATTRIB_TYPE_SYNC_EVENT_TRACK);
    SyncEventTrack& t = a->m_syncEventTrack;
    t.setNumEvents(u32(starts.size()));
    for (size_t i = 0; i < starts.size(); ++i) {
      // Each event lasts until the next one starts, and the last wraps round to the first. Starts
      // {0, 0.4} give durations 0.4 and 0.6; a single start at 0.25 gives 1.25 - 0.25 = 1. The
      // durations therefore add up to one whole cycle.
      const f32 next = i + 1 < starts.size() ? starts[i + 1] : 1.0f + starts[0];
      t.getEvent(u32(i)) = {starts[i], next - starts[i], u32(i)};
    }
    t.setStartEventIndex(startIndex);
    t.setDuration(duration);
    input(index, a, 240);
    return t;
  }
  AttribDataUpdatePlaybackPos* updateTime(u32 index, f32 value, bool absolute, bool fraction) {
    auto* a = reinterpret_cast<AttribDataUpdatePlaybackPos*>(block(32));
    a->setRefCountAndType(0, ATTRIB_TYPE_UPDATE_PLAYBACK_POS);
    a->m_value = value;
    a->m_isAbsolute = absolute;
    a->m_isFraction = fraction;
    input(index, a, 32);
    return a;
  }
  AttribDataSampledEventsBuffer* events(u32 index, std::vector<TriggeredDiscreteEvent> discrete,
                                        std::vector<SampledCurveEvent> curve = {}) {
    // The capacities 64 and 24 must be the same here and in initInPlace(), or the block would not
    // fit the buffers laid out in it.
    const u64 size = AttribDataSampledEventsBuffer::getMemoryRequirements(64, 24).size;
    auto* a = static_cast<AttribDataSampledEventsBuffer*>(
        AttribDataSampledEventsBuffer::initInPlace(block(size), 64, 24).m_attribData);
    for (const auto& e : discrete) a->m_discreteBuffer->add(e);
    for (const auto& e : curve) a->m_curveBuffer->add(e);
    input(index, a, size);
    return a;
  }
  AttribData* eventsOutput(u32 index) {
    // Same capacities as events(), so the output has room for whatever one input buffer can hold.
    return output(index, ATTRIB_TYPE_SAMPLED_EVENTS_BUFFER, AttribDataSampledEventsBuffer::getMemoryRequirements(64, 24).size);
  }
  AttribData* setOutput(u32 index) {
    return output(index, ATTRIB_TYPE_DURATION_EVENT_TRACK_SET,
                  AttribDataDurationEventTrackSet::getMemoryRequirements(12, 64).size);
  }
  const DurationEventTrackSet& durationSet(u32 index, const std::vector<ak::DurationTrackDesc>& tracks) {
    const std::vector<u8> bytes = ak::DurationEventTrackSetBlock(tracks);
    u8* mem = block(bytes.size());
    std::memcpy(mem, bytes.data(), bytes.size());
    auto* a = reinterpret_cast<AttribDataDurationEventTrackSet*>(mem);
    // Relocation works on the copy with the copy's own address as base, because the serialized
    // bytes are a local that ends with this call. The returned set lives in the harness's block.
    AttribDataDurationEventTrackSet::relocate(a, mem);
    input(index, a, bytes.size());
    return a->m_set;
  }

  DispatcherBasic* m_dispatcher = nullptr;
  std::vector<TaskParameter> m_params;
  std::vector<std::unique_ptr<u8[]>> m_blocks;
  // The network's temporary memory for intermediate results.
  std::vector<u8> m_tempHeap = std::vector<u8>(64 * 1024);
  // Declared after m_tempHeap so that it is destroyed before the memory it hands out.
  KNP::FastHeapAllocator m_temp;
};

// A harness with a rig (the stand-in chain of five bones unless one is given) and transform
// buffers.
struct PoseHarness {
  explicit PoseHarness(u32 numParams = 4) : h(numParams) {}
  TaskHarness h;
  std::unique_ptr<ak::AlignedBlob> rigBlob = kinetstandins::makeRig(5);
  const AnimRigDef* rig() const { return reinterpret_cast<const AnimRigDef*>(rigBlob->data()); }
  // Replaces the rig by one written from `desc` and located in place.
  void useRig(const ak::RigDesc& desc) {
    // Call this before rigInput(): the assignment frees the previous blob, and a rig attribute
    // bound earlier would still point into it.
    rigBlob = std::make_unique<ak::AlignedBlob>(ak::Rig(desc));
    ASSERT_TRUE(AnimRigDef::locateAsset(rigBlob->data(), rigBlob->size()));
  }
  void rigInput(u32 index) {
    auto* a = reinterpret_cast<AttribDataRig*>(h.block(32));
    a->setRefCountAndType(0, ATTRIB_TYPE_RIG);
    // The attribute refers to the rig inside rigBlob and does not copy it.
    a->m_rig = const_cast<AnimRigDef*>(rig());
    h.input(index, a, 32);
  }
  // A pose of `n` channels: channel i at (i, 2i, 0), channels in `unused` not used.
  TransformBuffer* pose(u32 index, u32 n, std::vector<u32> unused = {}) {
    const u64 size = AttribDataTransformBuffer::getMemoryRequirements(n).size;
    MemoryResource r{reinterpret_cast<uintptr_t>(h.block(size)), size};
    auto* a = static_cast<AttribDataTransformBuffer*>(AttribDataTransformBuffer::initInResource(r, n).m_attribData);
    TransformBuffer* b = a->m_transformBuffer;
    for (u32 i = 0; i < n; ++i) {
      *b->getPosQuatChannelPos(i) = {f32(i), f32(2 * i), 0, 0};
      *b->getPosQuatChannelQuat(i) = {0, 0, 0, 1};
      b->getUsedFlags()->setBit(i);
    }
    // Only the used bit is cleared. With 3 in `unused`, channel 3 still holds position (3, 6, 0).
    // The indices must be below n.
    for (u32 u : unused) b->getUsedFlags()->clearBit(u);
    // Comes after the last change to the used bits, since the flag is computed from them.
    b->calculateFullFlag();
    h.input(index, a, size);
    return b;
  }
  void list(u32 index, const std::vector<u32>& values) { h.uintArray(index, values); }
  void bufferOut(u32 index, u32 n) {
    h.output(index, ATTRIB_TYPE_TRANSFORM_BUFFER, AttribDataTransformBuffer::getMemoryRequirements(n).size);
  }
  // Null until a task has created the output, because bufferOut() leaves the block zeroed apart
  // from its header.
  TransformBuffer* out(u32 index) { return h.out<AttribDataTransformBuffer>(index)->m_transformBuffer; }
};

}  // namespace kinettest
