// Seeds of the avatar clip target: kit-written clips of every layout the format offers.
#include "tests/fuzz/support/fuzz_seeds.h"
#include "tools/assetkit/avatar/avatar_clip_writer.h"

// Grows the layouts from defaults: the first clip uses an untouched one, the second edits the same
// object, and the later ones start fresh so no setting carries over.
std::vector<std::vector<u8>> FuzzSeeds() {
  namespace av = assetkit::avatar;
  std::vector<std::vector<u8>> out;
  auto add = [&](av::ClipLayout l, u32 channels, u32 frames) {
    out.push_back(av::WriteAvatarClip(av::SmoothChannels(channels, frames, 5, true), frames, l).bytes);
  };
  av::ClipLayout l;
  add(l, 4, 6);
  l.sectionRangeFlags = 7;
  l.sectionFrames = {2, 4};
  // The code stays within 0 to 18 and shifts with either argument: (0, 2) gives 2, (1, 2) gives 3.
  l.widthCode = [](u32 s, u32 j) { return (j + s) % 19; };
  add(l, 3, 6);
  av::ClipLayout fixed;
  fixed.rotationFormat = 3;
  fixed.positionFormat = 2;
  fixed.scaleFormat = 1;
  add(fixed, 3, 4);
  av::ClipLayout mixed;
  mixed.positionFormat = 0;
  mixed.hasScale = false;
  add(mixed, 5, 3);
  av::ClipLayout floats;
  floats.rotationFormat = 0;
  floats.positionFormat = 0;
  floats.scaleFormat = 0;
  floats.globalRangeFlags = 0;
  add(floats, 2, 1);
  return out;
}
