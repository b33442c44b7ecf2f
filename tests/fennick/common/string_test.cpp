#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fennick/common/orskparams.h"
#include "fennick/common/orskstring.h"

namespace {

using Nimbra::ORSK::InnerLoginParams;
using Nimbra::ORSK::InnerMethodParams;
using Nimbra::ORSK::String;

TEST(FennickString, NullTextIsEmptyReadableAndSilent) {
  testing::internal::CaptureStdout();
  String s(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(s.length(), 0u);
  ASSERT_NE(s.data(), nullptr);
  EXPECT_STREQ(s.data(), "");
}

TEST(FennickString, TextPrintsItsLengthOnlyAndIsCopied) {
  char text[] = "abc";
  testing::internal::CaptureStdout();
  String s(text);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "len:3\n");
  text[0] = 'x';  // the String holds its own copy
  EXPECT_STREQ(s.data(), "abc");
  EXPECT_EQ(s.length(), 3u);
}

TEST(FennickString, AssignmentsCopyAndSelfAssignmentKeepsText) {
  testing::internal::CaptureStdout();
  String a("hello");
  String b;
  b = a;
  EXPECT_STREQ(b.data(), "hello");
  b = b;
  EXPECT_STREQ(b.data(), "hello");
  b = std::string("with\0zero", 9);
  EXPECT_EQ(b.length(), 9u);
  b = static_cast<const char*>(nullptr);
  EXPECT_EQ(b.length(), 0u);
  b = b.data();  // its own buffer as the source
  EXPECT_STREQ(b.data(), "");
  b = "xyz";
  EXPECT_STREQ(b.data(), "xyz");
  String c(a);
  EXPECT_STREQ(c.data(), "hello");
  // Assigning from std::string and from a text prints nothing; only construction prints.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "len:5\n");
}

TEST(FennickParams, ConstructorsFillTheirFields) {
  InnerMethodParams empty;
  EXPECT_EQ(empty.methodNameID, 0u);
  EXPECT_TRUE(empty.seqID.empty() && empty.channel.empty() && empty.subChannel.empty() && empty.extraJson.empty());

  InnerMethodParams logout(117, "s1", "Pyxo", "{\"x\":1}");
  EXPECT_EQ(logout.methodNameID, 117u);
  EXPECT_EQ(logout.channel, "Pyxo");
  EXPECT_EQ(logout.subChannel, "{\"x\":1}");  // a logout's extra JSON travels as subChannel
  EXPECT_TRUE(logout.extraJson.empty());

  InnerMethodParams login("s2", "Chirrup", "sub", "{}");
  EXPECT_EQ(login.methodNameID, 112u);
  EXPECT_EQ(login.extraJson, "{}");

  InnerLoginParams running(login, "perm");
  EXPECT_EQ(running.methodNameID, 112u);
  EXPECT_EQ(running.seqID, "s2");
  EXPECT_EQ(running.permissions, "perm");
  EXPECT_TRUE(running.precode.empty() && running.uid.empty());
}

}  // namespace
