#pragma once
// The assets the kinet demos' bundles hold besides their definitions: the three-bone rig
// (trajectory, hips, spine), still clips that hold the hips at one point, and bundle entries
// with a GUID made from their id.
#include <vector>

#include "common/base/types.h"
#include "tools/assetkit/bundle/bundle_writer.h"
#include "tools/assetkit/network/network_builder.h"

namespace host {

// "root", "hips" under it, "spine" under the hips.
assetkit::network::RigDesc HipsSpineRig();

// A one-second asa loop at 30 Hz on that rig that holds the hips at (x, y, 0) and the spine at
// (0, 0.25, 0).
std::vector<u8> HipsHoldClip(f32 x, f32 y);

// Appends an entry whose GUID bytes are id + guidStep * i.
void AddBundleEntry(assetkit::bundle::BundleDesc& bundle, u32 type, u32 id, std::vector<u8> data, u32 guidStep);

}  // namespace host
