// kinet IK demo: a clip under two-bone IK on one leg and head look, driven through Corvane's
// exports. The kit writes a bundle whose network plays one looping clip of a small character
// (a left leg and a spine up to the head) through a two-bone IK node on the leg and a head-look
// node above it. Each frame the game moves the foot target along a 20 degree slope, some frames
// beyond the leg's reach, and the look target round a circle in front of the head
// (SetVector3ControlParam), then reads the pose back (GetWorldTransforms). A second instance of
// the same definition with both IK weights at 0 shows the clip itself. Printed and checked: the
// ankle on the target while it is in reach, else on the line from the hip to it at 0.99999 of
// the leg; the head's pointing axis on the look target while the look weight is 1, the clip's
// head while it is 0. The side view of both chains before and after solving, with the targets,
// goes to kinet_ik.png.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/types.h"
#include "platform/os/dynamic_library.h"
#include "platform/unity/unity_host.h"
#include "tools/assetkit/animation/anim_clip.h"
#include "tools/assetkit/animation/rig_to_anim_map.h"
#include "tools/assetkit/animset/animset_writer.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/ik_builder.h"
#include "tools/assetkit/network/library_graph_nodes.h"
#include "tools/host/corvane_exports.h"
#include "tools/host/host.h"
#include "tools/host/kinet_demo_assets.h"
#include "tools/host/library_node_functions.h"
#include "tools/image/canvas.h"
#include "tools/image/png_writer.h"

