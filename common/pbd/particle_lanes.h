// Four particles, each a 16-byte (x, y, z, w) row of floats, as four lanes of x, y, z and w,
// for the position-based solvers of the cloth kit and the dynamic bones. Included after
// common/simd/vec4_sse.h, inside the same namespace, by each unit that solves four at a time.
// A lane whose values are stored back unchanged keeps its bits.

struct ParticleLanes {
  F4 x, y, z, w;
};

// Rows i0..i3 of a particle array (4 floats a row).
inline ParticleLanes GatherParticles(const float* rows, unsigned i0, unsigned i1, unsigned i2, unsigned i3) {
  ParticleLanes l{F4::LoadU(rows + 4 * static_cast<size_t>(i0)), F4::LoadU(rows + 4 * static_cast<size_t>(i1)),
                  F4::LoadU(rows + 4 * static_cast<size_t>(i2)), F4::LoadU(rows + 4 * static_cast<size_t>(i3))};
  F4::Transpose(l.x, l.y, l.z, l.w);
  return l;
}

inline void ScatterParticles(ParticleLanes l, float* rows, unsigned i0, unsigned i1, unsigned i2, unsigned i3) {
  F4::Transpose(l.x, l.y, l.z, l.w);
  l.x.StoreU(rows + 4 * static_cast<size_t>(i0)), l.y.StoreU(rows + 4 * static_cast<size_t>(i1));
  l.z.StoreU(rows + 4 * static_cast<size_t>(i2)), l.w.StoreU(rows + 4 * static_cast<size_t>(i3));
}
