// Desktop duplication: the choice of output and the cut of the captured rectangle out of
// the output's image (plain arithmetic on bytes), and the set-up against the real DXGI of
// the system the test runs on. Wine has no desktop duplication: with a display its
// DuplicateOutput answers E_NOTIMPL after the output, device and IDXGIOutput1 were found,
// without one CreateDXGIFactory1 already fails; on Windows with a display driver the set-up
// succeeds and a grab is checked instead.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "host/capture/win32/dxgi_duplicator.h"

namespace veltrano::capture::win32 {
namespace {

struct OutputChoiceCase {
  int64_t monitorId;
  int64_t outputMonitor;
  uint32_t adapterIndex;
  uint32_t outputIndex;
  bool chosen;
};

class OutputChoiceTest : public ::testing::TestWithParam<OutputChoiceCase> {};

TEST_P(OutputChoiceTest, TheMonitorsOutputOnAnyAdapterOrTheFirstOutputWithoutAMonitor) {
  const OutputChoiceCase& c = GetParam();
  EXPECT_EQ(IsOutputForMonitor(c.monitorId, c.outputMonitor, c.adapterIndex, c.outputIndex),
            c.chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputChoiceTest,
    ::testing::Values(OutputChoiceCase{0x20, 0x20, 0, 0, true},
                      OutputChoiceCase{0x20, 0x10, 0, 0, false},  // the first output, not it
                      OutputChoiceCase{0x20, 0x20, 0, 1, true},   // second monitor, same adapter
                      OutputChoiceCase{0x20, 0x20, 1, 0, true},   // on the second adapter
                      OutputChoiceCase{0, 0x10, 0, 0, true},      // no monitor: first of first
                      OutputChoiceCase{0, 0x10, 0, 1, false},
                      OutputChoiceCase{0, 0x10, 1, 0, false}));

// A desktop image whose every pixel names its own place: B and G the low bytes of x and y,
// R their high bits, X 0xAA; the bytes past each row (the pitch's padding) are 0xEE.
struct OutputImage {
  Rect bounds;  // where the output lies on the desktop
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rowPitch = 0;
  std::vector<uint8_t> bytes;
};

OutputImage MakeImage(const Rect& bounds, uint32_t width, uint32_t height, uint32_t padding) {
  OutputImage image{bounds, width, height, width * 4 + padding, {}};
  image.bytes.assign(static_cast<size_t>(image.rowPitch) * height, 0xEE);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* pixel = &image.bytes[static_cast<size_t>(y) * image.rowPitch + x * 4];
      pixel[0] = static_cast<uint8_t>(x);
      pixel[1] = static_cast<uint8_t>(y);
      pixel[2] = static_cast<uint8_t>((x >> 8) | ((y >> 8) << 4));
      pixel[3] = 0xAA;
    }
  }
  return image;
}

// The pixel the frame must hold at (frameX, frameY): the image's pixel at the same desktop
// point, or the previous frame's where the image does not reach.
uint32_t ExpectedPixel(const OutputImage& image, const Rect& rect, int frameX, int frameY,
                       uint32_t previous) {
  const int64_t x = int64_t{rect.left} + frameX - image.bounds.left;
  const int64_t y = int64_t{rect.top} + frameY - image.bounds.top;
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
    return previous;
  }
  const uint8_t* pixel = &image.bytes[static_cast<size_t>(y) * image.rowPitch + x * 4];
  return uint32_t{pixel[0]} | uint32_t{pixel[1]} << 8 | uint32_t{pixel[2]} << 16 |
         uint32_t{pixel[3]} << 24;
}

uint32_t PixelAt(const std::vector<uint8_t>& frame, int width, int x, int y) {
  const uint8_t* pixel = &frame[(static_cast<size_t>(y) * width + x) * 4];
  return uint32_t{pixel[0]} | uint32_t{pixel[1]} << 8 | uint32_t{pixel[2]} << 16 |
         uint32_t{pixel[3]} << 24;
}

struct CropCase {
  const char* name;
  Rect outputBounds;
  uint32_t imageWidth;
  uint32_t imageHeight;
  Rect rect;  // only left and top count; the size is width x height
  int width;
  int height;
};

class OutputCropTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(OutputCropTest, EveryReadablePixelFromItsPlaceTheRestKeepsThePreviousFrame) {
  const CropCase& c = GetParam();
  const OutputImage image = MakeImage(c.outputBounds, c.imageWidth, c.imageHeight, 24);
  constexpr uint32_t kPrevious = 0x55555555;
  std::vector<uint8_t> frame(static_cast<size_t>(c.width) * c.height * 4, 0x55);
  CopyFromOutputImage(image.bytes.data(), image.rowPitch, image.width, image.height, image.bounds,
                      c.rect, c.width, c.height, frame);
  ASSERT_EQ(frame.size(), static_cast<size_t>(c.width) * c.height * 4);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      ASSERT_EQ(PixelAt(frame, c.width, x, y), ExpectedPixel(image, c.rect, x, y, kPrevious))
          << c.name << " at " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rectangles, OutputCropTest,
    ::testing::Values(
        CropCase{"inside", {0, 0, 400, 300}, 400, 300, {100, 50, 0, 0}, 160, 120},
        CropCase{"second monitor", {1920, 0, 2320, 300}, 400, 300, {2020, 50, 0, 0}, 160, 120},
        CropCase{"top-left quarter", {0, 0, 384, 216}, 384, 216, {0, 0, 0, 0}, 192, 108},
        CropCase{"whole output", {-400, -300, 0, 0}, 400, 300, {-400, -300, 0, 0}, 400, 300},
        CropCase{"past right and bottom", {0, 0, 400, 300}, 400, 300, {300, 250, 0, 0}, 160, 120},
        CropCase{"left of and above", {-400, -100, 0, 200}, 400, 300, {-450, -150, 0, 0}, 160, 120},
        CropCase{"mode smaller than the desktop rectangle",
                 {0, 0, 400, 300},
                 320,
                 240,
                 {300, 200, 0, 0},
                 64,
                 64},
        CropCase{"entirely off", {0, 0, 400, 300}, 400, 300, {500, 0, 0, 0}, 64, 64}),
    [](const ::testing::TestParamInfo<CropCase>& info) {
      std::string name = info.param.name;
      for (char& character : name) {
        if (!std::isalnum(static_cast<unsigned char>(character))) character = '_';
      }
      return name;
    });

