// Integration, the distance constraint and the tether of one lane per particle or constraint, written once for the
// four-lane and the eight-lane solve so that both take the same float operations in the same
// order and every lane's result has the same bits. Included inside an unnamed namespace after
// the vector header (F4 and M4, or F8 and M8), with platform/cloth/wide_solve.h included.

template <typename F, typename M>
struct PassLanes {
  explicit PassLanes(const DistancePass& p)
      : stiffness(F::Set1(p.stiffness)), inside(F::Set1(p.inside)), lower(F::Set1(p.lower)), upper(F::Set1(p.upper)) {}
  F stiffness, inside, lower, upper;
};

// Moves a and b (lanes of x, y, z, w) towards rest length r. A lane with no mass on either
// end or no length keeps its bits; a fixed end (w at most the smallest normal) keeps its bits.
template <typename F, typename M, typename L>
inline void SolveDistanceLanes(L& a, L& b, F r, const PassLanes<F, M>& pass, bool stretchOnly) {
  const F zero = F::Set1(0.0f), one = F::Set1(1.0f), fixedBelow = F::Set1(FLT_MIN);
  const F eps2 = F::Set1(pbd::kEpsilon * pbd::kEpsilon);
  const F wa = Select(a.w > fixedBelow, a.w, zero), wb = Select(b.w > fixedBelow, b.w, zero);
  const F wsum = wa + wb;
  const F dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  const F len2 = dx * dx + dy * dy + dz * dz;
  const M valid = (wsum > zero) & (len2 > eps2);
  const F len = Sqrt(Select(valid, len2, one));
  F corr;
  if (stretchOnly) {
    const F limit = r * pass.upper;
    corr = Select(len > limit, pass.stiffness * (len - limit), zero);
  } else {
    const F t = Min(Max(len, r * pass.lower), r * pass.upper);
    corr = pass.stiffness * (len - t) + pass.inside * (t - r);
  }
  const F g = Select(valid, corr / (len * Select(valid, wsum, one)), zero);
  const F ga = g * wa, gb = g * wb;
  const M moveA = valid & (wa > zero), moveB = valid & (wb > zero);
  a.x = Select(moveA, a.x + dx * ga, a.x), a.y = Select(moveA, a.y + dy * ga, a.y), a.z = Select(moveA, a.z + dz * ga, a.z);
  b.x = Select(moveB, b.x - dx * gb, b.x), b.y = Select(moveB, b.y - dy * gb, b.y), b.z = Select(moveB, b.z - dz * gb, b.z);
}

// Pulls p back within length of its anchor a; returns false, leaving p as loaded, when no
// lane is pulled. Fixed particles are not pulled.
template <typename F, typename M, typename L>
inline bool SolveTetherLanes(L& p, const L& a, F length, F stiffness) {
  const F fixedBelow = F::Set1(FLT_MIN), one = F::Set1(1.0f);
  const F dx = p.x - a.x, dy = p.y - a.y, dz = p.z - a.z;
  const F len2 = dx * dx + dy * dy + dz * dz;
  const M pull = (p.w > fixedBelow) & (len2 > length * length);
  if (!pull.Any()) return false;
  const F len = Sqrt(Select(pull, len2, one));
  const F g = stiffness * (one - length / len);
  p.x = Select(pull, p.x - dx * g, p.x), p.y = Select(pull, p.y - dy * g, p.y), p.z = Select(pull, p.z - dz * g, p.z);
  return true;
}

// Particles [begin, end) (a multiple of the lane count apart) of rows P and previous rows Q
// move by their damped velocity and the frame's motion x -> x + C x + b (C[0..8] a 3 x 3
// matrix by rows, C[9..11] b); fixed particles stay. Each previous row takes the current
// position, keeping its own w. Transpose turns four rows of each half to lanes and back.
template <typename F, typename M, uint32_t kLanes, typename T>
inline void IntegrateLanes(float* P, float* Q, uint32_t begin, uint32_t end, const float C[12], const float damp[3],
                           T transpose) {
  const F fixedBelow = F::Set1(FLT_MIN);
  const F c00 = F::Set1(C[0]), c01 = F::Set1(C[1]), c02 = F::Set1(C[2]);
  const F c10 = F::Set1(C[3]), c11 = F::Set1(C[4]), c12 = F::Set1(C[5]);
  const F c20 = F::Set1(C[6]), c21 = F::Set1(C[7]), c22 = F::Set1(C[8]);
  const F bx = F::Set1(C[9]), by = F::Set1(C[10]), bz = F::Set1(C[11]);
  const F dx = F::Set1(damp[0]), dy = F::Set1(damp[1]), dz = F::Set1(damp[2]);
  for (uint32_t i = begin; i < end; i += kLanes) {
    float* p = P + 4 * static_cast<size_t>(i);
    float* q = Q + 4 * static_cast<size_t>(i);
    // Rows i.. as four registers of x, y, z and w; with eight lanes in another particle order,
    // which the same transpose puts back.
    F px = F::LoadU(p), py = F::LoadU(p + kLanes), pz = F::LoadU(p + 2 * kLanes), pw = F::LoadU(p + 3 * kLanes);
    F qx = F::LoadU(q), qy = F::LoadU(q + kLanes), qz = F::LoadU(q + 2 * kLanes), qw = F::LoadU(q + 3 * kLanes);
    transpose(px, py, pz, pw);
    transpose(qx, qy, qz, qw);
    const M moving = pw > fixedBelow;
    const F nx = px + dx * (px - qx) + (c00 * px + c01 * py + c02 * pz) + bx;
    const F ny = py + dy * (py - qy) + (c10 * px + c11 * py + c12 * pz) + by;
    const F nz = pz + dz * (pz - qz) + (c20 * px + c21 * py + c22 * pz) + bz;
    F ox = Select(moving, nx, px), oy = Select(moving, ny, py), oz = Select(moving, nz, pz), ow = pw;
    transpose(ox, oy, oz, ow);
    F rx = px, ry = py, rz = pz, rw = qw;
    transpose(rx, ry, rz, rw);
    ox.StoreU(p), oy.StoreU(p + kLanes), oz.StoreU(p + 2 * kLanes), ow.StoreU(p + 3 * kLanes);
    rx.StoreU(q), ry.StoreU(q + kLanes), rz.StoreU(q + 2 * kLanes), rw.StoreU(q + 3 * kLanes);
  }
}
