/*
 * Serialises records, entries, keys and models into one block whose parts are linked by
 * self-relative offsets. A first pass fixes the positions, the buffer is allocated once at its
 * final size, and a second pass fills it. Both passes must visit entries in the same order, since
 * keys and pointer lists sit in flat arrays. Position 0 belongs to the header, so it can stand for
 * "absent".
 */
#include "tools/assetkit/network/prediction_set_builder.h"

#include <cstring>

namespace assetkit::network {

namespace {
u64 align8(u64 v) { return (v + 7) & ~u64(7); }
template <typename T>
void put(std::vector<u8>& b, u64 at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}
// A self-relative offset stored at `field` to `target` (0 stays 0: null).
void putRel(std::vector<u8>& b, u64 field, u64 target) { put<u64>(b, field, target ? target - field : 0); }
}  // namespace

std::vector<u8> PredictionModelSet(const PredictionSetDesc& d, PredictionSetLayout* layout) {
  PredictionSetLayout l;
  // One record with one keyless entry and one model puts the records at 16, the entries at 32, the
  // pointer list at 56 and the model at 64.
  u64 at = 16;
  l.records = d.records.empty() ? 0 : at;
  at += 16 * d.records.size();
  for (const auto& rec : d.records) {
    l.entries.push_back(rec.empty() ? 0 : at);
    at += 24 * rec.size();
  }
  std::vector<u64> keys;
  for (const auto& rec : d.records)
    for (const auto& e : rec) {
      l.pointerLists.push_back(e.models.empty() ? 0 : at);
      at += 8 * e.models.size();
    }
  for (const auto& rec : d.records)
    for (const auto& e : rec) {
      // Keys can have any length, so their starts are rounded up to 8; the tables before them are
      // multiples of 8 already.
      at = align8(at);
      keys.push_back(e.key.empty() ? 0 : at);
      at += e.key.size();
    }
  for (const auto& m : d.models) {
    at = align8(at);
    l.models.push_back(at);
    at += m.size();
  }
  std::vector<u8> b(align8(at), 0);
  put<u32>(b, 0, u32(d.records.size()));
  putRel(b, 8, l.records);
  // Runs on across records without a reset, matching the push order of keys and pointerLists.
  size_t flat = 0;
  for (size_t r = 0; r < d.records.size(); ++r) {
    const u64 rec = l.records + 16 * r;
    put<u32>(b, rec, u32(d.records[r].size()));
    putRel(b, rec + 8, l.entries[r]);
    for (size_t e = 0; e < d.records[r].size(); ++e, ++flat) {
      const PredictionSetEntryDesc& ed = d.records[r][e];
      const u64 entry = l.entries[r] + 24 * e;
      putRel(b, entry, keys[flat]);
      putRel(b, entry + 8, l.pointerLists[flat]);
      put<u16>(b, entry + 16, u16(ed.models.size()));
      if (keys[flat]) std::memcpy(b.data() + keys[flat], ed.key.data(), ed.key.size());
      for (size_t i = 0; i < ed.models.size(); ++i) {
        const int m = ed.models[i];
        const u64 field = l.pointerLists[flat] + 8 * i;
        // Any index outside the models, not just -1, becomes a null pointer. Entries that name the
        // same index point to one copy.
        putRel(b, field, m >= 0 && size_t(m) < l.models.size() ? l.models[size_t(m)] : 0);
      }
    }
  }
  for (size_t m = 0; m < d.models.size(); ++m)
    if (!d.models[m].empty()) std::memcpy(b.data() + l.models[m], d.models[m].data(), d.models[m].size());
  if (layout) *layout = l;
  return b;
}

}  // namespace assetkit::network
