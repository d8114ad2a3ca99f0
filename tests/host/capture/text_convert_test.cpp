/*
 * Tests the conversions between UTF-8 text and filesystem paths. Valid text must come back
 * unchanged through PathFromUtf8 and then both u8string and PathToUtf8, and invalid text must give
 * an empty path. Outside Windows, a path whose bytes are not UTF-8 must convert back to an empty
 * string. Two converted paths joined with / must convert as one string holding the platform's
 * separator.
 */
#include "host/capture/text_convert.h"

#include <gtest/gtest.h>

#include <string>

#include "pelko/utf8.h"

namespace veltrano::capture {
namespace {

struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
};

class PathFromUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(PathFromUtf8Test, KeepsValidTextAndRefusesTheRest) {
  const Utf8Case& testCase = GetParam();
  // Checking the validator first ties each case's expected verdict to pelko's rule, so a
  // mislabelled case fails here rather than in the path checks.
  EXPECT_EQ(pelko::IsValidUtf8(testCase.text), testCase.valid);
  const std::filesystem::path path = PathFromUtf8(testCase.text);
  if (testCase.valid) {
    // The path names the same characters: bytes on Linux, UTF-16 on Windows.
    const std::u8string named = path.u8string();
    EXPECT_EQ(std::string(named.begin(), named.end()), testCase.text);
    EXPECT_EQ(PathToUtf8(path), testCase.text);
  } else {
    // Streaming the path prints what was produced when a refusal fails.
    EXPECT_TRUE(path.empty()) << path;
  }
}

// The Empty case is valid and gives an empty path, so an empty result alone does not mean refused
// text. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Texts, PathFromUtf8Test,
    ::testing::Values(Utf8Case{"Empty", "", true},
                      Utf8Case{"Ascii",
                               "/home/ada/Documents/Quorvel/session-20250303-090507/recording.mp4",
                               true},
                      Utf8Case{"Chinese", "/home/张伟/文档/录像.mp4", true},
                      Utf8Case{"FourByteForm", "/tmp/\xf0\x9f\x8e\xa5.mp4", true},
                      Utf8Case{"HighestCodePoint", "\xf4\x8f\xbf\xbf", true},
                      Utf8Case{"LastBeforeSurrogates", "\xed\x9f\xbf", true},
                      Utf8Case{"Latin1Byte", "/tmp/caf\xe9.mp4", false},
                      Utf8Case{"StrayContinuation", "\x80", false},
                      Utf8Case{"CutShort", "/tmp/\xe5\xbd", false},
                      Utf8Case{"MissingContinuation", "\xe5\x41\x41", false},
                      Utf8Case{"OverlongSlash", "\xc0\xaf", false},
                      Utf8Case{"OverlongThreeBytes", "\xe0\x80\xaf", false},
                      Utf8Case{"Surrogate", "\xed\xa0\x80", false},
                      Utf8Case{"AboveUnicode", "\xf4\x90\x80\x80", false},
                      Utf8Case{"FiveByteLead", "\xf8\x88\x80\x80\x80", false},
                      Utf8Case{"InvalidByte", "\xff", false}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Linux file names are bytes and need not be UTF-8; Windows names are always UTF-16.
TEST(PathToUtf8Test, NameThatIsNotUtf8BecomesEmpty) {
  EXPECT_EQ(PathToUtf8(std::filesystem::path("/tmp/caf\xe9.mp4")), "");
}
#endif

TEST(PathToUtf8Test, JoinedPathsConvertWhole) {
  const std::filesystem::path path = PathFromUtf8("/home/张伟") / PathFromUtf8("录像.mp4");
  // Building the expected separator from preferred_separator lets one expectation hold on Linux
  // and Windows.
  const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
  EXPECT_EQ(PathToUtf8(path), "/home/张伟" + separator + "录像.mp4");
}

}  // namespace
}  // namespace veltrano::capture
