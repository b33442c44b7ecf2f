// The cloth asset data reader, and the asset's build on what it reads: any blob either fails
// to read or to pass the build checks, or builds pieces and kit fabrics without a fault.
#include "secondary-motion/cloth_asset.h"
#include "secondary-motion/cloth_asset_data.h"
#include "tests/fuzz/corvane/secondary_config_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  FuzzConfigReader<corvane::ClothAssetData>(
      data, size, [](corvane::ByteReader& r, corvane::ClothAssetData& d) { return corvane::ReadClothAssetData(r, d); },
      [](const corvane::ClothAssetData& d, corvane::ByteWriter& w) { corvane::WriteClothAssetData(d, w); });
  for (bool build : {false, true}) {
    corvane::ClothAsset asset;
    corvane::ByteReader r(data, size);
    if (!asset.Create(r, build)) break;
    if (asset.fabrics.size() != asset.pieces.size()) std::abort();
  }
  return 0;
}
