/*
 * Builds a two-column Qt widget that mirrors a StudioHomePageState. The constructor creates every
 * control once: the capture settings, status box and recording buttons on the left, and the
 * session list on the right. render() then rewrites each text, check mark, enabled flag and
 * visibility from the state's fields. Its helpers rebuild the target picker and the session cards
 * only when their source data or the locale has changed. Each control's signal calls one state
 * operation and keeps no value of its own, so what the pane shows comes from the state on the next
 * render() the page makes.
 */
#include "studio/shell/recorder_pane.h"

#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "studio/shell/ui_kit.h"

namespace veltrano::studio {

namespace {

// Fixed width of the left scroll area. Its horizontal scroll bar is turned off, so the column's
// content has to fit inside this width.
constexpr int kLeftColumnWidth = 430;

// Creates an empty label with the object name "Heading", which a style sheet can select. render()
// fills in its text, so a change of locale renames it too.
QLabel* heading(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName("Heading");
  return label;
}

// Upper-cases byte by byte with std::toupper, for example "abc" becomes "ABC". The cast to
// unsigned char keeps bytes above 127 from reaching toupper as negative values.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// The right column gets stretch factor 1 and the left one a fixed width, so all extra window width
// goes to the session list. The widgets stay empty until the first render().
RecorderPane::RecorderPane(StudioHomePageState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(20);
  layout->addWidget(buildLeftColumn());
  layout->addWidget(buildRightColumn(), 1);
}

// Fills the member pointers that render() writes to later, then hands back the scroll area that
// wraps the whole column.
QWidget* RecorderPane::buildLeftColumn() {
  auto* scroll = new QScrollArea(this);
  scroll->setFixedWidth(kLeftColumnWidth);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Created without a parent; scroll->setWidget(column) at the end reparents it into the scroll
  // area, which then owns it.
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 10, 0);
  layout->setSpacing(10);

  target_heading_ = heading(column);
  layout->addWidget(target_heading_);
  target_picker_ = new QComboBox(column);
  target_picker_->setObjectName("TargetPicker");
  // A long window title would otherwise widen the picker past the fixed column. The minimum of 20
  // characters sets its width, and the list view elides entries on the right.
  target_picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  target_picker_->setMinimumContentsLength(20);
  target_picker_->setView(new QListView(target_picker_));
  target_picker_->view()->setTextElideMode(Qt::ElideRight);
  // activated is sent only when the user picks an item, not when renderTargets calls
  // setCurrentIndex, so redrawing never selects a target by itself. Item data holds the target id
  // as a qlonglong, and an item without data is ignored.
  connect(target_picker_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    const QVariant value = target_picker_->itemData(index);
    if (value.isValid()) state_.selectTarget(value.toLongLong());
  });
  layout->addWidget(target_picker_);

  layout->addSpacing(4);
  preset_heading_ = heading(column);
  layout->addWidget(preset_heading_);
  // One tile per preset, always in this order. Their texts come from t.presets in render(), looked
  // up by the id kept in the tile.
  for (MotionPresetId id : {MotionPresetId::saas, MotionPresetId::app, MotionPresetId::game}) {
    auto* card = new ui::ClickableCard(column);
    card->setObjectName("PresetTile");
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(12, 9, 12, 9);
    cardLayout->setSpacing(2);
    auto* title = new QLabel(card);
    title->setObjectName("PresetTitle");
    auto* body = new QLabel(card);
    body->setObjectName("PresetBody");
    body->setWordWrap(true);
    cardLayout->addWidget(title);
    cardLayout->addWidget(body);
    // render() also disables the tiles while busy; this check covers a click that lands before the
    // next render has run.
    connect(card, &ui::ClickableCard::clicked, this, [this, id] {
      if (!state_.busy()) state_.setPreset(id);
    });
    layout->addWidget(card);
    // Keeps the id and widgets so render() can update the text and the "selected" style flag of
    // each tile.
    preset_tiles_.push_back({id, card, title, body});
  }

