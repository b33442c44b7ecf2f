// Seeds of the word-buffer target: a selector byte, then kit-written sets and tables, whole and
// with counts that claim more than is there.
#include "tests/fuzz/support/fuzz_seeds.h"
#include "tools/assetkit/animset/animset_writer.h"

namespace {

namespace ks = assetkit::animset;

std::vector<u8> With(u8 selector, const std::vector<u8>& body) {
  std::vector<u8> out{selector};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace

std::vector<std::vector<u8>> FuzzSeeds() {
  std::vector<std::vector<u8>> out;
  ks::SetDesc set;
  set.id = 7;
  set.anims = {{1, ks::AnimBlock(0x40, 36)}, {2, ks::AnimBlock(0x40, 48)}};
  out.push_back(With(0, ks::Pas(set)));
  set.statedCount = 1000;
  out.push_back(With(0, ks::Pas(set)));
  const std::vector<u8> deps = ks::DependencyTable(
      {{ks::DependsKey("Hero", 0), {{7, 0, 0}, {8, 1, 2}}}, {ks::PapQueryKey("Hero", 1, 2, 3), {{77, 0, 0}}}});
  out.push_back(With(1, deps));
  out.push_back(With(2, deps));
  std::vector<u8> cut = deps;
  cut.resize(cut.size() - 6);
  out.push_back(With(1, cut));
  out.push_back(With(3, ks::PapTable({{"Hero", 0, {{77, {1, 2}}, {78, {}}}}, {"Villain", 1, {{79, {3}}}}})));
  return out;
}
