/*
 * Checks the text form of floats, bodies and simulation steps, and the file that stores a body and
 * a step together. Small helpers read the file back, split it by its length lines and parse each
 * part, and the tests then compare the result with the live objects in memory. Floats are compared
 * by bit pattern, so a capture has to restore exactly the state it was taken from. The last tests
 * interrupt or starve the write and look at what remains in the directory. Those tests depend on a
 * first successful capture, whose text is the reference for everything after it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "rapidjson/document.h"
#include "strands/capture.h"
#include "strands/step.h"
#include "tests/hollin/test_bodies.h"
#include "tests/support/library_under_test.h"
#include "tests/support/write_faults.h"

namespace hollin::test {
namespace {

// Binary mode keeps the byte count equal to the lengths stored in the file. A file that can't be
// opened gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits "len\n doc\n len\n doc\n", checking both lengths.
void SplitCapture(const std::string& text, std::string& body, std::string& step) {
  // Offset of the next unread byte, shared by both calls of the lambda. For "2\n{}\n" the newline
  // is at 1, the document is bytes 2 and 3, the closing newline is at 4, and the offset ends at 5.
  size_t at = 0;
  auto take = [&](std::string& doc) {
    const size_t nl = text.find('\n', at);
    // An ASSERT here returns from the lambda only, so after a failure the second call still runs,
    // from the old offset.
    ASSERT_NE(nl, std::string::npos);
    const size_t len = std::stoul(text.substr(at, nl - at));
    ASSERT_LE(nl + 1 + len + 1, text.size());
    doc = text.substr(nl + 1, len);
    ASSERT_EQ(text[nl + 1 + len], '\n');
    at = nl + 1 + len + 1;
  };
  take(body);
  take(step);
  // Any bytes after the second document would leave the offset short of the end.
  EXPECT_EQ(at, text.size());
}

rapidjson::Document Parse(const std::string& json) {
  rapidjson::Document d;
  // RapidJSON's default number parsing may be off in the last digits; full precision is needed for
  // the bitwise comparisons.
  d.Parse<rapidjson::kParseFullPrecisionFlag>(json.c_str(), json.size());
  EXPECT_FALSE(d.HasParseError()) << json;
  return d;
}

// Comparing bits tells -0.0 from 0.0, which == treats as equal.
u32 Bits(float f) {
  u32 b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(Capture, FloatsRoundTripWithFewestDigits) {
  const struct {
    float v;
    const char* text;
  } rows[] = {{0.01f, "0.01"}, {65536.0f, "65536"}, {1e-05f, "1e-05"}, {6.2831855f, "6.2831855"},
              {0.9f, "0.9"},   {-0.0f, "-0.0"},     {1.0f / 3, "0.33333334"}, {3.4028235e38f, "3.4028235e+38"},
              {1.17549435e-38f, "1.1754944e-38"}, {16777217.0f, "16777216"}};
  // The last row holds 2^24 + 1, which a float can't represent: the literal is already 16777216
  // before it is formatted.
  for (const auto& r : rows) {
    char text[32];
    int len;
    ASSERT_TRUE(FormatFloat(r.v, text, &len));
    EXPECT_STREQ(text, r.text);
    EXPECT_EQ(len, int(std::strlen(r.text)));
  }
  char text[32];
  int len;
  // JSON has no notation for NaN or infinity, so the formatter refuses them.
  EXPECT_FALSE(FormatFloat(NAN, text, &len));
  EXPECT_FALSE(FormatFloat(-INFINITY, text, &len));
  // A sweep of awkward values reads back bit for bit through strtof.
  u32 seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    // Unsigned arithmetic wraps, so the seed runs through patterns of every sign and size,
    // including denormals.
    seed = seed * 1664525u + 1013904223u;
    float v;
    std::memcpy(&v, &seed, 4);
    if (!std::isfinite(v)) continue;
    ASSERT_TRUE(FormatFloat(v, text, &len));
    ASSERT_EQ(Bits(std::strtof(text, nullptr)), Bits(v)) << text;
  }
}

TEST(Capture, FreshBodyLayout) {
  Body fresh = NewInitialized(3, 0, 0, 0);
  for (int i = 0; i < 3; ++i) AddNode(fresh.get());
  const std::string json = BodyJson(fresh.get());
  EXPECT_NE(json.find("\"uniformNodeAttributes\": [],\n"), std::string::npos) << json;
  EXPECT_NE(json.find("\"uniformLinkAttributes\": [],\n"), std::string::npos);
  EXPECT_NE(json.find("    \"nodes\": [\n        {\n            \"varyingAttributes\": []\n        },\n"),
            std::string::npos)
      << json;
  // rfind with position 0 can match only at the very start, so this is a prefix test. Three nodes
  // were asked for, yet the capacity reads 4.
  EXPECT_EQ(json.rfind("{\n    \"NodeCapacity\": 4,\n    \"NodeVaryingAttributeFlags\": 3,\n", 0), 0u);
  EXPECT_EQ(json.back(), '}');
  auto d = Parse(json);
  EXPECT_EQ(d["nodes"].Size(), 3u);
  EXPECT_TRUE(d["LocalCenterOfMass"][0].IsNumber());

  // Until this call the nodes list no attributes, although the flags value 3 already has two bits
  // set. Afterwards each of the two shows up.
  InitializeEnd(fresh.get());
  auto after = Parse(BodyJson(fresh.get()));
  const auto& attrs = after["nodes"][1]["varyingAttributes"];
  ASSERT_EQ(attrs.Size(), 2u);
  EXPECT_STREQ(attrs[0]["attributeID"].GetString(), "BrindlePositionAttribute");
  EXPECT_STREQ(attrs[1]["attributeID"].GetString(), "BrindlePreviousPositionAttribute");
}

TEST(Capture, UniformValuesOnlyWhenNotDefault) {
  Body b = NewInitialized(4, 4, 0, kOptionLinks);
  SetLinkUniformFloat(b.get(), BrindleTorsionAttribute, 0.5f);
  auto d = Parse(BodyJson(b.get()));
  ASSERT_EQ(d["uniformLinkAttributes"].Size(), 1u);
  EXPECT_STREQ(d["uniformLinkAttributes"][0]["attributeID"].GetString(), "BrindleTorsionAttribute");
  EXPECT_EQ(d["uniformLinkAttributes"][0]["value"].GetDouble(), 0.5);
  // 0.9 is the default, so the entry disappears even though it was set explicitly: the value
  // decides, not whether a setter was called.
  SetLinkUniformFloat(b.get(), BrindleTorsionAttribute, 0.9f);
  EXPECT_EQ(Parse(BodyJson(b.get()))["uniformLinkAttributes"].Size(), 0u);
}

TEST(Capture, NoEnvironmentsAndNonFiniteValues) {
  const auto step = StepJson(MakeStep(0.016f, nullptr, 0));
  EXPECT_EQ(step, "{\n    \"TimeStep\": 0.016,\n    \"environments\": []\n}");
  Body b = NewInitialized(4, 0, 0, kOptionShapeMatching);
  InitializeEnd(b.get());  // no nodes: the centre of mass is NaN
  auto d = Parse(BodyJson(b.get()));
  // A value that can't be written as a number becomes null, which keeps the document valid.
  EXPECT_TRUE(d["LocalCenterOfMass"][0].IsNull());
}

// A body and an environment with awkward contents, shared by the file tests. Values such as 1.0f /
// 3, 1e-7f and 0.123456789f need many digits or an exponent.
struct Scene {
  Body body;
  Env env;
  Scene() {
    body = Chain(6, 0.1f, kOptionAttachments | kOptionOrientations | kOptionRestRotations | kOptionContacts |
                              kOptionCollisions);
    AddAttachment(body.get(), 0);
    InitializeEnd(body.get());
    env = NewEnv();
    const float g[4] = {0.1f, -9.81f, 1.0f / 3, 7}, s[4] = {1, 1, 1, 1};
    SetParameters(env.get(), g, s, 1, 0, 0, 0.7f, 2.2f);
    const float spheres[8] = {0.1f, -0.3f, 0, 0.05f, 1e-7f, 2, 3, 4};
    const float capsules[7] = {0, -1, 0, 0.3f, 0.2f, 0, 0.123456789f};
    const float boxes[10] = {1, 2, 3, 0.1f, 0.2f, 0.3f, 0.9273618f, 1, 2, 3};
    SetSpheres(env.get(), spheres, 2);
    SetCapsules(env.get(), capsules, 1);
    SetObbs(env.get(), boxes, 1);
    BrindleEnvironment* list[1] = {env.get()};
    // Stepping leaves computed positions instead of round inputs, a harder test of the number
    // format.
    for (int i = 0; i < 7; ++i) SimulateStep(body.get(), MakeStep(1.0f / 60, list, 1));
  }
};

TEST(Capture, FileParsesBackBitForBit) {
  Scene sc;
  testsupport::TempDir dir;
  const std::string path = dir.File("capture.txt");
  BrindleEnvironment* list[1] = {sc.env.get()};
  ASSERT_TRUE(WriteCapture(sc.body.get(), MakeStep(1.0f / 60, list, 1), path.c_str()));
  std::string bodyText, stepText;
  SplitCapture(ReadFile(path), bodyText, stepText);
  auto body = Parse(bodyText);
  auto step = Parse(stepText);
  BrindleBody* b = sc.body.get();
  EXPECT_EQ(body["Options"].GetUint(), b->Options);
  EXPECT_EQ(body["NodeUniformAttributeFlags"].GetUint(), b->NodeUniformAttributeFlags);
  EXPECT_EQ(body["CompactibleLinkCount"].GetUint64(), b->CompactibleLinkCount);
  ASSERT_EQ(body["nodes"].Size(), b->NodeCount);
  for (u16 i = 0; i < b->NodeCount; ++i) {
    for (const auto& a : body["nodes"][i]["varyingAttributes"].GetArray()) {
      const std::string name = a["attributeID"].GetString();
      // The name is turned back into its table index, which also selects the array in the body.
      int id = 0;
      while (name != kNodeAttributes[id].name) ++id;
      if (kNodeAttributes[id].type == kTypeFlag) {
        EXPECT_EQ(a["value"].GetBool(), b->nodeArrays[id][i] != 0);
        continue;
      }
      // Apart from flags, the attributes here hold three floats per node, so node 2 starts at
      // float 6. The size check below confirms this for each attribute.
      const float* v = reinterpret_cast<const float*>(b->nodeArrays[id]) + 3 * i;
      ASSERT_EQ(a["value"].Size(), 3u) << name;
      for (int c = 0; c < 3; ++c) EXPECT_EQ(Bits(float(a["value"][c].GetDouble())), Bits(v[c])) << name;
    }
  }
  for (u32 l = 0; l < b->LinkCount; ++l) {
    // Positions in this list matter: the head is entry 0 and the rest length entry 2.
    const auto& attrs = body["links"][l]["varyingAttributes"];
    EXPECT_STREQ(attrs[0]["attributeID"].GetString(), "BrindleHeadAttribute");
    EXPECT_EQ(attrs[0]["value"].GetUint(), reinterpret_cast<const u16*>(b->linkArrays[0])[l]);
    EXPECT_EQ(Bits(float(attrs[2]["value"].GetDouble())), Bits(GetLinkVaryingFloat(b, l, BrindleRestLengthAttribute)));
  }
  EXPECT_EQ(body["attachments"][0].GetUint(), 0u);

  EXPECT_EQ(Bits(float(step["TimeStep"].GetDouble())), Bits(1.0f / 60));
  const auto& env = step["environments"][0];
  const BrindleEnvironment* e = sc.env.get();
  // Expected values come from the environment rather than the arrays passed in, so a conversion
  // made by a setter doesn't count as a capture error.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Bits(float(env["Gravity"][c].GetDouble())), Bits(e->Gravity[c]));
  EXPECT_EQ(Bits(float(env["Damping"].GetDouble())), Bits(e->Damping));
  EXPECT_EQ(env["planes"].Size(), 0u);
  ASSERT_EQ(env["spheres"].Size(), 2u);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Bits(float(env["spheres"][0]["s"][c].GetDouble())), Bits(e->spheres[c]));
  for (int c = 0; c < 4; ++c) EXPECT_EQ(Bits(float(env["capsules"][0]["o"][c].GetDouble())), Bits(e->capsules[c]));
  ASSERT_EQ(env["capsules"][0]["d"].Size(), 3u);
  // A box is written as three rows of four; row 2, column 3 is float 11.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(Bits(float(env["obbs"][0][r][c].GetDouble())), Bits(e->obbs[4 * r + c])) << r << c;
}

TEST(Capture, SecondCaptureReplacesAndFailureKeepsTheOldFile) {
  Scene sc;
  testsupport::TempDir dir;
  const std::string path = dir.File("c.txt");
  BrindleEnvironment* list[1] = {sc.env.get()};
  ASSERT_TRUE(WriteCapture(sc.body.get(), MakeStep(0.5f, list, 1), path.c_str()));
  const std::string first = ReadFile(path);
  ASSERT_TRUE(WriteCapture(sc.body.get(), MakeStep(0.25f, nullptr, 0), path.c_str()));
  const std::string second = ReadFile(path);
  EXPECT_NE(first, second);
  EXPECT_NE(second.find("\"TimeStep\": 0.25"), std::string::npos);
  // A directory that cannot be written: refused, nothing left behind.
  EXPECT_FALSE(WriteCapture(sc.body.get(), MakeStep(0.5f, list, 1), (dir.path() + "missing/c.txt").c_str()));
  // Only the capture itself is in the directory (no temporary files).
  int files = 0;
  // Adding the bool counts regular files only.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace hollin::test

namespace hollin::test {
namespace {

// Directory iteration has no fixed order, so the names are sorted before being compared with a
// literal list.
std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(directory)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Capture, KilledOrFailingWritesKeepTheOldCaptureAndLeaveOneTemporaryAtMost) {
  Scene sc;
  testsupport::TempDir dir;
  const std::string path = dir.File("c.txt");
  BrindleEnvironment* list[1] = {sc.env.get()};
  ASSERT_TRUE(WriteCapture(sc.body.get(), MakeStep(0.5f, list, 1), path.c_str()));
  const std::string old = ReadFile(path);
  const BrindleStep next = MakeStep(0.25f, list, 1);  // a capture that would differ

  // Killed at several points of the write, again and again: one temporary, never more.
  for (const size_t written : {size_t{0}, size_t{1}, old.size() / 2, size_t{0}, old.size() - 1}) {
    // The new capture differs only in its time step, and "0.25" is one character longer than
    // "0.5". Even old.size() - 1 bytes is therefore short of a complete file.
    ASSERT_TRUE(testsupport::KillWhileWriting(written, [&] { WriteCapture(sc.body.get(), next, path.c_str()); }))
        << written;
    EXPECT_EQ(ReadFile(path), old) << written;
    // A killed writer can't clean up after itself, so its temporary stays. Repeated kills must
    // reuse that one name, or leftovers would pile up.
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"c.txt", "c.txt.tmp"})) << written;
  }
  // A full disk: refused, the temporary is gone and the old capture stays.
  for (const size_t room : {size_t{0}, old.size() / 2}) {
    testsupport::DiskFullAfter full(room);
    EXPECT_FALSE(WriteCapture(sc.body.get(), next, path.c_str())) << room;
    EXPECT_EQ(ReadFile(path), old) << room;
    // The first round begins with the temporary from the last kill, so a refused write has to
    // clear that one too.
    EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"c.txt"})) << room;
  }
  // Neither the kills nor the full disk may block a later write.
  ASSERT_TRUE(WriteCapture(sc.body.get(), next, path.c_str()));
  EXPECT_NE(ReadFile(path).find("\"TimeStep\": 0.25"), std::string::npos);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"c.txt"}));
}

TEST(Capture, BodyNeverInitialisedIsValidJson) {
  // Nothing has been set up in this body, yet its lists must appear as empty arrays instead of
  // being left out.
  Body b(NewBody());
  auto d = Parse(BodyJson(b.get()));
  EXPECT_EQ(d["NodeCount"].GetUint(), 0u);
  EXPECT_EQ(d["uniformNodeAttributes"].Size(), 0u);
  EXPECT_EQ(d["nodes"].Size(), 0u);
}

}  // namespace
}  // namespace hollin::test
