// Collision response: nodes (spheres of their collision radius) are pushed out of planes,
// spheres, capsules and oriented boxes; swept tests for spheres and capsules; contact records.
// A node exactly at a sphere's centre or on a capsule's axis has no push direction; it leaves
// along +y (sphere) or along the capsule frame's first axis. A node exactly on a box's surface
// leaves along the normal of the face it lies on.
#include <emmintrin.h>

#include <cmath>

#include "strands/math.h"
#include "strands/step.h"

namespace hollin {

namespace {

// A view of the body's arrays for the length of one collision call. The pointers lead into the
// body's own storage, so pushing a node through pos moves it in the body directly.
struct Nodes {
  u64 count;
  float* pos;
  const float* prev;    // swept tests only
  const float* radii;   // null: uniform radius
  float radius;
  u8* flags;            // null: contacts are not recorded
  float* contacts;

  float R(u64 i) const { return radii ? radii[i] : radius; }
  // Sets the flag and overwrites the point, so when several shapes touch a node the last one
  // recorded stays. Nothing in the collision functions clears a flag. Call it only while flags is
  // not null.
  void Record(u64 i, V3 contact) const {
    flags[i] = 1;
    StoreV3(contacts + 3 * i, contact);
  }
};

// Collects what a collision call needs, expanding position arrays that are still uniform. pos, and
// prev for swept tests, stay null when the attribute has no array, which the callers check before
// doing any work.
Nodes Gather(BrindleBody* body, bool swept) {
  Nodes n{};
  n.count = body->NodeCount;
  n.pos = NodeArray<float>(body, BrindlePositionAttribute);
  n.prev = swept ? NodeArray<float>(body, BrindlePreviousPositionAttribute) : nullptr;
  n.radius = NodeUniformFloat(body, BrindleCollisionRadiusAttribute);
  // A uniform radius is read from its slot so that the array need not be expanded. If the
  // attribute is not uniform but has no array, radii is null as well and R falls back to the slot.
  n.radii = NodeIsUniform(body, BrindleCollisionRadiusAttribute) ? nullptr
                                                                 : NodeArray<float>(body, BrindleCollisionRadiusAttribute);
  if (body->Options & kOptionContacts) {
    n.flags = NodeArray<u8>(body, BrindleCollisionFlagAttribute);
    n.contacts = NodeArray<float>(body, BrindleCollisionPositionAttribute);
    // Recording needs both arrays. Dropping flags when either is missing lets the callers test
    // that one pointer.
    if (!n.flags || !n.contacts) n.flags = nullptr;
  }
  return n;
}

// Returns the unit vector along v, or the fallback unchanged when v has no length. Record passes
// give a zero fallback, so the contact stays at the point they start from; push passes give a real
// direction so that the node still gets out.
V3 SafeDirection(V3 v, V3 fallback) {
  const float len = Length(v);
  return len > 0.0f ? v * (1.0f / len) : fallback;
}

// Branch-free orthonormal basis around a unit axis (Frisvad).
void Frame(V3 u, V3& b1, V3& b2) {
  // Near -z the divisor 1 + u.z goes to zero, so a fixed basis is used there. Elsewhere the
  // formula applies: u = (0, 0, 1) gives f = 0.5, b1 = (1, 0, 0) and b2 = (0, 1, 0).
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
  // Coefficients of k2 t² + 2 k1 t + k0 = 0, with the factor 2 cancelled in the solution below.
  // From a = (-3, 0, 0) with m = (4, 0, 0) towards a unit sphere at the origin they are 16, -12
  // and 8; the discriminant is 16 and t = (12 - 4) / 16 = 0.5.
  const float k2 = Dot(m, m), k1 = Dot(m, e), k0 = Dot(e, e) - rho * rho;
  if (!(k2 > 0.0f)) return false;
  const float disc = k1 * k1 - k2 * k0;
  if (!(disc >= 0.0f)) return false;
  // The smaller root is the entry. A path that starts inside has a negative one and counts as a
  // miss, so callers test the end position themselves. t may be written even when the answer is
  // false.
  t = (-k1 - std::sqrt(disc)) / k2;
  return t >= 0.0f && t <= 1.0f;
}

// b projected onto the tangent plane through H with normal along H - Q.
V3 SlideOnTangent(V3 b, V3 H, V3 Q) {
  const V3 d = H - Q;
  const float len = Length(d);
  const V3 n = len > 0.0f ? d * (1.0f / len) : V3{0, 0, 0};
  // Removes only the part of the motion along the normal, so the node keeps its sideways movement.
  // With H = (-1, 0, 0), Q at the origin and b = (1, 0.5, 0) the result is (-1, 0.5, 0).
  return b + n * Dot(n, H - b);
}

// invDD is 1 / |D|², or 0 for a segment without length, which answers A. D is not normalised, so s
// runs from 0 at A to 1 at the far end and the clamp keeps the point on the segment.
V3 ClosestOnSegment(V3 P, V3 A, V3 D, float invDD) {
  if (!(invDD > 0.0f)) return A;
  float s = Dot(P - A, D) * invDD;
  s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
  return A + D * s;
}

// Four-node push passes: nodes gathered into x, y, z lanes, the scalar formulas evaluated in
// the same order, and only the lanes that collide written back.
using F4 = __m128;

struct Lanes {
  F4 x, y, z;
};

// Reads twelve floats from node i on, so i + 4 must not exceed the count. Node i lands in lane 0,
// which matches bit 0 of the movemask results.
inline Lanes Gather4(const float* pos, u64 i) {
  const float* p = pos + 3 * i;
  return {_mm_setr_ps(p[0], p[3], p[6], p[9]), _mm_setr_ps(p[1], p[4], p[7], p[10]),
          _mm_setr_ps(p[2], p[5], p[8], p[11])};
}

// Writes back the lanes whose mask bit is set: a mask of 5 updates nodes i and i + 2. The others
// keep their exact bits. The aligned stores need the alignas on the arrays.
inline void Scatter4(float* pos, u64 i, const Lanes& v, int mask) {
  alignas(16) float x[4], y[4], z[4];
  _mm_store_ps(x, v.x);
  _mm_store_ps(y, v.y);
  _mm_store_ps(z, v.z);
  for (int l = 0; l < 4; ++l) {
    if (!((mask >> l) & 1)) continue;
    float* p = pos + 3 * (i + l);
    p[0] = x[l];
    p[1] = y[l];
    p[2] = z[l];
  }
}

// The load is unaligned because radii + i need not fall on a 16-byte boundary.
inline F4 Radius4(const Nodes& n, u64 i) { return n.radii ? _mm_loadu_ps(n.radii + i) : _mm_set1_ps(n.radius); }
inline F4 Dot4(const Lanes& a, const Lanes& b) {
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}
inline Lanes Sub4(const Lanes& a, const Lanes& b) {
  return {_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)};
}
inline Lanes Splat(V3 v) { return {_mm_set1_ps(v.x), _mm_set1_ps(v.y), _mm_set1_ps(v.z)}; }
inline F4 Select4(F4 mask, F4 a, F4 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// c + dir(d) * rho, where dir(d) = d * (1 / |d|), or the fallback where |d| = 0.
inline Lanes PushOut4(const Lanes& c, const Lanes& d, F4 len, F4 rho, V3 fallback) {
  const F4 zero = _mm_setzero_ps();
  const F4 positive = _mm_cmpgt_ps(len, zero);
  // A lane with zero length divides by zero here and its product with d is not a number. The
  // bitwise select then drops that lane and takes the fallback, so nothing of it reaches the
  // result.
  const F4 inv = _mm_div_ps(_mm_set1_ps(1.0f), len);
  const F4 ux = Select4(positive, _mm_mul_ps(d.x, inv), _mm_set1_ps(fallback.x));
  const F4 uy = Select4(positive, _mm_mul_ps(d.y, inv), _mm_set1_ps(fallback.y));
  const F4 uz = Select4(positive, _mm_mul_ps(d.z, inv), _mm_set1_ps(fallback.z));
  return {_mm_add_ps(c.x, _mm_mul_ps(ux, rho)), _mm_add_ps(c.y, _mm_mul_ps(uy, rho)),
          _mm_add_ps(c.z, _mm_mul_ps(uz, rho))};
}

// Returns the first node left for the one-by-one pass.
u64 PushPlane4(const Nodes& n, V3 nrm, float d) {
  const Lanes N = Splat(nrm);
  u64 i = 0;
  // Stops before an incomplete group: with 10 nodes it handles 0 to 7 and returns 8, and the
  // caller's scalar loop takes 8 and 9.
  for (; i + 4 <= n.count; i += 4) {
    const Lanes P = Gather4(n.pos, i);
    const F4 r = Radius4(n, i);
    const F4 dp = _mm_add_ps(Dot4(N, P), _mm_set1_ps(d));
    const int mask = _mm_movemask_ps(_mm_cmplt_ps(dp, r));
    if (!mask) continue;
    const F4 k = _mm_sub_ps(r, dp);
    Scatter4(n.pos, i, {_mm_add_ps(P.x, _mm_mul_ps(N.x, k)), _mm_add_ps(P.y, _mm_mul_ps(N.y, k)),
                        _mm_add_ps(P.z, _mm_mul_ps(N.z, k))}, mask);
  }
  return i;
}

u64 PushSphere4(const Nodes& n, V3 c, float R) {
  const Lanes C = Splat(c);
  const F4 RR = _mm_set1_ps(R);
  u64 i = 0;
  for (; i + 4 <= n.count; i += 4) {
    const Lanes P = Gather4(n.pos, i);
    const F4 rho = _mm_add_ps(RR, Radius4(n, i));
    const Lanes d = Sub4(P, C);
    const F4 dd = Dot4(d, d);
    // Compares squared lengths, so the square root is taken only for groups in which some node
    // collides.
    const int mask = _mm_movemask_ps(_mm_cmplt_ps(dd, _mm_mul_ps(rho, rho)));
    if (!mask) continue;
    Scatter4(n.pos, i, PushOut4(C, d, _mm_sqrt_ps(dd), rho, V3{0, 1, 0}), mask);
  }
  return i;
}

u64 PushCapsule4(const Nodes& n, V3 A, V3 D, float R, float invDD, V3 fallback) {
  const Lanes AA = Splat(A), DD = Splat(D);
  const F4 RR = _mm_set1_ps(R);
  const F4 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  u64 i = 0;
  for (; i + 4 <= n.count; i += 4) {
    const Lanes P = Gather4(n.pos, i);
    const F4 rho = _mm_add_ps(RR, Radius4(n, i));
    Lanes q = AA;
    // With invDD at 0 the capsule has no axis and q stays at A, as in ClosestOnSegment.
    if (invDD > 0.0f) {
      F4 t = _mm_mul_ps(Dot4(Sub4(P, AA), DD), _mm_set1_ps(invDD));
      t = _mm_min_ps(_mm_max_ps(t, zero), one);
      q = {_mm_add_ps(AA.x, _mm_mul_ps(DD.x, t)), _mm_add_ps(AA.y, _mm_mul_ps(DD.y, t)),
           _mm_add_ps(AA.z, _mm_mul_ps(DD.z, t))};
    }
    const Lanes d = Sub4(P, q);
    const F4 len = _mm_sqrt_ps(Dot4(d, d));
    const int mask = _mm_movemask_ps(_mm_cmplt_ps(len, rho));
    if (!mask) continue;
    Scatter4(n.pos, i, PushOut4(q, d, len, rho, fallback), mask);
  }
  return i;
}

}  // namespace

// The plane is the set of points with n·p + d = 0. Its normal is used as given, so dp is a
// distance only when the normal has unit length. For plane (0, 1, 0, 0), a node at height 0.2 with
// radius 0.5 records a contact at height 0 and is moved up to 0.5.
void CollidePlane(BrindleBody* body, const float* plane) {
  const Nodes n = Gather(body, false);
  if (!n.pos) return;
  const V3 nrm{plane[0], plane[1], plane[2]};
  const float d = plane[3];
  // Contacts are recorded in a pass of their own before the push, because the push changes the
  // positions they are computed from. The test here includes equality while the push does not, so
  // a node resting exactly on the surface is recorded without being moved.
  if (n.flags) {
    for (u64 i = 0; i < n.count; ++i) {
      const V3 P = LoadV3(n.pos + 3 * i);
      const float dp = Dot(nrm, P) + d;
      if (dp <= n.R(i)) n.Record(i, P - nrm * dp);
    }
  }
  for (u64 i = PushPlane4(n, nrm, d); i < n.count; ++i) {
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
      // The contact is the point of the node's own surface that faces the centre. With a unit
      // sphere at the origin, a node at x = 1.2 of radius 0.5 records x = 0.7 and is pushed to x =
      // 1.5.
      if (Length(toC) <= R + r) n.Record(i, P + SafeDirection(toC, V3{0, 0, 0}) * r);
    }
  }
  for (u64 i = PushSphere4(n, c, R); i < n.count; ++i) {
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
  // Pass 0 records and pass 1 moves; without recording the loop starts at 1. Pass 0 changes no
  // position, so both passes reach the same decisions for a node.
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
        // Reached when the path has no entry point, for example because the node was already
        // inside at its previous position. If it still ends inside, it is pushed out radially as
        // in the unswept test.
        if (Dot(d, d) < rho * rho) {
          const V3 out = c + SafeDirection(d, V3{0, 1, 0}) * rho;
          if (record) n.Record(i, out);
          else StoreV3(n.pos + 3 * i, out);
        }
      }
    }
  }
}

