#include "pelko/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace pelko {
namespace {

struct RepairCase {
  const char* name;
  std::string text;
  std::string repaired;  // what ToValidUtf8 makes of it; the same text when it is valid
};

void PrintTo(const RepairCase& c, std::ostream* out) {
  *out << c.name;
}

class Utf8RepairTest : public ::testing::TestWithParam<RepairCase> {};

// One U+FFFD per maximal subpart: the longest start of a sequence that could still have
// become well-formed, else one byte. Valid text is kept as it is.
TEST_P(Utf8RepairTest, ReplacesEachIllFormedPartByOneReplacementCharacter) {
  const RepairCase& c = GetParam();
  EXPECT_EQ(IsValidUtf8(c.text), c.text == c.repaired);
  const std::string repaired = ToValidUtf8(c.text);
  EXPECT_EQ(repaired, c.repaired);
  EXPECT_TRUE(IsValidUtf8(repaired));
}

#define R "\xEF\xBF\xBD"

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8RepairTest,
    ::testing::Values(RepairCase{"Empty", "", ""},
                      RepairCase{"Ascii", "Terminal - demo", "Terminal - demo"},
                      RepairCase{"AllLengths", "a\xC3\xA9\xE5\xBD\x95\xF0\x9F\x8E\xA5",
                                 "a\xC3\xA9\xE5\xBD\x95\xF0\x9F\x8E\xA5"},
                      RepairCase{"NulKept", std::string("a\0b", 3), std::string("a\0b", 3)},
                      RepairCase{"Limits", "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF",
                                 "\x7F\xC2\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
                      RepairCase{"StrayContinuations",
                                 "a\x80\xBF"
                                 "b",
                                 "a" R R "b"},
                      RepairCase{"BytesNeverUsed", "\xC0\xC1\xF5\xFF", R R R R},
                      RepairCase{"OverlongTwoBytes", "\xC0\xAF", R R},
                      RepairCase{"OverlongThreeBytes", "\xE0\x80\xAF", R R R},
                      RepairCase{"Surrogate", "\xED\xA0\x80", R R R},
                      RepairCase{"PastUnicode", "\xF4\x90\x80\x80", R R R R},
                      RepairCase{"CutThreeByteCharacter", "ab\xE5\xBD", "ab" R},
                      RepairCase{"CutFourByteCharacter", "\xF0\x9F\x8E", R},
                      RepairCase{"LeadFollowedByAscii", "\xE5(x", R "(x"},
                      RepairCase{"GoodAfterBad", "\xE5\xBD\xE5\xBD\x95", R "\xE5\xBD\x95"}),
    [](const auto& info) { return std::string(info.param.name); });

#undef R

TEST(Utf8SequenceLengthTest, CountsOnlyAWellFormedSequenceAtTheStart) {
  EXPECT_EQ(Utf8SequenceLength(""), 0u);
  EXPECT_EQ(Utf8SequenceLength("abc"), 1u);
  EXPECT_EQ(Utf8SequenceLength("\xC3\xA9x"), 2u);
  EXPECT_EQ(Utf8SequenceLength("\xE5\xBD\x95"), 3u);
  EXPECT_EQ(Utf8SequenceLength("\xF0\x9F\x8E\xA5"), 4u);
  EXPECT_EQ(Utf8SequenceLength("\xE5\xBD"), 0u);
  EXPECT_EQ(Utf8SequenceLength("\x80"), 0u);
  EXPECT_EQ(Utf8SequenceLength("\xED\xBF\xBF"), 0u);
}

struct PrefixCase {
  const char* name;
  std::string text;
  size_t maxBytes;
  std::string prefix;
};

void PrintTo(const PrefixCase& c, std::ostream* out) {
  *out << c.name;
}

class Utf8PrefixTest : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(Utf8PrefixTest, NeverEndsInsideACharacter) {
  const PrefixCase& c = GetParam();
  EXPECT_EQ(std::string(Utf8Prefix(c.text, c.maxBytes)), c.prefix);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, Utf8PrefixTest,
    ::testing::Values(
        PrefixCase{"ShortEnough", "\xE5\xBD\x95", 3, "\xE5\xBD\x95"},
        PrefixCase{"OnABoundary", "ab\xE5\xBD\x95", 2, "ab"},
        PrefixCase{"AfterTheLeadByte", "ab\xE5\xBD\x95", 3, "ab"},
        PrefixCase{"BeforeTheLastByte", "ab\xE5\xBD\x95", 4, "ab"},
        PrefixCase{"InsideAFourByteCharacter", "a\xF0\x9F\x8E\xA5z", 4, "a"},
        PrefixCase{"AfterAFourByteCharacter", "a\xF0\x9F\x8E\xA5z", 5, "a\xF0\x9F\x8E\xA5"},
        PrefixCase{"StrayBytesAreCutWhereAsked", "a\x80\x80\x80\x80\x80", 3, "a\x80\x80"},
        PrefixCase{"Zero", "\xE5\xBD\x95", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Only A-Z change: bytes of multi-byte characters (which never fall in A-Z) and the
// superscript digits of Windows port names stay as they are.
TEST(LowerAsciiTest, LowersOnlyAsciiLetters) {
  EXPECT_EQ(LowerAscii(""), "");
  EXPECT_EQ(LowerAscii("HTTP://LocalHost:8080"), "http://localhost:8080");
  EXPECT_EQ(LowerAscii("Z@[`a{"), "z@[`a{");
  EXPECT_EQ(LowerAscii("\xC3\x89T\xC3\x89.MP4"), "\xC3\x89t\xC3\x89.mp4");
  EXPECT_EQ(LowerAscii("COM\u00B9"), "com\u00B9");
  EXPECT_EQ(LowerAscii("\xC0\xDA\xFF"), "\xC0\xDA\xFF");
}

}  // namespace
}  // namespace pelko
