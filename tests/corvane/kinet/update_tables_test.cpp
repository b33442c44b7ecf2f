// The update tables at 296 and the emitted-message map (type 68) are checked at locate: hostile
// values refuse the definition untouched with one line.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "kinet/krAttribEmittedMessageMap.h"
#include "kinet/krBlobCheck.h"
#include "tests/corvane/kinet/kinet_network_harness.h"

namespace {

using namespace KR;
using kinettest::DebugCapture;
namespace ak = assetkit::network;
namespace si = kinetstandins;

class UpdateTablesTest : public kinettest::StandInTest {};

TEST_F(UpdateTablesTest, HostileDescriptionsAreRefused) {
  struct Row {
    const char* what;
    std::function<void(ak::NetworkDesc&)> change;
    // Text that has to occur somewhere in the logged line; a part of the line is enough.
    const char* message;
  };
  const Row rows[] = {
      {"root 0", [](ak::NetworkDesc& d) { d.updateTables.root = 0; }, "root node 0"},
      {"root past the nodes", [](ak::NetworkDesc& d) { d.updateTables.root = u16(d.nodes.size()); }, "root node"},
      {"control node", [](ak::NetworkDesc& d) { d.updateTables.controlParamNodes = {999}; }, "names node 999"},
      {"control node without pins", [](ak::NetworkDesc& d) { d.updateTables.controlParamNodes = {2}; },
       "has no output pin"},
      {"emitter without pins",
       [](ak::NetworkDesc& d) { d.updateTables.nodeInfos[d.updateTables.requestEmitterNodes[0]].outputPins = 0; },
       "has no output pin"},
      {"delete list", [](ak::NetworkDesc& d) { d.updateTables.deleteWhenInactive = {1, 60000}; }, "names node 60000"},
      {"emitted request node", [](ak::NetworkDesc& d) { d.updateTables.emittedRequests = {{0, 1, 300}}; },
       "emitted request 0 names node 300"},
      {"interest node", [](ak::NetworkDesc& d) { d.updateTables.interests = {{5, {1, 400}}}; },
       "is handled by node 400"},
      {"node record count", [](ak::NetworkDesc& d) { d.updateTables.nodeInfoCount = 3; }, "node records for"},
      {"pins", [](ak::NetworkDesc& d) { d.updateTables.nodeInfos[1].outputPins = 2000; }, "2000 output pins"},
      {"map target",
       [](ak::NetworkDesc& d) {
         // The emitter's attribute 1 is replaced by a map whose entry 0 targets 0xFFFF, which is
         // accepted as no particular node, and whose entry 1 targets a node that the tree does not
         // have. The message has to name entry 1.
         d.nodes[d.updateTables.requestEmitterNodes[0]].attribs[1].data = ak::EmittedMessageMap({{1, 0xFFFF}, {2, 77}});
       },
       "entry 1 targets node 77"},
  };
  for (const Row& r : rows) {
    // Every row changes a fresh description, so one row's damage cannot cause the refusal expected
    // in the next.
    ak::NetworkDesc d = si::standInTree(*ids, 4, true);
    r.change(d);
    const std::vector<u8> stored = ak::NetworkDef(d);
    // The blob is a copy that locate may write to; stored keeps the original bytes for the
    // comparison at the end.
    ak::AlignedBlob blob(stored);
    // The capture starts after the definition has been written, so the count below covers what
    // locate says.
    DebugCapture capture;
    EXPECT_FALSE(NetworkDef::locate(reinterpret_cast<NetworkDef*>(blob.data()), blob.size())) << r.what;
    // An assertion, because the next line indexes the first captured line.
    ASSERT_EQ(capture.lines().size(), 1u) << r.what;
    EXPECT_NE(capture.lines()[0].find(r.message), std::string::npos) << r.what << ": " << capture.lines()[0];
    // Locate has to finish its checks before it turns the first offset into a pointer; a refusal
    // halfway through would leave changed bytes here.
    EXPECT_EQ(blob.bytes(), stored) << r.what;
  }
}

// Offsets into the stored tables, patched by hand.
TEST_F(UpdateTablesTest, HostileBytesAreRefused) {
  const ak::NetworkDesc d = si::standInTree(*ids, 4, true);
  const std::vector<u8> good = ak::NetworkDef(d);
  u64 tables = 0;
  // The definition stores the offset of its update tables as 8 bytes at 296. The other patch
  // positions in the rows are counted from that offset.
  std::memcpy(&tables, good.data() + 296, 8);
  // With an offset of 0 the rows below would patch the definition's own header instead of the
  // tables.
  ASSERT_NE(tables, 0u);
  const u16 emitter = d.updateTables.requestEmitterNodes[0];
  (void)emitter;
  struct Row {
    const char* what;
    // Position in the blob, the value to put there and how many bytes of it to write. Counts are 4
    // bytes wide and offsets 8, and a 4-byte patch takes the low half of value on a little-endian
    // machine.
    u64 at;
    u64 value;
    u32 width;
  };
  // The rows push offsets and counts over the end one at a time. The node records row leaves an
  // offset that starts 8 bytes before the end of the blob, so the start is inside and only the
  // length of the records runs over.
  const Row rows[] = {
      {"tables past the end", 296, good.size(), 8},
      {"tables misaligned", 296, tables + 4, 8},
      {"emitter list offset", tables + 24, good.size(), 8},
      {"emitter count", tables + 16, 0x10000000, 4},
      {"interest offset", tables + 72, 0, 8},
      {"interest count", tables + 64, 5000, 4},
      {"node records offset", tables + 88, good.size() - tables - 8, 8},
      {"emitted requests missing", tables + 56, 0, 8},
  };
  for (const Row& r : rows) {
    // Patched from the good bytes each time, so a row carries exactly one defect.
    std::vector<u8> bytes = good;
    std::memcpy(bytes.data() + r.at, &r.value, r.width);
    ak::AlignedBlob blob(bytes);
    DebugCapture capture;
    EXPECT_FALSE(NetworkDef::locate(reinterpret_cast<NetworkDef*>(blob.data()), blob.size())) << r.what;
    EXPECT_EQ(capture.lines().size(), 1u) << r.what;
    EXPECT_EQ(blob.bytes(), bytes) << r.what;
  }
  // The unpatched bytes must be accepted, which shows that the refusals above come from the
  // patches, and dislocate must bring back each byte that locate changed.
  ak::AlignedBlob blob(good);
  ASSERT_TRUE(NetworkDef::locate(reinterpret_cast<NetworkDef*>(blob.data()), blob.size()));
  ASSERT_TRUE(NetworkDef::dislocate(reinterpret_cast<NetworkDef*>(blob.data())));
  EXPECT_EQ(blob.bytes(), good);
}

TEST_F(UpdateTablesTest, EmittedMessageMapLayoutIsChecked) {
  struct Row {
    const char* what;
    // The patch: the count is at 16, the offset of the entries at 24 and the offset of the
    // statuses at 32. A width of 0 leaves the map as written. An entries offset of 16 would lay
    // the entries over the count itself.
    u64 at;
    u64 value;
    u32 width;
    bool ok;
  } rows[] = {
      {"as written", 0, 0, 0, true},
      {"entries over the header", 24, 16, 8, false},
      {"entries past the end", 24, 4096, 8, false},
      {"statuses past the end", 32, 4096, 8, false},
      {"count too large", 16, 1000, 4, false},
      {"no entries", 16, 0, 4, true},
  };
  for (const Row& r : rows) {
    ak::AttribDesc map = ak::EmittedMessageMap({{1, 0xFFFF, 1}, {2, 0, 0}});
    if (r.width) std::memcpy(map.bytes.data() + r.at, &r.value, r.width);
    BlobCheck check(map.bytes.data(), map.bytes.size(), "map");
    DebugCapture capture;
    // Validation reads the stored offsets, so it runs on the map before locate replaces them with
    // pointers.
    EXPECT_EQ(AttribDataEmittedMessageMap::validate(check, 0, map.bytes.size()), r.ok) << r.what;
    // A refused map must not be located, because its offsets would become pointers outside the
    // data.
    if (!r.ok) continue;
    ak::AlignedBlob copy(map.bytes);
    auto* a = reinterpret_cast<AttribDataEmittedMessageMap*>(copy.data());
    AttribDataEmittedMessageMap::locate(a);
    // A map without entries is valid, and its arrays must then not be read.
    if (a->m_numEntries) {
      EXPECT_EQ(a->m_entries[1].m_messageID, 2u);
      EXPECT_EQ(a->m_entries[0].m_targetNodeID, 0xFFFF);
      EXPECT_EQ(a->m_statuses[0], 1);
    }
    AttribDataEmittedMessageMap::dislocate(a);
    std::vector<u8> back(copy.data(), copy.data() + copy.size());
    // The first 8 bytes are blanked on both sides, so the round trip is compared from byte 8 on,
    // which covers the count and both offsets.
    std::memset(back.data(), 0, 8);
    std::vector<u8> original = map.bytes;
    std::memset(original.data(), 0, 8);
    EXPECT_EQ(back, original) << r.what;
  }
}

}  // namespace
