// The Win32 engine's WebView2 plug-in under Wine. Wine has no WebView2 runtime, so the
// real loader (WebView2Loader.dll from the SDK, beside this test) finds none: Initialize
// must say so, once and later, and the missing-runtime notice must be drawn natively with
// buttons that call back. The view's window, its place in the module's area and its sizing
// are checked against the real windows.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pelko/ui_project.h"
#include "pelko/web_view_plugin.h"
#include "pelko/win32/webview2/webview2_plugin.h"
#include "pelko/win32/win32_task_runner.h"
#include "pelko/win32/win32_ui_engine.h"

namespace pelko {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::wstring Wide(const std::string& utf8) {
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::filesystem::path TestFolder() {
  wchar_t buffer[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::filesystem::path(buffer).parent_path();
}

RECT ClientRect(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return rect;
}

// A rectangle of a child in its parent's client coordinates.
RECT ChildRect(HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

class WebView2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"PELKO_WEBVIEW2_TEST";
    RegisterClassW(&windowClass);
    top_ = CreateWindowExW(0, L"PELKO_WEBVIEW2_TEST", L"WebView2 test",
                           WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 40, 820, 620, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(top_, nullptr);
    area_ = CreateWindowExW(0, L"PELKO_WEBVIEW2_TEST", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                            0, 0, 800, 560, top_, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(area_, nullptr);
    ShowWindow(top_, SW_SHOWNOACTIVATE);
    provider_ = std::make_unique<WebView2Provider>(area_, runner_);
  }

  void TearDown() override {
    provider_.reset();
    if (top_ != nullptr) DestroyWindow(top_);
  }

  // Runs the message loop until `done` holds; false if it never does. The bound only keeps
  // a broken build from hanging the run.
  bool PumpUntil(const std::function<bool()>& done) {
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (!done()) {
      if (GetTickCount64() > deadline) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    return true;
  }

  // Runs everything the loop already holds: a task posted now runs after the ones before it.
  void Drain() {
    bool reached = false;
    runner_.PostTask([&reached] { reached = true; });
    ASSERT_TRUE(PumpUntil([&reached] { return reached; }));
  }

  HWND ViewWindow() const { return FindWindowExW(area_, nullptr, kWebView2WindowClass, nullptr); }

  // Initializes `view` and returns its one result.
  std::string InitializeFailing(WebView& view) {
    int calls = 0;
    std::string error;
    view.Initialize([&](const std::string& reason) {
      ++calls;
      error = reason;
    });
    EXPECT_EQ(calls, 0) << "Initialize answered before returning";
    EXPECT_TRUE(PumpUntil([&calls] { return calls > 0; }));
    Drain();
    EXPECT_EQ(calls, 1);
    return error;
  }

  HWND top_ = nullptr;
  HWND area_ = nullptr;
  Win32TaskRunner runner_;
  std::unique_ptr<WebView2Provider> provider_;
};

TEST_F(WebView2Test, InitializeReportsTheMissingRuntimeOnceOnTheLoop) {
  ASSERT_TRUE(std::filesystem::is_regular_file(TestFolder() / L"WebView2Loader.dll"));
  std::unique_ptr<WebView> view = provider_->CreateWebView();
  const std::string error = InitializeFailing(*view);
  EXPECT_THAT(error, StartsWith("no WebView2 runtime is installed: 0x"));
  EXPECT_EQ(error.find('\n'), std::string::npos);

  // A view starts once; nothing runs any more after a failure.
  EXPECT_THAT(InitializeFailing(*view), HasSubstr("already started"));
  int loads = 0;
  std::string loadError;
  view->LoadUrl("http://127.0.0.1:8080/", [&](const std::string& reason) {
    ++loads;
    loadError = reason;
  });
  EXPECT_EQ(loads, 0);
  Drain();
  EXPECT_EQ(loads, 1);
  EXPECT_THAT(loadError, HasSubstr("not running"));
  view->Reload();  // nothing to reload: must not crash
}

TEST_F(WebView2Test, AViewDestroyedWhileStartingNeverCallsBack) {
  int calls = 0;
  {
    std::unique_ptr<WebView> view = provider_->CreateWebView();
    view->Initialize([&calls](const std::string&) { ++calls; });
    view->SetBackgroundColor(0xFF102030, [&calls](const std::string&) { ++calls; });
  }
  Drain();
  Drain();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ViewWindow(), nullptr) << "the view's window outlived it";
}

TEST_F(WebView2Test, TheViewFillsTheAreaFollowsItAndCoversEarlierViews) {
  std::unique_ptr<WebView> first = provider_->CreateWebView();
  const HWND firstWindow = ViewWindow();
  ASSERT_NE(firstWindow, nullptr);
  EXPECT_EQ(GetParent(firstWindow), area_);
  EXPECT_TRUE(IsWindowVisible(firstWindow));
  RECT rect = ChildRect(firstWindow);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right, 800);
  EXPECT_EQ(rect.bottom, 560);

  SetWindowPos(area_, nullptr, 0, 0, 640, 300, SWP_NOZORDER | SWP_NOMOVE);
  rect = ChildRect(firstWindow);
  EXPECT_EQ(rect.right, 640);
  EXPECT_EQ(rect.bottom, 300);

  std::unique_ptr<WebView> second = provider_->CreateWebView();
  const HWND topmost = GetWindow(area_, GW_CHILD);
  EXPECT_NE(topmost, firstWindow);
  EXPECT_EQ(ChildRect(topmost).right, 640);
  second.reset();
  EXPECT_EQ(GetWindow(area_, GW_CHILD), firstWindow);
  EXPECT_FALSE(IsWindow(topmost));
}

// The colour a view paints where nothing else is drawn, read from its own paint.
COLORREF PaintedPixel(HWND window, int x, int y) {
  const RECT client = ClientRect(window);
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
  const HGDIOBJ previous = SelectObject(memory, bitmap);
  SendMessageW(window, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory),
               PRF_CLIENT | PRF_ERASEBKGND);
  const COLORREF pixel = GetPixel(memory, x, y);
  SelectObject(memory, previous);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixel;
}

TEST_F(WebView2Test, TheBackgroundColourShowsBeforeAnyPage) {
  std::unique_ptr<WebView> view = provider_->CreateWebView();
  std::string error = "not called";
  view->SetBackgroundColor(0xFF1E2A3B, [&error](const std::string& reason) { error = reason; });
  Drain();
  EXPECT_EQ(error, "");
  EXPECT_EQ(PaintedPixel(ViewWindow(), 10, 10), RGB(0x1E, 0x2A, 0x3B));
}

struct NoticeWindows {
  HWND title = nullptr;
  HWND detail = nullptr;
  HWND primary = nullptr;
  HWND secondary = nullptr;
};

NoticeWindows FindNotice(HWND view, const std::string& title, const std::string& detail) {
  NoticeWindows found;
  for (HWND child = GetWindow(view, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (WindowText(child) == Wide(title)) found.title = child;
    if (WindowText(child) == Wide(detail)) found.detail = child;
  }
  found.primary = GetDlgItem(view, kNoticePrimaryButtonId);
  found.secondary = GetDlgItem(view, kNoticeSecondaryButtonId);
  return found;
}

LONG FontWeight(HWND control) {
  const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  LOGFONTW logFont{};
  if (font == nullptr || GetObjectW(font, sizeof(logFont), &logFont) == 0) return -1;
  return logFont.lfWeight;
}

// Writes what `window` shows as a 24-bit BMP (for the eye, not checked).
void SaveScreenshot(HWND window, const std::filesystem::path& file) {
  const RECT client = ClientRect(window);
  const HDC source = GetDC(window);
  const HDC memory = CreateCompatibleDC(source);
  const HBITMAP bitmap = CreateCompatibleBitmap(source, client.right, client.bottom);
  const HGDIOBJ previous = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, client.right, client.bottom, source, 0, 0, SRCCOPY);
  SelectObject(memory, previous);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof(info);
  info.biWidth = client.right;
  info.biHeight = client.bottom;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const DWORD stride = ((static_cast<DWORD>(client.right) * 3 + 3) / 4) * 4;
  std::vector<char> pixels(stride * static_cast<DWORD>(client.bottom));
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(client.bottom), pixels.data(),
            reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  header.bfOffBits = sizeof(header) + sizeof(info);
  header.bfSize = header.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&header), sizeof(header));
  out.write(reinterpret_cast<const char*>(&info), sizeof(info));
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, source);
}

