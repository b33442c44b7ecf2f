#pragma once
// The clip window, play direction and duration of a source-animation attribute, as the time and
// event tasks read them; the duration is the bound source's. This is the one place that reads
// those fields for them.
#include "kinet/krAnimSource.h"
#include "kinet/krAttribData.h"

namespace KR {

struct SourceAnimClip {
  f32 m_start = 0.0f;     // clip start fraction
  f32 m_end = 1.0f;       // clip end fraction
  f32 m_duration = 1.0f;  // seconds
  bool m_backwards = false;

  f32 length() const { return m_end - m_start; }
};

inline SourceAnimClip getSourceAnimClip(const AttribData* sourceAnim) {
  SourceAnimClip clip;
  if (!sourceAnim || sourceAnim->m_type != ATTRIB_TYPE_SOURCE_ANIM) return clip;
  const auto* s = static_cast<const AttribDataSourceAnim*>(sourceAnim);
  clip.m_start = s->m_clipStartFraction;
  clip.m_end = s->m_clipEndFraction;
  clip.m_backwards = s->m_playBackwards != 0;
  // A window outside [0, 1] or reversed cannot come from a valid clip: play the whole source.
  if (!(clip.m_start >= 0.0f && clip.m_end <= 1.0f && clip.m_start < clip.m_end)) {
    clip.m_start = 0.0f;
    clip.m_end = 1.0f;
  }
  const auto* source = static_cast<const AnimSourceBase*>(s->m_anim ? s->m_anim : s->m_registeredAnim);
  if (source) {
    const f32 d = source->m_duration;
    if (d > 0.0f && d < 1e30f) clip.m_duration = d;
  }
  return clip;
}

}  // namespace KR
