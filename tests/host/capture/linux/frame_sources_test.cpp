// Both X11 frame sources against a real X server: a known picture is put on the screen in
// a window of its own, and each source must read it back pixel for pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/capture/linux/x11_monitors.h"
#include "host/capture/linux/xgetimage_source.h"
#include "host/capture/linux/xshm_source.h"
#include "x11_test_display.h"

namespace veltrano::capture::x11 {
namespace {

using testing::Bgr;
using testing::PatternAt;
using testing::TestDisplay;

// Compared verbatim with the error text Init writes when the display given to the source cannot be
// opened, so the source's wording and this constant must change together.
constexpr char kOpenFailed[] = "无法连接 X 服务器 (XOpenDisplay)";
// Compared verbatim with the error text XShmFrameSource::Init writes for a monitor id it cannot
// find.
constexpr char kNoMonitor[] = "找不到要录制的显示器 (XRandR)";

// One parameter of the shared tests: `name` is what BackendName must return, and `make` builds the
// source for the display name it is given, which is empty in most tests and ":987" in the
// unreachable one.
struct SourceKind {
  const char* name;
  std::function<std::unique_ptr<FrameSource>(std::string)> make;
};

// GoogleTest finds this overload by argument-dependent lookup, so failure messages show the
// source's name instead of the struct's raw bytes.
void PrintTo(const SourceKind& kind, std::ostream* out) {
  *out << kind.name;
}

const SourceKind kXShm{"xshm", [](std::string display) -> std::unique_ptr<FrameSource> {
                         return std::make_unique<XShmFrameSource>(std::move(display));
                       }};
const SourceKind kX11{"x11", [](std::string display) -> std::unique_ptr<FrameSource> {
                        return std::make_unique<XGetImageFrameSource>(std::move(display));
                      }};

// Frames hold 4 bytes per pixel in B, G, R order, with rows of `width` pixels and no padding; the
// fourth byte is never checked. Example: width 100 and (10, 6) start at byte (6 * 100 + 10) * 4 =
// 2440.
Bgr PixelAt(const std::vector<uint8_t>& frame, int width, int x, int y) {
  const uint8_t* pixel = &frame[(static_cast<size_t>(y) * width + x) * 4];
  return Bgr{pixel[0], pixel[1], pixel[2]};
}

::testing::AssertionResult SamePixel(const Bgr& actual, const Bgr& expected) {
  // The three channels are streamed as int on a mismatch, because uint8_t would print as
  // characters.
  if (actual.b == expected.b && actual.g == expected.g && actual.r == expected.r) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "B,G,R " << int{actual.b} << "," << int{actual.g} << "," << int{actual.r}
         << " instead of " << int{expected.b} << "," << int{expected.g} << "," << int{expected.r};
}

// Each TEST_P below runs once per SourceKind listed in INSTANTIATE_TEST_SUITE_P.
class FrameSourceTest : public ::testing::TestWithParam<SourceKind> {
 protected:
  void SetUp() override {
    // The test skips instead of failing when TestDisplay could not connect, and screen_ is only
    // read after this check.
    if (display_.get() == nullptr) {
      GTEST_SKIP() << "no X display (DISPLAY is not set)";
    }
    // The primary monitor's rectangle, which the edge tests use to place pictures and rectangles
    // against the screen's borders.
    screen_ = PrimaryMonitor(display_.get()).rect;
  }

  // Init gets 0 as its first argument and may rewrite `bounds`. A failed Init is only a non-fatal
  // failure and the source is still returned, so the test carries on and its Grab checks report
  // how the broken source behaves.
  std::unique_ptr<FrameSource> Ready(Rect& bounds) {
    auto source = GetParam().make("");
    std::string error;
    EXPECT_TRUE(source->Init(0, bounds, 64, 64, error)) << error;
    return source;
  }

