/*
 * Serializes cloth mapping and rigid-body descriptions into packed records, field by field, with
 * no count in front; a caller that needs one writes it.
 */
#include "tools/assetkit/cloth/cloth_writer.h"

#include "common/base/byte_io.h"

namespace assetkit::cloth {

std::vector<u8> MappingRecords(const std::vector<MappingDesc>& records) {
  base::ByteBuilder b;
  for (const MappingDesc& r : records) {
    b.Write(r.b0);
    b.Write(r.b1);
    b.Write(r.d);
    b.Write(0.0f);
    b.Write(r.c0);
    b.Write(r.c1);
    b.Write(r.e);
    b.Write(0.0f);
    b.Write(r.vertex);
    b.Write(r.triangle);
    // These 16 bytes hold the place between the indices and the physics vertices: 32 + 8 + 16 + 12
    // gives the 68-byte record.
    b.WriteZeros(16);
    for (u32 p : r.physics) b.Write(p);
  }
  return b.Take();
}

std::vector<u8> RigidBodyRecords(const std::vector<RigidBodyDesc>& records) {
  base::ByteBuilder b;
  for (const RigidBodyDesc& r : records) {
    b.Write(r.slot);
    b.Write(r.radius);
    b.Write(r.length);
    b.Write(r.flag);
    for (f32 m : r.matrix) b.Write(m);
  }
  return b.Take();
}

}  // namespace assetkit::cloth
