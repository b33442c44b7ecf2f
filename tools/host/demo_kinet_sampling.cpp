// kinet sampling demo: writes one 67-joint clip in each animation format with the asset kit,
// checks and locates it as the animation manager would, samples it on and between its frames and
// prints its size and worst errors (against the source keyframes and against what the writer
// says the format decodes to); then blends two poses, converts a pose to model space and plays
// the clip in a loop through the delta-trajectory task and through a network whose playback node
// loops it. The runtime's internal library is linked
// into the host: these parts have no exports of their own.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/KNPlatform/KNPMath.h"
#include "common/KNPlatform/KNPMemory.h"
#include "kinet/krAnimSampleTasks.h"
#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"
#include "kinet/krBlendKernels.h"
#include "kinet/krDispatcher.h"
#include "kinet/krNetwork.h"
#include "kinet/krNetworkMemoryCache.h"
#include "kinet/krNodeAnimSyncEvents.h"
#include "kinet/krRegistry.h"
#include "kinet/krRig.h"
#include "kinet/krRigToAnimMap.h"
#include "kinet/krRuntimeMath.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/network/network_builder.h"
#include "tools/host/host.h"
#include "tools/kinet_standins/kinet_standins.h"

namespace {

namespace an = assetkit::animation;
namespace ak = assetkit::network;
namespace si = kinetstandins;

// Channel 0 of a pose has no channel in the clip: the clip is made with kJoints - 1 = 66 channels,
// and clip channel c lands in pose channel c + 1. That is why the loops over poses here start at
// 1. With 121 frames at 30 a second there are 120 intervals, so the clip lasts 4 s, and the times
// and wrap counts used below follow from that.
constexpr u32 kJoints = 67;
constexpr u32 kFrames = 121;
constexpr f32 kFrequency = 30;

// Angle of the rotation between a and b, in double so that tiny angles are not lost in acos.
f32 angleDegrees(const KNP::Quat& a, const KNP::Quat& b) {
  // These four values are the product of a's conjugate and b, the rotation left over between the
  // two. Taking atan2 of the vector part's length and |w| makes q and -q count as the same
  // rotation and keeps the result between 0 and 180. For a quarter turn both are 0.7071, atan2
  // gives 45 degrees and the doubling gives 90.
  const double w = double(a.w) * b.w + double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z;
  const double x = double(a.w) * b.x - double(a.x) * b.w - double(a.y) * b.z + double(a.z) * b.y;
  const double y = double(a.w) * b.y - double(a.y) * b.w - double(a.z) * b.x + double(a.x) * b.z;
  const double z = double(a.w) * b.z - double(a.z) * b.w - double(a.x) * b.y + double(a.y) * b.x;
  return f32(2 * std::atan2(std::sqrt(x * x + y * y + z * z), std::fabs(w)) * 57.29577951308232);
}
f32 distance(const KR::Vector4f& a, const an::Vec4& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Owns one transform buffer of n channels taken from the heap allocator and frees it when the
// scope ends. Pass the pointer b around, not the Buffer: a copy would hold the same pointer and
// free it a second time.
struct Buffer {
  KR::TransformBuffer* b;
  explicit Buffer(u32 n) {
    b = KR::TransformBuffer::create(&KNP::HeapAllocator::instance(), KR::TransformBuffer::getMemoryRequirements(n), n);
  }
  ~Buffer() { KNP::HeapAllocator::instance().memFree(b); }
};

// One row of the format table: the writer that makes the clip, the runtime format type that reads
// it back, and how far the result may lie from the source keys. Two rows may share a type when one
// format is written with different options, as the two qsa rows do.
struct FormatRow {
  const char* name;
  u8 type;
  an::EncodedClip (*encode)(const an::ClipDesc&);
  // sourcePos is in the clip's own length units and sourceAngle is in degrees, to match distance()
  // and angleDegrees().
  f32 sourcePos, sourceAngle;  // the format's own compression bounds
};
// These wrappers give the encoders the one-argument signature that FormatRow::encode needs. A
// plain function pointer has no place for encoder options, so a variant with options gets its own
// wrapper and its own row.
an::EncodedClip asa(const an::ClipDesc& c) { return an::EncodeASA(c); }
an::EncodedClip mba(const an::ClipDesc& c) { return an::EncodeMBA(c); }
an::EncodedClip nsa(const an::ClipDesc& c) { return an::EncodeNSA(c); }
an::EncodedClip qsa(const an::ClipDesc& c) { return an::EncodeQSA(c); }
// Same runtime format as qsa, but with splines on and a knot spacing of 3. It fits the source more
// loosely, hence the wider bounds in its row: 2e-2 against 5e-4 in position and 2 degrees against
// 0.2.
an::EncodedClip qsaSplines(const an::ClipDesc& c) {
  an::QsaOptions o;
  o.splines = true;
  o.knotSpacing = 3;
  return an::EncodeQSA(c, o);
}
// The bounds apply to the distance from the source keys; agreement with the writer's decoded
// values is held to one limit for all rows in RunSampling. RunLoopedNetwork picks out the "qsa
// splines" row by its name, so a rename has to be made there too.
const FormatRow kFormats[] = {{"asa", KR::ANIM_FORMAT_ASA, asa, 1e-6f, 0.01f},
                              {"mba", KR::ANIM_FORMAT_MBA, mba, 1e-6f, 0.01f},
                              {"nsa", KR::ANIM_FORMAT_NSA, nsa, 2e-3f, 0.2f},
                              {"qsa", KR::ANIM_FORMAT_QSA, qsa, 5e-4f, 0.2f},
                              {"qsa splines", KR::ANIM_FORMAT_QSA, qsaSplines, 2e-2f, 2.0f}};

// Motion from (p0, q0) to (p1, q1) in the frame of q0.
void motion(const KR::Vector4f& p0, const KR::Vector4f& q0, const KR::Vector4f& p1, const KR::Vector4f& q1,
            KNP::Quat& att, KNP::Vector3& pos) {
  // The conjugate stands in for the inverse, which holds for a unit q0. With q0 a quarter turn
  // about z, a move from the origin to (0, 1, 0) comes out as (1, 0, 0).
  const KNP::Quat c{q0.x, q0.y, q0.z, q0.w};
  KNP::Quat::inverseRotateVector(c, pos, {p1.x - p0.x, p1.y - p0.y, p1.z - p0.z, 0});
  // The turn is defined so that q0 * att = q1. Two motions in a row therefore join as att = a0 *
  // a1 and pos = d0 + (d1 rotated by a0), which is how both callers build the step across the
  // loop.
  att = KNP::Quat::product(c.conjugate(), {q1.x, q1.y, q1.z, q1.w});
}

// The clip played in a loop at 30 frames a second through the delta-trajectory task: each step
// hands the task the previous and current time and whether the clip wrapped; the step across the
// loop goes to the clip's end and on from its start.
int RunLoopedDelta(const an::ClipDesc& clip, const KR::RigToAnimMap* map) {
  ak::AlignedBlob blob(an::EncodeNSA(clip).bytes);
  // Validation reads the stored form of the clip, so it goes first, and && keeps locate from
  // touching a blob that failed it. Locating changes the blob in place; the source, trajectory and
  // attribute pointers taken from it below last as long as blob does.
  if (!host::Check(KR::validateAnimSource(KR::ANIM_FORMAT_NSA, blob.data(), blob.size()) &&
                       KR::Manager::getInstance().findAnimationFormat(KR::ANIM_FORMAT_NSA)->locate(blob.data()),
                   "looped clip located"))
    return 1;
  const auto* s = reinterpret_cast<const KR::AnimSourceBase*>(blob.data());
  const KR::TrajectorySourceBase* traj = s->m_functionTable->getTrajectorySource(s);
  const f32 duration = s->m_functionTable->getDuration(s);
  // The task's attributes are built by hand on the stack instead of by a network. The alignas(16)
  // matches the alignment of 16 written into each handle further down.
  alignas(16) KR::AttribDataPlaybackPos pos{};
  alignas(16) KR::AttribDataSourceAnim src{};
  alignas(16) KR::AttribDataBool looped{};
  // Raw storage for the output attribute. The parameter is flagged as still to be created, so what
  // is passed with it is the size of this array, not that of the attribute type.
  alignas(16) u8 deltaMemory[64] = {};
  pos.setRefCountAndType(0, KR::ATTRIB_TYPE_PLAYBACK_POS);
  src.setRefCountAndType(0, KR::ATTRIB_TYPE_SOURCE_ANIM);
  looped.setRefCountAndType(0, KR::ATTRIB_TYPE_BOOL);
  src.m_anim = blob.data();
  src.m_rigToAnimMap = map;
  // The trajectory at both ends of the clip is sampled once. The task receives it with the source
  // animation, and the expected value below is built from the same two transforms.
  traj->m_sample(traj, 0, &src.m_trajectoryAtStart.att, &src.m_trajectoryAtStart.pos);
  traj->m_sample(traj, duration, &src.m_trajectoryAtEnd.att, &src.m_trajectoryAtEnd.pos);
  auto* delta = reinterpret_cast<KR::AttribDataTrajectoryDeltaTransform*>(deltaMemory);
  KR::TaskParameter params[4] = {};
  // The order is part of the call: output delta, source animation, playback position, looped flag.
  // The loop below marks entry 0 as the output and the other three as inputs.
  KR::AttribData* attribs[4] = {delta, &src, &pos, &looped};
  const u64 sizes[4] = {sizeof(deltaMemory), sizeof(src), sizeof(pos), sizeof(looped)};
  for (u32 i = 0; i < 4; ++i) {
    params[i].m_taskParamFlags = i == 0 ? KR::TPARAM_FLAG_OUTPUT | KR::TPARAM_FLAG_NEEDS_CREATE : KR::TPARAM_FLAG_INPUT;
    params[i].m_attribDataHandle = {attribs[i], sizes[i], 16, 0};
  }
  KR::TaskParameters task{params, 4, nullptr, nullptr};
  const f32 dt = 1.0f / kFrequency;
  // Starting 2.5 frames before the end puts the wrap on the third of the five steps, from half a
  // frame before the end to half a frame after the start: 3.9833 s -> 4.0167 s, which becomes
  // 0.0167 s. The half-frame offset keeps t well clear of the duration, so rounding cannot decide
  // whether a step wraps.
  f32 t = duration - 2.5f * dt, worst = 0;
  for (u32 step = 0; step < 5; ++step) {
    // The previous position is stored before t advances and is not wrapped. On the step across the
    // loop it is therefore larger than the current position, and the looped flag is what tells the
    // task to read the pair as a wrap.
    pos.m_previousPosAdj = t;
    t += dt;
    looped.m_value = t > duration;
    if (looped.m_value) t -= duration;
    pos.m_currentPosAdj = t;
    // The same memory and parameter block serve all five steps, so both the mark and the flag are
    // set again before each call. No step then depends on what the last call left in them.
    delta->m_unused = KR::kAttribNotCreatedMark;
    params[0].m_taskParamFlags |= KR::TPARAM_FLAG_NEEDS_CREATE;
    KR::getTaskTableFunction(8)(&task);
    if (!looped.m_value) continue;
    // What the step across the loop should be: previous -> clip end, then clip start -> current.
    KR::Vector4f q0, p0, q1, p1;
    traj->m_sample(traj, pos.m_previousPosAdj, &q0, &p0);
    traj->m_sample(traj, t, &q1, &p1);
    KNP::Quat a0, a1;
    KNP::Vector3 d0, d1, r;
    motion(p0, q0, src.m_trajectoryAtEnd.pos, src.m_trajectoryAtEnd.att, a0, d0);
    motion(src.m_trajectoryAtStart.pos, src.m_trajectoryAtStart.att, p1, q1, a1, d1);
    // d1 is measured in the frame of the clip's start, but by then the first leg has already
    // turned the character by a0. Rotating d1 by a0 brings it into the frame of the previous
    // position, where d0 is, and the two can be added.
    KNP::Quat::rotateVector(a0, r, d1);
    const KNP::Vector3 want = d0 + r;
    const KR::Vector4f& got = delta->m_deltaPos;
    worst = std::sqrt((got.x - want.x) * (got.x - want.x) + (got.y - want.y) * (got.y - want.y) +
                      (got.z - want.z) * (got.z - want.z));
    std::printf("  looped clip: step %.4f s -> %.4f s across the loop, delta (%.4f, %.4f, %.4f), %.2e from "
                "end-then-start\n",
                pos.m_previousPosAdj, t, got.x, got.y, got.z, worst);
  }
  // Returns 0 or 1 so that the caller can add it to its failure count.
  return host::Check(delta->m_filteredOut == 0 && worst < 1e-5f, "delta across the loop") ? 0 : 1;
}

// A network whose root is the runtime's playback node plays the clip of each format in a loop,
// 0.3 s a frame through a 4 s clip: each frame's root pose against the format's own sample at the
// playback position, the position against the elapsed time modulo the duration, and the delta
// trajectory against the motion from the previous position (on the frame that wraps: to the
// clip's end, then on from its start).
int RunLoopedNetwork(const an::ClipDesc& clip) {
  int failures = 0;
  const si::StandInIDs& ids = si::registerStandIns();
  // Registered under si::kRigObjectID, which is unregistered at the end of the function while this
  // pointer still owns the memory.
  std::unique_ptr<ak::AlignedBlob> rig = si::makeRig(kJoints);
  if (!host::Check(rig != nullptr, "network rig registered")) return 1;
  // 30 updates of 0.3 s make 9 s, so a 4 s clip wraps twice: at frame 13 (3.9 s -> 0.2 s) and at
  // frame 26 (3.8 s -> 0.1 s). The step does not divide the duration, so no update lands on the
  // loop point itself.
  const f32 step = 0.3f;
  const u32 updates = 30;
  for (const FormatRow& f : kFormats) {
    // This row has the same runtime type as the plain qsa row, so the remaining four rows cover
    // each format type once.
    if (std::strcmp(f.name, "qsa splines") == 0) continue;
    ak::AlignedBlob blob(f.encode(clip).bytes);
    if (!host::Check(KR::validateAnimSource(f.type, blob.data(), blob.size()) && KR::locateAnimSource(f.type, blob.data()),
                     "looped clip located")) {
      ++failures;
      continue;
    }
    const auto* s = reinterpret_cast<const KR::AnimSourceBase*>(blob.data());
    const KR::TrajectorySourceBase* traj = s->m_functionTable->getTrajectorySource(s);
    const f32 duration = s->m_functionTable->getDuration(s);
    // The network definition carries the trajectory at the clip's ends as data. It is sampled from
    // the located clip here, so the definition, the clip and the expected motion across the loop
    // all use the same two transforms.
    KR::Vector4f startPos, startAtt, endPos, endAtt;
    traj->m_sample(traj, 0, &startAtt, &startPos);
    traj->m_sample(traj, duration, &endAtt, &endPos);
    ak::SourceAnimDesc source;
    source.animID = 10;
    source.formatType = f.type;
    source.trajectoryAtStartPos = {startPos.x, startPos.y, startPos.z, 0};
    source.trajectoryAtStartAtt = {startAtt.x, startAtt.y, startAtt.z, startAtt.w};
    source.trajectoryAtEndPos = {endPos.x, endPos.y, endPos.z, 0};
    source.trajectoryAtEndAtt = {endAtt.x, endAtt.y, endAtt.z, endAtt.w};
    std::unique_ptr<si::StandInClip> events = si::makeClip(940, duration, {{"feet", 60, 70, {{0.5f, 0.0f, 1}}}});
    ak::AlignedBlob defBlob(ak::NetworkDef(si::sampledPlaybackNetwork(ids, *events, source, true)));
    auto* def = reinterpret_cast<KR::NetworkDef*>(defBlob.data());
    if (!host::Check(events && KR::NetworkDef::locate(def, defBlob.size()), "looping network located")) return failures + 1;
    // Backing store for the temporary allocator; it has to outlive temp and the network that is
    // given temp.
    std::vector<u8> heap(1 << 20);
    KNP::FastHeapAllocator temp;
    temp.init(heap.data(), heap.size(), 16);
    KNP::ChunkAllocator persistent{&KNP::HeapAllocator::instance()};
    KR::DispatcherBasic* dispatcher = KR::DispatcherBasic::create();
    KR::Network* net = KR::Network::create(def, dispatcher, &temp, &persistent, nullptr);
    if (!host::Check(net && si::bindSource(net, 1, blob.data()), "looping network created")) return failures + 1;
    // Requested before the first update, because the loop below reads these three attributes of
    // node 1 after the update's tasks have run. The pose itself is fetched through
    // getCurrentTransformBuffer.
    net->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_TRANSFORM_BUFFER, 1);
    net->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, 1);
    net->addPostUpdateAccessAttrib(1, KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, 1);
    // Taken from the source bound to the playback node, so that the reference pose is sampled
    // through the same map as the network's pose and the two can be compared exactly.
    const KR::RigToAnimMap* map = KR::nodeAnimSyncEventsGetSource(def->getNodeDef(1), net)->m_rigToAnimMap;
    Buffer want(kJoints);
    f64 elapsed = 0;
    u32 wraps = 0, poseMismatches = 0;
    f32 worstTime = 0, worstDelta = 0, worstTurn = 0;
    bool complete = true;
    for (u32 frame = 0; frame < updates; ++frame) {
      // Releases what earlier updates took from the temporary heap, so 1 MiB has to hold one
      // update's data and not the sum of 30. Anything read from the previous frame must be
      // finished with by this point.
      temp.reset();
      net->startUpdate(step, false, true, true, false, false);
      // Called until it returns 0; the attributes and the pose are read once no tasks are left to
      // run.
      while (net->executeTasks(nullptr) != 0) {
      }
      elapsed += step;
      const u32 now = net->getCurrentFrameNo();
      const auto* pos = static_cast<const KR::AttribDataPlaybackPos*>(
          net->getAttribData(KR::ATTRIB_SEMANTIC_ANIM_SAMPLE_POS, 1, KR::INVALID_NODE_ID, now, KR::ANIMATION_SET_ANY));
      const auto* delta = static_cast<const KR::AttribDataTrajectoryDeltaTransform*>(net->getAttribData(
          KR::ATTRIB_SEMANTIC_TRAJECTORY_DELTA_TRANSFORM, 1, KR::INVALID_NODE_ID, now, KR::ANIMATION_SET_ANY));
      const KR::TransformBuffer* pose = net->getCurrentTransformBuffer();
      // A missing result ends the updates but not the function: complete makes the check below
      // fail, and the network is still torn down.
      if (!pos || !delta || !pose) {
        complete = false;
        break;
      }
      const f32 t = pos->m_currentPosAdj, from = pos->m_previousPosAdj;
      // After frame 13, for example, 4.2 s have passed and the position should be 4.2 mod 4 = 0.2
      // s.
      worstTime = std::max(worstTime, f32(std::fabs(t - std::fmod(elapsed, f64(duration)))));
      // The reference is sampled at the position the network reports, not at the elapsed time, so
      // an error in timing shows up in worstTime and not as a wrong pose.
      s->m_functionTable->sampleTransforms(s, t, nullptr, map, 0, nullptr, want.b, nullptr);
      for (u32 c = 1; c < kJoints; ++c) {
        const KR::Vector4f &p = *pose->getPosQuatChannelPos(c), &q = *pose->getPosQuatChannelQuat(c);
        const KR::Vector4f &wp = *want.b->getPosQuatChannelPos(c), &wq = *want.b->getPosQuatChannelQuat(c);
        // No tolerance: the same sampler at the same time through the same map has to give equal
        // positions and bit-identical quaternions. The memcmp also counts q against -q as a
        // mismatch, although they are the same rotation. One channel adds at most 1.
        poseMismatches += p.x != wp.x || p.y != wp.y || p.z != wp.z || std::memcmp(&q, &wq, sizeof(q)) != 0;
      }
      KR::Vector4f q0, p0, q1, p1;
      traj->m_sample(traj, from, &q0, &p0);
      traj->m_sample(traj, t, &q1, &p1);
      // Playback runs forward and a step is shorter than the clip, so the position can go down
      // only by wrapping.
      const bool wrapped = t < from;
      KNP::Quat att;
      KNP::Vector3 d;
      if (wrapped) {
        KNP::Quat a0, a1;
        KNP::Vector3 d0, d1, r;
        motion(p0, q0, endPos, endAtt, a0, d0);
        motion(startPos, startAtt, p1, q1, a1, d1);
        KNP::Quat::rotateVector(a0, r, d1);
        d = d0 + r;
        att = KNP::Quat::product(a0, a1);
      } else {
        motion(p0, q0, p1, q1, att, d);
      }
      const KR::Vector4f& g = delta->m_deltaPos;
      const f32 err = std::sqrt((g.x - d.x) * (g.x - d.x) + (g.y - d.y) * (g.y - d.y) + (g.z - d.z) * (g.z - d.z));
      worstDelta = std::max(worstDelta, err);
      const KR::Vector4f& ga = delta->m_deltaAtt;
      // Unlike RunLoopedDelta, this also compares the turn, so the wrapped case above needs both
      // legs joined as a0 * a1.
      worstTurn = std::max(worstTurn, angleDegrees({ga.x, ga.y, ga.z, ga.w}, att));
      if (wrapped && frame > 0) {
        ++wraps;
        std::printf("    %s frame %2u: %.2f s -> %.2f s across the loop (elapsed %.2f s), delta (%.4f, %.4f, %.4f), "
                    "%.2e from end-then-start\n",
                    f.name, frame, from, t, elapsed, g.x, g.y, g.z, err);
      }
    }
    std::printf("  looping network, %s: %u frames of %.1f s over a %.1f s clip, %u wraps, %u channels off the sampler, "
                "position %.1e s from elapsed mod duration, delta %.1e and %.1e degrees from the motion\n",
                f.name, updates, step, duration, wraps, poseMismatches, worstTime, worstDelta, worstTurn);
    // The wrap count is checked against the elapsed time: 9 / 4 = 2.25, cut down to 2.
    failures += !host::Check(complete && poseMismatches == 0 && worstTime < 1e-4f && worstDelta < 2e-5f && worstTurn < 1e-3f &&
                                 wraps == u32(elapsed / duration),
                             "network loops the clip");
    // The network goes first, since it was created on the dispatcher and the persistent allocator
    // that follow. The cache entry for def is evicted before defBlob is destroyed at the end of
    // the iteration.
    KR::Network::releaseAndFree(net);
    dispatcher->destroy();
    persistent.releaseChunks();
    KR::NetworkMemoryCache::instance().evict(def);
  }
  KR::Manager::getInstance().unregisterObject(si::kRigObjectID);
  return failures;
}

