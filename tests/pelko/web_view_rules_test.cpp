// The WebView2 plug-in's portable decisions: the same-origin navigation rule, the routing
// of new-window requests, the background colour, the DPI arithmetic and the notice layout.
#include "pelko/win32/webview2/web_view_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelko::webview2 {
namespace {

constexpr const char* kApp = "http://127.0.0.1:48213/?token=0f3a9c#/recorder";

struct OriginCase {
  const char* url;
  bool readable;
  const char* scheme;
  const char* host;
  int port;
};

TEST(WebViewRulesTest, OriginsAreReadOnlyWhenCertain) {
  const std::vector<OriginCase> cases = {
      {"http://127.0.0.1:48213/app", true, "http", "127.0.0.1", 48213},
      {"HTTP://LocalHost:8080", true, "http", "localhost", 8080},
      {"https://example.org/x?y#z", true, "https", "example.org", 443},
      {"http://example.org", true, "http", "example.org", 80},
      {"http://example.org:/", true, "http", "example.org", 80},
      {"http://example.org:0080/", true, "http", "example.org", 80},
      {"http://[::1]:9000/", true, "http", "[::1]", 9000},
      {"http://[::1]/", true, "http", "[::1]", 80},
      {"http://example.org?q=a@b", true, "http", "example.org", 80},
      {"http://example.org#@evil", true, "http", "example.org", 80},
      // Not readable with certainty: refused.
      {"http://127.0.0.1:80@evil/", false, "", "", 0},
      {"http://user:pass@127.0.0.1:48213/", false, "", "", 0},
      {"http://127.0.0.1:48213\\@evil/", false, "", "", 0},
      {"http://127.0.0.%31:48213/", false, "", "", 0},
      {"http://127.0.0.1:65536/", false, "", "", 0},
      {"http://127.0.0.1:123456/", false, "", "", 0},
      {"http://127.0.0.1:-1/", false, "", "", 0},
      {"http://127.0.0.1:80:80/", false, "", "", 0},
      {"http://127.0.0.1 :80/", false, "", "", 0},
      {"http://127.0.0.1\t:80/", false, "", "", 0},
      {"http:///path", false, "", "", 0},
      {"http:127.0.0.1:48213/", false, "", "", 0},
      {"http://[::1/", false, "", "", 0},
      {"http://[::1]x/", false, "", "", 0},
      {"http://[]/", false, "", "", 0},
      {"ftp://127.0.0.1:48213/", false, "", "", 0},
      {"file:///C:/Windows", false, "", "", 0},
      {"javascript:alert(1)", false, "", "", 0},
      {"about:blank", false, "", "", 0},
      {"127.0.0.1:48213", false, "", "", 0},
      {"", false, "", "", 0},
  };
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<Origin> origin = ParseOrigin(c.url);
    ASSERT_EQ(origin.has_value(), c.readable);
    if (!origin) continue;
    EXPECT_EQ(origin->scheme, c.scheme);
    EXPECT_EQ(origin->host, c.host);
    EXPECT_EQ(origin->port, c.port);
  }
}

struct NavigationCase {
  const char* app;
  const char* target;
  NavigationVerdict verdict;
};

