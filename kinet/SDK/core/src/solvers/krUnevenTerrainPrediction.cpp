// Footstep prediction: the prediction record and its curve, the step timing from footstep
// duration events and the root motion model.
#include "kinet/solvers/krUnevenTerrainPrediction.h"

#include <cmath>

namespace KR {

namespace {

bool finite(f32 v) { return std::isfinite(v); }
bool finite(const UnevenTerrainVector& v) { return finite(v.x) && finite(v.y) && finite(v.z); }

}  // namespace

// --- the prediction record ---

UnevenTerrainVector UnevenTerrainPredictionCurve::evaluate(f32 u) const {
  f32 s = 1.0f;
  if (to > from && finite(u)) {
    s = (u - from) / (to - from);
    s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
  }
  f32 out[3];
  for (u32 k = 0; k < 3; ++k) {
    const f32* c = coefficients[k];
    out[k] = c[0] + s * (c[1] + s * (c[2] + s * c[3]));
  }
  return {out[0], out[1], out[2], 0};
}

void UnevenTerrainPredictionRecord::invalidate() {
  index = 0xFFFFFFFFu;
  curve = {};
}

void UnevenTerrainPredictionRecord::init(const UnevenTerrainVector& up, bool stepCrossed, f32 midSwing, f32 now,
                                         const UnevenTerrainVector& footPoint) {
  if (!finite(up) || !finite(footPoint) || !finite(midSwing) || !finite(now)) {
    curve.valid = 0;
    return;
  }
  curve.up = up;
  if (stepCrossed) {
    curve.landing = footPoint;
    ++curve.numLandings;
    index = curve.numLandings - 1;
  }
  if (index == 0xFFFFFFFFu) {
    curve.valid = 0;
    return;
  }
  // From the present point to the landing by mid-swing: a + (L - a)(3s^2 - 2s^3); once past
  // mid-swing the landing itself.
  const f32 start[3] = {footPoint.x, footPoint.y, footPoint.z};
  const f32 land[3] = {curve.landing.x, curve.landing.y, curve.landing.z};
  const bool moving = midSwing > now + 1e-4f;
  curve.from = moving ? now : midSwing;
  curve.to = midSwing;
  for (u32 k = 0; k < 3; ++k) {
    const f32 a = moving ? start[k] : land[k];
    const f32 d = land[k] - a;
    curve.coefficients[k][0] = a;
    curve.coefficients[k][1] = 0.0f;
    curve.coefficients[k][2] = 3.0f * d;
    curve.coefficients[k][3] = -2.0f * d;
  }
  curve.valid = 1;
}

// --- step timing ---

const DurationEventTrack* unevenTerrainFootstepTrack(const DurationEventTrackSet* set, u32 trackId) {
  if (!set || !set->m_tracks) return nullptr;
  const u32 n = set->m_numTracks < set->m_capacityTracks ? set->m_numTracks : set->m_capacityTracks;
  for (u32 i = 0; i < n; ++i)
    if (set->m_tracks[i].m_userData == trackId) return &set->m_tracks[i];
  return nullptr;
}

namespace {

// The events of a track, the walk bounded by its count and the pool.
template <typename F>
void forEachEvent(const DurationEventTrack& t, F f) {
  const DurationEventPool* pool = t.m_pool;
  if (!pool || !pool->m_events) return;
  // At most as many events as the pool holds, however the links run.
  const u32 limit = t.m_numEvents < pool->m_capacity ? t.m_numEvents : pool->m_capacity;
  u32 at = t.m_head;
  for (u32 k = 0; k < limit && at < pool->m_capacity; ++k) {
    const DurationEvent& e = pool->m_events[at];
    f(e);
    at = e.m_next;
  }
}

struct Contact {
  f32 start, end;  // event space; start at or before the tested position
};

// Whether any footstep event covers the middle of sync event k, and the contact's earliest start
// and latest end over the covering events.
bool contactAt(const DurationEventTrack& t, u32 k, f32 length, Contact& c) {
  const f32 p = f32(k) + 0.5f;
  bool found = false;
  forEachEvent(t, [&](const DurationEvent& e) {
    if (!finite(e.m_startTime) || !finite(e.m_duration) || !finite(e.m_mid) || !(e.m_duration > 0.0f)) return;
    f32 w;
    if (!DurationEvent::getCentreWeight(e, p, length, w, true)) return;
    f32 s = e.m_startTime;
    if (s > p) s -= length;
    const f32 end = s + e.m_duration;
    if (!found || s < c.start) c.start = s;
    if (!found || end > c.end) c.end = end;
    found = true;
  });
  return found;
}

f32 wrapInto(f32 v, f32 n) {
  v -= n * std::floor(v / n);
  return v >= n ? 0.0f : v;
}

bool sameContact(const Contact& a, const Contact& b, f32 n) {
  auto near = [n](f32 x, f32 y) {
    const f32 d = wrapInto(x - y, n);
    return d < 0.0001f || n - d < 0.0001f;
  };
  return near(a.start, b.start) && near(a.end, b.end);
}

}  // namespace

bool unevenTerrainStepTiming(const SyncEventTrack& track, const DurationEventTrack& footsteps, f32 eventPos,
                             UnevenTerrainStepTiming& out) {
  const u32 n = track.getNumEvents();
  const f32 duration = track.getDuration();
  if (n == 0 || n > SyncEventTrack::kMaxNumEvents || !(duration > 0.0f) || !finite(duration) || !finite(eventPos))
    return false;
  const f32 N = f32(n);
  const f32 E = wrapInto(eventPos, N);
  const u32 current = u32(E) < n ? u32(E) : n - 1;
  // Fractions of the cycle at event positions.
  auto fraction = [&](f32 x) { return track.eventPosToFractionNoStart(wrapInto(x, N)); };
  const f32 now = fraction(E);

  // The next contact: the first covered sync event whose middle lies after the present
  // position, each visited once.
  Contact next{}, previous{};
  u32 nextEvent = kInvalidEventIndex;
  const u32 first = E < f32(current) + 0.5f ? current : current + 1;
  for (u32 i = 0; i < n; ++i) {
    const u32 k = (first + i) % n;
    if (contactAt(footsteps, k, N, next)) {
      nextEvent = k;
      break;
    }
  }
  if (nextEvent == kInvalidEventIndex) return false;
  if (next.end - next.start >= N - 0.0001f) next = {E, E + N};
  // The previous contact: a different one backward from the sync event before, else the next.
  u32 previousEvent = nextEvent;
  previous = next;
  for (u32 i = 1; i < n; ++i) {
    const u32 k = (nextEvent + n - i) % n;
    Contact c{};
    if (contactAt(footsteps, k, N, c) && !sameContact(c, next, N)) {
      previousEvent = k;
      previous = c;
      break;
    }
  }

  const f32 nextPos = f32(nextEvent) + 0.5f, previousPos = f32(previousEvent) + 0.5f;
  // The two step events' fractions, found once for the spans that start or end at them; a span
  // is the forward distance between two fractions.
  const f32 nextFraction = fraction(nextPos), previousFraction = fraction(previousPos);
  auto span = [](f32 from, f32 to) {
    const f32 w = to - from;
    return w < 0.0f ? w + 1.0f : w;
  };
  f32 d[7];
  d[4] = nextFraction - now;
  if (d[4] <= 0.0f) d[4] += 1.0f;
  d[3] = d[4] - span(fraction(next.start), nextFraction);
  // The previous contact's sync event lies before the next one's, a whole track before when
  // they are one.
  const f32 between = span(previousFraction, nextFraction);
  d[0] = d[4] - (previousEvent == nextEvent || !(between > 0.0f) ? 1.0f : between);
  d[1] = d[0] + span(previousFraction, fraction(previous.end));
  if (d[1] > d[4]) d[1] = d[4];
  if (d[3] < d[0]) d[3] = d[0];
  d[2] = 0.5f * (d[1] + d[3]);
  if (d[1] > d[2]) d[1] = d[2];
  if (d[3] < d[2]) d[3] = d[2];
  for (u32 k = 0; k < 5; ++k) d[k] *= duration;
  const f32 step = d[4] - d[0];
  if (!(step >= 1e-6f) || !finite(step)) return false;
  d[5] = -d[0] / step;
  d[6] = (d[2] - d[0]) / step;
  for (f32 v : d)
    if (!finite(v)) return false;

  out.previousStepEvent = previousEvent;
  out.nextStepEvent = nextEvent;
  for (u32 k = 0; k < 7; ++k) out.stepTimes[k] = d[k];
  out.stepPhase = d[2] > 0.0f ? (d[1] > 0.0f ? 0u : 1u) : (d[3] > 0.0f ? 2u : 3u);
  return true;
}

// --- the motion model ---

void UnevenTerrainMotionModel::build(const UnevenTerrainSampleHistory& h, const UnevenTerrainVector& up) {
  const f32 l2 = up.x * up.x + up.y * up.y + up.z * up.z;
  const f32 inv = l2 > 1e-12f && finite(l2) ? 1.0f / std::sqrt(l2) : 0.0f;
  m_up[0] = inv ? up.x * inv : 0.0f, m_up[1] = inv ? up.y * inv : 1.0f, m_up[2] = inv ? up.z * inv : 0.0f;
  m_velocity[0] = m_velocity[1] = m_velocity[2] = 0.0f;
  m_yawRate = 0.0f;
  m_turning = false;
  const u32 n = h.numSamples < UnevenTerrainSampleHistory::kCapacity ? h.numSamples : UnevenTerrainSampleHistory::kCapacity;
  if (n == 0) return;
  f32 T = 0.0f, v[3] = {0, 0, 0}, w[3] = {0, 0, 0};
  for (u32 i = 0; i < n; ++i) {
    const UnevenTerrainMotionSample& s = h.at(i);
    T += s.dt;
    v[0] += s.linearVelocity.x, v[1] += s.linearVelocity.y, v[2] += s.linearVelocity.z;
    w[0] += s.angularVelocity.x, w[1] += s.angularVelocity.y, w[2] += s.angularVelocity.z;
  }
  const f32 k = 1.0f / f32(n);
  T *= k;
  for (u32 a = 0; a < 3; ++a) m_velocity[a] = v[a] * k, w[a] *= k;
  const f32 yaw = w[0] * m_up[0] + w[1] * m_up[1] + w[2] * m_up[2];
  if (!finite(yaw) || !finite(m_velocity[0]) || !finite(m_velocity[1]) || !finite(m_velocity[2])) {
    m_velocity[0] = m_velocity[1] = m_velocity[2] = 0.0f;
    return;
  }
  m_yawRate = yaw;
  // The turn of one averaged step about up: a circle when its chord term is not negligible.
  const f32 chord = 2.0f * std::sin(0.5f * yaw * T);
  m_turning = chord * chord >= 1e-7f;
}

void UnevenTerrainMotionModel::predict(const UnevenTerrainVector& position, const UnevenTerrainQuat& rotation, f32 t,
                                       UnevenTerrainVector& outPosition, UnevenTerrainQuat& outRotation) const {
  const f32* u = m_up;
  const f32* v = m_velocity;
  if (!finite(t)) t = 0.0f;
  const f32 vUp = v[0] * u[0] + v[1] * u[1] + v[2] * u[2];
  if (!m_turning) {
    outPosition = {position.x + v[0] * t, position.y + v[1] * t, position.z + v[2] * t, 0};
    outRotation = rotation;
    return;
  }
  const f32 h[3] = {v[0] - u[0] * vUp, v[1] - u[1] * vUp, v[2] - u[2] * vUp};
  const f32 side[3] = {u[1] * h[2] - u[2] * h[1], u[2] * h[0] - u[0] * h[2], u[0] * h[1] - u[1] * h[0]};
  const f32 theta = m_yawRate * t;
  const f32 a = std::sin(theta) / m_yawRate, b = (1.0f - std::cos(theta)) / m_yawRate;
  f32 p[3];
  const f32 r[3] = {position.x, position.y, position.z};
  for (u32 k = 0; k < 3; ++k) p[k] = r[k] + u[k] * vUp * t + h[k] * a + side[k] * b;
  outPosition = {p[0], p[1], p[2], 0};
  // The heading turned by theta about up: q(theta) * rotation.
  const f32 s = std::sin(0.5f * theta), c = std::cos(0.5f * theta);
  const f32 qx = u[0] * s, qy = u[1] * s, qz = u[2] * s, qw = c;
  const UnevenTerrainQuat& o = rotation;
  outRotation = {qw * o.x + qx * o.w + qy * o.z - qz * o.y, qw * o.y - qx * o.z + qy * o.w + qz * o.x,
                 qw * o.z + qx * o.y - qy * o.x + qz * o.w, qw * o.w - qx * o.x - qy * o.y - qz * o.z};
}

}  // namespace KR
