// The rigid-body data reader.
#include "secondary-motion/rigid_body_data.h"
#include "tests/fuzz/corvane/secondary_config_fuzz.h"

// Input that Read refuses ends the run quietly; a record it accepts must compare equal after being
// written and read again.
extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  return FuzzConfigReader<corvane::RigidBodyData>(
      data, size, [](corvane::ByteReader& r, corvane::RigidBodyData& d) { return d.Read(r); },
      [](const corvane::RigidBodyData& d, corvane::ByteWriter& w) { d.Write(w); });
}