bool Overlap(const RECT& a, const RECT& b) {
  RECT ignored{};
  return IntersectRect(&ignored, &a, &b) != FALSE;
}

TEST_F(WebView2Test, TheMissingRuntimeNoticeIsDrawnNativelyAndItsButtonsCallBack) {
  std::unique_ptr<WebView> view = provider_->CreateWebView();
  const std::string reason = InitializeFailing(*view);
  ASSERT_FALSE(reason.empty());

  int primaryClicks = 0;
  int secondaryClicks = 0;
  MissingRuntimeNotice notice;
  notice.title = "Die WebView2-Laufzeit fehlt";
  notice.detail = reason + " \xE2\x80\x94 r\xC3\xA9installez-la";
  notice.primaryLabel = "Download the runtime";
  notice.onPrimary = [&primaryClicks] { ++primaryClicks; };
  notice.secondaryLabel = "Retry";
  notice.onSecondary = [&secondaryClicks] { ++secondaryClicks; };
  view->ShowMissingRuntime(notice);

  const HWND window = ViewWindow();
  const NoticeWindows found = FindNotice(window, notice.title, notice.detail);
  ASSERT_NE(found.title, nullptr);
  ASSERT_NE(found.detail, nullptr);
  ASSERT_NE(found.primary, nullptr);
  ASSERT_NE(found.secondary, nullptr);
  EXPECT_EQ(WindowText(found.primary), L"Download the runtime");
  EXPECT_EQ(WindowText(found.secondary), L"Retry");
  EXPECT_GE(FontWeight(found.title), FW_BOLD);
  EXPECT_LT(FontWeight(found.detail), FW_BOLD);
  EXPECT_GT(FontWeight(found.primary), 0);

  // The detail is grey, the title in the text colour.
  const HDC dc = GetDC(window);
  SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(found.detail));
  EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_GRAYTEXT));
  SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(found.title));
  EXPECT_EQ(GetTextColor(dc), GetSysColor(COLOR_WINDOWTEXT));
  ReleaseDC(window, dc);

  // Laid out top to bottom inside the view, the buttons side by side and centred together.
  const auto checkLayout = [&](int width, int height) {
    const RECT title = ChildRect(found.title);
    const RECT detail = ChildRect(found.detail);
    const RECT primary = ChildRect(found.primary);
    const RECT secondary = ChildRect(found.secondary);
    EXPECT_GT(title.bottom - title.top, 0);
    EXPECT_GT(detail.bottom - detail.top, 0);
    EXPECT_LE(title.bottom, detail.top);
    EXPECT_LE(detail.bottom, primary.top);
    EXPECT_EQ(primary.top, secondary.top);
    EXPECT_LT(primary.right, secondary.left);
    EXPECT_FALSE(Overlap(primary, secondary));
    EXPECT_NEAR(primary.left, width - secondary.right, 1);
    EXPECT_NEAR(title.left, width - title.right, 1);
    for (const RECT& r : {title, detail, primary, secondary}) {
      EXPECT_GE(r.left, 0);
      EXPECT_GE(r.top, 0);
      EXPECT_LE(r.right, width);
      EXPECT_LE(r.bottom, height);
    }
    // The warning icon is painted above the title: some pixel there differs from the
    // window colour.
    bool iconDrawn = false;
    const int middle = width / 2;
    for (LONG y = std::max(0L, title.top - 60); y < title.top && !iconDrawn; ++y) {
      for (int x = middle - 20; x < middle + 20 && !iconDrawn; ++x) {
        iconDrawn = PaintedPixel(window, x, static_cast<int>(y)) != GetSysColor(COLOR_WINDOW);
      }
    }
    EXPECT_TRUE(iconDrawn);
  };
  checkLayout(800, 560);

  // For the eye: saved where VELTRANO_SCREENSHOT_DIR points, when it does.
  wchar_t folder[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"VELTRANO_SCREENSHOT_DIR", folder, MAX_PATH) > 0) {
    UpdateWindow(top_);
    SaveScreenshot(top_, std::filesystem::path(folder) / L"webview2_missing_runtime.bmp");
  }
  SetWindowPos(area_, nullptr, 0, 0, 600, 480, SWP_NOZORDER | SWP_NOMOVE);
  checkLayout(600, 480);

  // Clicks call back later, on the loop, each its own callback.
  SendMessageW(found.primary, BM_CLICK, 0, 0);
  EXPECT_EQ(primaryClicks, 0);
  Drain();
  EXPECT_EQ(primaryClicks, 1);
  EXPECT_EQ(secondaryClicks, 0);
  SendMessageW(found.secondary, BM_CLICK, 0, 0);
  Drain();
  EXPECT_EQ(primaryClicks, 1);
  EXPECT_EQ(secondaryClicks, 1);

  // The keyboard: Tab moves between the two buttons, Enter presses the focused one.
  SetForegroundWindow(top_);
  SetActiveWindow(top_);
  SetFocus(found.primary);
  ASSERT_EQ(GetFocus(), found.primary);
  // (Checked before the loop runs again, so another program's window cannot take the focus
  // in between.)
  SendMessageW(found.primary, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(GetFocus(), found.secondary);
  SendMessageW(found.secondary, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(GetFocus(), found.primary);
  SendMessageW(found.primary, WM_KEYDOWN, VK_TAB, 0);
  SendMessageW(found.secondary, WM_KEYDOWN, VK_RETURN, 0);
  Drain();
  EXPECT_EQ(primaryClicks, 1);
  EXPECT_EQ(secondaryClicks, 2);

  // A click whose callback has not run yet when the view goes is dropped.
  SendMessageW(found.primary, BM_CLICK, 0, 0);
  view.reset();
  Drain();
  EXPECT_EQ(primaryClicks, 1);
}

TEST_F(WebView2Test, ShowingTheNoticeAgainReplacesIt) {
  std::unique_ptr<WebView> view = provider_->CreateWebView();
  std::vector<std::string> calls;
  MissingRuntimeNotice first;
  first.title = "First";
  first.primaryLabel = "Old";
  first.onPrimary = [&calls] { calls.push_back("old"); };
  first.secondaryLabel = "Old too";
  view->ShowMissingRuntime(first);
  MissingRuntimeNotice second;
  second.title = "Second";
  second.detail = "Details";
  second.primaryLabel = "New";
  second.onPrimary = [&calls] { calls.push_back("new"); };
  second.secondaryLabel = "Other";
  view->ShowMissingRuntime(second);

  const HWND window = ViewWindow();
  int children = 0;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    ++children;
    EXPECT_NE(WindowText(child), L"First");
  }
  EXPECT_EQ(children, 4);
  const HWND primary = GetDlgItem(window, kNoticePrimaryButtonId);
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(WindowText(primary), L"New");
  SendMessageW(primary, BM_CLICK, 0, 0);
  // A button without a callback does nothing.
  SendMessageW(GetDlgItem(window, kNoticeSecondaryButtonId), BM_CLICK, 0, 0);
  Drain();
  EXPECT_EQ(calls, (std::vector<std::string>{"new"}));

  // The notice stays: the view starts no page once it has shown it.
  EXPECT_THAT(InitializeFailing(*view), HasSubstr("missing-runtime notice"));
  EXPECT_EQ(GetDlgItem(window, kNoticePrimaryButtonId), primary);
}

