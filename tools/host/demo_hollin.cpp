// Hollin demo: a pinned chain, a rope and a shape-matched tuft fall against a sphere and a
// capsule for two seconds at 60 Hz, driven through the strand library's exports. It draws the
// strands' paths over their frames into a PNG: every tenth frame's pose, from pale (early) to
// full colour (late), each strand's free end traced over every frame, and the colliders.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/dynamic_library.h"
#include "tools/host/host.h"
#include "tools/image/canvas.h"
#include "tools/image/png_writer.h"

namespace {

using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr int kPosition = 0, kLocalPosition = 11, kCollisionRadius = 6, kLengthRestitution = 3;
constexpr int kRestLength = 2;
constexpr u32 kAttach = 0x1, kLinks = 0x2, kLongRange = 0x4, kCollide = 0x10, kShape = 0x100, kSwept = 0x400;
constexpr float kRadius = 0.01f;

struct Api {
  void* (*New)();
  void (*Delete)(void*);
  void (*InitializeBegin)(void*, u64, u64, u64, u32, u32, u32);
  void (*InitializeEnd)(void*);
  u16 (*AddNode)(void*);
  u32 (*AddLink)(void*, u16, u16);
  void (*AddAttachment)(void*, u16);
  void (*SetNodeLongRangeAttachment)(void*, u16, u16, float);
  void (*SetNodeUniformFloat)(void*, int, float);
  void (*SetLinkUniformFloat)(void*, int, float);
  void (*SetNodeVaryingFloat3)(void*, u16, int, const float*);
  void (*GetAllNodesVaryingFloat3)(void*, int, float*);
  float (*GetLinkVaryingFloat)(void*, u32, int);
  void (*Simulate)(void*, float, void* const*, u64);
  u64 (*Visualize)(void*, float*, u64);
  void (*Capture)(void*, float, void* const*, u64, const char*);
  void* (*EnvNew)();
  void (*EnvDelete)(void*);
  void (*EnvSetParameters)(void*, const float*, const float*, float, float, float, float, float);
  void (*EnvSetSpheres)(void*, const float*, u64);
  void (*EnvSetCapsules)(void*, const float*, u64);

  bool Load(const os::DynamicLibrary& lib) {
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      fn = lib.Function<std::remove_reference_t<decltype(fn)>>(name);
      if (!fn) {
        std::printf("  missing export %s\n", name);
        ok = false;
      }
    };
    get(New, "Nox_BrindleBody_New");
    get(Delete, "Nox_BrindleBody_Delete");
    get(InitializeBegin, "Nox_BrindleBody_InitializeBegin");
    get(InitializeEnd, "Nox_BrindleBody_InitializeEnd");
    get(AddNode, "Nox_BrindleBody_AddNode");
    get(AddLink, "Nox_BrindleBody_AddLink");
    get(AddAttachment, "Nox_BrindleBody_AddAttachment");
    get(SetNodeLongRangeAttachment, "Nox_BrindleBody_SetNodeLongRangeAttachment");
    get(SetNodeUniformFloat, "Nox_BrindleBody_SetNodeUniformFloat");
    get(SetLinkUniformFloat, "Nox_BrindleBody_SetLinkUniformFloat");
    get(SetNodeVaryingFloat3, "Nox_BrindleBody_SetNodeVaryingFloat3");
    get(GetAllNodesVaryingFloat3, "Nox_BrindleBody_GetAllNodesVaryingFloat3");
    get(GetLinkVaryingFloat, "Nox_BrindleBody_GetLinkVaryingFloat");
    get(Simulate, "Nox_BrindleBody_Simulate");
    get(Visualize, "Nox_BrindleBody_Visualize");
    get(Capture, "Nox_BrindleBody_Capture");
    get(EnvNew, "Nox_BrindleEnvironment_New");
    get(EnvDelete, "Nox_BrindleEnvironment_Delete");
    get(EnvSetParameters, "Nox_BrindleEnvironment_SetParameters");
    get(EnvSetSpheres, "Nox_BrindleEnvironment_SetSpheres");
    get(EnvSetCapsules, "Nox_BrindleEnvironment_SetCapsules");
    return ok;
  }
};

