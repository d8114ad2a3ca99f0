/*
 * Runs the editor pane. The constructor builds the bar and a three-page stack (opening, failed,
 * web), setProps stores the page's inputs and reloads the web view when its address changes, and
 * render fills every text from the locale's copy and picks the visible page. The web view starts
 * on the first show through the _initWebView coroutine, which sets state_._ready or
 * state_._initError and then renders again. alive_ is shared with that coroutine, so after any
 * await it stops if the pane is gone.
 */
#include "studio/shell/embedded_editor_view.h"

#include <string_view>
#include <vector>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "studio/settings/studio_settings.h"
#include "studio/shell/desktop_links.h"
#include "studio/shell/ui_kit.h"

namespace veltrano::studio {

EmbeddedEditorView::EmbeddedEditorView(std::unique_ptr<EmbeddedWebView> webView,
                                       std::function<void(const std::string&)> openExternal,
                                       QWidget* parent)
    : QWidget(parent), open_external_(std::move(openExternal)) {
  // The pane owns the web view from here on, and its destructor releases it.
  state_._controller = std::move(webView);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new QFrame(this);
  bar->setObjectName("EditorBar");
  bar->setStyleSheet("#EditorBar { background: #0D111A; border-bottom: 1px solid #1E2533; }");
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(14, 8, 14, 8);
  barLayout->setSpacing(8);
  back_ = new QPushButton(bar);
  connect(back_, &QPushButton::clicked, this, [this] {
    if (props_.onBack) props_.onBack();
  });
  title_ = new ui::ElidedLabel(bar);
  title_->setStyleSheet("font-weight: 600;");
  open_export_ = new QPushButton(bar);
  connect(open_export_, &QPushButton::clicked, this, [this] {
    // Does nothing unless both an exported path and a reveal callback are set; render hides the
    // button when there is no path.
    if (props_.exportedVideoPath && props_.onRevealPath) props_.onRevealPath(*props_.exportedVideoPath);
  });
  reload_ = new QPushButton(bar);
  connect(reload_, &QPushButton::clicked, this, [this] {
    // A reload before the view is ready, or after it failed, is ignored; render also disables the
    // button until the view is ready.
    if (state_._ready && state_._controller) state_._controller->reload();
  });
  open_browser_ = new QPushButton(bar);
  connect(open_browser_, &QPushButton::clicked, this,
          [this] { _openUrlInExternalBrowser(props_.editorUrl); });
  barLayout->addWidget(back_);
  barLayout->addWidget(title_, 1);
  barLayout->addWidget(open_export_);
  barLayout->addWidget(reload_);
  barLayout->addWidget(open_browser_);
  layout->addWidget(bar);

  body_ = new QStackedWidget(this);
  opening_page_ = new QWidget(body_);
  auto* openingLayout = new QVBoxLayout(opening_page_);
  openingLayout->addStretch(1);
  auto* progress = new QProgressBar(opening_page_);
  // A range of 0 to 0 makes Qt draw a busy bar with no known progress.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedSize(220, 6);
  openingLayout->addWidget(progress, 0, Qt::AlignHCenter);
  opening_text_ = new QLabel(opening_page_);
  opening_text_->setStyleSheet("color: #9AA1B5;");
  openingLayout->addWidget(opening_text_, 0, Qt::AlignHCenter);
  openingLayout->addStretch(1);
  body_->addWidget(opening_page_);

  failed_page_ = new QWidget(body_);
  auto* failedLayout = new QVBoxLayout(failed_page_);
  failedLayout->setSpacing(10);
  failedLayout->addStretch(1);
  auto* warning = new QLabel(QStringLiteral("⚠"), failed_page_);
  warning->setStyleSheet(QStringLiteral("color: %1; font-size: 40px;").arg(ui::cssColor(ui::kAmber)));
  failedLayout->addWidget(warning, 0, Qt::AlignHCenter);
  failed_title_ = new QLabel(failed_page_);
  failed_title_->setStyleSheet("font-weight: 700; font-size: 15px;");
  failed_title_->setAlignment(Qt::AlignCenter);
  failed_title_->setWordWrap(true);
  failedLayout->addWidget(failed_title_);
  failed_detail_ = new QLabel(failed_page_);
  failed_detail_->setStyleSheet("color: #8B93A7; font-size: 12px;");
  failed_detail_->setAlignment(Qt::AlignCenter);
  failed_detail_->setWordWrap(true);
  failed_detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failedLayout->addWidget(failed_detail_);
  auto* ways = new QHBoxLayout;
  ways->addStretch(1);
  install_ = new QPushButton(failed_page_);
  install_->setObjectName("Primary");
  connect(install_, &QPushButton::clicked, this,
          [this] { _openUrlInExternalBrowser(webViewRuntimeDownloadUrl()); });
  use_browser_ = new QPushButton(failed_page_);
  use_browser_->setObjectName("Secondary");
  connect(use_browser_, &QPushButton::clicked, this,
          [this] { _openUrlInExternalBrowser(props_.editorUrl); });
  ways->addWidget(install_);
  ways->addWidget(use_browser_);
  ways->addStretch(1);
  failedLayout->addLayout(ways);
  failedLayout->addStretch(2);
  body_->addWidget(failed_page_);

  web_holder_ = new QWidget(body_);
  auto* webLayout = new QVBoxLayout(web_holder_);
  webLayout->setContentsMargins(0, 0, 0, 0);
  body_->addWidget(web_holder_);
  layout->addWidget(body_, 1);
}

// Clearing the flag first tells a still-running _initWebView, which holds its own copy of it, to
// stop at its next check instead of touching this pane.
EmbeddedEditorView::~EmbeddedEditorView() {
  *alive_ = false;
  // Released with the pane: the web view's surface goes with its controller.
  state_._controller.reset();
}

namespace {

// The query of an address split into its "name=value" items.
std::vector<std::string_view> queryItems(std::string_view query) {
  // Example: "a=1&&lang=zh" gives "a=1", "" and "lang=zh". A trailing '&' adds no empty item, and
  // an empty query gives none. The items are views into the caller's text.
  std::vector<std::string_view> items;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    items.push_back(query.substr(0, amp));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return items;
}

std::string_view languageOf(std::string_view url) {
  url = url.substr(0, url.find('#'));
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return {};
  for (const std::string_view item : queryItems(url.substr(question + 1))) {
    if (item.starts_with("lang=")) return item.substr(5);
  }
  return {};
}

}  // namespace

std::string editorAddressWithoutLanguage(std::string_view url) {
  url = url.substr(0, url.find('#'));
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, question + 1));
  bool first = true;
  for (const std::string_view item : queryItems(url.substr(question + 1))) {
    if (item.starts_with("lang=")) continue;
    if (!first) out += '&';
    out += item;
    first = false;
  }
  return out;
}

