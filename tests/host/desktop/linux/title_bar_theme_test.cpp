// The title-bar colour request as the window manager sees it: the window's
// _GTK_THEME_VARIANT property read back from another connection to the X server.
#include <gtest/gtest.h>

#include <QtGui/qguiapplication_platform.h>
#include <QGuiApplication>
#include <QWindow>

#include <string>

#include "host/desktop/linux/linux_shell_actions.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace veltrano::desktop {
namespace {

class TitleBarThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X display";
    observer_ = XOpenDisplay(nullptr);
    ASSERT_NE(observer_, nullptr);
  }
  void TearDown() override {
    if (observer_) XCloseDisplay(observer_);
  }

  // The property as a window manager reads it, once the application's requests are done.
  std::string Variant(WId window) {
    XSync(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display(), False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(observer_, "_GTK_THEME_VARIANT", False);
    if (XGetWindowProperty(observer_, static_cast<::Window>(window), property, 0, 64, False,
                           AnyPropertyType, &type, &format, &count, &remaining, &data) != Success) {
      return "(unreadable)";
    }
    std::string value;
    if (data != nullptr) {
      if (type == XInternAtom(observer_, "UTF8_STRING", False) && format == 8) {
        value.assign(reinterpret_cast<const char*>(data), count);
      } else {
        value = "(wrong type)";
      }
      XFree(data);
    }
    return value;
  }

  Display* observer_ = nullptr;
};

TEST_F(TitleBarThemeTest, SetsTheGtkThemeVariantEachTime) {
  QWindow window;
  window.create();
  EXPECT_EQ(Variant(window.winId()), "");
  for (bool dark : {true, false, true}) {
    ApplyTitleBarTheme(&window, dark);
    EXPECT_EQ(Variant(window.winId()), dark ? "dark" : "light");
  }
}

TEST_F(TitleBarThemeTest, AppliesBeforeTheWindowIsShown) {
  QWindow window;
  ApplyTitleBarTheme(&window, false);
  ASSERT_NE(window.handle(), nullptr);
  EXPECT_EQ(Variant(window.winId()), "light");
  window.show();
  EXPECT_EQ(Variant(window.winId()), "light");
}

}  // namespace
}  // namespace veltrano::desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Without a display the tests skip rather than the application failing to start.
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