struct V {
  float x, y, z;
};

// One strand body as the demo builds it: its starting pose, links, pins and Options.
struct Strand {
  const char* name;
  std::vector<V> start;
  std::vector<std::pair<u16, u16>> links;
  std::vector<u16> pins;
  u32 options;
  std::vector<float> reach;  // distance along the strand to the nearest pin, for long-range attachments
  std::vector<u16> anchor;   // that pin
  float worstLinkError = 0.15f;
  void* body = nullptr;
};

void Build(const Api& api, Strand& s) {
  s.body = api.New();
  api.InitializeBegin(s.body, s.start.size(), s.links.size(), s.pins.size(), 0, 0, s.options);
  for (const V& p : s.start) {
    const u16 n = api.AddNode(s.body);
    const float v[3] = {p.x, p.y, p.z};
    api.SetNodeVaryingFloat3(s.body, n, kPosition, v);
    if (s.options & kShape) api.SetNodeVaryingFloat3(s.body, n, kLocalPosition, v);
  }
  for (auto [h, t] : s.links) api.AddLink(s.body, h, t);
  for (u16 p : s.pins) api.AddAttachment(s.body, p);
  api.SetNodeUniformFloat(s.body, kCollisionRadius, kRadius);
  api.SetLinkUniformFloat(s.body, kLengthRestitution, 1.0f);
  api.InitializeEnd(s.body);
  // No node may drift farther from the pin than its length along the strand.
  if (s.options & kLongRange)
    for (u16 i = 0; i < s.reach.size(); ++i)
      api.SetNodeLongRangeAttachment(s.body, i, s.anchor.empty() ? 0 : s.anchor[i], s.reach[i]);
}

// A chain hanging sideways from `root`, links i -> i + 1, pinned at node 0, with long-range
// attachments to the pin so that the long rope cannot stretch past its length.
Strand Chain(const char* name, int nodes, float spacing, V root, V dir, u32 options) {
  Strand s{name, {}, {}, {0}, options, {}, {}};
  for (int i = 0; i < nodes; ++i) {
    s.start.push_back({root.x + dir.x * spacing * i, root.y + dir.y * spacing * i, root.z + dir.z * spacing * i});
    s.reach.push_back(spacing * i);
  }
  for (int i = 0; i + 1 < nodes; ++i) s.links.emplace_back(u16(i), u16(i + 1));
  return s;
}

// Five strands of six nodes fanning out from one pinned root node.
Strand Tuft(V root) {
  Strand s{"tuft", {root}, {}, {0}, kAttach | kLinks | kLongRange | kShape | kCollide | kSwept, {0.0f}, {}};
  const V dirs[5] = {{0.3f, -1, 0}, {-0.3f, -1, 0.1f}, {0, -1, 0.3f}, {0.1f, -1, -0.3f}, {0.25f, -0.9f, 0.25f}};
  for (const V& d : dirs) {
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    u16 prev = 0;
    for (int i = 1; i <= 6; ++i) {
      const float t = 0.04f * i / len;
      s.start.push_back({root.x + d.x * t, root.y + d.y * t, root.z + d.z * t});
      s.reach.push_back(0.04f * i);
      const u16 node = u16(s.start.size() - 1);
      s.links.emplace_back(prev, node);
      prev = node;
    }
  }
  return s;
}