// Floats 0 to 2 are the start point, 3 the radius and 4 to 6 the vector to the other end. Each
// node is treated as if against a sphere at the nearest point of that segment.
void CollideCapsule(BrindleBody* body, const float* capsule) {
  const Nodes n = Gather(body, false);
  if (!n.pos) return;
  const V3 A{capsule[0], capsule[1], capsule[2]};
  const float R = capsule[3];
  const V3 D{capsule[4], capsule[5], capsule[6]};
  const float dd = Dot(D, D);
  const float invDD = dd > 0.0f ? 1.0f / dd : 0.0f;
  // The +y default remains when the capsule has no length, which gives a node at its centre the
  // same way out as a sphere does.
  V3 b1{0, 1, 0}, b2;
  if (dd > 0.0f) Frame(D * (1.0f / std::sqrt(dd)), b1, b2);
  if (n.flags) {
    for (u64 i = 0; i < n.count; ++i) {
      const V3 P = LoadV3(n.pos + 3 * i);
      const V3 q = ClosestOnSegment(P, A, D, invDD);
      const V3 d = P - q;
      // The contact lies on the capsule's surface. For radius 1 and an axis from the origin to (0,
      // 0, 2), a node at (1.2, 0, 1) of radius 0.5 records (1, 0, 1) and is pushed to (1.5, 0, 1).
      if (Length(d) <= R + n.R(i)) n.Record(i, q + SafeDirection(d, V3{0, 0, 0}) * R);
    }
  }
  for (u64 i = PushCapsule4(n, A, D, R, invDD, b1); i < n.count; ++i) {
    const V3 P = LoadV3(n.pos + 3 * i);
    const float rho = R + n.R(i);
    const V3 q = ClosestOnSegment(P, A, D, invDD);
    const V3 d = P - q;
    if (Length(d) < rho) StoreV3(n.pos + 3 * i, q + SafeDirection(d, b1) * rho);
  }
}