namespace {

namespace ak = assetkit::network;
namespace an = assetkit::animation;
namespace kb = assetkit::bundle;
namespace ks = assetkit::animset;

constexpr f32 kPi = 3.14159265f;
constexpr u32 kFrames = 72;
constexpr f32 kStep = 1.0f / 30;
constexpr u32 kClipId = 0x620;
constexpr u32 kSetId = 0x7C00;
constexpr u32 kRigId = 0x120;
constexpr f32 kThigh = 0.45f, kShin = 0.45f;
constexpr f32 kLeg = kThigh + kShin;

enum Bone : u32 { kRoot, kHips, kHip, kKnee, kAnkle, kSpine, kChest, kNeck, kHead, kBones };
enum : u16 { kNetwork, kHeadLook, kTwoBone, kClip, kFootTarget, kLookTarget, kLookWeight, kFootWeight, kNumNodes };

const ak::Vec4 kEyes{0, 0.08f, 0.1f, 0};  // the pointing origin in the head's frame; it looks along +z

ak::RigDesc CharacterRig() {
  ak::RigDesc r;
  r.parents = {0xFFFFFFFFu, 0, 1, 2, 3, 1, 5, 6, 7};
  r.boneNames = {"root", "hips", "hip", "knee", "ankle", "spine", "chest", "neck", "head"};
  r.bindPose.numChannels = kBones;
  r.bindPose.positions = {{0, 0, 0, 0},      {0, 0.95f, 0, 0}, {0.1f, 0, 0, 0},    {0, -kThigh, 0, 0}, {0, -kShin, 0, 0},
                          {0, 0.15f, 0, 0},  {0, 0.25f, 0, 0}, {0, 0.2f, 0, 0},    {0, 0.12f, 0, 0}};
  for (u32 i = 0; i < kBones; ++i) r.bindPose.usedChannels.push_back(i);
  return r;
}

ak::Vec4 AboutX(f32 angle) { return {std::sin(0.5f * angle), 0, 0, std::cos(0.5f * angle)}; }

// One second at 30 Hz: the leg swings and bends, the head nods a little.
std::vector<u8> Clip() {
  const ak::RigDesc rig = CharacterRig();
  an::ClipDesc c;
  c.sampleFrequency = 30;
  c.numFrames = 31;
  c.channels.resize(kBones - 1);
  for (u32 f = 0; f < c.numFrames; ++f) {
    const f32 t = 2 * kPi * f32(f) / f32(c.numFrames - 1);
    for (u32 b = 1; b < kBones; ++b) {
      an::ChannelKeys& k = c.channels[b - 1];
      const ak::Vec4& p = rig.bindPose.positions[b];
      k.positions.push_back({p.x, p.y, p.z, 0});
      ak::Vec4 q{0, 0, 0, 1};
      if (b == kHip) q = AboutX(0.35f * std::sin(t) + 0.15f);
      if (b == kKnee) q = AboutX(-0.5f - 0.25f * std::cos(t));
      if (b == kNeck) q = AboutX(0.1f * std::sin(2 * t));
      k.orientations.push_back({q.x, q.y, q.z, q.w});
    }
  }
  return an::EncodeASA(c).bytes;
}

// The network node over head look, head look over two-bone IK on the leg, that over the clip;
// the four control parameters.
bool GraphDefinition(std::vector<u8>* bytes) {
  std::vector<ak::GraphNode> g(kNumNodes);
  g[kNetwork] = host::LibraryNetworkNode(kHeadLook, kRigId);
  ak::HeadLookChainDesc head;
  head.endEffectorOffset = kEyes;
  head.rootJoint = kChest;
  head.endJoint = kHead;
  for (f32 w : {0.3f, 0.4f, 1.0f}) {
    ak::PointIKJointDesc j;
    j.weight = w;
    head.ik.joints.push_back(j);
  }
  head.ik.joints.push_back({});
  head.ik.joints.back().enabled = false;
  g[kHeadLook] = ak::HeadLookNode(kNetwork, kTwoBone, {kLookTarget, 0}, {kLookWeight, 0},
                                  ak::HeadLookSetup(1.0f, false, false), ak::HeadLookChain(head));
  g[kHeadLook].node.name = "HeadLook";
  ak::TwoBoneIKSetupDesc setup;
  ak::TwoBoneIKChainDesc leg;
  leg.hingeAxis = {-1, 0, 0, 0};  // the knee bends the shin backwards
  leg.midJointReferenceAxis = {0, 0, 1, 0};
  leg.endJoint = kAnkle;
  g[kTwoBone] = ak::TwoBoneIKNode(kHeadLook, kClip,
                                  {{kFootTarget, 0}, {0xFFFF, 0}, {0xFFFF, 0}, {kFootWeight, 0}, {0xFFFF, 0}},
                                  ak::TwoBoneIKSetup(setup), ak::TwoBoneIKChain(leg));
  g[kTwoBone].node.name = "LegIK";
  g[kClip] = host::LibraryPlaybackNode(kTwoBone, "Walk", kClipId, true);
  g[kFootTarget] = ak::Vector3ControlParamNode(kNetwork, {0, 0, 0, 0});
  g[kFootTarget].node.name = "ControlParameters|FootTarget";
  g[kLookTarget] = ak::Vector3ControlParamNode(kNetwork, {0, 1.5f, 1, 0});
  g[kLookTarget].node.name = "ControlParameters|LookTarget";
  g[kLookWeight] = ak::FloatControlParamNode(kNetwork, 1.0f);
  g[kLookWeight].node.name = "ControlParameters|LookWeight";
  g[kFootWeight] = ak::FloatControlParamNode(kNetwork, 1.0f);
  g[kFootWeight].node.name = "ControlParameters|FootWeight";
  ak::NetworkDesc d;
  if (!host::BuildLibraryGraph(d, g)) return false;
  ak::UseUpdateTables(d, kHeadLook, {kFootTarget, kLookTarget, kLookWeight, kFootWeight});
  *bytes = ak::NetworkDef(d);
  return true;
}

bool MakeBundle(std::vector<u8>* bundle) {
  std::vector<u8> definition;
  if (!GraphDefinition(&definition)) return false;
  kb::BundleDesc b;
  auto add = [&](u32 type, u32 id, std::vector<u8> data) { host::AddBundleEntry(b, type, id, std::move(data), 5); };
  add(kb::kTypeRig, kRigId, ak::Rig(CharacterRig()));
  add(kb::kTypeRigToAnimMap, static_cast<u32>(ak::kDefaultRigToAnimMapID), an::RigToAnimMap(an::IdentityMapDesc(kBones)));
  add(kb::kTypeNetworkDef, 0x220, std::move(definition));
  add(kb::kTypeIdStringTable, 0x320, ak::IdStringTableAsset({{kClipId, "Walk"}}));
  *bundle = kb::Bundle(b);
  return true;
}

struct V3 {
  f32 x, y, z;
  V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  V3 operator*(f32 s) const { return {x * s, y * s, z * s}; }
  f32 dot(const V3& o) const { return x * o.x + y * o.y + z * o.z; }
  f32 length() const { return std::sqrt(dot(*this)); }
};
// v rotated by the unit quaternion q (x, y, z, w).
V3 Rotate(const f32* q, const V3& v) {
  const V3 u{q[0], q[1], q[2]};
  const f32 w = q[3];
  const V3 c{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  return v * (2 * w * w - 1) + u * (2 * u.dot(v)) + c * (2 * w);
}

struct Pose {
  f32 w[kBones * 8];
  V3 pos(u32 b) const { return {w[8 * b], w[8 * b + 1], w[8 * b + 2]}; }
  const f32* rot(u32 b) const { return w + 8 * b + 4; }
  V3 eyes() const { return pos(kHead) + Rotate(rot(kHead), {kEyes.x, kEyes.y, kEyes.z}); }
  V3 look() const { return Rotate(rot(kHead), {0, 0, 1}); }
};

// The side view (z to the right, y up) of both chains: the clip's in grey, the solved ones in
// colour, the targets as crosses.
bool WritePicture(const std::string& path, const Pose& before, const Pose& after, const V3& foot, const V3& look) {
  constexpr int kW = 480, kH = 480;
  image::Canvas canvas(kW, kH);
  auto line = [&](const V3& a, const V3& b, const u8* c) {
    canvas.Line(kW * 0.5f + a.z * 180.0f, kH - 20 - a.y * 180.0f, kW * 0.5f + b.z * 180.0f, kH - 20 - b.y * 180.0f, c, 1);
  };
  auto cross = [&](const V3& p, const u8* c) {
    line(p - V3{0, 0.04f, 0.04f}, p + V3{0, 0.04f, 0.04f}, c);
    line(p - V3{0, -0.04f, 0.04f}, p + V3{0, -0.04f, 0.04f}, c);
  };
  const u8 grey[3] = {170, 170, 170}, legColour[3] = {200, 40, 40}, headColour[3] = {40, 80, 200},
           targetColour[3] = {20, 150, 20};
  const u32 legChain[] = {kHips, kHip, kKnee, kAnkle}, spineChain[] = {kHips, kSpine, kChest, kNeck, kHead};
  for (int pass = 0; pass < 2; ++pass) {
    const Pose& p = pass ? after : before;
    for (u32 i = 0; i + 1 < 4; ++i) line(p.pos(legChain[i]), p.pos(legChain[i + 1]), pass ? legColour : grey);
    for (u32 i = 0; i + 1 < 5; ++i) line(p.pos(spineChain[i]), p.pos(spineChain[i + 1]), pass ? headColour : grey);
    line(p.eyes(), p.eyes() + p.look() * (look - p.eyes()).length(), pass ? headColour : grey);
  }
  cross(foot, targetColour);
  cross(look, targetColour);
  return image::WritePng(path, {canvas.width(), canvas.height(), 3, canvas.data()}).empty();
}

int RunKinetIK(const host::HostContext& ctx) {
  using host::Check;
  int failures = 0;
  auto check = [&](bool ok, const char* what) { failures += !Check(ok, what); };

  os::DynamicLibrary lib;
  if (!host::OpenLibrary(lib, ctx, "Corvane")) return 1;
  host::ExportLookup exports(lib);
  const host::CorvaneExports corvane(exports);
  auto setVector3 = exports.Get<void (*)(u32, i32, f32, f32, f32)>("SetVector3ControlParam");
  auto worldTransforms = exports.Get<i32 (*)(u32, f32*, u32)>("GetWorldTransforms");
  if (exports.missing) return 1;
  unity::UnityHost engine(unity::kRendererNull);
  corvane.load(engine.Interfaces());
  corvane.restart();
  const std::vector<u8> table = ks::DependencyTable({{ks::DependsKey("IK", 0), {{kSetId, 0, 0}}}});
  corvane.reloadConfig(reinterpret_cast<const u32*>(table.data()), static_cast<u32>(table.size()));
  std::vector<u8> bytes;
  if (!Check(MakeBundle(&bytes), "every node function the graph names is registered in libCorvane")) {
    corvane.unload();
    return 1;
  }
  ak::AlignedBlob blob(bytes);
  ks::SetDesc set;
  set.id = kSetId;
  set.anims = {{kClipId, Clip()}};
  const host::LoadedCharacter c =
      host::LoadCharacter(corvane, "IK", kSetId, ks::Pas(set), blob.data(), static_cast<u32>(blob.size()), 8);
  check(c.definition != 0 && c.ready && c.id > 0, "the kit-written bundle loads and CreateNetwork makes the instance");
  // The second instance as the game makes another character of a loaded definition: its own
  // pending id, fixed up, then created.
  i32 reference = -1;
  if (c.id > 0) {
    const i32 pending = corvane.pendingId("IK", 0, 0);
    corvane.enqueueFixup(pending);
    for (u32 i = 0; i < 8 && corvane.fixupPerFrame() != 0; ++i) {
    }
    reference = corvane.create("IK", 0, pending);
  }
  check(reference > 0, "a second instance of the definition shows the clip");
  if (c.id <= 0 || reference <= 0) {
    corvane.releaseAll();
    corvane.unload();
    return 1;
  }
  const u32 ik = static_cast<u32>(c.id), clip = static_cast<u32>(reference);
  const i32 footTarget = corvane.cpId(ik, "FootTarget"), lookTarget = corvane.cpId(ik, "LookTarget");
  const i32 lookWeight = corvane.cpId(ik, "LookWeight"), footWeight = corvane.cpId(ik, "FootWeight");
  check(footTarget == kFootTarget && lookTarget == kLookTarget && lookWeight == kLookWeight && footWeight == kFootWeight,
        "the control parameters resolve to their nodes");
  corvane.setFloat(clip, lookWeight, 0.0f);
  corvane.setFloat(clip, footWeight, 0.0f);

  const f32 slope = 20.0f * kPi / 180.0f;
  f32 worstReach = 0, worstLine = 0, worstLook = 0, worstClipHead = 0;
  u32 inReach = 0, beyond = 0, lookFrames = 0, clipFrames = 0;
  bool queried = true, drawn = false;
  Pose picBefore{}, picAfter{};
  V3 picFoot{}, picLook{};
  for (u32 frame = 0; frame < kFrames; ++frame) {
    // The foot target climbs the slope in front of the hip, and back; the far end is out of reach.
    const f32 s = 1.1f * std::fabs(std::sin(kPi * f32(frame) / 48.0f));
    const V3 foot{0.1f, 0.05f + s * std::sin(slope), -0.25f + s * std::cos(slope)};
    const f32 a = 2 * kPi * f32(frame) / 36.0f;
    const V3 look{0.5f * std::cos(a), 1.6f + 0.3f * std::sin(a), 1.2f};
    const bool looking = (frame / 24) % 3 != 1;  // weight 0 in frames 24 to 47
    for (u32 id : {ik, clip}) {
      setVector3(id, footTarget, foot.x, foot.y, foot.z);
      setVector3(id, lookTarget, look.x, look.y, look.z);
    }
    corvane.setFloat(ik, lookWeight, looking ? 1.0f : 0.0f);
    corvane.enqueue(static_cast<i32>(ik), kStep);
    corvane.enqueue(static_cast<i32>(clip), kStep);
    corvane.FinishFrame(kStep);
    Pose p{}, ref{};
    queried = queried && worldTransforms(ik, p.w, sizeof(p.w)) == 0 && worldTransforms(clip, ref.w, sizeof(ref.w)) == 0;
    const V3 hip = p.pos(kHip), ankle = p.pos(kAnkle);
    const f32 reach = (foot - hip).length();
    const bool reachable = reach < kLeg * 0.99999f - 1e-3f;
    f32 footError;
    if (reachable) {
      footError = (ankle - foot).length();
      worstReach = std::fmax(worstReach, footError);
      ++inReach;
    } else {
      const V3 dir = (foot - hip) * (1.0f / reach);
      footError = (ankle - (hip + dir * (kLeg * 0.99999f))).length();
      worstLine = std::fmax(worstLine, footError);
      ++beyond;
    }
    const V3 to = look - p.eyes();
    const f32 cosine = p.look().dot(to) / to.length();
    const f32 lookError = std::acos(std::fmin(1.0f, cosine)) * 180.0f / kPi;
    f32 clipHead = 0;
    for (int i = 0; i < 4; ++i) clipHead = std::fmax(clipHead, std::fabs(p.rot(kHead)[i] - ref.rot(kHead)[i]));
    if (looking) {
      worstLook = std::fmax(worstLook, lookError);
      ++lookFrames;
    } else {
      worstClipHead = std::fmax(worstClipHead, clipHead);
      ++clipFrames;
    }
    std::printf("  frame %2u: foot target (%.3f, %.3f, %.3f) %s ankle %s %.2e; look weight %d, look error %.4f deg,"
                " head vs clip %.1e\n",
                frame, foot.x, foot.y, foot.z, reachable ? "in reach    " : "out of reach",
                reachable ? "to target" : "to line  ", footError, looking ? 1 : 0, lookError, clipHead);
    if (!drawn && reachable && looking && s > 0.5f) {
      picBefore = ref, picAfter = p, picFoot = foot, picLook = look;
      drawn = true;
    }
  }
  std::printf("  %u frames in reach (worst ankle-to-target %.2e), %u beyond (worst off the line %.2e); "
              "%u frames looking (worst %.4f deg), %u at weight 0 (head off the clip's by %.1e)\n",
              inReach, worstReach, beyond, worstLine, lookFrames, worstLook, clipFrames, worstClipHead);
  check(queried, "GetWorldTransforms answers every frame");
  check(inReach > 0 && worstReach <= 1e-3f, "in reach, the ankle is on the foot target to 1e-3");
  check(beyond > 0 && worstLine <= 1e-3f, "beyond reach, the ankle is on the line to the target at 0.99999 of the leg");
  check(lookFrames > 0 && worstLook <= 0.1f, "at look weight 1 the head points at the look target to 0.1 degree");
  check(clipFrames > 0 && worstClipHead <= 1e-6f, "at look weight 0 the head is the clip's");
  const std::string picture = ctx.outputDir + "kinet_ik.png";
  check(drawn && WritePicture(picture, picBefore, picAfter, picFoot, picLook), "the side view is written");
  std::printf("  side view of both chains before (grey) and after solving, targets in green: %s\n", picture.c_str());
  corvane.release(ik);
  corvane.release(clip);
  corvane.releaseAll();
  corvane.unload();
  return failures == 0 ? 0 : 1;
}

}  // namespace

HOST_DEMO("kinet-ik", 32, RunKinetIK);