float Dist(V a, V b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

float DistToSegment(V p, V a, V d) {
  const float dd = d.x * d.x + d.y * d.y + d.z * d.z;
  float s = ((p.x - a.x) * d.x + (p.y - a.y) * d.y + (p.z - a.z) * d.z) / dd;
  s = s < 0 ? 0 : (s > 1 ? 1 : s);
  return Dist(p, {a.x + d.x * s, a.y + d.y * s, a.z + d.z * s});
}

// View from the side of the rope, a little from above: u runs along the rope's direction on
// the ground, v is up, tilted by 20 degrees. Maps into one panel of the picture.
struct View {
  float scale = 1, u0 = 0, v0 = 0, left = 0;
  static float U(V p) { return 0.6f * p.x + 0.8f * p.z; }
  static float Up(V p) { return 0.94f * p.y - 0.34f * (0.8f * p.x - 0.6f * p.z); }
  float X(V p) const { return left + (U(p) - u0) * scale; }
  float Y(V p) const { return (v0 - Up(p)) * scale; }
};

// Writes the strands' recorded frames as a picture, one panel per strand scaled to fit its
// paths; returns an empty string or why it failed.
std::string DrawPaths(const std::string& path, const std::vector<Strand>& strands,
                      const std::vector<std::vector<std::vector<V>>>& frames, V sphereC, float sphereR, V capA, V capD,
                      float capR) {
  constexpr int kPanel = 400, kMargin = 16;
  image::Canvas canvas(kPanel * int(strands.size()), kPanel);
  const unsigned char grey[3] = {120, 120, 120}, rule[3] = {200, 200, 200};
  const unsigned char hues[3][3] = {{200, 40, 40}, {40, 80, 200}, {30, 150, 60}};
  const V capB{capA.x + capD.x, capA.y + capD.y, capA.z + capD.z};
  for (size_t k = 0; k < strands.size(); ++k) {
    const auto& poses = frames[k];
    float uMin = 1e30f, uMax = -1e30f, vMin = 1e30f, vMax = -1e30f;
    for (const auto& pose : poses)
      for (const V& p : pose) {
        uMin = std::min(uMin, View::U(p)), uMax = std::max(uMax, View::U(p));
        vMin = std::min(vMin, View::Up(p)), vMax = std::max(vMax, View::Up(p));
      }
    View view;
    const float span = std::max({uMax - uMin, vMax - vMin, 1e-3f});
    view.scale = float(kPanel - 2 * kMargin) / span;
    // Centred in the panel.
    view.u0 = 0.5f * (uMin + uMax) - 0.5f * kPanel / view.scale;
    view.v0 = 0.5f * (vMin + vMax) + 0.5f * kPanel / view.scale;
    view.left = float(kPanel) * float(k);
    if (k > 0) canvas.Line(view.left, 0, view.left, kPanel - 1, rule);

    auto clipped = [&](float x) { return x >= view.left && x < view.left + kPanel; };
    auto circle = [&](V c, float r) {
      if (clipped(view.X(c))) canvas.Circle(view.X(c), view.Y(c), r * view.scale, grey);
    };
    circle(sphereC, sphereR);
    circle(capA, capR);
    circle(capB, capR);
    // The capsule's sides: its segment moved by its radius across the segment's direction.
    const float ax = view.X(capA), ay = view.Y(capA), bx = view.X(capB), by = view.Y(capB);
    const float len = std::max(std::hypot(bx - ax, by - ay), 1e-3f);
    const float ox = -(by - ay) / len * capR * view.scale, oy = (bx - ax) / len * capR * view.scale;
    for (float side : {-1.0f, 1.0f}) {
      const float x0 = ax + side * ox, y0 = ay + side * oy, x1 = bx + side * ox, y1 = by + side * oy;
      if (clipped(x0) && clipped(x1)) canvas.Line(x0, y0, x1, y1, grey);
    }

    const unsigned char* hue = hues[k % 3];
    for (size_t f = 0; f < poses.size(); f += 10) {
      // Early frames pale, the last ones in full colour.
      const float t = 0.2f + 0.8f * float(f) / float(poses.size() - 1);
      unsigned char c[3];
      for (int i = 0; i < 3; ++i) c[i] = (unsigned char)(std::lround(255.0f - (255.0f - hue[i]) * t));
      for (auto [h, tl] : strands[k].links)
        canvas.Line(view.X(poses[f][h]), view.Y(poses[f][h]), view.X(poses[f][tl]), view.Y(poses[f][tl]), c);
    }
    // The free end over every frame, in a dark shade of the strand's colour.
    const unsigned char dark[3] = {(unsigned char)(hue[0] / 2), (unsigned char)(hue[1] / 2), (unsigned char)(hue[2] / 2)};
    const size_t tip = strands[k].start.size() - 1;
    for (size_t f = 1; f < poses.size(); ++f)
      canvas.Line(view.X(poses[f - 1][tip]), view.Y(poses[f - 1][tip]), view.X(poses[f][tip]), view.Y(poses[f][tip]), dark);
  }
  return image::WritePng(path, {canvas.width(), canvas.height(), 3, canvas.data()});
}

int RunHollin(const host::HostContext& ctx) {
  os::DynamicLibrary lib;
  if (!host::Check(lib.Open(ctx.LibraryPath("Hollin")), "Hollin loads")) {
    std::printf("  %s\n", lib.Error().c_str());
    return 1;
  }
  Api api{};
  if (!host::Check(api.Load(lib), "all exports found")) return 1;

  const V sphereC{0.35f, -0.45f, 0.0f};
  const float sphereR = 0.15f;
  const V capA{-0.6f, -0.9f, -0.5f}, capD{0.0f, 0.0f, 1.0f};
  const float capR = 0.1f;
  void* env = api.EnvNew();
  const float gravity[4] = {0, -9.81f, 0, 0}, noise[4] = {1, 1, 1, 0};
  // Strongly damped, as hair and tassels are: one constraint pass per step then keeps 1 cm links
  // within about a third of their length under gravity.
  api.EnvSetParameters(env, gravity, noise, 2.0f, 0.5f, 0.3f, 0.1f, 6.2831855f);
  const float sphere[4] = {sphereC.x, sphereC.y, sphereC.z, sphereR};
  api.EnvSetSpheres(env, sphere, 1);
  const float capsule[7] = {capA.x, capA.y, capA.z, capD.x, capD.y, capD.z, capR};
  api.EnvSetCapsules(env, capsule, 1);

  std::vector<Strand> strands;
  strands.push_back(Chain("pinned chain (16)", 16, 0.05f, {0, 0, 0}, {1, 0, 0}, kAttach | kLinks | kLongRange | kCollide));
  // The rope runs from its pin over the sphere and the capsule; with one constraint pass per
  // step its 255 links are soft, so its long-range attachments keep it from stretching overall.
  strands.push_back(Chain("rope (256)", 256, 0.02f, {-0.7f, -0.2f, 0.05f}, {0.6f, 0, 0.8f},
                          kAttach | kLinks | kLongRange | kCollide | kSwept));
  strands.back().worstLinkError = 0.6f;
  strands.push_back(Tuft({0.22f, -0.12f, 0.02f}));
  for (Strand& s : strands) Build(api, s);

  void* envs[1] = {env};
  const float dt = 1.0f / 60;
  const int steps = 120;
  std::vector<double> perStep(strands.size(), 0.0);
  // frames[k][f]: strand k's node positions after step f (the first entry is the start).
  std::vector<std::vector<std::vector<V>>> frames(strands.size());
  auto record = [&](size_t k) {
    std::vector<float> p(3 * strands[k].start.size());
    api.GetAllNodesVaryingFloat3(strands[k].body, kPosition, p.data());
    std::vector<V> pose(strands[k].start.size());
    for (size_t i = 0; i < pose.size(); ++i) pose[i] = {p[3 * i], p[3 * i + 1], p[3 * i + 2]};
    frames[k].push_back(std::move(pose));
  };
  for (size_t k = 0; k < strands.size(); ++k) record(k);
  for (int s = 0; s < steps; ++s) {
    for (size_t k = 0; k < strands.size(); ++k) {
      const u64 t0 = os::ReadCounter();
      api.Simulate(strands[k].body, dt, envs, 1);
      perStep[k] += double(os::ReadCounter() - t0) / double(os::CounterFrequency());
      record(k);
    }
  }

  int failures = 0;
  for (size_t k = 0; k < strands.size(); ++k) {
    Strand& s = strands[k];
    std::vector<float> p(3 * s.start.size());
    api.GetAllNodesVaryingFloat3(s.body, kPosition, p.data());
    auto at = [&](size_t i) { return V{p[3 * i], p[3 * i + 1], p[3 * i + 2]}; };
    bool finite = true, pinsHold = true, outside = true;
    float worstStretch = 0, sumStretch = 0, worstDepth = 0, lowest = 0;
    for (size_t i = 0; i < s.start.size(); ++i) {
      const V x = at(i);
      finite = finite && std::isfinite(x.x) && std::isfinite(x.y) && std::isfinite(x.z);
      const float inSphere = sphereR + kRadius - Dist(x, sphereC);
      const float inCapsule = capR + kRadius - DistToSegment(x, capA, capD);
      worstDepth = std::max({worstDepth, inSphere, inCapsule});
      lowest = std::min(lowest, x.y);
    }
    outside = worstDepth <= 1e-4f;
    bool moved = false;
    for (size_t i = 0; i < s.start.size(); ++i) moved = moved || Dist(at(i), s.start[i]) > 0.01f;
    for (u16 pin : s.pins) pinsHold = pinsHold && Dist(at(pin), s.start[pin]) == 0.0f;
    for (u32 l = 0; l < s.links.size(); ++l) {
      const float rest = Dist(s.start[s.links[l].first], s.start[s.links[l].second]);
      const float now = Dist(at(s.links[l].first), at(s.links[l].second));
      worstStretch = std::max(worstStretch, std::fabs(now - rest) / rest);
      sumStretch += std::fabs(now - rest) / rest;
    }
    const float meanStretch = sumStretch / float(s.links.size());
    std::printf("  %s: %zu nodes, lowest y %.3f, link length error mean %.1f%% worst %.1f%%, %.2f us/step\n",
                s.name, s.start.size(), lowest, 100.0 * meanStretch, 100.0 * worstStretch, 1e6 * perStep[k] / steps);
    std::string what = std::string(s.name) + ": positions finite";
    failures += !host::Check(finite, what.c_str());
    what = std::string(s.name) + ": pinned nodes stay";
    failures += !host::Check(pinsHold, what.c_str());
    char limits[96];
    std::snprintf(limits, sizeof limits, ": links near their rest lengths (mean error < 15%%, worst < %.0f%%)",
                  100.0 * s.worstLinkError);
    what = std::string(s.name) + limits;
    failures += !host::Check(meanStretch < 0.15f && worstStretch < s.worstLinkError, what.c_str());
    what = std::string(s.name) + ": no node inside the sphere or the capsule";
    failures += !host::Check(outside, what.c_str());
    what = std::string(s.name) + ": the strand moved under gravity";
    failures += !host::Check(moved, what.c_str());
  }

  std::vector<float> lines(10 * 512);
  const u64 drawn = api.Visualize(strands[0].body, lines.data(), lines.size());
  failures += !host::Check(drawn == 15 + 16, "the chain draws its 15 links and 16 long-range attachments");

  const std::string path = ctx.tempDir + "hollin_capture.json";
  api.Capture(strands[2].body, dt, envs, 1, path.c_str());
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  const bool captured = in.good() && !first.empty() && std::stoul(first) > 0;
  std::printf("  capture: %s (body document %s characters)\n", path.c_str(), first.c_str());
  failures += !host::Check(captured, "capture file written");

  const std::string picture = ctx.outputDir + "hollin_paths.png";
  const std::string drawn2 = DrawPaths(picture, strands, frames, sphereC, sphereR, capA, capD, capR);
  if (drawn2.empty()) std::printf("  strands' paths over %d frames drawn to %s\n", steps, picture.c_str());
  failures += !host::Check(drawn2.empty(), drawn2.empty() ? "paths written as PNG" : drawn2.c_str());

  for (Strand& s : strands) api.Delete(s.body);
  api.EnvDelete(env);
  return failures == 0 ? 0 : 1;
}

}  // namespace

HOST_DEMO("hollin", 60, RunHollin);
