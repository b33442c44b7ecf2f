#pragma once
// Writer of asset type 11, a set of prediction models, from a readable description: records of
// entries, each entry an optional key block and a list of models (or empty pointers). Every
// offset is stored relative to the address of the field holding it; the runtime locates them.
#include <vector>

#include "common/base/types.h"

namespace assetkit::network {

struct PredictionSetEntryDesc {
  std::vector<u8> key;      // empty: no key block (offset 0)
  std::vector<int> models;  // indices into PredictionSetDesc::models; -1: a null pointer
};

struct PredictionSetDesc {
  std::vector<std::vector<PredictionSetEntryDesc>> records;
  std::vector<std::vector<u8>> models;  // stored models (e.g. NDMeshModel), each placed once
};

// Byte positions of what the writer placed, for tests that read the blob back.
struct PredictionSetLayout {
  u64 records = 0;
  std::vector<u64> entries;       // per record: its entry list (0 without entries)
  std::vector<u64> pointerLists;  // per entry in record order: its list (0 without pointers)
  std::vector<u64> models;        // per model
};

std::vector<u8> PredictionModelSet(const PredictionSetDesc& desc, PredictionSetLayout* layout = nullptr);

}  // namespace assetkit::network