void EmbeddedEditorView::setProps(EmbeddedEditorViewProps props) {
  // Compared before props_ is replaced; an unchanged address never reloads.
  const bool addressChanged = props.editorUrl != props_.editorUrl;
  props_ = std::move(props);
  // Before the view is ready nothing is loaded here: _initWebView reads props_.editorUrl itself
  // when it reaches its load.
  if (addressChanged && state_._ready && state_._controller) {
    if (editorAddressWithoutLanguage(props_.editorUrl) ==
        editorAddressWithoutLanguage(state_._loadedUrl)) {
      // Only the language changed. A new fragment never reloads the page, which follows it
      // and changes its texts in place, so an export it is running goes on.
      state_._controller->loadLater(state_._loadedUrl + "#lang=" +
                                    std::string(languageOf(props_.editorUrl)));
    } else {
      // _loadedUrl changes only on a real navigation. After a language-only change it keeps the
      // old address, whose language part the comparison above ignores.
      state_._loadedUrl = props_.editorUrl.substr(0, props_.editorUrl.find('#'));
      state_._controller->loadLater(props_.editorUrl);
    }
  }
  render();
}

void EmbeddedEditorView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The web view starts once, on the first show; later shows find _started set. The returned task
  // is not awaited and goes on by itself.
  if (!state_._started) {
    state_._started = true;
    _initWebView();
  }
}

QCoro::Task<> EmbeddedEditorView::_initWebView() {
  // A copy of the flag, so it can still be read after the pane is destroyed during an await.
  auto alive = alive_;
  try {
    co_await state_._controller->initialize();
    if (!*alive) co_return;
    // The surface goes into the holder as soon as it exists, before the page loads; a controller
    // with no widget leaves the holder empty.
    if (QWidget* surface = state_._controller->widget()) {
      web_holder_->layout()->addWidget(surface);
    }
    co_await state_._controller->setBackgroundColor(ui::kPageBackground);
    if (!*alive) co_return;
    co_await state_._controller->refusePopupWindows();
    if (!*alive) co_return;
    // Whatever address is current now: the server may have started meanwhile.
    state_._loadedUrl = props_.editorUrl.substr(0, props_.editorUrl.find('#'));
    co_await state_._controller->load(props_.editorUrl);
    if (!*alive) co_return;
    state_._ready = true;
  } catch (const std::exception& error) {
    if (!*alive) co_return;
    // Any step that throws, including a missing plug-in, ends the start here with its text, which
    // render shows on the failure page; _ready stays false.
    state_._initError = error.what();
  }
  // Reached on success and on failure alike, to switch the stack to the web view or to the failure
  // page.
  render();
}

void EmbeddedEditorView::_openUrlInExternalBrowser(const std::string& url) {
  if (open_external_) open_external_(url);
}

void EmbeddedEditorView::render() {
  // Uses the copy for props_.locale, built once for both languages; at() needs that locale to be
  // present in the map.
  const DesktopCopy& t = desktopCopyByLocale().at(props_.locale);
  back_->setText(QStringLiteral("←  ") + ui::buttonText(t.backToRecorder));
  // Without a session the title keeps whatever text it had.
  if (props_.session) {
    title_->setFullText(ui::text(t.editorTitle(props_.session->sessionId(), props_.session->width,
                                               props_.session->height, props_.session->clickCount)));
  }
  open_export_->setText(ui::buttonText(t.openExportFolder));
  open_export_->setVisible(props_.exportedVideoPath.has_value());
  reload_->setText(QStringLiteral("⟳  ") + ui::buttonText(t.reloadEditor));
  reload_->setEnabled(state_._ready);
  open_browser_->setText(ui::buttonText(t.openInBrowser));
  opening_text_->setText(ui::text(t.openingEditor));
  failed_title_->setText(ui::text(t.webviewInitFailed));
  failed_detail_->setText(ui::text(state_._initError.value_or("")));
  install_->setText(ui::buttonText(t.installWebview));
  use_browser_->setText(ui::buttonText(t.useSystemBrowser));
  // A start error wins over readiness, and anything else shows the opening page, so a pane that is
  // neither ready nor failed keeps its progress bar.
  if (state_._initError) {
    body_->setCurrentWidget(failed_page_);
  } else if (state_._ready) {
    body_->setCurrentWidget(web_holder_);
  } else {
    body_->setCurrentWidget(opening_page_);
  }
}

}  // namespace veltrano::studio