TEST(WebViewRulesTest, OnlyTheAppsOwnOriginStaysInTheView) {
  const std::vector<NavigationCase> cases = {
      // The app's own origin, whatever the path, query, fragment or case.
      {kApp, "http://127.0.0.1:48213/", NavigationVerdict::kAllow},
      {kApp, "http://127.0.0.1:48213/editor/3?x=1#top", NavigationVerdict::kAllow},
      {kApp, "HTTP://127.0.0.1:48213/index.html", NavigationVerdict::kAllow},
      {"http://LOCALHOST:9/", "http://localhost:9/x", NavigationVerdict::kAllow},
      {"https://app.test/", "https://app.test:443/", NavigationVerdict::kAllow},
      {"http://app.test:80/", "http://app.test/", NavigationVerdict::kAllow},
      // Another port, host, scheme or a host spelled differently: out of the view, to the
      // system browser.
      {kApp, "http://127.0.0.1:48214/", NavigationVerdict::kOpenOutside},
      {kApp, "http://127.0.0.1/", NavigationVerdict::kOpenOutside},
      {kApp, "http://localhost:48213/", NavigationVerdict::kOpenOutside},
      {kApp, "https://127.0.0.1:48213/", NavigationVerdict::kOpenOutside},
      {kApp, "http://127.0.0.1.evil.test:48213/", NavigationVerdict::kOpenOutside},
      {kApp, "http://127.0.0.1:48213@evil.test/", NavigationVerdict::kOpenOutside},
      {kApp, "http://127.0.0.1:80@127.0.0.1:48213/", NavigationVerdict::kOpenOutside},
      {kApp, "https://example.org/help", NavigationVerdict::kOpenOutside},
      {kApp, "mailto:support@example.org", NavigationVerdict::kOpenOutside},
      {kApp, "MAILTO:support@example.org", NavigationVerdict::kOpenOutside},
      // Nothing the host can open: dropped.
      {kApp, "file:///C:/Windows/win.ini", NavigationVerdict::kDrop},
      {kApp, "javascript:alert(1)", NavigationVerdict::kDrop},
      {kApp, "data:text/html,hi", NavigationVerdict::kDrop},
      {kApp, "about:blank", NavigationVerdict::kDrop},
      {kApp, "ms-settings:privacy", NavigationVerdict::kDrop},
      {kApp, "http://exa mple.org/", NavigationVerdict::kDrop},
      {kApp, "", NavigationVerdict::kDrop},
      // No app loaded yet (or an unreadable one): nothing stays in the view.
      {"", "http://127.0.0.1:48213/", NavigationVerdict::kOpenOutside},
      {"about:blank", "about:blank", NavigationVerdict::kDrop},
      {"http://user@127.0.0.1:1/", "http://user@127.0.0.1:1/", NavigationVerdict::kOpenOutside},
  };
  for (const NavigationCase& c : cases) {
    SCOPED_TRACE(std::string(c.app) + " -> " + c.target);
    EXPECT_EQ(DecideNavigation(c.app, c.target), c.verdict);
  }
}