  auto* fpsRow = new QHBoxLayout;
  fps_label_ = new QLabel(column);
  fps_choice_ = new ui::SegmentedChoice(column);
  fps_choice_->setObjectName("Segmented");
  // Segment 0 means 30 fps and segment 1 means 60. render() maps back with the rule that only an
  // fps of exactly 30 selects segment 0; any other value shows segment 1.
  fps_choice_->setSegments({"30fps", "60fps"});
  connect(fps_choice_, &ui::SegmentedChoice::chosen, this,
          [this](int index) { state_.setFps(index == 0 ? 30 : 60); });
  fpsRow->addWidget(fps_label_);
  fpsRow->addStretch(1);
  fpsRow->addWidget(fps_choice_);
  layout->addSpacing(4);
  layout->addLayout(fpsRow);

  // Captures column and layout by reference, which is valid because it is only called inside this
  // function. It stores the new label and switch into the given row, so render() can write to
  // them. clicked fires on user toggles only, not on setChecked.
  auto addOption = [&](OptionRow& row, std::function<void(bool)> set) {
    auto* line = new QHBoxLayout;
    row.label = new QLabel(column);
    row.toggle = new ui::Switch(column);
    connect(row.toggle, &QAbstractButton::clicked, this, [set](bool on) { set(on); });
    line->addWidget(row.label, 1);
    line->addWidget(row.toggle);
    layout->addLayout(line);
  };
  addOption(countdown_option_, [this](bool on) { state_.setCountdownEnabled(on); });
  addOption(hide_option_, [this](bool on) { state_.setHideToTrayWhileRecording(on); });
  addOption(editor_option_, [this](bool on) { state_.setOpenEditorWhenDone(on); });

  auto* statusBox = new QFrame(column);
  statusBox->setObjectName("StatusBox");
  auto* statusLayout = new QVBoxLayout(statusBox);
  statusLayout->setContentsMargins(14, 12, 14, 12);
  statusLayout->setSpacing(6);
  auto* stateRow = new QHBoxLayout;
  state_line_ = new QLabel(statusBox);
  state_line_->setObjectName("StateLine");
  elapsed_ = new QLabel(statusBox);
  elapsed_->setObjectName("Elapsed");
  // The system fixed-width font, 1.25 times larger and bold, keeps the ticking elapsed time from
  // changing width as its digits change.
  QFont figures = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  figures.setPointSizeF(figures.pointSizeF() * 1.25);
  figures.setBold(true);
  elapsed_->setFont(figures);
  stateRow->addWidget(state_line_, 1);
  stateRow->addWidget(elapsed_);
  statusLayout->addLayout(stateRow);
  live_stats_ = new QLabel(statusBox);
  live_stats_->setProperty("class", "muted");
  live_stats_->setWordWrap(true);
  hotkey_hint_ = new QLabel(statusBox);
  hotkey_hint_->setProperty("class", "muted");
  hotkey_hint_->setWordWrap(true);
  statusLayout->addWidget(live_stats_);
  statusLayout->addWidget(hotkey_hint_);
  layout->addSpacing(4);
  layout->addWidget(statusBox);

  // Start, cancel and the pause/stop pair share this place in the column; render() makes exactly
  // one of the three groups visible.
  start_button_ = new QPushButton(column);
  start_button_->setObjectName("Primary");
  start_button_->setCursor(Qt::PointingHandCursor);
  connect(start_button_, &QPushButton::clicked, this, [this] { state_.requestStartRecording(); });
  cancel_button_ = new QPushButton(column);
  cancel_button_->setObjectName("Secondary");
  connect(cancel_button_, &QPushButton::clicked, this, [this] { state_.cancelCountdown(); });
  recording_buttons_ = new QWidget(column);
  auto* recordingRow = new QHBoxLayout(recording_buttons_);
  recordingRow->setContentsMargins(0, 0, 0, 0);
  recordingRow->setSpacing(10);
  pause_button_ = new QPushButton(recording_buttons_);
  pause_button_->setObjectName("Secondary");
  connect(pause_button_, &QPushButton::clicked, this, [this] { state_.togglePauseResume(); });
  stop_button_ = new QPushButton(recording_buttons_);
  stop_button_->setObjectName("Danger");
  connect(stop_button_, &QPushButton::clicked, this, [this] { state_.stopRecording(); });
  // Stretch factors 1 and 2 give the stop button two thirds of the row and pause one third.
  recordingRow->addWidget(pause_button_, 1);
  recordingRow->addWidget(stop_button_, 2);
  layout->addWidget(start_button_);
  layout->addWidget(cancel_button_);
  layout->addWidget(recording_buttons_);
  // The trailing stretch holds all controls at the top when the column is taller than its content.
  layout->addStretch(1);

