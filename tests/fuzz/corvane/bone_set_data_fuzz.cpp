// The bone-set data reader.
#include "secondary-motion/bone_set_data.h"
#include "tests/fuzz/corvane/secondary_config_fuzz.h"

// Hands the type's member Read and Write to the shared round trip, which aborts unless rewriting
// reproduces the bytes consumed.
extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  return FuzzConfigReader<corvane::BoneSetData>(
      data, size, [](corvane::ByteReader& r, corvane::BoneSetData& d) { return d.Read(r); },
      [](const corvane::BoneSetData& d, corvane::ByteWriter& w) { d.Write(w); });
}
