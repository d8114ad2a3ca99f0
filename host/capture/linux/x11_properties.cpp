#include "host/capture/linux/x11_properties.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "pelko/utf8.h"

namespace veltrano::capture::x11 {

namespace {

// Longer titles are cut: a title is for telling windows apart in a list.
constexpr size_t kMaxTitleBytes = 16384;

// Any client can set a window's title to any bytes: the title is cut on a character
// boundary and whatever is not UTF-8 becomes U+FFFD, so it can always be shown and sent.
std::string UsableTitle(std::string_view raw) {
  return pelko::ToValidUtf8(pelko::Utf8Prefix(raw, kMaxTitleBytes));
}

}  // namespace

std::vector<unsigned long> ReadProperty32(Display* display, Window window, const char* name,
                                          Atom type) {
  std::vector<unsigned long> items;
  // Only an atom that exists can name a property that exists; none is created here.
  const Atom property = XInternAtom(display, name, True);
  if (property == None) {
    return items;
  }
  Atom actualType = None;
  int actualFormat = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, 1024, False, type,
                                        &actualType, &actualFormat, &count, &remaining, &data);
  if (status == Success && data != nullptr && actualType == type && actualFormat == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return items;
}

std::optional<unsigned long> ReadCardinal(Display* display, Window window, const char* name) {
  const auto items = ReadProperty32(display, window, name, XA_CARDINAL);
  if (items.empty()) {
    return std::nullopt;
  }
  return items.front();
}

bool IsWindowHidden(Display* display, Window window) {
  const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", True);
  if (hidden == None) {
    return false;
  }
  for (const unsigned long state : ReadProperty32(display, window, "_NET_WM_STATE", XA_ATOM)) {
    if (state == hidden) {
      return true;
    }
  }
  return false;
}

std::string ReadWindowTitle(Display* display, Window window) {
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", True);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", True);
  if (netName != None && utf8 != None) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // One 32-bit unit more than the cut, so the byte after the cut shows whether a
    // character goes on there.
    const long units = static_cast<long>(kMaxTitleBytes / 4 + 1);
    const int status = XGetWindowProperty(display, window, netName, 0, units, False, utf8,
                                          &actualType, &actualFormat, &count, &remaining, &data);
    std::string title;
    if (status == Success && data != nullptr && actualType == utf8 && actualFormat == 8) {
      title = UsableTitle(std::string_view(reinterpret_cast<const char*>(data), count));
    }
    if (data != nullptr) {
      XFree(data);
    }
    if (!title.empty()) {
      return title;
    }
  }
  // WM_NAME may be Latin-1 or a compound text; Xlib converts either to UTF-8.
  XTextProperty property{};
  if (!XGetWMName(display, window, &property) || property.value == nullptr) {
    return {};
  }
  std::string title;
  char** list = nullptr;
  int listCount = 0;
  if (Xutf8TextPropertyToTextList(display, &property, &list, &listCount) >= Success &&
      list != nullptr) {
    for (int index = 0; index < listCount; ++index) {
      title += list[index];
    }
    XFreeStringList(list);
  }
  XFree(property.value);
  return UsableTitle(title);
}

}  // namespace veltrano::capture::x11