  scroll->setWidget(column);
  return scroll;
}

// The empty-list label and the session scroll area both take stretch 1. renderSessions shows only
// one of them, so whichever is visible fills the column below the folder line.
QWidget* RecorderPane::buildRightColumn() {
  auto* column = new QWidget(this);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  projects_heading_ = heading(column);
  layout->addWidget(projects_heading_);
  folder_line_ = new ui::ElidedLabel(column);
  folder_line_->setProperty("class", "muted");
  folder_line_->setObjectName("FolderLine");
  layout->addWidget(folder_line_);
  projects_empty_ = new QLabel(column);
  projects_empty_->setAlignment(Qt::AlignCenter);
  projects_empty_->setWordWrap(true);
  projects_empty_->setStyleSheet("color: #6B7280; font-size: 13px;");
  layout->addWidget(projects_empty_, 1);
  session_scroll_ = new QScrollArea(column);
  session_scroll_->setWidgetResizable(true);
  session_scroll_->setFrameShape(QFrame::NoFrame);
  session_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* listHolder = new QWidget;
  session_list_ = new QVBoxLayout(listHolder);
  session_list_->setContentsMargins(0, 4, 6, 4);
  session_list_->setSpacing(10);
  // This stretch stays as the last item of the list layout. renderSessions deletes everything in
  // front of it and inserts cards before it, so the cards gather at the top.
  session_list_->addStretch(1);
  session_scroll_->setWidget(listHolder);
  layout->addWidget(session_scroll_, 1);
  return column;
}

