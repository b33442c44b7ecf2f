// Collision response: nodes (spheres of their collision radius) are pushed out of planes,
// spheres, capsules and oriented boxes; swept tests for spheres and capsules; contact records.
// A node exactly at a sphere's centre or on a capsule's axis has no push direction; it leaves
// along +y (sphere) or along the capsule frame's first axis. A node exactly on a box's surface
// leaves along the normal of the face it lies on.
#include <cmath>

#include "strands/math.h"
#include "strands/step.h"

namespace hollin {

namespace {

struct Nodes {
  u64 count;
  float* pos;
  const float* prev;    // swept tests only
  const float* radii;   // null: uniform radius
  float radius;
  u8* flags;            // null: contacts are not recorded
  float* contacts;

  float R(u64 i) const { return radii ? radii[i] : radius; }
  void Record(u64 i, V3 contact) const {
    flags[i] = 1;
    StoreV3(contacts + 3 * i, contact);
  }
};

Nodes Gather(BrindleBody* body, bool swept) {
  Nodes n{};
  n.count = body->NodeCount;
  n.pos = NodeArray<float>(body, BrindlePositionAttribute);
  n.prev = swept ? NodeArray<float>(body, BrindlePreviousPositionAttribute) : nullptr;
  n.radius = NodeUniformFloat(body, BrindleCollisionRadiusAttribute);
  n.radii = NodeIsUniform(body, BrindleCollisionRadiusAttribute) ? nullptr
                                                                 : NodeArray<float>(body, BrindleCollisionRadiusAttribute);
  if (body->Options & kOptionContacts) {
    n.flags = NodeArray<u8>(body, BrindleCollisionFlagAttribute);
    n.contacts = NodeArray<float>(body, BrindleCollisionPositionAttribute);
    if (!n.flags || !n.contacts) n.flags = nullptr;
  }
  return n;
}

V3 SafeDirection(V3 v, V3 fallback) {
  const float len = Length(v);
  return len > 0.0f ? v * (1.0f / len) : fallback;
}

// Branch-free orthonormal basis around a unit axis (Frisvad).
void Frame(V3 u, V3& b1, V3& b2) {
  if (u.z < -0.9999999f) {
    b1 = {0.0f, -1.0f, 0.0f};
    b2 = {-1.0f, 0.0f, 0.0f};
    return;
  }
  const float f = 1.0f / (1.0f + u.z);
  const float beta = -u.x * u.y * f;
  b1 = {1.0f - u.x * u.x * f, beta, -u.x};
  b2 = {beta, 1.0f - u.y * u.y * f, -u.y};
}

// First time in [0, 1] at which the path a + t m touches the sphere (c, rho).
bool PathHitsSphere(V3 a, V3 m, V3 c, float rho, float& t) {
  const V3 e = a - c;
  const float k2 = Dot(m, m), k1 = Dot(m, e), k0 = Dot(e, e) - rho * rho;
  if (!(k2 > 0.0f)) return false;
  const float disc = k1 * k1 - k2 * k0;
  if (!(disc >= 0.0f)) return false;
  t = (-k1 - std::sqrt(disc)) / k2;
  return t >= 0.0f && t <= 1.0f;
}

// b projected onto the tangent plane through H with normal along H - Q.
V3 SlideOnTangent(V3 b, V3 H, V3 Q) {
  const V3 d = H - Q;
  const float len = Length(d);
  const V3 n = len > 0.0f ? d * (1.0f / len) : V3{0, 0, 0};
  return b + n * Dot(n, H - b);
}

V3 ClosestOnSegment(V3 P, V3 A, V3 D, float invDD) {
  if (!(invDD > 0.0f)) return A;
  float s = Dot(P - A, D) * invDD;
  s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
  return A + D * s;
}

}  // namespace

void CollidePlane(BrindleBody* body, const float* plane) {
  const Nodes n = Gather(body, false);
  if (!n.pos) return;
  const V3 nrm{plane[0], plane[1], plane[2]};
  const float d = plane[3];
  if (n.flags) {
    for (u64 i = 0; i < n.count; ++i) {
      const V3 P = LoadV3(n.pos + 3 * i);
      const float dp = Dot(nrm, P) + d;
      if (dp <= n.R(i)) n.Record(i, P - nrm * dp);
    }
  }
  for (u64 i = 0; i < n.count; ++i) {
    const V3 P = LoadV3(n.pos + 3 * i);
    const float r = n.R(i);
    const float dp = Dot(nrm, P) + d;
    if (dp < r) StoreV3(n.pos + 3 * i, P + nrm * (r - dp));
  }
}

void CollideSphere(BrindleBody* body, const float* sphere) {
  const Nodes n = Gather(body, false);
  if (!n.pos) return;
  const V3 c{sphere[0], sphere[1], sphere[2]};
  const float R = sphere[3];
  if (n.flags) {
    for (u64 i = 0; i < n.count; ++i) {
      const V3 P = LoadV3(n.pos + 3 * i);
      const float r = n.R(i);
      const V3 toC = c - P;
      if (Length(toC) <= R + r) n.Record(i, P + SafeDirection(toC, V3{0, 0, 0}) * r);
    }
  }
  for (u64 i = 0; i < n.count; ++i) {
    const V3 P = LoadV3(n.pos + 3 * i);
    const float rho = R + n.R(i);
    const V3 d = P - c;
    if (Dot(d, d) < rho * rho) StoreV3(n.pos + 3 * i, c + SafeDirection(d, V3{0, 1, 0}) * rho);
  }
}

void CollideSphereSwept(BrindleBody* body, const float* sphere) {
  const Nodes n = Gather(body, true);
  if (!n.pos || !n.prev) return;
  const V3 c{sphere[0], sphere[1], sphere[2]};
  const float R = sphere[3];
  for (int pass = n.flags ? 0 : 1; pass < 2; ++pass) {
    const bool record = pass == 0;
    for (u64 i = 0; i < n.count; ++i) {
      const V3 a = LoadV3(n.prev + 3 * i);
      const V3 b = LoadV3(n.pos + 3 * i);
      const float rho = R + n.R(i);
      const V3 m = b - a;
      float t;
      if (PathHitsSphere(a, m, c, rho, t)) {
        const V3 H = a + m * t;
        if (record) n.Record(i, H);
        else StoreV3(n.pos + 3 * i, SlideOnTangent(b, H, c));
      } else {
        const V3 d = b - c;
        if (Dot(d, d) < rho * rho) {
          const V3 out = c + SafeDirection(d, V3{0, 1, 0}) * rho;
          if (record) n.Record(i, out);
          else StoreV3(n.pos + 3 * i, out);
        }
      }
    }
  }
}

void CollideCapsule(BrindleBody* body, const float* capsule) {
  const Nodes n = Gather(body, false);
  if (!n.pos) return;
  const V3 A{capsule[0], capsule[1], capsule[2]};
  const float R = capsule[3];
  const V3 D{capsule[4], capsule[5], capsule[6]};
  const float dd = Dot(D, D);
  const float invDD = dd > 0.0f ? 1.0f / dd : 0.0f;
  V3 b1{0, 1, 0}, b2;
  if (dd > 0.0f) Frame(D * (1.0f / std::sqrt(dd)), b1, b2);
  if (n.flags) {
    for (u64 i = 0; i < n.count; ++i) {
      const V3 P = LoadV3(n.pos + 3 * i);
      const V3 q = ClosestOnSegment(P, A, D, invDD);
      const V3 d = P - q;
      if (Length(d) <= R + n.R(i)) n.Record(i, q + SafeDirection(d, V3{0, 0, 0}) * R);
    }
  }
  for (u64 i = 0; i < n.count; ++i) {
    const V3 P = LoadV3(n.pos + 3 * i);
    const float rho = R + n.R(i);
    const V3 q = ClosestOnSegment(P, A, D, invDD);
    const V3 d = P - q;
    if (Length(d) < rho) StoreV3(n.pos + 3 * i, q + SafeDirection(d, b1) * rho);
  }
}

void CollideCapsuleSwept(BrindleBody* body, const float* capsule) {
  const V3 A{capsule[0], capsule[1], capsule[2]};
  const float R = capsule[3];
  const V3 D{capsule[4], capsule[5], capsule[6]};
  const float dd = Dot(D, D);
  if (!(dd > 0.0f)) {
    // Without an axis the swept test is the swept sphere at A.
    const float sphere[4] = {A.x, A.y, A.z, R};
    CollideSphereSwept(body, sphere);
    return;
  }
  const Nodes n = Gather(body, true);
  if (!n.pos || !n.prev) return;
  const float len = std::sqrt(dd);
  const V3 u = D * (1.0f / len);
  const V3 M = A + D * 0.5f;
  const float h = 0.5f * len;
  const float invDD = 1.0f / dd;
  V3 b1, b2;
  Frame(u, b1, b2);
  const V3 ends[2] = {A, A + D};
  for (int pass = n.flags ? 0 : 1; pass < 2; ++pass) {
    const bool record = pass == 0;
    for (u64 i = 0; i < n.count; ++i) {
      const V3 a = LoadV3(n.prev + 3 * i);
      const V3 b = LoadV3(n.pos + 3 * i);
      const float r = n.R(i);
      const float rho = R + r;
      const V3 m = b - a;
      const V3 w = a - M;
      const float wx = Dot(b1, w), wy = Dot(b2, w), mx = Dot(b1, m), my = Dot(b2, m);
      const float wz = Dot(u, w), mz = Dot(u, m);
      const float g2 = mx * mx + my * my, g1 = mx * wx + my * wy, g0 = wx * wx + wy * wy - rho * rho;
      const float disc = g1 * g1 - g2 * g0;
      bool hit = false;
      float t = 0.0f;
      V3 Q{0, 0, 0};
      if (disc > 0.0f && g2 > 0.0f) {
        const float tc = (-g1 - std::sqrt(disc)) / g2;
        const float z = wz + tc * mz;
        if (tc >= -0.0001f && tc < 1.0f && std::fabs(z) <= h) {
          hit = true;
          t = tc;
          Q = M + u * z;
        }
      }
      if (!hit) {
        for (const V3& E : ends) {
          float te;
          if (PathHitsSphere(a, m, E, rho, te) && (!hit || te <= t)) {
            hit = true;
            t = te;
            Q = E;
          }
        }
      }
      if (hit) {
        const V3 H = a + m * t;
        const V3 nrm = SafeDirection(H - Q, V3{0, 0, 0});
        if (record) n.Record(i, H - nrm * r);
        else StoreV3(n.pos + 3 * i, b + nrm * Dot(nrm, H - b));
        continue;
      }
      const V3 q = ClosestOnSegment(b, A, D, invDD);
      const V3 d = b - q;
      const float dl = Length(d);
      if (record) {
        if (dl <= rho) n.Record(i, q + SafeDirection(d, V3{0, 0, 0}) * R);
      } else if (dl < rho) {
        StoreV3(n.pos + 3 * i, q + SafeDirection(d, b1) * rho);
      }
    }
  }
}

void CollideObb(BrindleBody* body, const float* box) {
  const Nodes n = Gather(body, false);
  if (!n.pos) return;
  const V3 c{box[3], box[7], box[11]};
  V3 axis[3];
  float e[3];
  for (int j = 0; j < 3; ++j) {
    const V3 col{box[j], box[4 + j], box[8 + j]};
    e[j] = Length(col);
    axis[j] = e[j] > 0.0f ? col * (1.0f / e[j]) : V3{0, 0, 0};
  }
  for (int pass = n.flags ? 0 : 1; pass < 2; ++pass) {
    const bool record = pass == 0;
    for (u64 i = 0; i < n.count; ++i) {
      const V3 P = LoadV3(n.pos + 3 * i);
      const float r = n.R(i);
      const V3 rel = P - c;
      const float l[3] = {Dot(axis[0], rel), Dot(axis[1], rel), Dot(axis[2], rel)};
      bool touch = true, inside = true;
      for (int j = 0; j < 3; ++j) {
        const float al = std::fabs(l[j]);
        touch = touch && al < e[j] + r;
        inside = inside && al < e[j];
      }
      if (!touch) continue;
      if (inside) {
        int k = 0;
        for (int j = 1; j < 3; ++j)
          if (e[j] - std::fabs(l[j]) < e[k] - std::fabs(l[k])) k = j;
        const V3 w = axis[k] * std::copysign(e[k] - std::fabs(l[k]), l[k]);
        if (record) {
          n.Record(i, P + w);
        } else {
          const float wl = Length(w);
          StoreV3(n.pos + 3 * i, P + w + (wl > 0.0f ? w * (r / wl) : V3{0, 0, 0}));
        }
        continue;
      }
      V3 q = c;
      int face = 0;
      for (int j = 0; j < 3; ++j) {
        const float cl = l[j] < -e[j] ? -e[j] : (l[j] > e[j] ? e[j] : l[j]);
        if (std::fabs(l[j]) >= e[j] && face == 0) face = j + 1;
        q = q + axis[j] * cl;
      }
      if (record) {
        n.Record(i, q);
        continue;
      }
      const V3 d = P - q;
      const float dl = Length(d);
      if (dl > 0.0f) {
        if (r > dl) StoreV3(n.pos + 3 * i, P + d * ((r - dl) / dl));
      } else if (r > 0.0f && face) {
        StoreV3(n.pos + 3 * i, P + axis[face - 1] * std::copysign(r, l[face - 1]));
      }
    }
  }
}

void CollideEnvironments(BrindleBody* body, const BrindleStep& step) {
  const bool swept = body->Options & kOptionSwept;
  for (u64 e = 0; e < step.environmentCount; ++e) {
    const BrindleEnvironment* env = step.environments[e];
    if (!env) continue;
    for (u64 i = 0; i < env->planeCount; ++i) CollidePlane(body, env->planes + 4 * i);
    for (u64 i = 0; i < env->sphereCount; ++i) {
      if (swept) CollideSphereSwept(body, env->spheres + 4 * i);
      else CollideSphere(body, env->spheres + 4 * i);
    }
    for (u64 i = 0; i < env->capsuleCount; ++i) {
      if (swept) CollideCapsuleSwept(body, env->capsules + 8 * i);
      else CollideCapsule(body, env->capsules + 8 * i);
    }
    for (u64 i = 0; i < env->obbCount; ++i) CollideObb(body, env->obbs + 12 * i);
  }
}

}  // namespace hollin
