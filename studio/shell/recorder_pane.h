// The recorder pane: settings and controls on the left (430 logical pixels wide), the
// recorded sessions on the right. Drawn from the page's state by render(); its controls
// call the workflow's operations and keep nothing of their own.
#pragma once

#include <memory>
#include <vector>

#include <QWidget>

#include "studio/data/records.h"
#include "studio/shell/studio_home_page_state.h"

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace veltrano::studio {

namespace ui {
class ClickableCard;
class ElidedLabel;
class SegmentedChoice;
class Switch;
}  // namespace ui

class RecorderPane : public QWidget {
  Q_OBJECT
 public:
  explicit RecorderPane(StudioHomePageState& state, QWidget* parent = nullptr);
  void render();

 private:
  QWidget* buildLeftColumn();
  QWidget* buildRightColumn();
  void renderTargets(const DesktopCopy& t, bool busy);
  void renderSessions(const DesktopCopy& t);

  StudioHomePageState& state_;
  QLabel* target_heading_ = nullptr;
  QComboBox* target_picker_ = nullptr;
  QLabel* preset_heading_ = nullptr;
  struct PresetTile {
    MotionPresetId id;
    ui::ClickableCard* card;
    QLabel* title;
    QLabel* body;
  };
  std::vector<PresetTile> preset_tiles_;
  QLabel* fps_label_ = nullptr;
  ui::SegmentedChoice* fps_choice_ = nullptr;
  struct OptionRow {
    QLabel* label;
    ui::Switch* toggle;
  };
  OptionRow countdown_option_{};
  OptionRow hide_option_{};
  OptionRow editor_option_{};
  QLabel* state_line_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QLabel* live_stats_ = nullptr;
  QLabel* hotkey_hint_ = nullptr;
  QPushButton* start_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QPushButton* pause_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QWidget* recording_buttons_ = nullptr;

  QLabel* projects_heading_ = nullptr;
  ui::ElidedLabel* folder_line_ = nullptr;
  QLabel* projects_empty_ = nullptr;
  QScrollArea* session_scroll_ = nullptr;
  QVBoxLayout* session_list_ = nullptr;
  // What the session list was last built from; rebuilt only when it changes, so a poll
  // every 250 ms keeps the list's scroll position and hover.
  std::vector<const KettuSessionSummary*> shown_sessions_;
  DesktopLocale shown_locale_ = DesktopLocale::en;
  std::vector<CaptureTarget> shown_targets_;
  DesktopLocale shown_targets_locale_ = DesktopLocale::en;
  bool targets_built_ = false;
};

}  // namespace veltrano::studio
