/*
 * Hosts the studio page: a top bar, update and notice banners, and a stacked body that shows the
 * recorder pane, the about pane or, while a session is being edited, an embedded editor view. It
 * owns the StudioHomePageState and runs its work on one shared Qt task runner. Each state change
 * becomes a single deferred render that rereads the state and redraws the visible pane. Every show
 * event calls the state's startUp. Destruction first removes the editor view, then detaches the
 * change callback and only then frees the state.
 */
#include "studio/shell/studio_home_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "pelko/qt/qt_task_runner.h"
#include "studio/shell/about_pane.h"
#include "studio/shell/embedded_editor_view.h"
#include "studio/shell/recorder_pane.h"
#include "studio/shell/ui_kit.h"

namespace veltrano::studio {

namespace {

// The workflow's loop and clock: the UI thread's Qt event loop. It lives as long as the
// process, since file work still under way when a page goes hands its end to it.
pelko::TaskRunner& workflowRunner() {
  // Allocated and never freed, so no static destructor can tear the runner down while queued work
  // remains at exit.
  static auto* runner = new pelko::QtTaskRunner();
  return *runner;
}

}  // namespace

StudioHomePage::StudioHomePage(CaptureBackend& backend, StudioHomePageOptions options,
                               QWidget* parent)
    : QWidget(parent),
      state_(std::make_unique<StudioHomePageState>(backend, workflowRunner(), options.services)),
      options_(std::move(options)) {
  setObjectName("StudioHomePage");
  setAttribute(Qt::WA_StyledBackground, true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(buildTopBar());

  auto* banners = new QWidget(this);
  auto* bannerLayout = new QVBoxLayout(banners);
  bannerLayout->setContentsMargins(20, 0, 20, 0);
  bannerLayout->setSpacing(8);
  // The notice banner uses the same helper for its layout; its primary button has no role and
  // stays hidden.
  update_banner_ = buildBanner("update", update_text_, update_download_, update_dismiss_);
  notice_banner_ = buildBanner("notice", notice_text_, notice_unused_, notice_dismiss_);
  notice_unused_->hide();
  bannerLayout->addWidget(update_banner_);
  bannerLayout->addWidget(notice_banner_);
  layout->addWidget(banners);
  connect(update_download_, &QPushButton::clicked, this, [this] {
    state_->openLink("updateDownload");
  });
  connect(update_dismiss_, &QPushButton::clicked, this, [this] { state_->dismissUpdate(); });
  connect(notice_dismiss_, &QPushButton::clicked, this, [this] { state_->dismissNotice(); });

  body_ = new QStackedWidget(this);
  body_->setObjectName("StudioBody");
  recorder_ = new RecorderPane(*state_, body_);
  about_ = new AboutPane(*state_, body_);
  body_->addWidget(recorder_);
  body_->addWidget(about_);
  layout->addWidget(body_, 1);

  // The callback is set only after both panes exist, so a scheduled render always finds them. The
  // direct render() draws the first frame without waiting for the event loop.
  state_->changed = [this] { scheduleRender(); };
  render();
}

// editor_view_ may already be null, and deleting null does nothing. The callback is cleared before
// the reset so a change reported while the state is torn down cannot schedule a render on this
// page.
StudioHomePage::~StudioHomePage() {
  // The editor's web view goes before the state that feeds it.
  delete editor_view_.data();
  state_->changed = nullptr;
  state_.reset();
}

QWidget* StudioHomePage::buildTopBar() {
  auto* bar = new QFrame(this);
  bar->setObjectName("TopBar");
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(20, 10, 20, 10);
  layout->setSpacing(10);
  auto* tag = new QLabel(QStringLiteral("Veltrano"), bar);
  tag->setObjectName("ProductTag");
  page_title_ = new ui::ElidedLabel(bar);
  page_title_->setObjectName("PageTitle");
  auto* version = new QLabel(QStringLiteral("v") + QString::fromLatin1(kDesktopVersion), bar);
  version->setObjectName("Version");
  layout->addWidget(tag);
  layout->addWidget(page_title_, 1);
  layout->addWidget(version);
  layout->addSpacing(10);

  tabs_ = new ui::SegmentedChoice(bar);
  // Segment 0 is the workbench and segment 1 is about, in the same order as the labels render()
  // sets.
  connect(tabs_, &ui::SegmentedChoice::chosen, this, [this](int index) {
    state_->setTab(index == 0 ? DesktopTab::workbench : DesktopTab::about);
  });
  languages_ = new ui::SegmentedChoice(bar);
  languages_->setSegments({QStringLiteral("EN"), QStringLiteral("中文")});
  // Segment 0 selects English; any other index selects Chinese, matching the two fixed labels
  // above.
  connect(languages_, &ui::SegmentedChoice::chosen, this, [this](int index) {
    state_->setLocale(index == 0 ? DesktopLocale::en : DesktopLocale::zh);
  });
  refresh_ = new QPushButton(bar);
  refresh_->setObjectName("IconButton");
  connect(refresh_, &QPushButton::clicked, this, [this] { state_->refreshTargets(); });
  minimize_ = new QPushButton(QStringLiteral("▁"), bar);
  minimize_->setObjectName("IconButton");
  connect(minimize_, &QPushButton::clicked, this, [this] { state_->minimizeToTray(); });
  layout->addWidget(tabs_);
  layout->addWidget(languages_);
  layout->addWidget(refresh_);
  layout->addWidget(minimize_);
  return bar;
}

// The outer holder adds a 10 px top margin, so hiding the holder removes the margin as well. The
// reference parameters hand the label and both buttons back to the caller.
QWidget* StudioHomePage::buildBanner(const char* kind, QLabel*& text, QPushButton*& primary,
                                     QPushButton*& dismiss) {
  auto* outer = new QWidget(this);
  auto* outerLayout = new QVBoxLayout(outer);
  outerLayout->setContentsMargins(0, 10, 0, 0);
  auto* banner = new QFrame(outer);
  banner->setObjectName("Banner");
  banner->setProperty("kind", kind);
  auto* layout = new QHBoxLayout(banner);
  layout->setContentsMargins(14, 8, 10, 8);
  text = new QLabel(banner);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  primary = new QPushButton(banner);
  primary->setObjectName("Primary");
  primary->setStyleSheet("padding: 5px 12px;");
  dismiss = new QPushButton(banner);
  layout->addWidget(text, 1);
  layout->addWidget(primary);
  layout->addWidget(dismiss);
  outerLayout->addWidget(banner);
  return outer;
}

void StudioHomePage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  state_->startUp();
}

// Gathers every change within one turn of the event loop into a single render. Because the timer
// has `this` as its context, it does not fire once the page is destroyed.
void StudioHomePage::scheduleRender() {
  if (render_scheduled_) return;
  render_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    render_scheduled_ = false;
    render();
    // A request to confirm leaving the export is checked only after the page has been redrawn.
    if (state_->_leaveExportPending) askAboutLeavingExport();
  });
}