  TestDisplay display_;
  Rect screen_;
};

TEST_P(FrameSourceTest, ReadsEveryPixelFromItsPlaceOnTheScreen) {
  display_.ShowPicture(200, 150, 64, 48);
  // Placeholder bounds for Init: the rectangle actually read is passed to Grab directly.
  Rect bounds{1, 2, 3, 4};
  auto source = Ready(bounds);
  EXPECT_EQ(source->BackendName(), GetParam().name);

  // A rectangle starting 10 pixels left of and 6 above the picture.
  const Rect rect{190, 144, 190 + 100, 144 + 80};
  std::vector<uint8_t> frame;
  // A return of 1 means an image was written, and the empty vector has been grown to 100 x 80 x 4
  // bytes.
  ASSERT_EQ(source->Grab(rect, 100, 80, frame), 1);
  ASSERT_EQ(frame.size(), 100u * 80u * 4u);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      // The rectangle starts at (190, 144), 10 left of and 6 above the picture at (200, 150), so
      // picture pixel (x, y) lands at frame (x + 10, y + 6).
      ASSERT_TRUE(SamePixel(PixelAt(frame, 100, x + 10, y + 6), PatternAt(x, y)))
          << "picture pixel " << x << "," << y;
    }
  }
}

TEST_P(FrameSourceTest, ReadsAScreenWideRectangleRowForRow) {
  // Large enough that a source reading it in pieces has to join several.
  const int width = screen_.Width();
  // The picture is 400 rows high and starts 100 rows below the screen's top. The rectangle starts
  // 50 rows below the top, so frame rows 50 to 449 hold the picture.
  display_.ShowPicture(screen_.left, screen_.top + 100, width, 400);
  Rect bounds = screen_;
  auto source = Ready(bounds);
  std::vector<uint8_t> frame;
  const Rect rect{screen_.left, screen_.top + 50, screen_.left + width, screen_.top + 550};
  ASSERT_EQ(source->Grab(rect, width, 500, frame), 1);
  for (int y = 0; y < 400; ++y) {
    // Checking every seventh column keeps the screen-wide check quick while still sampling the
    // whole width of each row.
    for (int x = 0; x < width; x += 7) {
      ASSERT_TRUE(SamePixel(PixelAt(frame, width, x, y + 50), PatternAt(x, y)))
          << "picture pixel " << x << "," << y;
    }
  }
}

TEST_P(FrameSourceTest, KeepsThePreviousPixelsWhereTheRectangleLeavesTheScreen) {
  // The picture fills the screen's bottom-right corner; the rectangle reaches 50 pixels
  // past the right edge and 30 past the bottom.
  const int left = screen_.right - 40;
  // Rect's right and bottom are exclusive: a 40 x 20 picture placed at right - 40 and bottom - 20
  // ends exactly at the screen's corner.
  const int top = screen_.bottom - 20;
  display_.ShowPicture(left, top, 40, 20);
  Rect bounds = screen_;
  auto source = Ready(bounds);

  const int width = 90;
  const int height = 50;
  // The frame is prefilled with 0xAB so that bytes Grab never touched can be told apart from
  // pixels that were read.
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4, 0xAB);
  ASSERT_EQ(source->Grab(Rect{left, top, left + width, top + height}, width, height, frame), 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Bgr pixel = PixelAt(frame, width, x, y);
      // Only the frame's top-left 40 x 20 pixels lie on screen. Every other pixel must still be
      // 0xAB, which shows Grab leaves the off-screen part of an existing buffer as it was.
      if (x < 40 && y < 20) {
        ASSERT_TRUE(SamePixel(pixel, PatternAt(x, y))) << x << "," << y;
      } else {
        ASSERT_TRUE(SamePixel(pixel, Bgr{0xAB, 0xAB, 0xAB})) << "off screen " << x << "," << y;
      }
    }
  }
}

TEST_P(FrameSourceTest, PutsWhatIsOnScreenAtItsPlaceWhenTheRectangleStartsOffScreen) {
  // The rectangle starts 30 pixels left of and 20 above the screen's top-left corner; the
  // part on screen lands 30 columns and 20 rows into the frame, the rest keeps its pixels.
  display_.ShowPicture(screen_.left, screen_.top, 40, 30);
  Rect bounds = screen_;
  auto source = Ready(bounds);

  const int width = 80;
  const int height = 60;
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4, 0x5C);
  // The rectangle is 80 x 60, the same size as the frame, and starts 30 columns left of and 20
  // rows above the screen's corner.
  const Rect rect{screen_.left - 30, screen_.top - 20, screen_.left + 50, screen_.top + 40};
  ASSERT_EQ(source->Grab(rect, width, height, frame), 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Bgr pixel = PixelAt(frame, width, x, y);
      // Pixels left of column 30 or above row 20 lie off screen and must keep 0x5C. The picture
      // fills columns 30 to 69 and rows 20 to 49. The on-screen rest is not checked, since it
      // shows whatever else is on the screen.
      if (x < 30 || y < 20) {
        ASSERT_TRUE(SamePixel(pixel, Bgr{0x5C, 0x5C, 0x5C})) << "off screen " << x << "," << y;
      } else if (x - 30 < 40 && y - 20 < 30) {
        ASSERT_TRUE(SamePixel(pixel, PatternAt(x - 30, y - 20))) << x << "," << y;
      }
    }
  }
}

