/*
 * Tests that two MethodChannels on the two ends of an in-process messenger pair deliver calls and
 * replies only when the receiving side's task runner runs. They also cover how a call is answered
 * when it has no handler, cannot be decoded, is answered twice or never, holds values the codec
 * refuses, or gets a malformed reply. Each test holds two QueuedTaskRunner loops and steps them by
 * hand, so it can check which side acts at each step. The last test checks that work queued by a
 * pair that is already destroyed does nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "pelko/in_process_messenger.h"
#include "pelko/method_channel.h"

namespace pelko {
namespace {

constexpr const char* kChannel = "quorvel/capture";

// Host and UI each get their own loop, so the tests decide exactly when each side runs.
class ChannelTest : public ::testing::Test {
 protected:
  // Runs the loops in turns until one pass over both runs no task, so a call, its answer and the
  // reply callback all finish. The + makes every pass run both loops, where || would skip the UI
  // loop whenever the host loop had work.
  void RunBothUntilIdle() {
    while (host_loop_.RunPending() + ui_loop_.RunPending() > 0) {
    }
  }

  QueuedTaskRunner host_loop_;
  QueuedTaskRunner ui_loop_;
  // pair_ is declared before host_ and ui_ so it is built before their initialisers call HostEnd()
  // and UiEnd(). The reverse order of destruction takes the channels down before the messenger
  // they use.
  std::unique_ptr<InProcessMessengerPair> pair_ =
      std::make_unique<InProcessMessengerPair>(host_loop_, ui_loop_);
  MethodChannel host_{pair_->HostEnd(), kChannel};
  MethodChannel ui_{pair_->UiEnd(), kChannel};
};

TEST_F(ChannelTest, CallAndReplyEachArriveOnlyWhenTheirLoopRuns) {
  std::vector<std::string> seen;
  host_.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    seen.push_back("handled " + call.method);
    result->Success(int64_t{42});
    seen.push_back("answered");
  });
  std::optional<MethodReply> reply;
  ui_.InvokeMethod("getStatus", EncodableValue(), [&](const MethodReply& r) {
    reply = r;
    seen.push_back("reply");
  });

  EXPECT_TRUE(seen.empty()) << "the call must not run inside the sender's call";
  // The call is queued on the host loop only. Its one task runs the handler, and Success inside it
  // only queues the reply on the UI loop.
  EXPECT_EQ(ui_loop_.RunPending(), 0u);
  EXPECT_EQ(host_loop_.RunPending(), 1u);
  EXPECT_EQ(seen, (std::vector<std::string>{"handled getStatus", "answered"}));
  EXPECT_FALSE(reply.has_value()) << "the reply must wait for the UI loop";
  EXPECT_EQ(ui_loop_.RunPending(), 1u);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, MethodReply::Kind::kSuccess);
  EXPECT_EQ(reply->value, EncodableValue(int64_t{42}));
}

// With no handler set on host_, the caller is still answered, as not implemented.
TEST_F(ChannelTest, CallWithoutHandlerGetsNotImplemented) {
  std::optional<MethodReply> reply;
  ui_.InvokeMethod("listTargets", EncodableValue(), [&](const MethodReply& r) { reply = r; });
  RunBothUntilIdle();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, MethodReply::Kind::kNotImplemented);
}

TEST_F(ChannelTest, UndecodableCallGetsNotImplementedAndNeverReachesTheHandler) {
  bool handled = false;
  host_.SetMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    handled = true;
    result->Success();
  });
  std::optional<std::vector<uint8_t>> raw;
  // Raw bytes bypass the method codec, and 0xff is a tag the message codec rejects. The host never
  // calls the handler and answers with empty bytes, which the envelope codec reads as not
  // implemented.
  pair_->UiEnd().Send(kChannel, {0xff, 0x01}, [&](std::vector<uint8_t> bytes) { raw = bytes; });
  RunBothUntilIdle();
  EXPECT_FALSE(handled);
  ASSERT_TRUE(raw.has_value());
  EXPECT_TRUE(raw->empty());
}

TEST_F(ChannelTest, OnlyTheFirstAnswerIsSent) {
  host_.SetMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    // Only the first answer is sent; the later Error and NotImplemented are dropped, and
    // Answered() stays true.
    result->Success(true);
    result->Error("LATE", "ignored");
    result->NotImplemented();
    EXPECT_TRUE(result->Answered());
  });
  std::vector<MethodReply> replies;
  ui_.InvokeMethod("pauseRecording", EncodableValue(),
                   [&](const MethodReply& r) { replies.push_back(r); });
  RunBothUntilIdle();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, MethodReply::Kind::kSuccess);
  EXPECT_EQ(replies[0].value, EncodableValue(true));
}

TEST_F(ChannelTest, DroppedResultAnswersWithAnError) {
  // The handler drops its MethodResult unanswered, yet the caller still gets exactly one reply: an
  // error with kUnansweredCode.
  host_.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult>) {});
  std::vector<MethodReply> replies;
  ui_.InvokeMethod("getStatus", EncodableValue(),
                   [&](const MethodReply& r) { replies.push_back(r); });
  RunBothUntilIdle();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, MethodReply::Kind::kError);
  EXPECT_EQ(replies[0].error.code, MethodResult::kUnansweredCode);
}

TEST_F(ChannelTest, ResultMayBeAnsweredOnALaterTurnOfTheLoop) {
  std::unique_ptr<MethodResult> kept;
  host_.SetMethodCallHandler(
      [&](const MethodCall&, std::unique_ptr<MethodResult> result) { kept = std::move(result); });
  std::optional<MethodReply> reply;
  ui_.InvokeMethod("stopRecording", EncodableValue(), [&](const MethodReply& r) { reply = r; });
  RunBothUntilIdle();
  EXPECT_FALSE(reply.has_value());
  kept->Error("STOP_FAILED", "当前未处于录制状态");
  RunBothUntilIdle();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->error.code, "STOP_FAILED");
  EXPECT_EQ(reply->error.message, "当前未处于录制状态");
}

// An answer the codec refuses still reaches the caller, so it is never left waiting and never
// receives bytes it cannot read.
TEST_F(ChannelTest, AnUnencodableSuccessArrivesAsAnError) {
  host_.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
    // The byte 0xff is not well-formed UTF-8, so the success value cannot be encoded. The caller
    // gets a kUnencodableCode error whose message names UTF-8.
    result->Success(EncodableList{EncodableMap{{"title", "Terminal \xff"}}});
  });
  std::vector<MethodReply> replies;
  ui_.InvokeMethod("listTargets", EncodableValue(),
                   [&](const MethodReply& r) { replies.push_back(r); });
  RunBothUntilIdle();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, MethodReply::Kind::kError);
  EXPECT_EQ(replies[0].error.code, MethodResult::kUnencodableCode);
  EXPECT_NE(replies[0].error.message.find("UTF-8"), std::string::npos) << replies[0].error.message;
}

TEST_F(ChannelTest, AnErrorWithIllFormedTextKeepsItsCodeAndMessage) {
  host_.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> result) {
    // The message ends partway through a character and the details hold a stray byte. The answer
    // is not refused: the code survives, the message arrives repaired and the details arrive as
    // null.
    result->Error("START_FAILED", "\xe5\xbd\x95\xe5\xbd", EncodableList{"\xc0"});
  });
  std::optional<MethodReply> reply;
  ui_.InvokeMethod("startRecording", EncodableValue(), [&](const MethodReply& r) { reply = r; });
  RunBothUntilIdle();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, MethodReply::Kind::kError);
  EXPECT_EQ(reply->error.code, "START_FAILED");
  EXPECT_EQ(reply->error.message, "\xe5\xbd\x95\xef\xbf\xbd");
  EXPECT_TRUE(reply->error.details.IsNull());
}

TEST_F(ChannelTest, AnUnencodableCallIsNotSentAndFailsLaterOnTheCallersLoop) {
  bool handled = false;
  host_.SetMethodCallHandler([&](const MethodCall&, std::unique_ptr<MethodResult> result) {
    handled = true;
    result->Success();
  });
  std::optional<MethodReply> reply;
  // The path argument is not UTF-8, so nothing is queued on the host loop. The caller's error is
  // queued on its own UI loop and does not run inside InvokeMethod.
  ui_.InvokeMethod("revealInExplorer", EncodableMap{{"path", "/tmp/\xff.mp4"}},
                   [&](const MethodReply& r) { reply = r; });
  EXPECT_FALSE(reply.has_value()) << "the answer must not run inside the sender's call";
  EXPECT_EQ(host_loop_.PendingCount(), 0u);
  RunBothUntilIdle();
  EXPECT_FALSE(handled);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, MethodReply::Kind::kError);
  EXPECT_EQ(reply->error.code, MethodResult::kUnencodableCode);

  // Without a reply handler the call is just dropped.
  host_.InvokeMethod("onDesktopAction", EncodableMap{{"action", "\xff"}});
  EXPECT_EQ(ui_loop_.PendingCount(), 0u);
}

TEST_F(ChannelTest, HostToUiCallWithoutReplyHandlerIsDelivered) {
  std::vector<EncodableValue> actions;
  ui_.SetMethodCallHandler([&](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    EXPECT_EQ(call.method, "onDesktopAction");
    actions.push_back(*call.arguments.Find("action"));
    result->Success();
  });
  host_.InvokeMethod("onDesktopAction", EncodableMap{{"action", "toggleRecord"}});
  host_.InvokeMethod("onDesktopAction", EncodableMap{{"action", "togglePause"}});
  RunBothUntilIdle();
  EXPECT_EQ(actions, (std::vector<EncodableValue>{EncodableValue("toggleRecord"), "togglePause"}));
}

TEST_F(ChannelTest, ManyCallsArriveAndAreAnsweredInOrder) {
  host_.SetMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> result) {
    result->Success(call.arguments);
  });
  std::vector<int32_t> answers;
  for (int32_t i = 0; i < 1000; ++i) {
    ui_.InvokeMethod("echo", i,
                     [&](const MethodReply& r) { answers.push_back(r.value.As<int32_t>()); });
  }
  RunBothUntilIdle();
  ASSERT_EQ(answers.size(), 1000u);
  for (int32_t i = 0; i < 1000; ++i) EXPECT_EQ(answers[i], i);
}

TEST_F(ChannelTest, HandlerRemovedBeforeDeliveryMeansNotImplemented) {
  auto temporary = std::make_unique<MethodChannel>(pair_->HostEnd(), "other");
  temporary->SetMethodCallHandler(
      [](const MethodCall&, std::unique_ptr<MethodResult> result) { result->Success(); });
  MethodChannel caller(pair_->UiEnd(), "other");
  std::optional<MethodReply> reply;
  caller.InvokeMethod("x", EncodableValue(), [&](const MethodReply& r) { reply = r; });
  // The host channel is destroyed after the call is queued but before delivery. The call then
  // finds no handler and is answered as not implemented.
  temporary.reset();
  RunBothUntilIdle();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, MethodReply::Kind::kNotImplemented);
}

TEST_F(ChannelTest, MalformedReplyReachesTheCallerAsAnError) {
  // A raw handler answers with bytes that are not a valid envelope, and the caller gets a
  // kMalformedReplyCode error.
  pair_->HostEnd().SetMessageHandler(kChannel, [](std::vector<uint8_t>, BinaryReply reply) {
    reply({9, 9});
  });
  std::optional<MethodReply> reply;
  ui_.InvokeMethod("getStatus", EncodableValue(), [&](const MethodReply& r) { reply = r; });
  RunBothUntilIdle();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->kind, MethodReply::Kind::kError);
  EXPECT_EQ(reply->error.code, MethodChannel::kMalformedReplyCode);
}

TEST(InProcessMessengerTest, WorkQueuedWhenThePairGoesAwayDoesNothing) {
  QueuedTaskRunner hostLoop;
  QueuedTaskRunner uiLoop;
  bool handled = false;
  bool replied = false;
  {
    // The pair is destroyed at the closing brace while the send is still queued on the host loop.
    // Running both loops afterwards must reach neither the handler nor the reply.
    InProcessMessengerPair pair(hostLoop, uiLoop);
    pair.HostEnd().SetMessageHandler(kChannel, [&](std::vector<uint8_t>, BinaryReply reply) {
      handled = true;
      reply({1});
    });
    pair.UiEnd().Send(kChannel, {1}, [&](std::vector<uint8_t>) { replied = true; });
  }
  hostLoop.RunUntilIdle();
  uiLoop.RunUntilIdle();
  EXPECT_FALSE(handled);
  EXPECT_FALSE(replied);
}

}  // namespace
}  // namespace pelko
