// The host's copy to the clipboard, read back by another X client as a paste would: the
// test asks the X server for the CLIPBOARD selection on a connection of its own, while the
// Qt loop serves the request.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>

#include <climits>
#include <optional>
#include <string>

#include "host/desktop/linux/linux_shell_actions.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace veltrano::desktop {
namespace {

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "no X display";
    reader_ = XOpenDisplay(nullptr);
    ASSERT_NE(reader_, nullptr);
    window_ = XCreateSimpleWindow(reader_, DefaultRootWindow(reader_), 0, 0, 1, 1, 0, 0, 0);
  }
  void TearDown() override {
    if (reader_ == nullptr) return;
    XDestroyWindow(reader_, window_);
    XCloseDisplay(reader_);
  }

  // What a paste in another program gets as UTF-8 text, or nothing when nobody answers.
  std::optional<std::string> Paste() {
    const Atom clipboard = XInternAtom(reader_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(reader_, "UTF8_STRING", False);
    const Atom property = XInternAtom(reader_, "VELTRANO_PASTE", False);
    if (XGetSelectionOwner(reader_, clipboard) == 0) return std::nullopt;
    XConvertSelection(reader_, clipboard, utf8, property, window_, CurrentTime);
    XFlush(reader_);
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
      // The owner is this process: its loop answers the request.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      while (XPending(reader_) > 0) {
        XEvent event;
        XNextEvent(reader_, &event);
        if (event.type != SelectionNotify) continue;
        if (event.xselection.property == 0) return std::nullopt;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(reader_, window_, property, 0, LONG_MAX / 4, True, AnyPropertyType,
                           &type, &format, &count, &after, &data);
        std::string text(reinterpret_cast<const char*>(data), count);
        if (data != nullptr) XFree(data);
        return text;
      }
      QThread::msleep(2);
    }
    return std::nullopt;
  }

  Display* reader_ = nullptr;
  Window window_ = 0;
};

TEST_F(ClipboardTest, ACopiedTextIsWhatAnotherProgramPastes) {
  const std::string path = "/home/用户/Videos/Quorvel/录制 会话 (2)";
  ASSERT_TRUE(CopyTextToClipboard(path));
  EXPECT_EQ(Paste(), path);

  // A later copy replaces it.
  ASSERT_TRUE(CopyTextToClipboard("second"));
  EXPECT_EQ(Paste(), "second");
}

TEST_F(ClipboardTest, TextThatIsNotUtf8IsRefusedAndTheClipboardKeepsWhatItHad) {
  ASSERT_TRUE(CopyTextToClipboard("kept"));
  EXPECT_FALSE(CopyTextToClipboard(std::string("bad \xFF\xFE bytes")));
  EXPECT_EQ(Paste(), "kept");
}

}  // namespace
}  // namespace veltrano::desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
