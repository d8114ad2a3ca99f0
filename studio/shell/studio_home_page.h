// The studio's one page: the frame (top bar with the tab and language switches, the update
// and notice banners) around the recorder, About or editor pane. The page owns its state
// and redraws itself from it after every change, once per turn of the event loop.
#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "studio/shell/embedded_editor_view.h"
#include "studio/shell/embedded_web_view.h"
#include "studio/shell/studio_home_page_state.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace veltrano::studio {

class AboutPane;
class EmbeddedEditorView;
class RecorderPane;

namespace ui {
class ElidedLabel;
class SegmentedChoice;
}  // namespace ui

struct StudioHomePageOptions {
  StudioHomePageServices services;
  // Makes the web view of each appearance of the editor pane.
  std::function<std::unique_ptr<EmbeddedWebView>()> makeWebView;
  // Opens an address in the default browser, handed over whole as one argument.
  std::function<void(const std::string&)> openInBrowser;
  // Asks before the editor is taken away from a page whose export is still running, with
  // the question and the two answers in the page's language; true lets the editor go.
  std::function<bool(const std::string& question, const std::string& leave,
                     const std::string& stay)>
      confirmLeavingExport;
};

class StudioHomePage : public QWidget {
  Q_OBJECT
 public:
  StudioHomePage(CaptureBackend& backend, StudioHomePageOptions options, QWidget* parent = nullptr);
  ~StudioHomePage() override;

  StudioHomePageState& state() { return *state_; }
  // Draws the page from its state now (normally queued after each change).
  void render();
  EmbeddedEditorView* editorView() const { return editor_view_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildTopBar();
  QWidget* buildBanner(const char* kind, QLabel*& text, QPushButton*& primary,
                       QPushButton*& dismiss);
  void scheduleRender();
  void askAboutLeavingExport();

  std::unique_ptr<StudioHomePageState> state_;
  StudioHomePageOptions options_;
  bool render_scheduled_ = false;
  bool asking_ = false;

  ui::ElidedLabel* page_title_ = nullptr;
  ui::SegmentedChoice* tabs_ = nullptr;
  ui::SegmentedChoice* languages_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPushButton* minimize_ = nullptr;
  QWidget* update_banner_ = nullptr;
  QLabel* update_text_ = nullptr;
  QPushButton* update_download_ = nullptr;
  QPushButton* update_dismiss_ = nullptr;
  QWidget* notice_banner_ = nullptr;
  QLabel* notice_text_ = nullptr;
  QPushButton* notice_unused_ = nullptr;
  QPushButton* notice_dismiss_ = nullptr;
  QStackedWidget* body_ = nullptr;
  RecorderPane* recorder_ = nullptr;
  AboutPane* about_ = nullptr;
  QPointer<EmbeddedEditorView> editor_view_;
};

}  // namespace veltrano::studio
