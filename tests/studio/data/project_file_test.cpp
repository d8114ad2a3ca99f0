/*
 * Checks the project file text built from a stopped capture, and the JSON text helpers beneath it.
 * The whole text is compared byte for byte with a golden fixture. The streaming writer must hand
 * out in pieces the same bytes buildProjectSpecJson returns at once. Sound sources are appended
 * only when a capture has audio tracks, so files without sound keep the golden form. Numbers are
 * rounded to five decimals on their exact binary value and written as the shortest text that reads
 * back to the same double; strings escape only what JSON requires and replace invalid UTF-8.
 */
#include "studio/data/project_file.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "studio/data/json_text.h"
#include "studio/data/motion_presets.h"
#include "studio/data/zoom.h"

namespace veltrano::studio {
namespace {

// The fixture folder comes from a macro set at build time. A missing file fails the test but still
// returns an empty string, so the caller's comparison fails too.
std::string readFixture(const std::string& name) {
  std::ifstream file(std::string(VELTRANO_STUDIO_DATA_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Moves, presses of all three buttons, releases and a wheel step; two zoom segments, the
// second with a merged and an added keyframe and an end cut at the duration.
StoppedCapture allEventTypesCapture() {
  StoppedCapture capture;
  capture.videoPath = "recordings/session-20250303-090507/recording.mp4";
  capture.width = 1280;
  capture.height = 720;
  capture.fps = 30;
  capture.durationUs = 5'000'000;
  capture.backend = "x11";
  // Events are written as {time µs, x, y, type, button}. Several coordinates carry more digits
  // than five decimals, and button 2 is pressed once among the button 0 presses.
  capture.events = {
      {0, 0.1, 0.2, "move", 0},
      {50'000, 0.5, 0.5, "down", 0},
      {120'000, 0.5, 0.5, "up", 0},
      {400'000, 0.05, 0.95, "wheel", 0},
      {700'000, 1.0, 0.0, "down", 2},
      {2'500'000, 0.8, 0.1, "down", 0},
      {2'700'000, 0.7297297297297298, 0.2702702702702703, "move", 0},
      {2'800'000, 0.6, 0.3, "down", 0},
      {3'000'000, 0.53619, 0.123456789, "up", 0},
      {3'500'000, 0.3, 0.6, "down", 0},
      {3'600'000, 0.3, 0.6, "up", 0},
  };
  return capture;
}

TEST(ProjectFileTest, MatchesTheGoldenFileByteForByte) {
  const StoppedCapture capture = allEventTypesCapture();
  const std::vector<ZoomSegment> segments =
      generateAutoZoomSegments(capture.events, capture.durationUs);
  const std::string text =
      buildProjectSpecJson(capture, "演示 \"Quorvel\" 窗口", MotionPresetId::app, segments);
  // Any change in field order, spacing, number text or escaping of the label's quotes and
  // non-ASCII text changes the bytes and fails here.
  EXPECT_EQ(text, readFixture("golden_project.kettu"));
}

// A recording that asked for sound lists its sources after everything else, so the text up
// to there is the file of the same recording without sound, byte for byte.
TEST(ProjectFileTest, SoundSourcesFollowTheExistingFieldsOnlyWhenTheRecordingAskedForSound) {
  StoppedCapture capture = allEventTypesCapture();
  const std::vector<ZoomSegment> segments =
      generateAutoZoomSegments(capture.events, capture.durationUs);
  const std::string golden = readFixture("golden_project.kettu");
  // The golden text ends with a newline and a closing brace, with no newline after it. Cutting
  // those two characters leaves the text open for the appended array.
  ASSERT_EQ(golden.substr(golden.size() - 2), "\n}");
  // Only the first four values of each track (kind, stream, device, state) reach the file. A
  // stream of -1 and an empty device are written as they are.
  capture.audioTracks = {{"microphone", 1, "alsa_input.usb-麦克风", "deviceGone", "gone at 3 s"},
                         {"system", -1, "", "serverUnavailable", "Connection refused"}};
  const std::string text =
      buildProjectSpecJson(capture, "演示 \"Quorvel\" 窗口", MotionPresetId::app, segments);
  const std::string expectedTail =
      ",\n"
      "  \"audioTracks\": [\n"
      "    {\n"
      "      \"kind\": \"microphone\",\n"
      "      \"stream\": 1,\n"
      "      \"device\": \"alsa_input.usb-麦克风\",\n"
      "      \"state\": \"deviceGone\"\n"
      "    },\n"
      "    {\n"
      "      \"kind\": \"system\",\n"
      "      \"stream\": -1,\n"
      "      \"device\": \"\",\n"
      "      \"state\": \"serverUnavailable\"\n"
      "    }\n"
      "  ]\n"
      "}";
  // The old closing becomes a comma, then the audioTracks array at two-space indent, then the
  // brace.
  EXPECT_EQ(text, golden.substr(0, golden.size() - 2) + expectedTail);
  // The system's words on a fault are for the log, not the project.
  EXPECT_EQ(text.find("Connection refused"), std::string::npos);

  // The streaming writer is held to the same text when audio tracks are present.
  std::string streamed;
  writeProjectSpecJson(capture, "演示 \"Quorvel\" 窗口", MotionPresetId::app, segments,
                       [&](std::string_view piece) { streamed += piece; });
  EXPECT_EQ(streamed, text);
}

TEST(ProjectFileTest, RecordObjectsAgreeWithTheWrittenFile) {
  const StoppedCapture capture = allEventTypesCapture();
  const std::vector<ZoomSegment> segments =
      generateAutoZoomSegments(capture.events, capture.durationUs);
  // ordered_json keeps keys in written order, so each element compares equal only if the file's
  // key order matches that of toJson.
  const nlohmann::ordered_json written = nlohmann::ordered_json::parse(
      buildProjectSpecJson(capture, "label", MotionPresetId::game, segments));
  ASSERT_EQ(written["cursorEvents"].size(), capture.events.size());
  for (std::size_t i = 0; i < capture.events.size(); ++i) {
    EXPECT_EQ(written["cursorEvents"][i], capture.events[i].toJson()) << i;
  }
  ASSERT_EQ(written["zoomSegments"].size(), segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(written["zoomSegments"][i], segments[i].toJson()) << i;
  }
  // The physics block is the one the chosen preset gives, not one built separately.
  EXPECT_EQ(written["cursorPhysics"], desktopPresetSpec(MotionPresetId::game).toPhysicsJson());
}

TEST(ProjectFileTest, StreamedTextEqualsTheWholeText) {
  StoppedCapture capture = allEventTypesCapture();
  // Stretching the capture to 120 s with an event every 6 ms from 4 s on adds 19,334 events. That
  // is enough that the writer must call back more than once.
  capture.durationUs = 120'000'000;
  for (std::int64_t tUs = 4'000'000; tUs < capture.durationUs; tUs += 6'000) {
    // tUs modulo 1,000,003, divided by 1,000,003, gives a position in [0, 1), and y is its mirror,
    // so the coordinates vary from event to event. A press falls on each multiple of 0.7 s.
    const double position = static_cast<double>(tUs % 1'000'003) / 1'000'003;
    capture.events.push_back(
        {tUs, position, 1 - position, tUs % 700'000 == 0 ? "down" : "move", 0});
  }
  const std::vector<ZoomSegment> segments =
      generateAutoZoomSegments(capture.events, capture.durationUs);
  std::string streamed;
  int pieces = 0;
  writeProjectSpecJson(capture, "标签", MotionPresetId::saas, segments,
                       [&](std::string_view piece) {
                         streamed += piece;
                         ++pieces;
                       });
  // More than one piece shows the text is handed out in parts, not built whole and passed once.
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(streamed, buildProjectSpecJson(capture, "标签", MotionPresetId::saas, segments));
}

TEST(ProjectFileTest, RecordingWithoutMouseActivityWritesEmptyArrays) {
  StoppedCapture capture;
  capture.durationUs = 2'000'000;
  const std::string text =
      buildProjectSpecJson(capture, "Veltrano Native Capture", MotionPresetId::saas, {});
  // Empty arrays are written inline as [] rather than opened over two lines.
  EXPECT_NE(text.find("\n  \"cursorEvents\": [],\n  \"zoomSegments\": [],\n"), std::string::npos)
      << text;
  // The text ends at the closing brace, with no newline after it.
  EXPECT_NE(text.back(), '\n');
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(parsed["source"]["label"], "Veltrano Native Capture");
  EXPECT_EQ(parsed["cursorPhysics"]["presetId"], "saas");
}

TEST(ProjectFileTest, LabelIsAlwaysWrittenAsValidUtf8) {
  // A window title is not guaranteed to be valid UTF-8; a stray byte must not make the
  // whole project file unreadable.
  const std::string text =
      buildProjectSpecJson(StoppedCapture{}, "bad \xC3( end", MotionPresetId::game, {});
  // The stray byte becomes the three-byte UTF-8 form of U+FFFD, the parenthesis after it is kept,
  // and the whole text still parses as JSON.
  EXPECT_NE(text.find("\"label\": \"bad \xEF\xBF\xBD( end\""), std::string::npos);
  EXPECT_TRUE(nlohmann::json::accept(text));
}

struct PresetCase {
  MotionPresetId id;
  std::int64_t bitrateBps;
  std::string physics;
};
class MotionPresetTest : public ::testing::TestWithParam<PresetCase> {};

// Pins each preset's bitrate and physics. The physics goes through prettyJson, so key order and
// the .0 on whole doubles are fixed too.
TEST_P(MotionPresetTest, WritesThePresetsCursorPhysics) {
  const PresetCase& c = GetParam();
  const DesktopPresetSpec& spec = desktopPresetSpec(c.id);
  EXPECT_EQ(spec.id, c.id);
  EXPECT_EQ(spec.bitrateBps, c.bitrateBps);
  EXPECT_EQ(prettyJson(spec.toPhysicsJson()), c.physics);
  // A preset's name maps back to the same id.
  EXPECT_EQ(motionPresetFromName(motionPresetName(c.id)), c.id);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MotionPresetTest,
    ::testing::Values(
        PresetCase{MotionPresetId::saas, 14'000'000,
                   "{\n  \"presetId\": \"saas\",\n  \"stiffness\": 260.0,\n  \"damping\": 32.0,\n"
                   "  \"mass\": 1.0,\n  \"cursorScale\": 1.0,\n  \"clickRipple\": true,\n"
                   "  \"hideIdleAfterMs\": 2500,\n  \"passthrough\": false\n}"},
        PresetCase{MotionPresetId::app, 16'000'000,
                   "{\n  \"presetId\": \"app\",\n  \"stiffness\": 220.0,\n  \"damping\": 24.0,\n"
                   "  \"mass\": 1.0,\n  \"cursorScale\": 1.15,\n  \"clickRipple\": true,\n"
                   "  \"hideIdleAfterMs\": 2800,\n  \"passthrough\": false\n}"},
        PresetCase{MotionPresetId::game, 24'000'000,
                   "{\n  \"presetId\": \"game\",\n  \"stiffness\": 600.0,\n  \"damping\": 48.0,\n"
                   "  \"mass\": 1.0,\n  \"cursorScale\": 1.0,\n  \"clickRipple\": false,\n"
                   "  \"hideIdleAfterMs\": 0,\n  \"passthrough\": true\n}"}));

TEST(MotionPresetTest, UnknownNameHasNoPreset) {
  // Unknown or empty names give no preset rather than falling back to a default.
  EXPECT_EQ(motionPresetFromName("cinema"), std::nullopt);
  EXPECT_EQ(motionPresetFromName(""), std::nullopt);
}

struct RoundingCase {
  double value;
  double rounded;
};
class RoundingTest : public ::testing::TestWithParam<RoundingCase> {};

// Rounding works on the double's exact binary value. 0.123455 is stored just under the half and
// goes down to 0.12345. 0.015625 is exactly 1/64, a true half, and goes away from zero to 0.01563,
// or -0.01563 when negative.
TEST_P(RoundingTest, RoundsToFiveDecimalsOnTheExactValue) {
  EXPECT_EQ(roundToFiveDecimals(GetParam().value), GetParam().rounded) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Values, RoundingTest,
    ::testing::Values(RoundingCase{0.27027027027027023, 0.27027},
                      RoundingCase{0.7297297297297298, 0.72973}, RoundingCase{0.0, 0.0},
                      RoundingCase{1.0, 1.0}, RoundingCase{0.5, 0.5},
                      // These lie a hair below a half; multiplying by 1e5 rounds them onto it.
                      RoundingCase{0.123455, 0.12345}, RoundingCase{0.100005, 0.1},
                      RoundingCase{0.002675, 0.00267},
                      // A hair above a half, and an exact half.
                      RoundingCase{0.000005, 0.00001}, RoundingCase{1.000005, 1.00001},
                      RoundingCase{0.015625, 0.01563}, RoundingCase{-0.123455, -0.12345},
                      RoundingCase{-0.015625, -0.01563}));

// NaN, infinity and a value as large as 1e300 all come back unchanged.
TEST(RoundingTest, KeepsValuesThatCannotBeRounded) {
  EXPECT_TRUE(std::isnan(roundToFiveDecimals(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(roundToFiveDecimals(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
  EXPECT_EQ(roundToFiveDecimals(1e300), 1e300);
}

struct DoubleTextCase {
  double value;
  const char* text;
};
class JsonDoubleTest : public ::testing::TestWithParam<DoubleTextCase> {};

TEST_P(JsonDoubleTest, WritesShortestRoundTripWithPointOrExponent) {
  std::string out;
  appendJsonDouble(out, GetParam().value);
  EXPECT_EQ(out, GetParam().text);
}

// 0.0001 stays in fixed form but 0.00001 becomes 1e-05. 123456789012345.0 stays fixed but 1e15
// becomes 1e+15. Exponents carry a sign and at least two digits, and -0.0 keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonDoubleTest,
    ::testing::Values(DoubleTextCase{260.0, "260.0"}, DoubleTextCase{0.5, "0.5"},
                      DoubleTextCase{1.0, "1.0"}, DoubleTextCase{0.0, "0.0"},
                      DoubleTextCase{-0.0, "-0.0"}, DoubleTextCase{1.85, "1.85"},
                      DoubleTextCase{0.85, "0.85"}, DoubleTextCase{0.53619, "0.53619"},
                      DoubleTextCase{0.1 + 0.2, "0.30000000000000004"},
                      DoubleTextCase{0.0001, "0.0001"}, DoubleTextCase{0.00001, "1e-05"},
                      DoubleTextCase{0.00012, "0.00012"}, DoubleTextCase{-2.5e-7, "-2.5e-07"},
                      DoubleTextCase{123456789012345.0, "123456789012345.0"},
                      DoubleTextCase{1e15, "1e+15"}, DoubleTextCase{1.5e300, "1.5e+300"},
                      DoubleTextCase{5e-324, "5e-324"},
                      DoubleTextCase{std::numeric_limits<double>::quiet_NaN(), "null"}));

// k from 10 to 100,000 covers every five-decimal value from 0.0001 to 1.0; below 10 the values
// would use exponent form. The expected text is %.5f with trailing zeros trimmed to one after the
// point, so k = 12 expects 0.00012 and k = 100,000 expects 1.0.
TEST(JsonDoubleTest, EveryFiveDecimalPositionIsWrittenWithItsFiveDecimals) {
  for (int k = 10; k <= 100'000; ++k) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "%.5f", k / 1e5);
    std::string trimmed(expected);
    while (trimmed.back() == '0' && trimmed[trimmed.size() - 2] != '.') {
      trimmed.pop_back();
    }
    std::string out;
    appendJsonDouble(out, roundToFiveDecimals(k / 1e5));
    ASSERT_EQ(out, trimmed) << k;
  }
}

TEST(JsonDoubleTest, AnyDoubleReadsBackWithTheFewestDigits) {
  // A fixed seed makes the 200,000 draws the same on every run.
  std::mt19937_64 random(7);
  for (int i = 0; i < 200'000; ++i) {
    double value;
    // Even draws read any bit pattern as a double and skip infinities and NaN. Odd draws take a
    // five-decimal value below 10.
    if (i % 2 == 0) {
      const std::uint64_t bits = random();
      std::memcpy(&value, &bits, sizeof value);
      if (!std::isfinite(value)) {
        continue;
      }
    } else {
      value = roundToFiveDecimals(static_cast<double>(random() % 10'000'000) / 1e6);
    }
    std::string out;
    appendJsonDouble(out, value);
    // strtod on the written text must give back exactly the same double.
    ASSERT_EQ(std::strtod(out.c_str(), nullptr), value) << out;
    char shortest[32];
    // to_chars with only a format gives the shortest scientific form that round-trips, so it
    // serves as the reference digit count.
    const auto end =
        std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific)
            .ptr;
    // Keeps the digits before any exponent and strips leading and trailing zeros. 260.0 and
    // 2.6e+02 both give 26, so the two layouts compare directly.
    const auto significantDigits = [](std::string_view text) {
      text = text.substr(0, text.find('e'));
      std::string digits;
      for (char c : text) {
        if (c >= '0' && c <= '9') {
          digits += c;
        }
      }
      digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
      while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
      }
      return digits;
    };
    ASSERT_EQ(significantDigits(out), significantDigits(std::string_view(shortest, end))) << out;
  }
}

struct StringCase {
  std::string text;
  std::string json;
};
class JsonStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, EscapesOnlyWhatJsonRequires) {
  std::string out;
  appendJsonString(out, GetParam().text);
  EXPECT_EQ(out, GetParam().json);
}

// Per the expected texts, each invalid byte gets its own replacement: one for the stray
// continuation byte, two each for the truncated and the overlong sequence, three for the
// surrogate. The NUL case builds a five-byte string so the embedded zero is kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    ::testing::Values(StringCase{"plain", "\"plain\""},
                      StringCase{"a \"b\" \\ c", "\"a \\\"b\\\" \\\\ c\""},
                      StringCase{"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
                      StringCase{std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
                      StringCase{std::string("nul\0!", 5), "\"nul\\u0000!\""},
                      StringCase{"显示器 é 😀", "\"显示器 é 😀\""},
                      // Stray continuation byte, truncated sequence, overlong form, surrogate.
                      StringCase{"a\x80z", "\"a\xEF\xBF\xBDz\""},
                      StringCase{"\xE6\x98", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      StringCase{"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
                      StringCase{"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}));

TEST(JsonTextTest, LaysOutNestedContainersLikeATwoSpacePrettyPrint) {
  // Empty containers are written inline, and nested ones indent two more spaces per level.
  const nlohmann::ordered_json value = {
      {"z", nlohmann::ordered_json::array()},
      {"a", nlohmann::ordered_json::object()},
      {"list", {1, {{"k", nullptr}}, "x"}},
  };
  // Where nlohmann's own dump agrees (no doubles), the layout must be identical.
  EXPECT_EQ(prettyJson(value), value.dump(2));
  // The literal pins the same layout without relying on the library's dump.
  EXPECT_EQ(prettyJson(value),
            "{\n  \"z\": [],\n  \"a\": {},\n  \"list\": [\n    1,\n    {\n      \"k\": null\n"
            "    },\n    \"x\"\n  ]\n}");
}

}  // namespace
}  // namespace veltrano::studio