TEST(WebViewRulesTest, NewWindowRequestsGoToTheHandlerOnlyWhenTheHostCanOpenThem) {
  struct Case {
    const char* url;
    bool haveHandler;
    NewWindowRoute route;
  };
  const std::vector<Case> cases = {
      {"https://example.org/download", true, NewWindowRoute::kToHandler},
      {"http://127.0.0.1:48213/editor/1", true, NewWindowRoute::kToHandler},
      {"Mailto:someone@example.org", true, NewWindowRoute::kToHandler},
      {"https://example.org/download", false, NewWindowRoute::kDrop},
      {"about:blank", true, NewWindowRoute::kDrop},
      {"javascript:void(0)", true, NewWindowRoute::kDrop},
      {"file:///C:/", true, NewWindowRoute::kDrop},
      {"https://example.org/\nx", true, NewWindowRoute::kDrop},
      {"", true, NewWindowRoute::kDrop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(RouteNewWindow(c.url, c.haveHandler), c.route);
  }
}

TEST(WebViewRulesTest, BackgroundIsOpaqueUnlessFullyTransparent) {
  EXPECT_EQ(BackgroundFromArgb(0xFF1E2A3Bu), (BackgroundColor{255, 0x1E, 0x2A, 0x3B}));
  EXPECT_EQ(BackgroundFromArgb(0x801E2A3Bu), (BackgroundColor{255, 0x1E, 0x2A, 0x3B}));
  EXPECT_EQ(BackgroundFromArgb(0x01FFFFFFu), (BackgroundColor{255, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(BackgroundFromArgb(0x00123456u), (BackgroundColor{0, 0x12, 0x34, 0x56}));
}

TEST(WebViewRulesTest, LogicalPixelsScaleWithTheDpiRoundingToNearest) {
  struct Case {
    int logical;
    int dpi;
    int physical;
  };
  const std::vector<Case> cases = {
      {100, 96, 100},  {100, 144, 150},
      {100, 120, 125}, {1, 120, 1},  // 1.25 rounds down
      {2, 144, 3},                   // 3.0
      {1, 144, 2},                   // 1.5 rounds up
      {-1, 144, -2},                 // halves away from 0
      {33, 168, 58},                 // 57.75
      {480, 192, 960}, {7, 0, 7},
      {7, -96, 7},     {1000000, 384, 4000000},  // no overflow on the way
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.logical) + " at " + std::to_string(c.dpi));
    EXPECT_EQ(ToPhysical(c.logical, c.dpi), c.physical);
  }
  // Edges scale on their own, so the rectangles 0..1 and 1..2 stay adjacent at 150 %.
  const Rect first = ToPhysical(Rect{0, 0, 1, 1}, 144);
  const Rect second = ToPhysical(Rect{1, 1, 2, 2}, 144);
  EXPECT_EQ(first.right, second.left);
  EXPECT_EQ(ToPhysical(Rect{10, 20, 110, 70}, 120), (Rect{13, 25, 138, 88}));
}

TEST(WebViewRulesTest, BoundsAreTheWholeClientArea) {
  EXPECT_EQ(ControllerBounds(1280, 720), (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(ControllerBounds(-5, 10), (Rect{0, 0, 0, 10}));
}

TEST(WebViewRulesTest, NoticeColumnIsCappedAndKeepsItsMargins) {
  EXPECT_EQ(NoticeColumnWidth(1200, 96), 480);
  EXPECT_EQ(NoticeColumnWidth(1200, 144), 720);
  EXPECT_EQ(NoticeColumnWidth(300, 96), 252);
  EXPECT_EQ(NoticeColumnWidth(300, 192), 204);
  EXPECT_EQ(NoticeColumnWidth(10, 96), 1);
}

void ExpectInside(const Rect& inner, int width, int height) {
  EXPECT_GE(inner.left, 0);
  EXPECT_GE(inner.top, 0);
  EXPECT_LE(inner.right, width);
  EXPECT_LE(inner.bottom, height);
}

TEST(WebViewRulesTest, NoticeIsAStackCentredInTheView) {
  for (const int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    NoticeMeasures m;
    m.clientWidth = 1000;
    m.clientHeight = 700;
    m.dpi = dpi;
    m.titleHeight = 30;
    m.detailHeight = 40;
    m.primaryTextWidth = 150;
    m.secondaryTextWidth = 20;
    m.buttonTextHeight = 16;
    const NoticeLayout layout = LayoutNotice(m);
    const int column = NoticeColumnWidth(m.clientWidth, dpi);

    // Top to bottom, in order, without overlap.
    EXPECT_LT(layout.icon.bottom, layout.title.top);
    EXPECT_LT(layout.title.bottom, layout.detail.top);
    EXPECT_LT(layout.detail.bottom, layout.primary.top);
    EXPECT_EQ(layout.icon.Width(), ToPhysical(32, dpi));
    EXPECT_EQ(layout.icon.Height(), ToPhysical(32, dpi));
    EXPECT_EQ(layout.title.Width(), column);
    EXPECT_EQ(layout.title.Height(), 30);
    EXPECT_EQ(layout.detail.Width(), column);
    EXPECT_EQ(layout.detail.Height(), 40);

    // Centred: the same room above the icon as below the buttons (to a pixel), and each
    // piece (the button row as one) centred across.
    EXPECT_NEAR(layout.icon.top, m.clientHeight - layout.primary.bottom, 1);
    EXPECT_NEAR(layout.icon.left, m.clientWidth - layout.icon.right, 1);
    EXPECT_NEAR(layout.title.left, m.clientWidth - layout.title.right, 1);
    EXPECT_NEAR(layout.primary.left, m.clientWidth - layout.secondary.right, 1);

    // The buttons: side by side on one row, primary first, as wide as their text and
    // padding but never narrower than the minimum; the short label gets the minimum.
    EXPECT_EQ(layout.primary.top, layout.secondary.top);
    EXPECT_EQ(layout.primary.Height(), layout.secondary.Height());
    EXPECT_EQ(layout.primary.Height(), ToPhysical(28, dpi));
    EXPECT_EQ(layout.secondary.left - layout.primary.right, ToPhysical(8, dpi));
    EXPECT_EQ(layout.primary.Width(), 150 + 2 * ToPhysical(16, dpi));
    EXPECT_EQ(layout.secondary.Width(), ToPhysical(88, dpi));
    for (const Rect& r :
         {layout.icon, layout.title, layout.detail, layout.primary, layout.secondary}) {
      ExpectInside(r, m.clientWidth, m.clientHeight);
    }
  }
}

TEST(WebViewRulesTest, NoticeTallerThanTheViewStartsAtTheMargin) {
  NoticeMeasures m;
  m.clientWidth = 400;
  m.clientHeight = 120;
  m.titleHeight = 60;
  m.detailHeight = 200;
  m.buttonTextHeight = 40;  // a large font makes taller buttons
  const NoticeLayout layout = LayoutNotice(m);
  EXPECT_EQ(layout.icon.top, 24);
  EXPECT_EQ(layout.primary.Height(), 40 + 2 * 5);
}

}  // namespace
}  // namespace pelko::webview2