// The dialog's exec runs a nested event loop in which this timer can fire again; asking_ keeps a
// second dialog from opening. With no confirm callback the answer is false, which means staying.
void StudioHomePage::askAboutLeavingExport() {
  // The question's own event loop may redraw the page meanwhile; it is asked once.
  if (asking_) return;
  asking_ = true;
  const DesktopCopy& t = state_->_t();
  const bool leave = options_.confirmLeavingExport &&
                     options_.confirmLeavingExport(t.leaveExportQuestion, t.leaveExport,
                                                   t.stayInEditor);
  asking_ = false;
  if (state_) state_->answerLeaveExport(leave);
}

void StudioHomePage::render() {
  StudioHomePageState& state = *state_;
  const DesktopCopy& t = state._t();
  // The title is chosen in this order: editing first, then the about tab, then the recorder.
  const bool editing = state._editorSession != nullptr;

  if (editing) {
    page_title_->setFullText(ui::text(t.titleEditor));
  } else if (state._tab == DesktopTab::about) {
    page_title_->setFullText(ui::text(t.titleAbout));
  } else {
    page_title_->setFullText(ui::text(t.titleRecorder));
  }
  tabs_->setSegments({QStringLiteral("▣  ") + ui::text(t.tabWorkbench),
                      QStringLiteral("ℹ  ") + ui::text(t.tabAbout)});
  tabs_->setSelected(state._tab == DesktopTab::workbench ? 0 : 1);
  tabs_->setVisible(!editing);
  languages_->setSelected(state._locale == DesktopLocale::en ? 0 : 1);
  refresh_->setText(QStringLiteral("⟳  ") + ui::buttonText(t.refreshTargets));
  refresh_->setVisible(!editing && state._tab == DesktopTab::workbench);
  // Refresh is disabled while the workflow is busy and while a target list is still loading.
  refresh_->setEnabled(!state.busy() && !state._loadingTargets);
  minimize_->setVisible(!editing);
  minimize_->setToolTip(ui::text(t.minimizeToTray));

  update_banner_->setVisible(state._update.has_value());
  if (state._update) {
    update_text_->setText(ui::text(t.updateAvailable(state._update->version, kDesktopVersion)));
  }
  update_download_->setText(ui::buttonText(t.downloadUpdate));
  update_dismiss_->setText(ui::buttonText(t.dismiss));
  notice_banner_->setVisible(state._notice.has_value());
  // The notice text is set even while the notice banner is hidden, using an empty string when
  // there is no notice.
  notice_text_->setText(ui::text(state._notice.value_or("")));
  notice_dismiss_->setText(ui::buttonText(t.dismiss));

  if (editing) {
    // The editor view is created on the first render that finds a session being edited.
    // makeWebView builds its web view, or the fallback with a null registrar when no builder was
    // given.
    if (!editor_view_) {
      std::unique_ptr<EmbeddedWebView> webView =
          options_.makeWebView ? options_.makeWebView() : makeEmbeddedWebView(nullptr);
      editor_view_ = new EmbeddedEditorView(std::move(webView), options_.openInBrowser, body_);
      body_->addWidget(editor_view_);
    }
    // The props are rebuilt on every render, so the locale, session, editor address and last
    // export path in the view follow the state.
    EmbeddedEditorViewProps props;
    props.locale = state._locale;
    props.session = state._editorSession;
    props.editorUrl = state.editorUrlFor(state._editorSession);
    props.exportedVideoPath = state._lastExportPath;
    props.onBack = [this] { state_->closeEditor(); };
    props.onRevealPath = [this](const std::filesystem::path& path) { state_->revealPath(path); };
    editor_view_->setProps(std::move(props));
    body_->setCurrentWidget(editor_view_);
  } else {
    if (editor_view_) {
      // Closing the pane releases its web view; the next opening starts a new one.
      body_->removeWidget(editor_view_);
      // deleteLater frees the view from the event loop rather than in the middle of this render;
      // the pointer is cleared at once so the next edit creates a fresh view.
      editor_view_->deleteLater();
      editor_view_ = nullptr;
    }
    // Only the visible pane is rendered; the hidden one is brought up to date when a later render
    // switches to it.
    if (state._tab == DesktopTab::about) {
      about_->render();
      body_->setCurrentWidget(about_);
    } else {
      recorder_->render();
      body_->setCurrentWidget(recorder_);
    }
  }
}

}  // namespace veltrano::studio
