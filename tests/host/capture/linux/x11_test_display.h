// A connection to the test's X server ($DISPLAY: Xvfb with openbox under the test script)
// and the few things the tests draw on it: windows with a known picture, managed windows
// the window manager frames, and waiting for the server and the window manager to act.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace veltrano::capture::x11::testing {

// Polls `done` until it holds or `timeout` passes; true if it held.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Pixel (x, y) of the test picture: B, G, R all depend on the position, so a pixel read
// from the wrong place, or a row read with the wrong stride, shows.
struct Bgr {
  uint8_t b;
  uint8_t g;
  uint8_t r;
};
inline Bgr PatternAt(int x, int y) {
  return Bgr{static_cast<uint8_t>(x * 3 + 1), static_cast<uint8_t>(y * 5 + 2),
             static_cast<uint8_t>((x * 7) ^ (y * 11))};
}

class TestDisplay {
 public:
  TestDisplay() {
    if (std::getenv("DISPLAY") != nullptr) {
      display_ = XOpenDisplay(nullptr);
    }
    if (display_ != nullptr) shown_at_start_ = ShownTopLevels();
  }
  ~TestDisplay() {
    for (Window window : windows_) {
      XDestroyWindow(display_, window);
    }
    if (display_ != nullptr) {
      XSync(display_, False);
      // The window manager takes down a managed window's frame in its own time; a frame
      // still up would cover what the next test shows in the same place. It is done once it
      // lists none of these windows as its clients and no top-level window is shown that
      // was not shown before this display was opened.
      WaitUntil([&] { return !ManagesAny(made_) && ShownTopLevels() == shown_at_start_; },
                std::chrono::seconds(2));
      XCloseDisplay(display_);
    }
  }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  Display* get() const { return display_; }
  Window Root() const { return DefaultRootWindow(display_); }

  // A window the window manager leaves alone (no frame, exactly where it is put), mapped,
  // raised and showing the test picture.
  Window ShowPicture(int x, int y, int width, int height) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, DefaultScreen(display_));
    const Window window = XCreateWindow(
        display_, Root(), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    windows_.push_back(window);
    made_.push_back(window);
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        const Bgr pixel = PatternAt(column, row);
        uint8_t* target = &pixels[(static_cast<size_t>(row) * width + column) * 4];
        target[0] = pixel.b;
        target[1] = pixel.g;
        target[2] = pixel.r;
        target[3] = 0;
      }
    }
    // The picture is the window's background, so the server paints it again whenever the
    // window is exposed (a window manager restacking its own windows, say); drawn once on
    // top of a black background it could be wiped back to black before a test reads it.
    const int screen = DefaultScreen(display_);
    const Pixmap picture =
        XCreatePixmap(display_, window, static_cast<unsigned>(width), static_cast<unsigned>(height),
                      static_cast<unsigned>(DefaultDepth(display_, screen)));
    Put(picture, 0, 0, width, height, pixels);
    XSetWindowBackgroundPixmap(display_, window, picture);
    XFreePixmap(display_, picture);  // the window holds it now
    XMapRaised(display_, window);
    WaitViewable(window);
    XClearWindow(display_, window);
    XSync(display_, False);
    // Mapped is not yet on screen: the window manager may still be tidying up after an
    // earlier test's windows. The picture counts as shown once the screen has its corners.
    WaitUntil([&] {
      return ScreenShows(x, y, PatternAt(0, 0)) &&
             ScreenShows(x + width - 1, y + height - 1, PatternAt(width - 1, height - 1));
    });
    return window;
  }

  // Whether the screen's pixel at (x, y) has `colour`, as read from the root window.
  bool ScreenShows(int x, int y, Bgr colour) {
    XImage* image = XGetImage(display_, Root(), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return (pixel & 0xFF) == colour.b && ((pixel >> 8) & 0xFF) == colour.g &&
           ((pixel >> 16) & 0xFF) == colour.r;
  }

  // Paints a rectangle of a window in one colour.
  void Paint(Window window, int x, int y, int width, int height, Bgr colour) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = colour.b;
      pixels[i + 1] = colour.g;
      pixels[i + 2] = colour.r;
      pixels[i + 3] = 0;
    }
    Put(window, x, y, width, height, pixels);
  }

  // A window the window manager frames, mapped unless `map` is false.
  Window CreateManaged(int x, int y, int width, int height, bool map = true) {
    const int screen = DefaultScreen(display_);
    const Window window = XCreateSimpleWindow(
        display_, Root(), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
        BlackPixel(display_, screen), WhitePixel(display_, screen));
    windows_.push_back(window);
    made_.push_back(window);
    XStoreName(display_, window, "veltrano test window");
    // Ask the window manager to keep the requested position.
    XSizeHints hints{};
    hints.flags = USPosition | PPosition | USSize | PSize;
    hints.x = x;
    hints.y = y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(display_, window, &hints);
    if (map) {
      XMapWindow(display_, window);
    }
    XSync(display_, False);
    return window;
  }

  void Forget(Window window) { std::erase(windows_, window); }

  bool WaitViewable(Window window) {
    return WaitUntil([&] {
      XWindowAttributes attributes{};
      return XGetWindowAttributes(display_, window, &attributes) &&
             attributes.map_state == IsViewable;
    });
  }

 private:
  // The mapped children of the root window.
  std::vector<Window> ShownTopLevels() {
    std::vector<Window> shown;
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display_, Root(), &root, &parent, &children, &count)) return shown;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, children[i], &attributes) &&
          attributes.map_state == IsViewable) {
        shown.push_back(children[i]);
      }
    }
    if (children != nullptr) XFree(children);
    std::sort(shown.begin(), shown.end());
    return shown;
  }

  bool ManagesAny(const std::vector<Window>& windows) {
    const Atom clientList = XInternAtom(display_, "_NET_CLIENT_LIST", True);
    if (clientList == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, Root(), clientList, 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &remaining, &data) != Success ||
        data == nullptr) {
      return false;
    }
    bool found = false;
    const auto* clients = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count && !found; ++i) {
      found = std::find(windows.begin(), windows.end(), clients[i]) != windows.end();
    }
    XFree(data);
    return found;
  }

  void Put(Drawable drawable, int x, int y, int width, int height, std::vector<uint8_t>& pixels) {
    const int screen = DefaultScreen(display_);
    XImage* image =
        XCreateImage(display_, DefaultVisual(display_, screen),
                     static_cast<unsigned>(DefaultDepth(display_, screen)), ZPixmap, 0,
                     reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(width),
                     static_cast<unsigned>(height), 32, width * 4);
    GC gc = XCreateGC(display_, drawable, 0, nullptr);
    XPutImage(display_, drawable, gc, image, 0, 0, x, y, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XFreeGC(display_, gc);
    image->data = nullptr;  // the pixels are the vector's
    XDestroyImage(image);
    XSync(display_, False);
  }

  Display* display_ = nullptr;
  std::vector<Window> windows_;
  // Every window made here, also those a test destroyed itself and forgot.
  std::vector<Window> made_;
  std::vector<Window> shown_at_start_;
};

}  // namespace veltrano::capture::x11::testing
