#pragma once
// Three- and four-component float vectors of the game-side code (characters, cloth, rendering).
// Operations write their result to a destination (the first argument, or this object) or act
// in place where the name says so.
#include "common/base/types.h"

namespace corvane {

struct Vector3 {
  f32 x, y, z;

  void Set(f32 nx, f32 ny, f32 nz) {
    x = nx;
    y = ny;
    z = nz;
  }
  void SetZero() { x = y = z = 0.0f; }
  void Copy(const Vector3& v) { *this = v; }
  void AddInPlace(const Vector3& v) {
    x += v.x;
    y += v.y;
    z += v.z;
  }
  f32 Length() const;

  static void Scale(Vector3& out, const Vector3& v, f32 s) { out = {v.x * s, v.y * s, v.z * s}; }
  static void Add(Vector3& out, const Vector3& a, const Vector3& b) { out = {a.x + b.x, a.y + b.y, a.z + b.z}; }
  static f32 Distance(const Vector3& a, const Vector3& b);
  static f32 Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  static Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }

  // Rotates a toward b about their cross product by t times the angle between them, and
  // blends the length linearly; the plain linear blend when either length is below 1e-6 or
  // the directions are parallel within 1e-6.
  static Vector3 BlendRotational(const Vector3& a, const Vector3& b, f32 t);
  static void BlendRotational(Vector3& out, const Vector3& a, const Vector3& b, f32 t) { out = BlendRotational(a, b, t); }
};

struct Vector4 {
  f32 x, y, z, w;

  void Set(f32 nx, f32 ny, f32 nz, f32 nw) {
    x = nx;
    y = ny;
    z = nz;
    w = nw;
  }
  void SetZero() { x = y = z = w = 0.0f; }
  void Copy(const Vector4& v) { *this = v; }
  void FromVector3(const Vector3& v, f32 nw) { *this = {v.x, v.y, v.z, nw}; }
  // Exact equality of all four components.
  bool Equals(const Vector4& v) const { return x == v.x && y == v.y && z == v.z && w == v.w; }
  void AddInPlace(const Vector4& v) {
    x += v.x;
    y += v.y;
    z += v.z;
    w += v.w;
  }

  static void Scale(Vector4& out, const Vector4& v, f32 s) { out = {v.x * s, v.y * s, v.z * s, v.w * s}; }
  static void Sub(Vector4& out, const Vector4& a, const Vector4& b) { out = {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
  static void Negate(Vector4& out, const Vector4& v) { out = {-v.x, -v.y, -v.z, -v.w}; }
  static void Add(Vector4& out, const Vector4& a, const Vector4& b) { out = {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
  static void Divide(Vector4& out, const Vector4& v, f32 s) { out = {v.x / s, v.y / s, v.z / s, v.w / s}; }
};

static_assert(sizeof(Vector3) == 12 && sizeof(Vector4) == 16);

}  // namespace corvane