TEST_F(WebView2Test, TheEngineRegistersTheProviderAndItsViewsGoInTheModulesArea) {
  Win32UiEngine engine(UiProject::InDataFolder(TestFolder() / L"webview2_data", {}));
  std::string error;
  const HWND area = engine.Run(top_, error);
  ASSERT_NE(area, nullptr) << error;
  auto* provider = dynamic_cast<WebViewProvider*>(engine.PluginNamed(WebViewProvider::kName));
  ASSERT_NE(provider, nullptr);
  std::unique_ptr<WebView> view = provider->CreateWebView();
  const HWND window = FindWindowExW(area, nullptr, kWebView2WindowClass, nullptr);
  ASSERT_NE(window, nullptr);

  int calls = 0;
  std::string reason;
  view->Initialize([&](const std::string& text) {
    ++calls;
    reason = text;
  });
  ASSERT_TRUE(PumpUntil([&calls] { return calls > 0; }));
  EXPECT_THAT(reason, StartsWith("no WebView2 runtime is installed"));

  // The notice the module then shows stands on the page's colour, and it has the keyboard
  // whenever the window is activated (the host gives the focus to the area).
  view->SetBackgroundColor(0xFF090C12, [](const std::string&) {});
  MissingRuntimeNotice notice;
  notice.title = "WebView2 is missing";
  notice.detail = reason;
  notice.primaryLabel = "Install";
  notice.secondaryLabel = "Use the browser";
  view->ShowMissingRuntime(notice);
  const NoticeWindows found = FindNotice(window, notice.title, notice.detail);
  ASSERT_NE(found.primary, nullptr);
  SetForegroundWindow(top_);
  SetActiveWindow(top_);
  // Away from the notice first, so only the area's passing it on can bring it back.
  SetFocus(top_);
  ASSERT_EQ(GetFocus(), top_);
  SetFocus(area);
  EXPECT_EQ(GetFocus(), found.primary);
  EXPECT_EQ(PaintedPixel(window, 5, 5), RGB(0x09, 0x0C, 0x12));
  const HDC dc = GetDC(window);
  SendMessageW(window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(found.title));
  EXPECT_EQ(GetTextColor(dc), RGB(0xE5, 0xE7, 0xEB));
  EXPECT_EQ(GetBkColor(dc), RGB(0x09, 0x0C, 0x12));
  ReleaseDC(window, dc);

  view.reset();
  engine.DestroyModule();
  DestroyWindow(area);
}

TEST(WebView2UserDataTest, TheProfileLivesUnderLocalAppData) {
  wchar_t local[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
  const std::filesystem::path folder = WebView2UserDataFolder();
  EXPECT_EQ(folder, std::filesystem::path(local) / L"Veltrano" / L"WebView2");
}

}  // namespace
}  // namespace pelko
