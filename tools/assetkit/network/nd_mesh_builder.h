#pragma once
// Writer of the ND-mesh prediction model from a readable description: the grid axes, the output
// vector at every grid point and the optional query record, in the stored (offset) layout.
#include <functional>
#include <optional>
#include <vector>

#include "common/base/types.h"

namespace assetkit::network {

struct NDMeshAxis {
  u32 count = 2;
  f32 start = 0;
  f32 step = 1;
};

struct NDMeshQueryDesc {
  std::vector<u32> componentIndex;
  std::vector<f32> weight;
  std::vector<f32> defaultValue;
  bool hasRanges = false;
  std::vector<f32> rangeMin, rangeMax;
  std::vector<u32> clampMode;
};

struct NDMeshDesc {
  std::vector<NDMeshAxis> axes;
  u32 numComponents = 1;
  // Output vector at the grid point of the given control values (numComponents values).
  std::function<std::vector<f32>(const std::vector<f32>& controls)> sample;
  // The outputs the inverse matches, one per axis; by default components 0 .. d-1.
  std::vector<u32> inverseComponents;
  std::optional<NDMeshQueryDesc> query;
};

// The model record and everything it points at, 8-byte aligned as a whole; offsets stored.
std::vector<u8> NDMeshModel(const NDMeshDesc& desc);

}  // namespace assetkit::network
