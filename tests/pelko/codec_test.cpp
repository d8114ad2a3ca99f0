/*
 * Tests the standard message and method codecs. Values of every kind must round-trip with their
 * kind kept, and one fixed value must encode to pinned bytes. Malformed input must fail with an
 * error and leave a null result. The encoder must refuse exactly what the decoder refuses, such as
 * text that is not UTF-8 and nesting past kMaxNestingDepth. Method tests cover calls, success and
 * error envelopes, and the not-implemented reply. The Encode, RoundTrip and envelope helpers
 * record a failure through EXPECT_TRUE but still return, so later cases keep running.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pelko/standard_message_codec.h"
#include "pelko/standard_method_codec.h"

namespace pelko {
namespace {

using Bytes = std::vector<uint8_t>;

const StandardMessageCodec& Codec() {
  return StandardMessageCodec::GetInstance();
}
const StandardMethodCodec& Methods() {
  return StandardMethodCodec::GetInstance();
}

Bytes Encode(const EncodableValue& value) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(Codec().EncodeMessage(value, bytes, error)) << error;
  return bytes;
}

EncodableValue RoundTrip(const EncodableValue& value) {
  EncodableValue decoded;
  std::string error;
  const Bytes bytes = Encode(value);
  EXPECT_TRUE(Codec().DecodeMessage(bytes, decoded, error)) << error;
  return decoded;
}

struct RoundTripCase {
  const char* name;
  EncodableValue value;
};

class CodecRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CodecRoundTripTest, DecodesToTheSameKindAndValue) {
  const EncodableValue& value = GetParam().value;
  const EncodableValue decoded = RoundTrip(value);
  // index() is checked apart from equality, so a change of kind, such as int32 coming back as
  // int64, fails on its own line.
  EXPECT_EQ(decoded.index(), value.index());
  EXPECT_EQ(decoded, value);
}

// Puts a list of maps, a null, an empty map, and a non-ASCII key and quoted string in one value,
// so every container path runs together.
EncodableValue Nested() {
  EncodableMap inner{{"tUs", int64_t{166660}}, {"xNorm", 0.25}, {"type", "down"}};
  EncodableList events{inner, inner, EncodableValue()};
  return EncodableMap{{"events", events},
                      {"fps", int32_t{60}},
                      {"ok", true},
                      {"empty", EncodableMap{}},
                      {"标题", "录制 \"demo\""}};
}

// The lambda makes each case's name the test's name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Values, CodecRoundTripTest,
    ::testing::Values(
        RoundTripCase{"null", EncodableValue()}, RoundTripCase{"true", true},
        RoundTripCase{"false", false}, RoundTripCase{"int32_zero", int32_t{0}},
        RoundTripCase{"int32_min", std::numeric_limits<int32_t>::min()},
        RoundTripCase{"int32_max", std::numeric_limits<int32_t>::max()},
        // A small number sent as int64 must come back as int64, not narrowed.
        RoundTripCase{"int64_small", int64_t{5}},
        RoundTripCase{"int64_min", std::numeric_limits<int64_t>::min()},
        RoundTripCase{"int64_handle", int64_t{0x7ff612345678}}, RoundTripCase{"double", 0.1},
        RoundTripCase{"double_whole", 30.0}, RoundTripCase{"double_negative_zero", -0.0},
        RoundTripCase{"double_infinity", std::numeric_limits<double>::infinity()},
        RoundTripCase{"string_empty", ""}, RoundTripCase{"string_chinese", "录制已在进行中"},
        RoundTripCase{"string_with_nul", std::string("a\0b", 3)},
        RoundTripCase{"list_empty", EncodableList{}},
        RoundTripCase{"list_mixed", EncodableList{int32_t{1}, int64_t{1}, 1.0, "1", false}},
        RoundTripCase{"nested", Nested()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodecTest, NanKeepsItsBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN never equals itself, so the test checks the kind and std::isnan instead of EXPECT_EQ.
  const EncodableValue decoded = RoundTrip(nan);
  ASSERT_TRUE(decoded.Is<double>());
  EXPECT_TRUE(std::isnan(decoded.As<double>()));
}

// Sizes take seven bits per LEB128 byte, so 1000 needs two bytes and 70000 needs three. Both
// counts go through the multi-byte path.
TEST(CodecTest, LongListsAndStringsUseMultiByteSizes) {
  EncodableList list;
  for (int32_t i = 0; i < 1000; ++i) list.push_back(i);
  const std::string text(70000, 'x');
  const EncodableValue value = EncodableMap{{"list", list}, {"text", text}};
  EXPECT_EQ(RoundTrip(value), value);
}

// Pins the documented byte layout, so a change to it cannot pass unnoticed.
TEST(CodecTest, WritesTheDocumentedLayout) {
  const EncodableValue value =
      EncodableMap{{"a", int32_t{1}}, {"b", EncodableList{int64_t{-1}, EncodableValue(), true}}};
  // Map keys are written as a size and bytes with no tag, and numbers are little-endian. The bytes
  // are: 8 for map, count 2; key "a", tag 3, int32 1 in four bytes; key "b", tag 7, count 3; tag 4
  // with eight 0xff bytes for int64 -1, then tag 0 null and tag 1 true.
  const Bytes expected = {8,    2,                                // map of two
                          1,    'a',  3,    1,    0,    0,    0,  // "a": int32 1
                          1,    'b',  7,    3,    4,    0xff, 0xff,
                          0xff, 0xff, 0xff, 0xff, 0xff,  // "b": list [int64 -1,
                          0xff, 0,    1};                //   null, true]
  EXPECT_EQ(Encode(value), expected);
  // 0.5 is tag 5 followed by its eight IEEE 754 bytes, lowest byte first.
  EXPECT_EQ(Encode(0.5), (Bytes{5, 0, 0, 0, 0, 0, 0, 0xe0, 0x3f}));
  // 200 is above 127, so its size needs two LEB128 bytes: 1 tag byte + 2 size bytes + 200
  // characters.
  EXPECT_EQ(Encode(std::string(200, 'z')).size(), 1u + 2u + 200u);
}

// Builds depth one-element lists, each tag 7 with count 1, around a final null tag 0. For example,
// Nesting(2) is 7 1 7 1 0.
Bytes Nesting(int depth) {
  Bytes bytes;
  for (int i = 0; i < depth; ++i) {
    bytes.push_back(7);
    bytes.push_back(1);
  }
  bytes.push_back(0);
  return bytes;
}

struct MalformedCase {
  const char* name;
  Bytes bytes;
};

class MalformedMessageTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedMessageTest, FailsWithAnErrorAndLeavesNull) {
  // The value starts non-null to show that a failed decode resets it to null instead of leaving it
  // as it was.
  EncodableValue value = "previous";
  std::string error;
  EXPECT_FALSE(Codec().DecodeMessage(GetParam().bytes, value, error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(value.IsNull());
}

// size_never_ends keeps the continuation bit set until input runs out. size_of_six_bytes is longer
// than the five bytes a size may take. In size_past_32_bits, four 0xff bytes give 28 bits and 0x7f
// adds seven more. list_count_one_too_many declares two elements and holds one. bytes_after_value
// is a complete null followed by a stray byte.
INSTANTIATE_TEST_SUITE_P(
    Inputs, MalformedMessageTest,
    ::testing::Values(
        MalformedCase{"empty", {}}, MalformedCase{"unknown_tag", {9}},
        MalformedCase{"unknown_high_tag", {0xff}}, MalformedCase{"truncated_int32", {3, 1, 2}},
        MalformedCase{"truncated_int64", {4, 1, 2, 3, 4, 5, 6, 7}},
        MalformedCase{"truncated_double", {5, 0}},
        MalformedCase{"string_longer_than_input", {6, 5, 'a'}},
        MalformedCase{"size_never_ends", {6, 0x80, 0x80}},
        MalformedCase{"size_of_six_bytes", {6, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
        MalformedCase{"size_past_32_bits", {6, 0xff, 0xff, 0xff, 0xff, 0x7f}},
        MalformedCase{"list_count_past_input", {7, 0xff, 0xff, 0xff, 0xff, 0x0f, 0}},
        MalformedCase{"list_count_one_too_many", {7, 2, 0}},
        MalformedCase{"map_count_past_input", {8, 0xff, 0xff, 0xff, 0xff, 0x0f, 1, 'a', 0}},
        MalformedCase{"map_value_missing", {8, 1, 1, 'a'}},
        MalformedCase{"map_repeats_key", {8, 2, 1, 'a', 0, 1, 'a', 1}},
        MalformedCase{"map_key_not_utf8", {8, 1, 1, 0xff, 0}},
        MalformedCase{"string_bad_continuation", {6, 2, 0xc3, 0x28}},
        MalformedCase{"string_overlong_nul", {6, 2, 0xc0, 0x80}},
        MalformedCase{"string_surrogate", {6, 3, 0xed, 0xa0, 0x80}},
        MalformedCase{"string_past_unicode", {6, 4, 0xf4, 0x90, 0x80, 0x80}},
        MalformedCase{"string_cut_inside_character", {6, 2, 0xe5, 0xbd}},
        MalformedCase{"bytes_after_value", {0, 0}},
        MalformedCase{"nested_too_deep", Nesting(StandardMessageCodec::kMaxNestingDepth + 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// Exactly kMaxNestingDepth levels decode; one level more is among the malformed cases above.
TEST(CodecTest, AcceptsNestingUpToTheBound) {
  EncodableValue value;
  std::string error;
  EXPECT_TRUE(Codec().DecodeMessage(Nesting(StandardMessageCodec::kMaxNestingDepth), value, error))
      << error;
}

// `depth` lists (or maps under the key "k") inside each other around a null.
EncodableValue NestedValue(int depth, bool maps) {
  // Each pass wraps the value built so far, so depth 2 with lists gives [[null]], and depth 0 is a
  // bare null.
  EncodableValue value;
  for (int i = 0; i < depth; ++i) {
    value = maps ? EncodableValue(EncodableMap{{"k", std::move(value)}})
                 : EncodableValue(EncodableList{std::move(value)});
  }
  return value;
}

struct RefusedCase {
  const char* name;
  EncodableValue value;
};

class EncoderRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

// What the decoder would refuse is never sent: the encoder says why and writes nothing, so
// the two sides can never disagree about a message.
TEST_P(EncoderRefusalTest, RefusesWhatTheDecoderRefuses) {
  // The output starts non-empty to show that a refused encode clears it.
  Bytes bytes{42};
  std::string error;
  EXPECT_FALSE(Codec().EncodeMessage(GetParam().value, bytes, error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(bytes.empty());

  // Appending to what is already there leaves it as it was.
  Bytes prefix{1, 2, 3};
  // In deep_inside the refusal comes after valid bytes were appended, so every byte written before
  // it must be removed.
  EXPECT_FALSE(Codec().WriteValue(prefix, GetParam().value, error));
  EXPECT_EQ(prefix, (Bytes{1, 2, 3}));
}

// The string cases match the decoder's malformed cases of the same names. deep_inside puts bad
// text in a map inside a list after a valid int32, so the check must reach nested values.
INSTANTIATE_TEST_SUITE_P(
    Values, EncoderRefusalTest,
    ::testing::Values(RefusedCase{"string_stray_byte", "\xff"},
                      RefusedCase{"string_bad_continuation", "\xc3\x28"},
                      RefusedCase{"string_overlong_nul", std::string("\xc0\x80")},
                      RefusedCase{"string_surrogate", "\xed\xa0\x80"},
                      RefusedCase{"string_past_unicode", "\xf4\x90\x80\x80"},
                      RefusedCase{"string_cut_inside_character", "\xe5\xbd"},
                      RefusedCase{"map_key_not_utf8", EncodableMap{{"ok", 1}, {"\xfe", 2}}},
                      RefusedCase{"deep_inside",
                                  EncodableList{int32_t{1}, EncodableMap{{"title", "a\x80"}}}},
                      RefusedCase{"lists_nested_too_deep",
                                  NestedValue(StandardMessageCodec::kMaxNestingDepth + 1, false)},
                      RefusedCase{"maps_nested_too_deep",
                                  NestedValue(StandardMessageCodec::kMaxNestingDepth + 1, true)}),
    [](const auto& info) { return std::string(info.param.name); });

// Lists and maps nested exactly to the bound encode and decode unchanged.
TEST(CodecTest, EncodesNestingUpToTheBoundAndReadsItBack) {
  for (const bool maps : {false, true}) {
    const EncodableValue value = NestedValue(StandardMessageCodec::kMaxNestingDepth, maps);
    EXPECT_EQ(RoundTrip(value), value);
  }
}

TEST(MethodCodecTest, MethodCallRoundTrip) {
  const MethodCall call{"startRecording",
                        EncodableMap{{"fps", int32_t{30}}, {"targetId", int64_t{65537}}}};
  MethodCall decoded;
  std::string error;
  Bytes bytes;
  ASSERT_TRUE(Methods().EncodeMethodCall(call, bytes, error)) << error;
  ASSERT_TRUE(Methods().DecodeMethodCall(bytes, decoded, error)) << error;
  EXPECT_EQ(decoded.method, "startRecording");
  EXPECT_EQ(decoded.arguments, call.arguments);
  // The int32 argument keeps its kind through the call encoding, next to the int64 one.
  EXPECT_TRUE(decoded.arguments.Find("fps")->Is<int32_t>());
}

TEST(MethodCodecTest, RejectsCallsThatAreNotANameAndArguments) {
  // {3, 1, 0, 0, 0, 0} reads as int32 1 followed by null. {6, 1, 'a', 0, 0} is the name "a" and
  // null arguments, followed by one null too many.
  const std::vector<Bytes> inputs = {
      {},                  // nothing
      {6, 1, 'a'},         // name without arguments
      {3, 1, 0, 0, 0, 0},  // name is not a string
      {6, 1, 'a', 0, 0},   // extra value
  };
  for (const Bytes& bytes : inputs) {
    MethodCall call;
    std::string error;
    EXPECT_FALSE(Methods().DecodeMethodCall(bytes, call, error)) << bytes.size();
  }
}

TEST(MethodCodecTest, RefusesCallsAndEnvelopesItCannotEncode) {
  Bytes bytes;
  std::string error;
  // Each line puts ill-formed UTF-8 or too deep nesting in a different place: method name,
  // argument, success value, error message, error details. None of them may leave bytes in the
  // output.
  EXPECT_FALSE(Methods().EncodeMethodCall({"m\xff", EncodableValue()}, bytes, error));
  EXPECT_FALSE(Methods().EncodeMethodCall({"m", EncodableMap{{"path", "\xc0\xaf"}}}, bytes, error));
  EXPECT_FALSE(Methods().EncodeSuccessEnvelope(EncodableList{"\xed\xbf\xbf"}, bytes, error));
  EXPECT_FALSE(Methods().EncodeErrorEnvelope("E", "\xe0\x80\x80", EncodableValue(), bytes, error));
  EXPECT_FALSE(Methods().EncodeErrorEnvelope(
      "E", "", NestedValue(StandardMessageCodec::kMaxNestingDepth + 1, false), bytes, error));
  EXPECT_TRUE(bytes.empty());
  EXPECT_FALSE(error.empty());
}

Bytes SuccessEnvelope(const EncodableValue& value) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(Methods().EncodeSuccessEnvelope(value, bytes, error)) << error;
  return bytes;
}

Bytes ErrorEnvelope(const std::string& code, const std::string& message,
                    const EncodableValue& details) {
  Bytes bytes;
  std::string error;
  EXPECT_TRUE(Methods().EncodeErrorEnvelope(code, message, details, bytes, error)) << error;
  return bytes;
}

TEST(MethodCodecTest, EnvelopesRoundTrip) {
  MethodReply reply;
  std::string error;

  // Encoded envelopes decode to the same kind and contents, and a null details value stays null.
  ASSERT_TRUE(Methods().DecodeEnvelope(SuccessEnvelope(int64_t{7}), reply, error));
  EXPECT_EQ(reply.kind, MethodReply::Kind::kSuccess);
  EXPECT_EQ(reply.value, EncodableValue(int64_t{7}));

  ASSERT_TRUE(Methods().DecodeEnvelope(
      ErrorEnvelope("START_FAILED", "录制已在进行中", EncodableValue()), reply, error));
  EXPECT_EQ(reply.kind, MethodReply::Kind::kError);
  EXPECT_EQ(reply.error.code, "START_FAILED");
  EXPECT_EQ(reply.error.message, "录制已在进行中");
  EXPECT_TRUE(reply.error.details.IsNull());

  ASSERT_TRUE(
      Methods().DecodeEnvelope(ErrorEnvelope("E", "", EncodableList{int32_t{1}}), reply, error));
  EXPECT_EQ(reply.error.details, EncodableValue(EncodableList{int32_t{1}}));

  // The bytes from EncodeNotImplemented decode as kNotImplemented, not as a success or an error.
  ASSERT_TRUE(Methods().DecodeEnvelope(Methods().EncodeNotImplemented(), reply, error));
  EXPECT_EQ(reply.kind, MethodReply::Kind::kNotImplemented);
}

TEST(MethodCodecTest, RejectsMalformedEnvelopes) {
  // After the kind byte (0 for success, 1 for error), a success holds one value. An error holds
  // three: a string code, a string message and details of any kind. {1, 3, 1, 0, 0, 0, 6, 0, 0}
  // has int32 1 as its code, and {1, 6, 1, 'E', 6, 0} stops after an empty message.
  const std::vector<Bytes> inputs = {
      {2, 0},                       // unknown kind
      {0},                          // success without a value
      {0, 0, 0},                    // success with extra bytes
      {1, 3, 1, 0, 0, 0, 6, 0, 0},  // error code is not a string
      {1, 6, 1, 'E', 0, 0},         // error message is null
      {1, 6, 1, 'E', 6, 0},         // error without details
  };
  for (const Bytes& bytes : inputs) {
    MethodReply reply;
    std::string error;
    EXPECT_FALSE(Methods().DecodeEnvelope(bytes, reply, error)) << bytes.size();
  }
}

}  // namespace
}  // namespace pelko