// Runs on every state change. It reapplies every label, so a locale switch shows at once, and it
// disables all settings while the state reports busy.
void RecorderPane::render() {
  const DesktopCopy& t = state_._t();
  const bool busy = state_.busy();

  target_heading_->setText(ui::text(t.targetHeading));
  renderTargets(t, busy);

  preset_heading_->setText(ui::text(t.presetHeading));
  for (PresetTile& tile : preset_tiles_) {
    const DesktopPresetCopy& copy = t.presets.at(tile.id);
    tile.title->setText(ui::text(copy.label));
    tile.body->setText(ui::text(copy.description));
    tile.card->setEnabled(!busy);
    ui::setStyleFlag(tile.card, "selected", tile.id == state_._preset);
  }

  fps_label_->setText(ui::text(t.fpsLabel));
  fps_choice_->setSelected(state_._fps == 30 ? 0 : 1);
  fps_choice_->setEnabled(!busy);

  const auto renderOption = [busy](OptionRow& row, const std::string& label, bool on) {
    row.label->setText(ui::text(label));
    row.toggle->setChecked(on);
    row.toggle->setEnabled(!busy);
    row.label->setEnabled(!busy);
  };
  renderOption(countdown_option_, t.countdownOption, state_._countdownEnabled);
  renderOption(hide_option_, t.hideToTrayOption, state_._hideToTrayWhileRecording);
  renderOption(editor_option_, t.autoOpenEditorOption, state_._openEditorWhenDone);

  QString stateText;
  unsigned stateColor = ui::kGreen;
  // The countdown wins over recording; "paused" needs both recording and paused set. Anything else
  // counts as ready and keeps the green colour.
  if (state_._countdown >= 1) {
    stateText = ui::text(t.statusCountdown(state_._countdown));
    stateColor = ui::kAmber;
  } else if (state_._isRecording && state_._isPaused) {
    stateText = ui::text(t.statusPaused);
    stateColor = ui::kAmber;
  } else if (state_._isRecording) {
    stateText = ui::text(t.statusRecording);
    stateColor = ui::kRed;
  } else {
    stateText = ui::text(t.statusReady);
  }
  state_line_->setText(stateText);
  state_line_->setStyleSheet(
      QStringLiteral("color: %1; font-weight: 600; font-size: 14px;").arg(ui::cssColor(stateColor)));
  elapsed_->setText(ui::text(StudioHomePageState::_formatDuration(state_._status.elapsedMs)));
  live_stats_->setText(ui::text(t.liveStats(state_._status.frameCount,
                                            state_._status.mouseEventCount,
                                            state_._status.backend)));
  hotkey_hint_->setText(ui::text(t.hotkeyHint));

  // Only one button group shows: cancel while a countdown of 1 or more runs, pause+stop while
  // recording with no countdown, and start otherwise.
  const bool countingDown = state_._countdown >= 1;
  const bool recording = !countingDown && state_._isRecording;
  cancel_button_->setVisible(countingDown);
  recording_buttons_->setVisible(recording);
  start_button_->setVisible(!countingDown && !recording);
  cancel_button_->setText(ui::buttonText(t.cancelCountdown(state_._countdown)));
  pause_button_->setText(state_._isPaused ? QStringLiteral("▶  ") + ui::buttonText(t.resume)
                                          : QStringLiteral("❚❚  ") + ui::buttonText(t.pause));
  pause_button_->setEnabled(!state_._isStopping);
  // While the host finishes the file: how far it has come, when it can tell.
  const std::string saving = state_._stopProgress >= 0.0
                                 ? t.finalizingProgress(static_cast<std::int64_t>(
                                       std::lround(std::min(state_._stopProgress, 1.0) * 100.0)))
                                 : t.finalizing;
  // The percentage is clamped to 100 and rounded. For example, a progress of 0.456 shows 46 and
  // 1.3 shows 100, while a negative progress falls back to the plain finalizing text.
  stop_button_->setText(ui::buttonText(state_._isStopping ? saving : t.stopAndEdit));
  stop_button_->setEnabled(!state_._isStopping);
  // Start also shows the saving text while stopping. Which of start or stop is visible then
  // depends only on whether _isRecording is still set, so either one carries the progress.
  start_button_->setText(state_._isStopping
                             ? ui::buttonText(saving)
                             : QStringLiteral("●  ") + ui::buttonText(t.startCapture));
  start_button_->setEnabled(!state_._isStopping);

  projects_heading_->setText(ui::text(t.projectsHeading));
  // The elided label keeps the full line for the root folder and the server address, and shortens
  // it only to fit the width.
  folder_line_->setFullText(
      ui::text(t.projectsFolderLine(state_._rootDir.string(), state_.serverAddress())));
  renderSessions(t);
}

void RecorderPane::renderTargets(const DesktopCopy& t, bool busy) {
  // The picker is cleared and refilled only when the target list or locale differs from the last
  // build. targets_built_ forces the first build even when an empty list and the default locale
  // would compare equal.
  if (!targets_built_ || shown_targets_ != state_._targets || shown_targets_locale_ != state_._locale) {
    targets_built_ = true;
    shown_targets_ = state_._targets;
    shown_targets_locale_ = state_._locale;
    target_picker_->clear();
    // Builds entries like tag + " Main (1920x1080)" for a target titled "Main" of 1920 by 1080.
    // The full text is also set as the tooltip, since the list view may elide it.
    const auto add = [&](const CaptureTarget& target) {
      const std::string tag = target.isMonitor() ? t.monitorTag : t.windowTag;
      const std::string entry = tag + " " + target.title + " (" + std::to_string(target.width) +
                                "x" + std::to_string(target.height) + ")";
      target_picker_->addItem(ui::text(entry), QVariant::fromValue<qlonglong>(target.id));
      target_picker_->setItemData(target_picker_->count() - 1, ui::text(entry), Qt::ToolTipRole);
    };
    // Two passes list every monitor before any window, keeping the state's order within each
    // group.
    for (const CaptureTarget& target : state_._targets) {
      if (target.isMonitor()) add(target);
    }
    for (const CaptureTarget& target : state_._targets) {
      if (!target.isMonitor()) add(target);
    }
  }
  // The selection is applied on every render, rebuilt or not. If no target is selected, or the
  // selected id is no longer in the list, findData gives -1 and the picker shows nothing.
  int index = -1;
  if (state_._selectedTarget) {
    index = target_picker_->findData(QVariant::fromValue<qlonglong>(state_._selectedTarget->id));
  }
  target_picker_->setCurrentIndex(index);
  target_picker_->setEnabled(!busy);
}