// Tests the path against the cylinder side first, then the two end spheres, and last the end
// position for plain overlap. The first test that succeeds settles the node.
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
      // Start and motion in the capsule's frame, with the midpoint as origin. The x and y parts
      // give a circle test around the axis, and the z parts tell where along the axis the hit
      // falls.
      const float wx = Dot(b1, w), wy = Dot(b2, w), mx = Dot(b1, m), my = Dot(b2, m);
      const float wz = Dot(u, w), mz = Dot(u, m);
      const float g2 = mx * mx + my * my, g1 = mx * wx + my * wy, g0 = wx * wx + wy * wy - rho * rho;
      const float disc = g1 * g1 - g2 * g0;
      bool hit = false;
      float t = 0.0f;
      V3 Q{0, 0, 0};
      // g2 is zero for motion parallel to the axis; such a path can enter only through an end
      // sphere.
      if (disc > 0.0f && g2 > 0.0f) {
        const float tc = (-g1 - std::sqrt(disc)) / g2;
        const float z = wz + tc * mz;
        // The small negative limit lets a node that starts on the surface, or a rounding error
        // inside it, still count as a hit. A hit with |z| above h lies past the end of the
        // cylinder and is left to the end spheres.
        if (tc >= -0.0001f && tc < 1.0f && std::fabs(z) <= h) {
          hit = true;
          t = tc;
          Q = M + u * z;
        }
      }
      if (!hit) {
        for (const V3& E : ends) {
          float te;
          // Keeps the earlier of the two end hits, as a long path can pass through both spheres.
          if (PathHitsSphere(a, m, E, rho, te) && (!hit || te <= t)) {
            hit = true;
            t = te;
            Q = E;
          }
        }
      }
      if (hit) {
        const V3 H = a + m * t;
        // Takes the normal from the axis point or end centre Q to the node's centre at the hit.
        // With radii of 0.5 each, an axis from (0, 0, -1) to (0, 0, 1) and a path from x = -3 to x
        // = 1, the hit is at x = -1, the contact at x = -0.5 and the node ends at x = -1.
        const V3 nrm = SafeDirection(H - Q, V3{0, 0, 0});
        if (record) n.Record(i, H - nrm * r);
        else StoreV3(n.pos + 3 * i, b + nrm * Dot(nrm, H - b));
        // A swept hit is final for this node; the overlap test below would work on the position
        // from before the slide.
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

namespace {

// Centre, unit axes and half extents of a box, so that a node can be tested on each axis
// separately.
struct BoxFrame {
  V3 c;
  V3 axis[3];
  float e[3];
};

// The twelve floats are three rows of four: the last column is the centre and each other column an
// axis scaled by its half extent. Rows (2, 0, 0, 5), (0, 1, 0, 0), (0, 0, 1, 0) give centre (5, 0,
// 0) and half extents 2, 1 and 1. The separate projections in BoxResolve rely on the columns being
// perpendicular. A zero column gives extent 0 and a zero axis.
BoxFrame MakeBoxFrame(const float* box) {
  BoxFrame f;
  f.c = {box[3], box[7], box[11]};
  for (int j = 0; j < 3; ++j) {
    const V3 col{box[j], box[4 + j], box[8 + j]};
    f.e[j] = Length(col);
    f.axis[j] = f.e[j] > 0.0f ? col * (1.0f / f.e[j]) : V3{0, 0, 0};
  }
  return f;
}

// One node against the box: false when it does not touch. Otherwise `out` is its new position
// (push) or its contact point (record).
bool BoxResolve(const BoxFrame& f, V3 P, float r, bool record, V3& out) {
  const V3 rel = P - f.c;
  const float l[3] = {Dot(f.axis[0], rel), Dot(f.axis[1], rel), Dot(f.axis[2], rel)};
  bool touch = true, inside = true;
  for (int j = 0; j < 3; ++j) {
    const float al = std::fabs(l[j]);
    // Tests against the box grown by r on each axis, which near edges and corners reaches farther
    // than r from the box.
    touch = touch && al < f.e[j] + r;
    inside = inside && al < f.e[j];
  }
  if (!touch) return false;
  if (inside) {
    // The centre is inside, so it leaves through the nearest face; on a tie the lower axis wins.
    // With half extents of 1 and r = 0.5, a node at (0.8, 0, 0) has w = (0.2, 0, 0), a contact at
    // x = 1 and a new position at x = 1.5.
    int k = 0;
    for (int j = 1; j < 3; ++j)
      if (f.e[j] - std::fabs(l[j]) < f.e[k] - std::fabs(l[k])) k = j;
    const V3 w = f.axis[k] * std::copysign(f.e[k] - std::fabs(l[k]), l[k]);
    if (record) {
      out = P + w;
    } else {
      const float wl = Length(w);
      out = P + w + (wl > 0.0f ? w * (r / wl) : V3{0, 0, 0});
    }
    return true;
  }
  // Builds q, the nearest point of the box, by clamping each coordinate. face keeps the first axis
  // on which the centre is at or beyond the extent, counted from 1 so that 0 means none.
  V3 q = f.c;
  int face = 0;
  for (int j = 0; j < 3; ++j) {
    const float cl = l[j] < -f.e[j] ? -f.e[j] : (l[j] > f.e[j] ? f.e[j] : l[j]);
    if (std::fabs(l[j]) >= f.e[j] && face == 0) face = j + 1;
    q = q + f.axis[j] * cl;
  }
  if (record) {
    out = q;
    return true;
  }
  const V3 d = P - q;
  const float dl = Length(d);
  // Keeps the position unless the node really overlaps. With half extents of 1 and r = 0.5, a node
  // at (1.4, 1.4, 0) passes the grown-box test, but its nearest point (1, 1, 0) is about 0.57
  // away, so it stays.
  out = P;
  if (dl > 0.0f) {
    if (r > dl) out = P + d * ((r - dl) / dl);
  } else if (r > 0.0f && face) {
    // The centre lies on the surface and d gives no direction, so the face's axis does, with the
    // sign of the node's side.
    out = P + f.axis[face - 1] * std::copysign(r, l[face - 1]);
  }
  return true;
}

// Four nodes at a time find the ones that touch the grown box (most do not); those are
// resolved one by one. Returns the first node left for the one-by-one pass.
u64 PushObb4(const Nodes& n, const BoxFrame& f) {
  const Lanes C = Splat(f.c), X = Splat(f.axis[0]), Y = Splat(f.axis[1]), Z = Splat(f.axis[2]);
  // Only the sign bit is set in -0.0f, so andnot with it gives the absolute value.
  const F4 sign = _mm_set1_ps(-0.0f);
  u64 i = 0;
  for (; i + 4 <= n.count; i += 4) {
    const Lanes P = Gather4(n.pos, i);
    const F4 r = Radius4(n, i);
    const Lanes rel = Sub4(P, C);
    const F4 lx = _mm_andnot_ps(sign, Dot4(X, rel)), ly = _mm_andnot_ps(sign, Dot4(Y, rel)),
             lz = _mm_andnot_ps(sign, Dot4(Z, rel));
    const F4 touch = _mm_and_ps(_mm_and_ps(_mm_cmplt_ps(lx, _mm_add_ps(_mm_set1_ps(f.e[0]), r)),
                                           _mm_cmplt_ps(ly, _mm_add_ps(_mm_set1_ps(f.e[1]), r))),
                                _mm_cmplt_ps(lz, _mm_add_ps(_mm_set1_ps(f.e[2]), r)));
    const int mask = _mm_movemask_ps(touch);
    for (int l = 0; mask && l < 4; ++l) {
      if (!((mask >> l) & 1)) continue;
      V3 out;
      if (BoxResolve(f, LoadV3(n.pos + 3 * (i + l)), n.R(i + l), false, out)) StoreV3(n.pos + 3 * (i + l), out);
    }
  }
  return i;
}

}  // namespace

// Also serves bodies with the swept option, since boxes are tested only at the nodes' current
// positions.
void CollideObb(BrindleBody* body, const float* box) {
  const Nodes n = Gather(body, false);
  if (!n.pos) return;
  const BoxFrame f = MakeBoxFrame(box);
  if (n.flags) {
    for (u64 i = 0; i < n.count; ++i) {
      V3 contact;
      if (BoxResolve(f, LoadV3(n.pos + 3 * i), n.R(i), true, contact)) n.Record(i, contact);
    }
  }
  for (u64 i = PushObb4(n, f); i < n.count; ++i) {
    V3 out;
    if (BoxResolve(f, LoadV3(n.pos + 3 * i), n.R(i), false, out)) StoreV3(n.pos + 3 * i, out);
  }
}

// Applies the shapes one after another, each working on the positions the previous one left. The
// order therefore affects the result: a later shape can push a node back into an earlier one, and
// its contact replaces the earlier record. Null environments are skipped.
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