int RunSampling(const host::HostContext&) {
  int failures = 0;
  if (!host::Check(KR::initialiseRuntime(), "kinet runtime initialised")) return 1;
  // One channel fewer than the joints, as pose channel 0 is not animated by a clip channel.
  const an::ClipDesc clip = an::MakeTestClip(kJoints - 1, kFrames, kFrequency, 42, true);
  // The map is used by all the sampling below and later registered by ID for the network, so
  // mapBlob has to live until it is unregistered near the end.
  ak::AlignedBlob mapBlob(an::RigToAnimMap(an::IdentityMapDesc(kJoints)));
  const auto* map = reinterpret_cast<const KR::RigToAnimMap*>(mapBlob.data());
  std::vector<u8> heap(1 << 16);
  KNP::FastHeapAllocator temp;
  temp.init(heap.data(), heap.size(), 16);
  Buffer out(kJoints), a(kJoints), b(kJoints), blended(kJoints), world(kJoints);
  std::printf("  %-12s %8s %12s %12s %12s %12s\n", "format", "bytes", "pos vs src", "deg vs src", "pos vs dec",
              "deg vs dec");
  for (const FormatRow& f : kFormats) {
    const an::EncodedClip enc = f.encode(clip);
    // The blob works on its own copy of the bytes. Locating changes that copy while enc.bytes
    // keeps the stored form, which makes the byte comparison after dislocate possible.
    ak::AlignedBlob blob(enc.bytes);
    const bool ok = KR::validateAnimSource(f.type, blob.data(), blob.size()) &&
                    KR::Manager::getInstance().findAnimationFormat(f.type)->locate(blob.data());
    if (!host::Check(ok, "clip checked and located")) {
      ++failures;
      continue;
    }
    const auto* s = reinterpret_cast<const KR::AnimSourceBase*>(blob.data());
    if (!host::Check(KR::animSourceFits(s, map, out.b, nullptr), "clip, map and output fit")) ++failures;
    f32 srcPos = 0, srcAng = 0, decPos = 0, decAng = 0;
    // 241 half-frame steps: even ones fall on a frame, odd ones midway between two. Step 3 is
    // frame 1.5, sampled at 0.05 s, and step 240 is frame 120, the clip's end at 4 s.
    for (u32 step = 0; step < 2 * (kFrames - 1) + 1; ++step) {
      const f32 framePos = step * 0.5f;
      temp.reset();
      s->m_functionTable->sampleTransforms(s, framePos / kFrequency, nullptr, map, 0, nullptr, out.b, &temp);
      std::vector<an::Vec4> ep, ea;
      if (enc.evaluate) enc.evaluate(framePos, ep, ea);
      for (u32 c = 0; c + 1 < kJoints; ++c) {
        const KR::Vector4f& p = *out.b->getPosQuatChannelPos(c + 1);
        const KR::Vector4f& q = *out.b->getPosQuatChannelQuat(c + 1);
        const KNP::Quat got{q.x, q.y, q.z, q.w};
        // On a frame the sample is held against both the source key and the writer's decoded key.
        // Between frames the source has no keys, so the only reference is the writer's evaluate,
        // for the encoders that supply one.
        if (step % 2 == 0) {
          const u32 frame = step / 2;
          const an::ChannelKeys& k = clip.channels[c];
          // A channel may hold fewer keys than the clip has frames, and its last key then stands
          // for the rest: with a single key, each frame reads index 0. There must be at least one
          // key, or size() - 1 wraps round. The decoded arrays are indexed by frame directly.
          const an::Vec4 sp = k.positions[std::min<size_t>(frame, k.positions.size() - 1)];
          const an::Vec4 sq = k.orientations[std::min<size_t>(frame, k.orientations.size() - 1)];
          srcPos = std::max(srcPos, distance(p, sp));
          srcAng = std::max(srcAng, angleDegrees(got, {sq.x, sq.y, sq.z, sq.w}));
          const an::Vec4 dp = enc.decoded.positions[c][frame], dq = enc.decoded.orientations[c][frame];
          decPos = std::max(decPos, distance(p, dp));
          decAng = std::max(decAng, angleDegrees(got, {dq.x, dq.y, dq.z, dq.w}));
        } else if (enc.evaluate) {
          decPos = std::max(decPos, distance(p, ep[c]));
          decAng = std::max(decAng, angleDegrees(got, {ea[c].x, ea[c].y, ea[c].z, ea[c].w}));
        }
      }
    }
    std::printf("  %-12s %8zu %12.2e %12.4f %12.2e %12.4f\n", f.name, enc.bytes.size(), srcPos, srcAng, decPos,
                decAng);
    if (!host::Check(srcPos <= f.sourcePos && srcAng <= f.sourceAngle, "within the format's compression bounds"))
      ++failures;
    // This limit is the same for all formats because it measures the runtime's decoding against
    // the writer's, with the compression loss already contained in both.
    if (!host::Check(decPos <= 1e-4f && decAng <= 0.05f, "decodes to the writer's values")) ++failures;
    // Has to follow the last sample, since s reads the blob in its located form. Undoing the
    // locate must restore each byte.
    KR::Manager::getInstance().findAnimationFormat(f.type)->dislocate(blob.data());
    if (!host::Check(blob.bytes() == enc.bytes, "dislocated back to the stored bytes")) ++failures;
  }

  // A blend of two poses of the asa clip, half-way, against one channel computed by hand.
  const an::EncodedClip enc = an::EncodeASA(clip);
  ak::AlignedBlob blob(enc.bytes);
  KR::validateAnimSource(KR::ANIM_FORMAT_ASA, blob.data(), blob.size());
  KR::locateAnimSource(KR::ANIM_FORMAT_ASA, blob.data());
  const auto* s = reinterpret_cast<const KR::AnimSourceBase*>(blob.data());
  // Both times fall on keys: 0.5 s is frame 15 and 3.5 s is frame 105.
  s->m_functionTable->sampleTransforms(s, 0.5f, nullptr, map, 0, nullptr, a.b, nullptr);
  s->m_functionTable->sampleTransforms(s, 3.5f, nullptr, map, 0, nullptr, b.b, nullptr);
  KR::blendTransformBuffsInterpAttInterpPos(blended.b, a.b, b.b, 0.5f);
  f32 worst = 0;
  for (u32 c = 1; c < kJoints; ++c) {
    const KR::Vector4f* qa = a.b->getPosQuatChannelQuat(c);
    const KR::Vector4f* qb = b.b->getPosQuatChannelQuat(c);
    KNP::Quat expect;
    // The single-transform kernel gets the same pair of quaternions and the same weight as the
    // buffer blend, so the two should agree up to small numeric differences, which the 0.01 degree
    // limit allows for.
    KR::blendQuatInterpAtt(expect, {qa->x, qa->y, qa->z, qa->w}, {qb->x, qb->y, qb->z, qb->w}, 0.5f);
    const KR::Vector4f* got = blended.b->getPosQuatChannelQuat(c);
    worst = std::max(worst, angleDegrees({got->x, got->y, got->z, got->w}, expect));
  }
  std::printf("  blend of t = 0.5 s and t = 3.5 s at 0.5: worst %.2e degrees from the single-transform kernel\n",
              worst);
  if (!host::Check(worst < 0.01f && blended.b->isFull(), "two-pose blend")) ++failures;

  // Local to model space through a 67-joint character rig, on a pose sampled on a key (unit
  // quaternions: the blend's polynomial slerp leaves them slightly off unit length, and the two
  // orders of accumulation then differ by more than rounding).
  ak::AlignedBlob rigBlob(ak::Rig(ak::CharacterRig(kJoints)));
  if (!host::Check(KR::AnimRigDef::locateAsset(rigBlob.data(), rigBlob.size()), "character rig located")) return 1;
  const auto* rig = reinterpret_cast<const KR::AnimRigDef*>(rigBlob.data());
  // 1.0 s is frame 30. This overwrites the first pose of the blend, so it has to come after the
  // blend has been checked.
  s->m_functionTable->sampleTransforms(s, 1.0f, nullptr, map, 0, nullptr, a.b, nullptr);
  // The root is placed at the origin with the identity rotation, the same root that
  // calcJointWorldTransform is given below; different roots would shift each joint.
  KR::TransformBuffer::accumulateToWorld(world.b, a.b, rig, {0, 0, 0, 0}, {0, 0, 0, 1});
  f32 worstPos = 0;
  for (u32 j = 1; j < kJoints; ++j) {
    KNP::Vector3 p;
    KNP::Quat q;
    // Computes each joint separately from the same local pose, as an independent reference for the
    // pass over the whole buffer.
    KR::calcJointWorldTransform(j, KNP::Vector3::zero(), KNP::Quat::identity(), a.b, rig, p, q);
    const KR::Vector4f& w = *world.b->getPosQuatChannelPos(j);
    worstPos = std::max(worstPos, std::sqrt((w.x - p.x) * (w.x - p.x) + (w.y - p.y) * (w.y - p.y) + (w.z - p.z) * (w.z - p.z)));
  }
  std::printf("  local to model space, %u joints: worst %.2e from the joint-by-joint chain\n", kJoints, worstPos);
  if (!host::Check(worstPos < 1e-4f, "local to model space")) ++failures;
  failures += RunLoopedDelta(clip, map);
  // The playback clip's source animation names the rig-to-animation map by its object ID.
  const bool mapRegistered = KR::Manager::getInstance().registerObject(mapBlob.data(), 7, ak::kDefaultRigToAnimMapID);
  failures += !host::Check(mapRegistered, "rig-to-animation map registered");
  if (mapRegistered) {
    failures += RunLoopedNetwork(clip);
    // Unregistered as soon as the network run is over, while mapBlob still holds the map.
    KR::Manager::getInstance().unregisterObject(ak::kDefaultRigToAnimMapID);
  }
  // Runs after RunLoopedNetwork has released its networks and before the library itself is shut
  // down.
  KR::NetworkMemoryCache::instance().term();
  KR::Manager::termKinetLib();
  return failures ? 1 : 0;
}

}  // namespace

// Stands after the unnamed namespace but in the same file, the one place from which RunSampling
// can be named.
HOST_DEMO("kinet-sampling", 30, RunSampling);
