#pragma once
// The clip window, play direction and duration of a source-animation attribute, as the time and
// event tasks read them. The source-animation layout keeps the clip start fraction at 108, the
// clip end fraction at 112 and the play-backwards byte at 116; the duration is the bound
// source's (its f32 at 0x28). This is the one place that reads those fields.
#include <cstring>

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
  const u8* bytes = reinterpret_cast<const u8*>(sourceAnim);
  std::memcpy(&clip.m_start, bytes + 108, 4);
  std::memcpy(&clip.m_end, bytes + 112, 4);
  clip.m_backwards = bytes[116] != 0;
  // A window outside [0, 1] or reversed cannot come from a valid clip: play the whole source.
  if (!(clip.m_start >= 0.0f && clip.m_end <= 1.0f && clip.m_start < clip.m_end)) {
    clip.m_start = 0.0f;
    clip.m_end = 1.0f;
  }
  const auto* s = static_cast<const AttribDataSourceAnim*>(sourceAnim);
  const u8* source = static_cast<const u8*>(s->m_anim ? s->m_anim : s->m_registeredAnim);
  if (source) {
    f32 d;
    std::memcpy(&d, source + 0x28, 4);
    if (d > 0.0f && d < 1e30f) clip.m_duration = d;
  }
  return clip;
}

}  // namespace KR
