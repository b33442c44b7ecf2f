#include "tools/assetkit/game/sector_writer.h"

#include <algorithm>
#include <cmath>

#include "common/base/byte_io.h"

namespace assetkit::game {

void BuildRunTables(std::vector<RunDesc> runs, std::vector<u16>& rowTable, std::vector<u16>& triples) {
  std::stable_sort(runs.begin(), runs.end(), [](const RunDesc& a, const RunDesc& b) { return a.row < b.row; });
  rowTable.assign(size_t(kSide) * 2, 0);
  triples.clear();
  size_t next = 0;
  for (i32 r = 0; r < kSide; ++r) {
    const u16 first = u16(triples.size());
    while (next < runs.size() && runs[next].row == r) {
      triples.insert(triples.end(), {runs[next].firstColumn, runs[next].endColumn, runs[next].payload});
      ++next;
    }
    const u16 end = u16(triples.size());
    rowTable[size_t(r) * 2] = first == end ? 0xFFFF : first;
    rowTable[size_t(r) * 2 + 1] = end;
  }
}

NaviLayerDesc DenseLayer(const std::function<u16(i32, i32)>& height, const std::function<u8(i32, i32)>& cell,
                         const std::function<u8(i32, i32)>& extra) {
  NaviLayerDesc l;
  for (i32 r = 0; r < kSide; ++r) {
    for (i32 c = 0; c < kSide; ++c) {
      l.heights.push_back(height(c, r));
      l.cells.push_back(cell ? cell(c, r) : 0);
      l.extra.push_back(extra ? extra(c, r) : 0);
    }
  }
  return l;
}

SparseLayerBuilder& SparseLayerBuilder::Run(i32 row, u16 firstColumn, const std::vector<u16>& heights,
                                            const std::vector<u16>& seconds, const std::vector<u8>& cells,
                                            const std::vector<u8>& extra) {
  const u16 offset = u16(data_.heights.size());
  runs_.push_back({row, firstColumn, u16(firstColumn + heights.size()), offset});
  for (size_t i = 0; i < heights.size(); ++i) {
    data_.heights.push_back(heights[i]);
    data_.secondHeights.push_back(i < seconds.size() ? seconds[i] : 0);
    data_.cells.push_back(i < cells.size() ? cells[i] : 0);
    data_.extra.push_back(i < extra.size() ? extra[i] : 0);
  }
  return *this;
}

NaviLayerDesc SparseLayerBuilder::Build() const {
  NaviLayerDesc l = data_;
  l.kind = kind_;
  BuildRunTables(runs_, l.rowTable, l.runs);
  return l;
}

namespace {
void WriteU16s(base::ByteBuilder& b, const std::vector<u16>& v) {
  b.Write<u32>(u32(v.size() * 2));
  for (u16 x : v) b.Write<u16>(x);
}
void WriteBytes(base::ByteBuilder& b, const std::vector<u8>& v) {
  b.Write<u32>(u32(v.size()));
  b.WriteRaw(v.data(), v.size());
}
}  // namespace

std::vector<u8> WriteNaviSector(const NaviSectorDesc& desc, i32 version) {
  base::ByteBuilder b;
  b.Write<u32>(desc.unused);
  b.Write<u32>(u32(desc.layers.size()));
  if (version >= 2) {
    b.Write<u8>(desc.water ? 1 : 0);
    if (desc.water) {
      std::vector<u16> rowTable, runs;
      BuildRunTables(desc.waterRuns, rowTable, runs);
      WriteU16s(b, rowTable);
      WriteU16s(b, runs);
    }
  }
  WriteBytes(b, desc.cellFlags);
  for (const NaviLayerDesc& l : desc.layers) {
    b.Write<u32>(l.kind);
    if (l.kind != 0) {
      WriteU16s(b, l.rowTable);
      WriteU16s(b, l.runs);
      WriteU16s(b, l.secondHeights);
    }
    WriteU16s(b, l.heights);
    WriteBytes(b, l.cells);
    if (version >= 5) WriteBytes(b, l.extra);
  }
  return b.Take();
}

std::vector<u8> WriteArea(const AreaDesc& desc) {
  base::ByteBuilder b;
  b.Write<u32>(desc.version);
  if (desc.version >= 2) b.Write<u32>(desc.resolution);
  b.Write<f32>(desc.value);
  b.Write<u32>(desc.elementSize);
  b.Write<u32>(desc.elementCount);
  b.WriteRaw(desc.data.data(), desc.data.size());
  return b.Take();
}

u16 HeightCode(f32 height, f32 range) {
  return u16(std::lround(f64(height) / (f64(range) / 65535.0)));
}

}  // namespace assetkit::game