TEST(OutputCropTest, ANewBufferIsSizedAndZeroWhereTheImageDoesNotReach) {
  const OutputImage image = MakeImage({0, 0, 100, 80}, 100, 80, 0);
  std::vector<uint8_t> frame;
  CopyFromOutputImage(image.bytes.data(), image.rowPitch, image.width, image.height, image.bounds,
                      Rect{60, 40, 0, 0}, 64, 64, frame);
  ASSERT_EQ(frame.size(), size_t{64} * 64 * 4);
  EXPECT_EQ(PixelAt(frame, 64, 0, 0), ExpectedPixel(image, Rect{60, 40, 0, 0}, 0, 0, 0));
  EXPECT_EQ(PixelAt(frame, 64, 39, 39), ExpectedPixel(image, Rect{60, 40, 0, 0}, 39, 39, 0));
  EXPECT_EQ(PixelAt(frame, 64, 40, 0), 0u) << "right of the image";
  EXPECT_EQ(PixelAt(frame, 64, 0, 40), 0u) << "below the image";
}

TEST(OutputCropTest, ARectangleAt100And50IsCopiedFromColumn100Row50) {
  const OutputImage image = MakeImage({0, 0, 400, 300}, 400, 300, 0);
  std::vector<uint8_t> frame;
  CopyFromOutputImage(image.bytes.data(), image.rowPitch, image.width, image.height, image.bounds,
                      Rect{100, 50, 0, 0}, 64, 64, frame);
  EXPECT_EQ(frame[0], 100) << "x";
  EXPECT_EQ(frame[1], 50) << "y";
}

// The set-up against the system's DXGI. The primary monitor's rectangle is what the
// duplicator must report once it found the output, even when a later step fails.
TEST(DxgiDuplicatorTest, SetsUpOrFailsCleanlyAndAlwaysReleasesTwice) {
  const HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetMonitorInfoW(primary, &info));
  const Rect monitorRect{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                         info.rcMonitor.bottom};

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    DxgiDuplicator duplicator;
    EXPECT_EQ(duplicator.BackendName(), "dxgi");
    std::vector<uint8_t> frame(16, 3);
    EXPECT_EQ(duplicator.Grab(Rect{0, 0, 64, 64}, 64, 64, frame), -1) << "not set up";

    const Rect start{7, 7, 71, 71};
    Rect bounds = start;
    std::string error;
    const bool ready = duplicator.Init(static_cast<int64_t>(reinterpret_cast<intptr_t>(primary)),
                                       bounds, 64, 64, error);
    if (ready) {
      // Windows with a display driver: a grab either copies the rectangle or reports a
      // still screen, leaving the buffer alone.
      EXPECT_TRUE(error.empty()) << error;
      EXPECT_EQ(bounds, monitorRect);
      std::vector<uint8_t> grabbed(16, 3);
      const int result = duplicator.Grab(
          Rect{bounds.left, bounds.top, bounds.left + 64, bounds.top + 64}, 64, 64, grabbed);
      EXPECT_GE(result, 0);
      EXPECT_EQ(grabbed.size(), result == 1 ? size_t{64} * 64 * 4 : size_t{16});
    } else {
      std::cout << "DXGI set-up on this system: " << error << "\n";
      EXPECT_EQ(error.rfind("DXGI 桌面复制初始化失败 (", 0), 0u) << error;
      if (error.find("DuplicateOutput") != std::string::npos ||
          error.find("CreateTexture2D") != std::string::npos) {
        EXPECT_EQ(bounds, monitorRect) << "the output was found before the step that failed";
      }
      if (error.find("CreateDXGIFactory1") != std::string::npos) {
        EXPECT_EQ(bounds, start) << "no output found: the bounds stay";
      }
      EXPECT_EQ(duplicator.Grab(Rect{0, 0, 64, 64}, 64, 64, frame), -1);
      EXPECT_EQ(frame, std::vector<uint8_t>(16, 3)) << "a failed grab leaves the buffer alone";
    }
    duplicator.Release();
    duplicator.Release();
    EXPECT_EQ(duplicator.Grab(Rect{0, 0, 64, 64}, 64, 64, frame), -1) << "released";
  }
  CoUninitialize();
}

}  // namespace
}  // namespace veltrano::capture::win32
