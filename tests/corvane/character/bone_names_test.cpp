// Bone-name database, standard bone map, text bone map and the name-list blob reader.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "character/bone_map.h"
#include "character/bone_name_database.h"
#include "character/text_bone_map.h"
#include "tests/corvane/log_capture.h"
#include "tools/assetkit/character/bone_name_writer.h"

using namespace corvane;
namespace ak = assetkit::character;

namespace {

// Copies by length, so names with zero bytes survive and the result stays valid after the database
// is cleared or reloaded.
std::string Name(i32 id) {
  const LibString& n = GetBoneNameDataBase().GetName(id);
  return std::string(n.data(), n.size());
}

// Clear, then the standard names again, as the clearing export does.
void ClearWithBoneMap() {
  // Clearing has to come first. Init adds the names that are missing, so on an empty database the
  // standard names take the ids from 0 up.
  GetBoneNameDataBase().Clear();
  GetBoneMap().Init();
}

}  // namespace

TEST(BoneNameDataBase, IdsAreDenseInFirstAddOrder) {
  BoneNameDataBase& db = GetBoneNameDataBase();
  db.Clear();
  // Null is refused and uses up no id, as the next name still gets 0. The empty string further
  // down is a real name with an id of its own.
  EXPECT_EQ(db.GetOrAddId(nullptr), -1);
  EXPECT_EQ(db.GetOrAddId("b"), 0);
  EXPECT_EQ(db.GetOrAddId("a"), 1);
  EXPECT_EQ(db.GetOrAddId("b"), 0);
  EXPECT_EQ(db.GetOrAddId("ab"), 2);
  EXPECT_EQ(db.GetOrAddId(""), 3);
  EXPECT_EQ(db.Count(), 4);
  EXPECT_EQ(Name(1), "a");
  EXPECT_EQ(Name(2), "ab");
  // An id out of range gives an empty string, which is also what id 3 gives, so an empty result
  // does not prove that the id is bad.
  for (i32 bad : {-1, 4, 1 << 30}) EXPECT_TRUE(db.GetName(bad).empty()) << bad;
  EXPECT_EQ(db.FindId(LibString("ab", LibStringAllocator())), 2);
  // FindId does not add, unlike GetOrAddId: the count stays at 4 after the miss.
  EXPECT_EQ(db.FindId(LibString("zz", LibStringAllocator())), -1);
  EXPECT_EQ(db.Count(), 4);
}

TEST(BoneNameDataBase, ClearThenBoneMapGivesStandardIds) {
  ClearWithBoneMap();
  BoneNameDataBase& db = GetBoneNameDataBase();
  EXPECT_EQ(db.GetOrAddId("Bip01"), 0);
  EXPECT_EQ(db.GetOrAddId("Trajectory"), 67);
  // The 68 body names fill ids 0 to 67 and the 45 face names follow, so face index 44, "neck", is
  // 68 + 44 = 112.
  EXPECT_EQ(db.GetOrAddId("mouth_MID_R"), 68);
  EXPECT_EQ(db.GetOrAddId("neck"), 112);
  EXPECT_EQ(db.Count(), 113);
}

TEST(BoneNameDataBase, ReloadKeepsListOrderAndFirstIdOfARepeat) {
  BoneNameDataBase& db = GetBoneNameDataBase();
  std::vector<u8> blob = ak::BoneNameBlob({"Bip01_Head", "x", "x", "Bip01"});
  ASSERT_TRUE(ReloadBoneNamesFromBlob(blob.data(), blob.size()));
  // The repeat keeps its place in the list: "x" is stored at 1 and at 2, and the later names are
  // not shifted. Looking up the name gives the first, 1.
  EXPECT_EQ(db.Count(), 4);
  EXPECT_EQ(Name(2), "x");
  EXPECT_EQ(db.GetOrAddId("x"), 1);
  GetBoneMap().Init();
  // Names from the list keep their ids, missing standard names are appended.
  EXPECT_EQ(GetBoneMap().GetStandardBoneNameId(kAvatarBody, 5), 0);
  EXPECT_EQ(GetBoneMap().GetStandardBoneNameId(kAvatarBody, 0), 3);
  EXPECT_EQ(GetBoneMap().GetStandardBoneNameId(kAvatarBody, 1), 4);
  // The unsized form reads the same blob.
  std::vector<u8> other = ak::BoneNameBlob({"p", "q"});
  ASSERT_TRUE(ReloadBoneNamesFromBlob(other.data(), 0));
  // A reload replaces the whole list instead of adding to it.
  EXPECT_EQ(db.Count(), 2);
  EXPECT_EQ(Name(1), "q");
}

