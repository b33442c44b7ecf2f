#pragma once
// A plain scalar model of the avatar animator's per-bone arithmetic, in double precision, for
// checking the animator bone by bone: the weighted combination of a bone's contributions and
// its blend over the skeleton's pose (integrate mode 0), or the local pose it becomes (mode 1).
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace avatarref {

using V3 = std::array<double, 3>;
using Q4 = std::array<double, 4>;

// One layer's contribution to a bone, in the animator's space (clip channels are mirrored
// across x = 0 by the caller: position (-x, y, z), rotation (-x, y, z, -w)).
struct Contribution {
  V3 position{};
  Q4 rotation{};
  V3 scale{1, 1, 1};
  double weight = 0;
};

struct Bone {
  V3 position{};
  Q4 rotation{0, 0, 0, 1};
  V3 scale{1, 1, 1};
};

inline double Dot(const Q4& a, const Q4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// Weights over their total; rotations summed on the running sum's side, not normalised.
inline Bone Combine(const std::vector<Contribution>& cs) {
  double total = 0;
  for (const Contribution& c : cs) total += c.weight;
  Bone out{{0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}};
  for (const Contribution& c : cs) {
    const double w = c.weight / total;
    Q4 q = c.rotation;
    if (Dot(out.rotation, q) < 0)
      for (double& x : q) x = -x;
    for (int i = 0; i < 3; ++i) {
      out.position[i] += w * c.position[i];
      out.scale[i] += w * c.scale[i];
    }
    for (int i = 0; i < 4; ++i) out.rotation[i] += w * q[i];
  }
  return out;
}

// The engine's slerp: the shorter way; below a cosine of 0.95 the sine form, else a normalised
// linear blend.
inline Q4 Slerp(const Q4& a, Q4 b, double t) {
  double c = Dot(a, b);
  if (c < 0) {
    for (double& x : b) x = -x;
    c = -c;
  }
  Q4 r;
  if (c < 0.95) {
    const double angle = std::acos(c), inv = 1.0 / std::sin(angle);
    const double wa = std::sin((1 - t) * angle) * inv, wb = std::sin(t * angle) * inv;
    for (int i = 0; i < 4; ++i) r[i] = wa * a[i] + wb * b[i];
    return r;
  }
  double len = 0;
  for (int i = 0; i < 4; ++i) {
    r[i] = a[i] + (b[i] - a[i]) * t;
    len += r[i] * r[i];
  }
  len = std::sqrt(len);
  for (double& x : r) x /= len;
  return r;
}

// Integrate mode 0: the bone after the blend; untouched while the total weight is not above
// the float epsilon.
inline Bone BlendOver(const Bone& bone, const std::vector<Contribution>& cs) {
  double total = 0;
  for (const Contribution& c : cs) total += c.weight;
  if (!(total > 1.1920929e-7)) return bone;
  const Bone combined = Combine(cs);
  const double alpha = std::clamp(total, 0.0, 1.0);
  Bone out;
  for (int i = 0; i < 3; ++i) {
    out.position[i] = (1 - alpha) * bone.position[i] + alpha * combined.position[i];
    out.scale[i] = (1 - alpha) * bone.scale[i] + alpha * combined.scale[i];
  }
  out.rotation = Slerp(bone.rotation, combined.rotation, alpha);
  return out;
}

}  // namespace avatarref
