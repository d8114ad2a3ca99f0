// The GDI screen copy against a real Windows API (Wine under the test script): a window
// painted in two known colours is read back from the screen in BGRX.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <vector>

#include "host/capture/win32/gdi_grabber.h"

namespace veltrano::capture::win32 {
namespace {

constexpr int kLeft = 200;
constexpr int kTop = 150;
constexpr int kWidth = 160;
constexpr int kHeight = 120;

class GdiGrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VeltranoGdiTest";
    RegisterClassW(&windowClass);
    window_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"VeltranoGdiTest", L"gdi",
                              WS_POPUP | WS_VISIBLE, kLeft, kTop, kWidth, kHeight, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
  }

  // A green band over the top 20 rows; below it the left half red, the right half blue.
  void Paint() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    HDC dc = GetDC(window_);
    HBRUSH red = CreateSolidBrush(RGB(200, 30, 10));
    HBRUSH blue = CreateSolidBrush(RGB(10, 40, 220));
    RECT left{0, 0, kWidth / 2, kHeight};
    RECT right{kWidth / 2, 0, kWidth, kHeight};
    HBRUSH green = CreateSolidBrush(RGB(20, 180, 60));
    RECT band{0, 0, kWidth, 20};
    FillRect(dc, &left, red);
    FillRect(dc, &right, blue);
    FillRect(dc, &band, green);
    DeleteObject(red);
    DeleteObject(blue);
    DeleteObject(green);
    ReleaseDC(window_, dc);
    GdiFlush();
  }

  static bool Pixel(const std::vector<uint8_t>& frame, int x, int y, uint8_t b, uint8_t g,
                    uint8_t r) {
    const uint8_t* pixel = &frame[(static_cast<size_t>(y) * kWidth + x) * 4];
    return pixel[0] == b && pixel[1] == g && pixel[2] == r;
  }

  HWND window_ = nullptr;
};

TEST_F(GdiGrabberTest, ReadsTheScreenRectangleTopDownInBgrx) {
  GdiGrabber grabber;
  Rect bounds{0, 0, 1, 1};
  std::string error;
  ASSERT_TRUE(grabber.Init(0, bounds, kWidth, kHeight, error)) << error;
  EXPECT_EQ(grabber.BackendName(), "gdi");
  EXPECT_EQ(bounds, (Rect{0, 0, 1, 1})) << "the screen copy needs no bounds";

  std::vector<uint8_t> frame;
  bool matched = false;
  // The window system shows the painting a moment later: painted and read again until the
  // screen shows it. The minute is a guard against a hang, not a measure.
  const ULONGLONG giveUp = GetTickCount64() + 60000;
  while (!matched && GetTickCount64() < giveUp) {
    Paint();
    Sleep(10);
    ASSERT_EQ(
        grabber.Grab(Rect{kLeft, kTop, kLeft + kWidth, kTop + kHeight}, kWidth, kHeight, frame), 1);
    matched = Pixel(frame, 10, 5, 60, 180, 20) && Pixel(frame, 10, 60, 10, 30, 200) &&
              Pixel(frame, kWidth - 10, kHeight - 5, 220, 40, 10);
  }
  ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth) * kHeight * 4);
  EXPECT_TRUE(matched) << "the green band first, then red on the left and blue on the right";

  // A rectangle half a window to the right starts with the blue half.
  ASSERT_EQ(
      grabber.Grab(Rect{kLeft + kWidth / 2, kTop, kLeft + kWidth + kWidth / 2, kTop + kHeight},
                   kWidth, kHeight, frame),
      1);
  EXPECT_TRUE(Pixel(frame, 10, 60, 220, 40, 10)) << "the blue half now starts the frame";
}

TEST(GdiGrabberStateTest, NotReadyGrabsFailAndReleaseIsSafeTwice) {
  GdiGrabber grabber;
  std::vector<uint8_t> frame(8, 7);
  EXPECT_EQ(grabber.Grab(Rect{0, 0, 64, 64}, 64, 64, frame), -1);
  EXPECT_EQ(frame, std::vector<uint8_t>(8, 7)) << "a failed grab leaves the buffer alone";

  Rect bounds;
  std::string error;
  EXPECT_FALSE(grabber.Init(0, bounds, 0, 64, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(grabber.Grab(Rect{0, 0, 64, 64}, 64, 64, frame), -1);
  grabber.Release();
  grabber.Release();

  ASSERT_TRUE(grabber.Init(0, bounds, 64, 64, error)) << error;
  EXPECT_EQ(grabber.Grab(Rect{0, 0, 64, 64}, 32, 64, frame), -1) << "another size";
  EXPECT_EQ(grabber.Grab(Rect{0, 0, 64, 64}, 64, 64, frame), 1);
  grabber.Release();
  EXPECT_EQ(grabber.Grab(Rect{0, 0, 64, 64}, 64, 64, frame), -1);
}

}  // namespace
}  // namespace veltrano::capture::win32
