// Baked avatar clips over hostile bytes: whatever the check accepts is copied as the data
// object copies it and decoded, channel by channel, by the one-pass cursor and by the batch
// decode (on the widest lanes and on four), at several times; nothing is read outside the copy
// (the sanitizers tell) and the decodes agree.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "export/src/avatar_clip_format.h"
#include "export/src/avatar_clip_sampler.h"

namespace {

// Bit for bit, except that NaNs match NaNs whatever their sign and payload (hostile floats in a
// clip give NaNs, whose payload depends on the order of each operation's operands, which the
// compiler chooses for the single-channel code).
bool Same(const float* a, const float* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != a[i] && b[i] != b[i]) continue;
    if (std::memcmp(&a[i], &b[i], sizeof(float))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  using namespace corvane;
  if (CheckAvatarClip(data, size) != nullptr) return 0;
  // Exactly the clip and its zeroed tail, so that a read past the tail is caught.
  std::vector<u8> copy(data, data + size);
  copy.resize(size + kAvatarClipTailBytes, 0);
  AvatarClipSampler sampler, batch, four;
  sampler.Bind(copy.data());
  batch.Bind(copy.data());
  four.fourLanesOnly = true;
  four.Bind(copy.data());
  const u32 channels = sampler.layout.channelCount;
  const f32 times[] = {0.0f, 0.01f, 0.5f, 1.0f / 3.0f, 2.0f, -1.0f, 1e9f};
  u32 mode = 0;
  for (f32 t : times) {
    sampler.SetTime(t, mode % 4);
    batch.SetTime(t, mode % 4);
    four.SetTime(t, mode % 4);
    ++mode;
    batch.DecodeChannels();
    four.DecodeChannels();
    AvatarChannelCursor cursor(sampler);
    for (u32 c = 0; c < channels && c < 512; ++c) {
      Quat r1, r2;
      Vector4 p1, p2, s1, s2;
      sampler.DecodeChannel(c, &r1, &p1, &s1);
      cursor.Next(&r2, &p2, &s2);
      if (std::memcmp(&r1, &r2, sizeof r1) || std::memcmp(&p1, &p2, sizeof p1) || std::memcmp(&s1, &s2, sizeof s1))
        std::abort();
      for (const AvatarClipSampler* b : {&batch, &four}) {
        if (!b->plan) continue;
        const Quat r3 = b->DecodedRotation(c);
        const Vector4 p3 = b->DecodedPosition(c), s3 = b->DecodedScale(c);
        if (!Same(&r1.x, &r3.x, 4) || !Same(&p1.x, &p3.x, 4) || !Same(&s1.x, &s3.x, 4)) std::abort();
      }
    }
  }
  return 0;
}
