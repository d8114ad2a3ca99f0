/*
 * Pure functions that decide, from strings and numbers alone, what the WebView2 plug-in does.
 * ParseOrigin reduces an address to scheme, host and port; DecideNavigation and RouteNewWindow
 * classify addresses with it and with IsExternallyOpenable. ToPhysical turns logical pixels into
 * physical ones with integer rounding, and NoticeColumnWidth and LayoutNotice use it to stack the
 * missing-runtime notice from text sizes the caller measured. Nothing here keeps state, so each
 * result depends only on the arguments.
 */
#include "pelko/win32/webview2/web_view_rules.h"

#include <algorithm>
#include <cstdint>

#include "pelko/utf8.h"

namespace pelko::webview2 {

namespace {

// Bytes 0x00 to 0x20 cover every C0 control and the space, and 0x7F is DEL; bytes of 0x80 and
// above, UTF-8 included, pass.
bool IsControlOrSpace(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

// Only lower-case letters pass because the host is lower-cased before this check; any byte of 0x80
// or above fails, so a non-ASCII host must arrive in its ASCII form.
bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool IsIpv6Character(char c) {
  return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// Only the start of `text` is lower-cased, so `prefix` must already be lower case to ever match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && LowerAscii(text.substr(0, prefix.size())) == prefix;
}

// A port of one to five digits, up to 65535; nothing for anything else.
std::optional<int> ParsePort(std::string_view digits) {
  // At most five digits keeps `port` at or below 99999 before the range check, so the int cannot
  // overflow. "8080" gives 8080, "65536" and "+80" give nothing.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

}  // namespace

std::optional<Origin> ParseOrigin(std::string_view url) {
  // Any control or space byte anywhere refuses the whole address, not just the authority.
  if (std::any_of(url.begin(), url.end(), IsControlOrSpace)) return std::nullopt;
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  Origin origin;
  origin.scheme = LowerAscii(url.substr(0, colon));
  int defaultPort = 0;
  if (origin.scheme == "http") {
    defaultPort = 80;
  } else if (origin.scheme == "https") {
    defaultPort = 443;
  } else {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // A backslash reads as a slash to a browser but not to this parser: an address with one
  // in its authority is not read at all rather than read differently.
  if (authority.find_first_of("@\\%") != std::string_view::npos) return std::nullopt;

  std::string host;
  std::string_view portText;
  bool hasPort = false;
  // An IPv6 literal keeps its brackets in the host, so "[::1]" and "[::1]:80" both give host
  // "[::1]".
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = LowerAscii(authority.substr(0, close + 1));
    // `host` starts with '[' and ends with ']', so this view is exactly what lies between them;
    // "[]" leaves it empty and is refused.
    const std::string_view inner = std::string_view(host).substr(1, host.size() - 2);
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), IsIpv6Character)) {
      return std::nullopt;
    }
    // After ']' only nothing or ":port" may follow; "[::1]x" is refused.
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      hasPort = true;
    }
  } else {
    // Without brackets the first colon splits host from port; a second colon stays in the port
    // text, where ParsePort refuses it.
    const size_t portColon = authority.find(':');
    host = LowerAscii(authority.substr(0, portColon));
    if (portColon != std::string_view::npos) {
      portText = authority.substr(portColon + 1);
      hasPort = true;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostCharacter)) {
      return std::nullopt;
    }
  }
  origin.host = std::move(host);
  if (!hasPort || portText.empty()) {
    // "http://host:/" is the default port, as in a browser.
    origin.port = defaultPort;
  } else {
    const std::optional<int> port = ParsePort(portText);
    if (!port) return std::nullopt;
    origin.port = *port;
  }
  return origin;
}

// Only the scheme prefix is checked, case-insensitively; what follows it is not examined, so
// "mailto:" alone qualifies.
bool IsExternallyOpenable(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), IsControlOrSpace)) return false;
  return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://") ||
         StartsWithNoCase(url, "mailto:");
}

NavigationVerdict DecideNavigation(std::string_view appUrl, std::string_view target) {
  const std::optional<Origin> app = ParseOrigin(appUrl);
  const std::optional<Origin> destination = ParseOrigin(target);
  if (app && destination && *app == *destination) return NavigationVerdict::kAllow;
  return IsExternallyOpenable(target) ? NavigationVerdict::kOpenOutside : NavigationVerdict::kDrop;
}

// Without a handler even an openable address is dropped.
NewWindowRoute RouteNewWindow(std::string_view url, bool haveHandler) {
  return haveHandler && IsExternallyOpenable(url) ? NewWindowRoute::kToHandler
                                                  : NewWindowRoute::kDrop;
}

// Alpha collapses to 0 or 255: 0x80FF0000 gives a=255 and r=255, while 0x00FF0000 gives a=0 and
// keeps the colour bytes.
BackgroundColor BackgroundFromArgb(std::uint32_t argb) {
  BackgroundColor color;
  color.a = (argb >> 24) == 0 ? 0 : 255;
  color.r = static_cast<std::uint8_t>(argb >> 16);
  color.g = static_cast<std::uint8_t>(argb >> 8);
  color.b = static_cast<std::uint8_t>(argb);
  return color;
}

