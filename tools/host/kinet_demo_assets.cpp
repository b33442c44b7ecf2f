/*
 * Builds small animation assets in memory: a three-bone rig, an encoded clip that holds one pose,
 * and bundle entries that take ownership of finished bytes.
 */
#include "tools/host/kinet_demo_assets.h"

#include <utility>

#include "tools/assetkit/animation/anim_clip.h"

namespace host {

namespace an = assetkit::animation;

assetkit::network::RigDesc HipsSpineRig() {
  assetkit::network::RigDesc rig;
  rig.parents = {0xFFFFFFFFu, 0, 1};
  rig.boneNames = {"root", "hips", "spine"};
  return rig;
}

std::vector<u8> HipsHoldClip(f32 x, f32 y) {
  an::ClipDesc c;
  c.sampleFrequency = 30;
  // Both end frames count, so 31 frames at 30 per second span exactly one second.
  c.numFrames = 31;
  c.channels.resize(2);
  c.channels[0].positions = {{x, y, 0, 0}};
  c.channels[1].positions = {{0, 0.25f, 0, 0}};
  for (an::ChannelKeys& k : c.channels) k.orientations = {{0, 0, 0, 1}};
  return an::EncodeASA(c).bytes;
}

void AddBundleEntry(assetkit::bundle::BundleDesc& bundle, u32 type, u32 id, std::vector<u8> data, u32 guidStep) {
  assetkit::bundle::EntryDesc e;
  e.type = type;
  e.id = id;
  e.data = std::move(data);
  // Bytes wrap at 256; id 250 with step 4 starts 250, 254, 2.
  for (u32 i = 0; i < 16; ++i) e.guid[i] = static_cast<u8>(id + guidStep * i);
  bundle.entries.push_back(std::move(e));
}

}  // namespace host