TEST_P(FrameSourceTest, ANewBufferGrowsWithZerosWhereNothingCanBeRead) {
  display_.ShowPicture(screen_.right - 10, 300, 10, 10);
  Rect bounds = screen_;
  auto source = Ready(bounds);
  std::vector<uint8_t> frame;
  // The 10 x 10 picture touches the right edge, so frame columns 10 to 31 are off screen. In a
  // newly grown buffer those pixels must be zero.
  ASSERT_EQ(source->Grab(Rect{screen_.right - 10, 300, screen_.right + 22, 332}, 32, 32, frame), 1);
  ASSERT_EQ(frame.size(), 32u * 32u * 4u);
  EXPECT_TRUE(SamePixel(PixelAt(frame, 32, 9, 9), PatternAt(9, 9)));
  EXPECT_TRUE(SamePixel(PixelAt(frame, 32, 10, 0), Bgr{0, 0, 0}));
  EXPECT_TRUE(SamePixel(PixelAt(frame, 32, 31, 31), Bgr{0, 0, 0}));
}

// Grab returns -1 before Init and after Release. A second Release does no harm, and Init after a
// Release makes the same object usable again, with its first Grab returning 1.
TEST_P(FrameSourceTest, IsBrokenBeforeInitAndAfterRelease) {
  auto source = GetParam().make("");
  std::vector<uint8_t> frame;
  EXPECT_EQ(source->Grab(Rect{0, 0, 64, 64}, 64, 64, frame), -1);
  Rect bounds = screen_;
  std::string error;
  ASSERT_TRUE(source->Init(0, bounds, 64, 64, error)) << error;
  EXPECT_EQ(source->Grab(Rect{0, 0, 64, 64}, 64, 64, frame), 1);
  source->Release();
  EXPECT_EQ(source->Grab(Rect{0, 0, 64, 64}, 64, 64, frame), -1);
  source->Release();
  // Set up again after a release, it works again.
  ASSERT_TRUE(source->Init(0, bounds, 64, 64, error)) << error;
  EXPECT_EQ(source->Grab(Rect{0, 0, 64, 64}, 64, 64, frame), 1);
}

TEST_P(FrameSourceTest, ADisplayThatCannotBeOpenedFailsInitWithItsText) {
  // ":987" is used as a display number that no server answers; the platform test uses it the same
  // way.
  auto source = GetParam().make(":987");
  Rect bounds{1, 2, 3, 4};
  std::string error;
  EXPECT_FALSE(source->Init(0, bounds, 64, 64, error));
  EXPECT_EQ(error, kOpenFailed);
  // A failed Init leaves `bounds` exactly as the caller passed it.
  EXPECT_EQ(bounds, (Rect{1, 2, 3, 4}));
  std::vector<uint8_t> frame;
  EXPECT_EQ(source->Grab(Rect{0, 0, 64, 64}, 64, 64, frame), -1);
}

// The name generator gives the instances the suffixes /xshm and /x11 instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(Sources, FrameSourceTest, ::testing::Values(kXShm, kX11),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What only the shared-memory source does ----------------------------------------

class XShmSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (display_.get() == nullptr) {
      GTEST_SKIP() << "no X display (DISPLAY is not set)";
    }
  }
  TestDisplay display_;
};

TEST_F(XShmSourceTest, TakesTheMonitorsRectangleAsBounds) {
  const MonitorInfo primary = PrimaryMonitor(display_.get());
  for (const int64_t id : {int64_t{0}, primary.id}) {
    // A fresh source for each id, so the second Init never runs on an object that was already set
    // up.
    XShmFrameSource source;
    Rect bounds{5, 5, 70, 70};
    std::string error;
    ASSERT_TRUE(source.Init(id, bounds, 64, 64, error)) << error;
    // Both monitor id 0 and the primary's RandR id replace the placeholder bounds with the primary
    // monitor's rectangle.
    EXPECT_EQ(bounds, primary.rect) << "monitor id " << id;
  }
}

