// The distance constraint and the tether of one lane per constraint, written once for the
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
