// The WebView2 plug-in's decisions that need no Windows: which navigations stay in the view,
// where a page's request for a new window goes, the DPI arithmetic of the view's bounds and
// the layout of the missing-runtime notice. Kept free of windows.h so they are tested on
// Linux as well as under Wine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelko::webview2 {

// The scheme, host and port of an absolute http(s) address: what two addresses must share
// for a navigation to stay in the view. Scheme and host are lower case, the port is explicit
// (80 or 443 when the address gives none).
struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;

  bool operator==(const Origin&) const = default;
};

// The origin of `url`, or nothing when it is not an absolute http or https address this
// plug-in can read with certainty. Refused, among others: other schemes, an empty or
// malformed host, a port out of range, user information before the host (the app never
// uses it, and "http://127.0.0.1:80@evil/" is a trick that names another host), spaces and
// control characters, and percent-escapes in the host.
std::optional<Origin> ParseOrigin(std::string_view url);

// Whether the host's link rules can open the address outside the program: http, https and
// mailto (compared without regard to case).
bool IsExternallyOpenable(std::string_view url);

enum class NavigationVerdict {
  kAllow,        // same origin as the app's address: the view goes there
  kOpenOutside,  // cancelled in the view, handed to the new-window handler
  kDrop,         // cancelled, and nothing else happens
};

// What the view does with a top-level navigation to `target` while it shows the app loaded
// from `appUrl`. Only the app's own origin stays in the view; an address the system browser
// can open goes there; anything else is dropped. Without a loaded app (an empty or
// unreadable `appUrl`) nothing stays in the view.
NavigationVerdict DecideNavigation(std::string_view appUrl, std::string_view target);

enum class NewWindowRoute {
  kToHandler,  // the handler gets the address
  kDrop,       // no window, no handler call
};

// A page's request for a new window never opens one: the address goes to the module's
// handler when there is one and the host could open it outside, and is dropped otherwise.
NewWindowRoute RouteNewWindow(std::string_view url, bool haveHandler);

// The colour WebView2 gets for its default background. It only draws fully opaque or fully
// transparent backgrounds, so any alpha but 0 is made opaque.
struct BackgroundColor {
  std::uint8_t a = 0;
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  bool operator==(const BackgroundColor&) const = default;
};
BackgroundColor BackgroundFromArgb(std::uint32_t argb);

// DPI arithmetic. A logical pixel is a pixel at 96 DPI.
inline constexpr int kBaseDpi = 96;

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// A length in logical pixels as physical pixels at `dpi`, rounded to the nearest (halves away
// from zero). A DPI of 0 or less counts as 96.
int ToPhysical(int logical, int dpi);
// The rectangle's edges each scaled, so adjacent rectangles stay adjacent.
Rect ToPhysical(const Rect& logical, int dpi);
// The web view's bounds within its window: the whole client area, never negative in size.
Rect ControllerBounds(int clientWidth, int clientHeight);

// The missing-runtime notice: a warning icon, the bold title, the grey detail and a row of
// two buttons, stacked and centred in the view. Sizes in physical pixels; the measured ones
// come from the caller, which measures the texts at the width `NoticeColumnWidth` gives.
struct NoticeMeasures {
  int clientWidth = 0;
  int clientHeight = 0;
  int dpi = kBaseDpi;
  int titleHeight = 0;
  int detailHeight = 0;
  int primaryTextWidth = 0;
  int secondaryTextWidth = 0;
  int buttonTextHeight = 0;
};

struct NoticeLayout {
  Rect icon;
  Rect title;
  Rect detail;
  Rect primary;
  Rect secondary;
};

// The width the title and detail wrap at: at most 480 logical pixels, and the client width
// less a 24-pixel margin on each side, never below one pixel.
int NoticeColumnWidth(int clientWidth, int dpi);
// The stack, centred vertically (kept at the top margin when it is taller than the view) and
// horizontally; the buttons sit side by side, the primary one first.
NoticeLayout LayoutNotice(const NoticeMeasures& measures);

}  // namespace pelko::webview2