TEST_F(XShmSourceTest, AMonitorThatDoesNotExistFailsInitAndLeavesTheBounds) {
  XShmFrameSource source;
  Rect bounds{5, 5, 70, 70};
  std::string error;
  // An id far above any RandR output number this display would give.
  EXPECT_FALSE(source.Init(0x7ffffff0, bounds, 64, 64, error));
  EXPECT_EQ(error, kNoMonitor);
  EXPECT_EQ(bounds, (Rect{5, 5, 70, 70}));
}

TEST_F(XShmSourceTest, ReportsNoChangeUntilSomethingInsideTheRectangleChanges) {
  const Window picture = display_.ShowPicture(400, 300, 64, 64);
  XShmFrameSource source;
  Rect bounds;
  std::string error;
  ASSERT_TRUE(source.Init(0, bounds, 64, 64, error)) << error;
  const Rect rect{400, 300, 464, 364};
  std::vector<uint8_t> frame;
  ASSERT_EQ(source.Grab(rect, 64, 64, frame), 1) << "the first read is always an image";

  // Nothing changed: 0, and the buffer is left as it was.
  frame[0] = 0xEE;
  EXPECT_EQ(source.Grab(rect, 64, 64, frame), 0);
  EXPECT_EQ(frame[0], 0xEE);

  // A change elsewhere on the screen is no change of the rectangle.
  display_.ShowPicture(900, 700, 30, 30);
  // A window shown at (900, 700), outside the rectangle, must not count as a change to it.
  EXPECT_EQ(source.Grab(rect, 64, 64, frame), 0);
  EXPECT_EQ(frame[0], 0xEE);

  // A change inside it: 1, with the new pixels.
  display_.Paint(picture, 20, 10, 8, 8, Bgr{10, 200, 30});
  ASSERT_EQ(source.Grab(rect, 64, 64, frame), 1);
  EXPECT_TRUE(SamePixel(PixelAt(frame, 64, 21, 11), Bgr{10, 200, 30}));
  EXPECT_TRUE(SamePixel(PixelAt(frame, 64, 0, 0), PatternAt(0, 0)));
  // Once the changed image has been returned, a Grab with no new drawing reports 0 again.
  EXPECT_EQ(source.Grab(rect, 64, 64, frame), 0) << "that change has been taken";
}

TEST_F(XShmSourceTest, ReadsAtOnceWhenTheRectangleMoves) {
  display_.ShowPicture(500, 400, 64, 64);
  XShmFrameSource source;
  Rect bounds;
  std::string error;
  ASSERT_TRUE(source.Init(0, bounds, 32, 32, error)) << error;
  std::vector<uint8_t> frame;
  ASSERT_EQ(source.Grab(Rect{500, 400, 532, 432}, 32, 32, frame), 1);
  ASSERT_EQ(source.Grab(Rect{500, 400, 532, 432}, 32, 32, frame), 0);
  // The same screen, but another part of it: a window target that moved.
  ASSERT_EQ(source.Grab(Rect{516, 408, 548, 440}, 32, 32, frame), 1);
  EXPECT_TRUE(SamePixel(PixelAt(frame, 32, 0, 0), PatternAt(16, 8)));
}

TEST_F(XShmSourceTest, AnEmptyBufferGetsAnImageAtOnce) {
  display_.ShowPicture(600, 100, 32, 32);
  XShmFrameSource source;
  Rect bounds;
  std::string error;
  ASSERT_TRUE(source.Init(0, bounds, 32, 32, error)) << error;
  std::vector<uint8_t> frame;
  const Rect rect{600, 100, 632, 132};
  ASSERT_EQ(source.Grab(rect, 32, 32, frame), 1);
  std::vector<uint8_t> empty;
  // Right after an image was returned, an empty buffer still gets a full image and a return of 1,
  // since there is nothing in it to leave in place.
  ASSERT_EQ(source.Grab(rect, 32, 32, empty), 1) << "an empty buffer gets the image";
  EXPECT_TRUE(SamePixel(PixelAt(empty, 32, 5, 7), PatternAt(5, 7)));
}

}  // namespace
}  // namespace veltrano::capture::x11
