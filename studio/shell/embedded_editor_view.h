// The editor pane: the studio editor for one session in an embedded web view, with a top
// bar (back, title, the export's folder, reload, open in the default browser), a progress
// state while the view starts and a failure state with two ways out.
//
// The page builds the view's inputs anew on every change (setProps); the view's own state
// lives as long as the pane is shown, and the web view with it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "studio/data/records.h"
#include "studio/shell/desktop_copy.h"
#include "studio/shell/embedded_web_view.h"

class QLabel;
class QPushButton;
class QStackedWidget;

namespace veltrano::studio {

namespace ui {
class ElidedLabel;
}

struct EmbeddedEditorViewProps {
  DesktopLocale locale = DesktopLocale::en;
  std::shared_ptr<const KettuSessionSummary> session;
  std::string editorUrl;
  std::optional<std::filesystem::path> exportedVideoPath;
  std::function<void()> onBack;
  std::function<void(const std::filesystem::path&)> onRevealPath;
};

struct EmbeddedEditorViewState {
  std::unique_ptr<EmbeddedWebView> _controller;
  bool _ready = false;
  std::optional<std::string> _initError;
  bool _started = false;
  // The address the view last loaded, without a fragment.
  std::string _loadedUrl;
};

// The editor's address without its "lang" query value and without a fragment: two
// addresses that differ only in language give the same text.
std::string editorAddressWithoutLanguage(std::string_view url);

class EmbeddedEditorView : public QWidget {
  Q_OBJECT
 public:
  // `openExternal` opens an address in the default browser (one argument, no shell).
  EmbeddedEditorView(std::unique_ptr<EmbeddedWebView> webView,
                     std::function<void(const std::string&)> openExternal,
                     QWidget* parent = nullptr);
  ~EmbeddedEditorView() override;

  void setProps(EmbeddedEditorViewProps props);
  const EmbeddedEditorViewState& state() const { return state_; }
  const EmbeddedEditorViewProps& props() const { return props_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<> _initWebView();
  void _openUrlInExternalBrowser(const std::string& url);
  void render();

  EmbeddedEditorViewProps props_;
  EmbeddedEditorViewState state_;
  std::function<void(const std::string&)> open_external_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  QPushButton* back_ = nullptr;
  ui::ElidedLabel* title_ = nullptr;
  QPushButton* open_export_ = nullptr;
  QPushButton* reload_ = nullptr;
  QPushButton* open_browser_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QWidget* opening_page_ = nullptr;
  QLabel* opening_text_ = nullptr;
  QWidget* failed_page_ = nullptr;
  QLabel* failed_title_ = nullptr;
  QLabel* failed_detail_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* use_browser_ = nullptr;
  QWidget* web_holder_ = nullptr;
};

}  // namespace veltrano::studio