TEST(BoneNameDataBase, NamesMayHoldZeroBytes) {
  // The explicit length 3 matters, as the constructor would otherwise stop at the zero. A
  // comparison that stopped there would also take this name for "a" and give id 0 below.
  std::vector<u8> blob = ak::BoneNameBlob({std::string("a\0b", 3), "a"});
  ASSERT_TRUE(ReloadBoneNamesFromBlob(blob.data(), blob.size()));
  EXPECT_EQ(Name(0), std::string("a\0b", 3));
  EXPECT_EQ(GetBoneNameDataBase().GetOrAddId("a"), 1);
}

TEST(BoneNameDataBase, BadBlobsChangeNothing) {
  corvanetest::LogCapture log;
  BoneNameDataBase& db = GetBoneNameDataBase();
  std::vector<u8> good = ak::BoneNameBlob({"keep0", "keep1"});
  // Two known names are in place, so a refused blob that had already cleared or changed the
  // database would show.
  ASSERT_TRUE(ReloadBoneNamesFromBlob(good.data(), good.size()));
  std::vector<u8> full = ak::BoneNameBlob({"abc", "defg"});
  struct Row {
    const char* what;
    std::vector<u8> bytes;
    size_t size;
  };
  std::vector<Row> rows;
  for (size_t cut = 0; cut < full.size(); ++cut)
    rows.push_back({"truncated", std::vector<u8>(full.begin(), full.begin() + cut), cut});
  // A count far beyond what the bytes hold.
  std::vector<u8> hugeCount = full;
  // The blob starts with a little-endian count, so setting its top byte turns 2 into 0x7F000002.
  hugeCount[3] = 0x7F;
  rows.push_back({"huge count", hugeCount, hugeCount.size()});
  // A name length beyond the blob, and one that is negative as a signed run.
  std::vector<u8> longName = full;
  // The low byte of the first name's length: 3 becomes 240.
  longName[4] = 0xF0;
  rows.push_back({"long name", longName, longName.size()});
  std::vector<u8> negName = full;
  // The top byte of the same length, where 0x80 sets the sign bit.
  negName[7] = 0x80;
  rows.push_back({"negative length", negName, negName.size()});
  for (Row& r : rows) {
    // A zero size means the end is unknown, so truncation tests need a real size.
    if (r.size == 0) continue;
    EXPECT_FALSE(ReloadBoneNamesFromBlob(r.bytes.data(), r.size)) << r.what << " " << r.size;
    EXPECT_EQ(db.Count(), 2) << r.what;
    EXPECT_EQ(Name(1), "keep1") << r.what;
  }
  // Unknown end: a count above the cap is refused before anything is sized.
  std::vector<u8> capped = {0, 0, 0, 2, 0, 0, 0, 0};
  // These bytes read as a count of 0x02000000, about 33 million. With no known end there is no
  // size to check it against, so the cap has to stop it.
  EXPECT_FALSE(ReloadBoneNamesFromBlob(capped.data(), 0));
  EXPECT_FALSE(ReloadBoneNamesFromBlob(nullptr, 4));
  EXPECT_EQ(db.Count(), 2);
  // The skipped empty cut is part of rows.size(), but two more refusals follow the loop, so one
  // log line for each refusal is enough to reach the number.
  EXPECT_GE(log.Texts().size(), rows.size());
}

TEST(BoneMap, StandardIdsByTypeAndIndex) {
  ClearWithBoneMap();
  const BoneMap& map = GetBoneMap();
  BoneNameDataBase& db = GetBoneNameDataBase();
  struct Row {
    i32 type, index, expected;
  };
  const Row rows[] = {
      {0, 5, db.GetOrAddId("Bip01_Head")}, {0, 4, db.GetOrAddId("Bip01_Neck")}, {0, 67, 67},
      {0, 68, -1},  {0, -1, -1}, {1, 43, db.GetOrAddId("Face_Root")}, {1, 44, db.GetOrAddId("neck")},
      {1, 45, -1},  {2, 0, -1},  {3, 0, -1},
  };
  for (const Row& r : rows) EXPECT_EQ(map.GetStandardBoneNameId(r.type, r.index), r.expected) << r.type << "," << r.index;
  // Walks both tables in full: index to id to name must lead back to the table's own entry.
  for (i32 i = 0; i < 68; ++i) EXPECT_EQ(Name(map.GetStandardBoneNameId(0, i)), kBodyBoneNames[i]);
  for (i32 i = 0; i < 45; ++i) EXPECT_EQ(Name(map.GetStandardBoneNameId(1, i)), kFaceBoneNames[i]);
  EXPECT_EQ(&GetBoneMap(), &map);
}