// Rounds half away from zero with doubled values: (logical*dpi*2 ± 96) / 192 in 64 bits. 5 at 144
// DPI gives (1440+96)/192 = 8 for 7.5, and -5 gives -8.
int ToPhysical(int logical, int dpi) {
  if (dpi <= 0) dpi = kBaseDpi;
  const std::int64_t scaled = static_cast<std::int64_t>(logical) * dpi * 2;
  const std::int64_t half = scaled >= 0 ? kBaseDpi : -kBaseDpi;
  return static_cast<int>((scaled + half) / (2 * kBaseDpi));
}

// Scaling each edge rather than the width means two rectangles sharing an edge still share it
// after rounding.
Rect ToPhysical(const Rect& logical, int dpi) {
  return Rect{ToPhysical(logical.left, dpi), ToPhysical(logical.top, dpi),
              ToPhysical(logical.right, dpi), ToPhysical(logical.bottom, dpi)};
}

// A negative client size is clamped to 0, so the bounds never turn inside out.
Rect ControllerBounds(int clientWidth, int clientHeight) {
  return Rect{0, 0, std::max(clientWidth, 0), std::max(clientHeight, 0)};
}

namespace {

// Lengths in logical pixels at 96 DPI; every use scales them through ToPhysical.
constexpr int kColumnMax = 480;
constexpr int kMargin = 24;
constexpr int kIconSize = 32;
constexpr int kIconGap = 12;
constexpr int kTitleGap = 6;
constexpr int kButtonsGap = 20;
constexpr int kButtonMinWidth = 88;
constexpr int kButtonMinHeight = 28;
constexpr int kButtonPaddingX = 16;
constexpr int kButtonPaddingY = 5;
constexpr int kButtonSpacing = 8;

}  // namespace

// At 192 DPI the widest column is 960 and each margin 48: a client width of 800 gives 704, and one
// of 50 gives -46, raised to 1.
int NoticeColumnWidth(int clientWidth, int dpi) {
  const int widest = ToPhysical(kColumnMax, dpi);
  const int room = clientWidth - 2 * ToPhysical(kMargin, dpi);
  return std::max(1, std::min(widest, room));
}

NoticeLayout LayoutNotice(const NoticeMeasures& m) {
  // A DPI of 0 or less falls back to 96, as ToPhysical does for each length.
  const int dpi = m.dpi > 0 ? m.dpi : kBaseDpi;
  const int margin = ToPhysical(kMargin, dpi);
  const int icon = ToPhysical(kIconSize, dpi);
  const int column = NoticeColumnWidth(m.clientWidth, dpi);
  // Each button is as tall as the minimum or as its text plus vertical padding, whichever is
  // larger; widths follow the same rule horizontally.
  const int buttonHeight = std::max(ToPhysical(kButtonMinHeight, dpi),
                                    m.buttonTextHeight + 2 * ToPhysical(kButtonPaddingY, dpi));
  const auto buttonWidth = [&](int textWidth) {
    return std::max(ToPhysical(kButtonMinWidth, dpi),
                    textWidth + 2 * ToPhysical(kButtonPaddingX, dpi));
  };
  const int primaryWidth = buttonWidth(m.primaryTextWidth);
  const int secondaryWidth = buttonWidth(m.secondaryTextWidth);
  const int spacing = ToPhysical(kButtonSpacing, dpi);

  const int total = icon + ToPhysical(kIconGap, dpi) + m.titleHeight + ToPhysical(kTitleGap, dpi) +
                    m.detailHeight + ToPhysical(kButtonsGap, dpi) + buttonHeight;
  // The stack is centred, but never above the top margin: a client height of 600 with a stack of
  // 200 at 96 DPI starts at 200, and a stack taller than the view starts at 24.
  int y = std::max(margin, (m.clientHeight - total) / 2);

  NoticeLayout layout;
  // The icon is centred on its own width and the title and detail on the column width, so their
  // centres can differ by a rounding pixel.
  const int iconLeft = (m.clientWidth - icon) / 2;
  layout.icon = Rect{iconLeft, y, iconLeft + icon, y + icon};
  y = layout.icon.bottom + ToPhysical(kIconGap, dpi);

  const int columnLeft = (m.clientWidth - column) / 2;
  layout.title = Rect{columnLeft, y, columnLeft + column, y + m.titleHeight};
  y = layout.title.bottom + ToPhysical(kTitleGap, dpi);
  layout.detail = Rect{columnLeft, y, columnLeft + column, y + m.detailHeight};
  y = layout.detail.bottom + ToPhysical(kButtonsGap, dpi);

  const int row = primaryWidth + spacing + secondaryWidth;
  // The row is centred but pinned at the left margin when wider than the view, so it may then run
  // past the right edge.
  const int rowLeft = std::max(margin, (m.clientWidth - row) / 2);
  layout.primary = Rect{rowLeft, y, rowLeft + primaryWidth, y + buttonHeight};
  // The secondary button starts one spacing after the primary and shares its top and height.
  const int secondaryLeft = layout.primary.right + spacing;
  layout.secondary = Rect{secondaryLeft, y, secondaryLeft + secondaryWidth, y + buttonHeight};
  return layout;
}

}  // namespace pelko::webview2