// Shows either the empty text or the list. Cards are rebuilt only when the state holds different
// summary objects, or the same ones in another order, or the locale changed. Equal contents in new
// objects still cause a rebuild, because pointers are compared.
void RecorderPane::renderSessions(const DesktopCopy& t) {
  projects_empty_->setText(ui::text(t.projectsEmpty));
  projects_empty_->setVisible(state_._sessions.empty());
  session_scroll_->setVisible(!state_._sessions.empty());

  std::vector<const KettuSessionSummary*> sessions;
  for (const auto& session : state_._sessions) sessions.push_back(session.get());
  if (sessions == shown_sessions_ && shown_locale_ == state_._locale) return;
  shown_sessions_ = sessions;
  shown_locale_ = state_._locale;

  // Takes items off the front until only the trailing stretch is left. Deleting the widget also
  // deletes the card's buttons and labels; the layout item itself is deleted separately.
  while (session_list_->count() > 1) {
    QLayoutItem* item = session_list_->takeAt(0);
    delete item->widget();
    delete item;
  }
  int position = 0;
  for (const auto& session : state_._sessions) {
    auto* card = new QFrame;
    card->setObjectName("SessionCard");
    auto* cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(14, 11, 12, 11);
    cardLayout->setSpacing(12);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    auto* first = new ui::ElidedLabel(card);
    // durationUs is in microseconds and _formatDuration takes milliseconds. For example,
    // 65,000,000 µs becomes 65,000 ms.
    first->setFullText(ui::text(session->sessionId() + " · " + std::to_string(session->width) +
                                "x" + std::to_string(session->height) + " · " +
                                std::to_string(session->fps) + "fps · " +
                                StudioHomePageState::_formatDuration(session->durationUs / 1000)));
    first->setStyleSheet("font-weight: 700;");
    auto* second = new ui::ElidedLabel(card);
    second->setFullText(ui::text(
        t.sessionStats(session->clickCount, session->zoomSegmentCount, upper(session->backend))));
    second->setStyleSheet("color: #B5BBCB;");
    auto* third = new ui::ElidedLabel(card);
    third->setFullText(ui::text(session->kettuPath.string()));
    third->setStyleSheet("color: #6B7280; font-size: 11px;");
    lines->addWidget(first);
    lines->addWidget(second);
    lines->addWidget(third);
    cardLayout->addLayout(lines, 1);

    // The buttons hold only a weak_ptr, so they do not keep a summary alive. After the state drops
    // a summary, a click on its old card does nothing until the next rebuild removes the card.
    std::weak_ptr<const KettuSessionSummary> weak = session;
    auto* edit = new QPushButton(ui::text(t.editInStudio), card);
    edit->setObjectName("Primary");
    edit->setStyleSheet("padding: 7px 12px;");
    connect(edit, &QPushButton::clicked, this, [this, weak] {
      if (auto shown = weak.lock()) state_.openInEditor(shown);
    });
    auto* copy = new QPushButton(ui::text(t.copyPath), card);
    connect(copy, &QPushButton::clicked, this, [this, weak] {
      if (auto shown = weak.lock()) {
        // The clipboard gets the session's directory, while the card's third line shows kettuPath.
        // The state is then told the id of the copied session.
        QGuiApplication::clipboard()->setText(QString::fromStdString(shown->sessionDir.string()));
        state_.copyPath(shown->sessionId(), true);
      }
    });
    auto* open = new QPushButton(ui::text(t.openFolder), card);
    connect(open, &QPushButton::clicked, this, [this, weak] {
      if (auto shown = weak.lock()) state_.revealPath(shown->kettuPath);
    });
    cardLayout->addWidget(edit);
    cardLayout->addWidget(copy);
    cardLayout->addWidget(open);
    // Inserting at a rising position in front of the stretch keeps the cards in the state's order.
    session_list_->insertWidget(position++, card);
  }
}

}  // namespace veltrano::studio