TEST(TextBoneMap, LinesFieldsAndReplacement) {
  TextBoneMap map;
  // The number is the second field: "b, 2,9" gives 2, with the space skipped and the 9 ignored.
  // "c" has no comma and adds nothing, ",4" has an empty name, -1 wraps to 0xFFFFFFFF, and "+7x"
  // stops at the x.
  EXPECT_TRUE(map.CreateBoneMapFromText("a,1\n\nb, 2,9\nc\n,4\nd,-1\r\ne,+7x\na,3"));
  u32 n = 0;
  struct Row {
    const char* name;
    bool found;
    u32 number;
  };
  const Row rows[] = {{"a", true, 3}, {"b", true, 2}, {"c", false, 0}, {"", true, 4},
                      {"d", true, 0xFFFFFFFFu}, {"e", true, 7}, {"x", false, 0}};
  for (const Row& r : rows) {
    // Resets the output, so a number left from the previous row cannot pass as this one's.
    n = 12345;
    EXPECT_EQ(map.FindNumber(LibString(r.name, LibStringAllocator()), n), r.found) << r.name;
    if (r.found) {
      EXPECT_EQ(n, r.number) << r.name;
    }
  }
  // Overwriting a name's number does not remove the old number's entry: "a" is now 3, yet 1 still
  // leads to "a". Number 2 keeps leading to "b" in the same way below.
  ASSERT_NE(map.FindName(1), nullptr);
  EXPECT_EQ(*map.FindName(1), "a");
  ASSERT_NE(map.FindName(3), nullptr);
  EXPECT_EQ(*map.FindName(3), "a");
  // A later call adds to the maps and overwrites.
  EXPECT_TRUE(map.CreateBoneMapFromText("b,5"));
  ASSERT_TRUE(map.FindNumber(LibString("b", LibStringAllocator()), n));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(*map.FindName(2), "b");
}

TEST(TextBoneMap, CarriageReturnStaysInTheLastField) {
  TextBoneMap map;
  std::string text = ak::BoneMapText({{"x", 1}, {"y", 2}}, "\r\n");
  EXPECT_TRUE(map.CreateBoneMapFromText(text.c_str()));
  u32 n = 0;
  EXPECT_TRUE(map.FindNumber(LibString("x", LibStringAllocator()), n));
  EXPECT_EQ(n, 1u);
  // With the number last, the carriage return ends the digits.
  TextBoneMap other;
  // Here the carriage return comes before the comma, so it is part of the name.
  EXPECT_TRUE(other.CreateBoneMapFromText("\r,1\n"));
  EXPECT_TRUE(other.FindNumber(LibString("\r", LibStringAllocator()), n));
}

TEST(TextBoneMap, ParseErrorsEndTheTextAndKeepEarlierLines) {
  corvanetest::LogCapture log;
  struct Row {
    const char* text;
    const char* message;
  };
  // Line a is stored before the error and line c is not reached. 4294967296 is one more than a u32
  // can hold.
  const Row rows[] = {{"a,1\nb,x\nc,3", "invalid stoul argument"},
                      {"a,1\nb,\nc,3", "invalid stoul argument"},
                      {"a,1\nb,4294967296\nc,3", "stoul argument out of range"},
                      {"a,1\nb,99999999999999999999999\nc,3", "stoul argument out of range"}};
  for (const Row& r : rows) {
    TextBoneMap map;
    log.Clear();
    EXPECT_FALSE(map.CreateBoneMapFromText(r.text)) << r.text;
    // Exactly one message, since parsing stops at the first bad number.
    EXPECT_EQ(log.Count(r.message), 1u) << r.text;
    u32 n = 0;
    EXPECT_TRUE(map.FindNumber(LibString("a", LibStringAllocator()), n));
    EXPECT_FALSE(map.FindNumber(LibString("c", LibStringAllocator()), n));
  }
  TextBoneMap edge;
  // The largest u32 is still accepted.
  EXPECT_TRUE(edge.CreateBoneMapFromText("m,4294967295"));
}
