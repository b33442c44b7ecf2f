// The lane passes of the batch decode, included once per register width: the including file
// defines F (a register of kLanes floats), LANES (the functions' target attribute, or nothing)
// and Load, LoadMask, Store, Set1, Add, Sub, Mul, Div, Sqrt, And, AndNot, Xor, Select, Less,
// Greater for it. Every lane performs the single-channel decode's
// float operations in its order (products, sums and quotients separately rounded, square roots
// exact), so that each channel's result is bit for bit the single-channel one.

// Keys of one side and kind: the raw fractions in key[0 .. 3) become the mapped key values
// (2v - 1 for rotations without global ranges, then the section and the global range, each
// an identity where the entry has none).
LANES inline void MapKeys(u32 lanes, bool twoVMinusOne, f32* key, const f32* rmin, const f32* rext, const f32* gmin,
                    const f32* gext) {
  const F two = Set1(2.0f), one = Set1(1.0f);
  for (u32 i = 0; i < 3; ++i) {
    f32* k = key + i * lanes;
    const f32* r0 = rmin + i * lanes;
    const f32* r1 = rext + i * lanes;
    const f32* g0 = gmin + i * lanes;
    const f32* g1 = gext + i * lanes;
    for (u32 c = 0; c < lanes; c += kLanes) {
      F x = Load(k + c);
      if (twoVMinusOne) x = Sub(Mul(two, x), one);
      x = Add(Load(r0 + c), Mul(Load(r1 + c), x));
      x = Add(Load(g0 + c), Mul(Load(g1 + c), x));
      Store(k + c, x);
    }
  }
}

LANES inline F RebuildW(F x, F y, F z) {
  const F d = Sub(Sub(Sub(Set1(1.0f), Mul(x, x)), Mul(y, y)), Mul(z, z));
  return Sqrt(AndNot(Set1(-0.0f), d));
}

// w of the rotation keys in key[0 .. 3), into key[3].
LANES inline void RebuildWLanes(u32 lanes, f32* key) {
  for (u32 c = 0; c < lanes; c += kLanes)
    Store(key + 3 * lanes + c, RebuildW(Load(key + c), Load(key + lanes + c), Load(key + 2 * lanes + c)));
}

// One register of rotations: w rebuilt where the format drops it (rebuildW), the shorter way
// from A to B, interpolated and normalised (the reciprocal square root refined by two Newton
// steps; identity where the squared length is not positive and finite).
LANES inline void RotationLanes(bool rebuildW, F ax, F ay, F az, F aw, F bx, F by, F bz, F bw, F f, F q[4]) {
  const F zero = Set1(0.0f), half = Set1(0.5f), threeHalves = Set1(1.5f), one = Set1(1.0f);
  if (rebuildW) {
    aw = RebuildW(ax, ay, az);
    bw = RebuildW(bx, by, bz);
  }
  const F dot = Add(Add(Add(Mul(ax, bx), Mul(ay, by)), Mul(az, bz)), Mul(aw, bw));
  const F flip = And(Less(dot, zero), Set1(-0.0f));
  bx = Xor(bx, flip);
  by = Xor(by, flip);
  bz = Xor(bz, flip);
  bw = Xor(bw, flip);
  const F qx = Add(ax, Mul(Sub(bx, ax), f));
  const F qy = Add(ay, Mul(Sub(by, ay), f));
  const F qz = Add(az, Mul(Sub(bz, az), f));
  const F qw = Add(aw, Mul(Sub(bw, aw), f));
  const F len2 = Add(Add(Add(Mul(qx, qx), Mul(qy, qy)), Mul(qz, qz)), Mul(qw, qw));
  const F valid = And(Greater(len2, zero), Less(len2, Set1(__builtin_inff())));
  F r = Div(one, Sqrt(len2));
  r = Mul(r, Sub(threeHalves, Mul(Mul(Mul(half, len2), r), r)));
  r = Mul(r, Sub(threeHalves, Mul(Mul(Mul(half, len2), r), r)));
  q[0] = Select(valid, Mul(qx, r), zero);
  q[1] = Select(valid, Mul(qy, r), zero);
  q[2] = Select(valid, Mul(qz, r), zero);
  q[3] = Select(valid, Mul(qw, r), one);
}

// Rotations of every lane from the key arrays; lanes whose entry is not animated take their
// constant.
LANES inline void FinishRotations(u32 lanes, bool rebuildW, const f32* a, const f32* b, f32 fraction, const u32* animated,
                            const f32* constant, f32* out) {
  const F f = Set1(fraction);
  for (u32 c = 0; c < lanes; c += kLanes) {
    F q[4];
    RotationLanes(rebuildW, Load(a + c), Load(a + lanes + c), Load(a + 2 * lanes + c), Load(a + 3 * lanes + c), Load(b + c),
                  Load(b + lanes + c), Load(b + 2 * lanes + c), Load(b + 3 * lanes + c), f, q);
    const F live = LoadMask(animated + c);
    for (u32 i = 0; i < 4; ++i) Store(out + i * lanes + c, Select(live, q[i], Load(constant + i * lanes + c)));
  }
}

// Positions and scales: interpolated (w 0); lanes whose entry is not animated take their
// constant (or the absent value).
LANES inline void FinishVectors(u32 lanes, const f32* a, const f32* b, f32 fraction, const u32* animated, const f32* constant,
                          f32* out) {
  const F f = Set1(fraction), zero = Set1(0.0f);
  for (u32 c = 0; c < lanes; c += kLanes) {
    const F live = LoadMask(animated + c);
    for (u32 i = 0; i < 3; ++i) {
      const F x = Load(a + i * lanes + c);
      const F v = Add(x, Mul(Sub(Load(b + i * lanes + c), x), f));
      Store(out + i * lanes + c, Select(live, v, Load(constant + i * lanes + c)));
    }
    Store(out + 3 * lanes + c, Select(live, zero, Load(constant + 3 * lanes + c)));
  }
}
