// The cloth asset data reader.
#include "secondary-motion/cloth_asset_data.h"
#include "tests/fuzz/corvane/secondary_config_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  return FuzzConfigReader<corvane::ClothAssetData>(
      data, size, [](corvane::ByteReader& r, corvane::ClothAssetData& d) { return corvane::ReadClothAssetData(r, d); },
      [](const corvane::ClothAssetData& d, corvane::ByteWriter& w) { corvane::WriteClothAssetData(d, w); });
}
