/*
 * Shared Qt pieces for the studio's native widgets. There are helpers that turn UTF-8 text and
 * ARGB numbers into Qt strings, and a style sheet that picks its rules by object name (such as
 * #Primary) and by dynamic property (such as selected or kind). There is a segmented choice whose
 * checked button follows the state rather than the click, a painted on/off switch, a label that
 * elides to its width and a frame that reports left clicks. setStyleFlag is how a widget changes a
 * property the style sheet selects on so that the new rule shows.
 */
#include "studio/shell/ui_kit.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace veltrano::studio::ui {

// Keeps the low 24 bits as six zero-padded hex digits, so alpha is dropped. For example,
// 0xFF090C12 becomes "#090c12", and a translucent colour turns opaque in the sheet.
QString cssColor(unsigned argb) {
  return QStringLiteral("#%1").arg(argb & 0xFFFFFFu, 6, 16, QLatin1Char('0'));
}

// The length is passed explicitly, so the conversion does not stop at the first nul byte.
QString text(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())); }

// Qt reads a single '&' in a button label as a shortcut marker. Doubling it shows the character
// itself, so "Save & exit" becomes "Save && exit".
QString buttonText(const std::string& utf8) {
  return text(utf8).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// One face for both languages: Segoe UI on Windows (Chinese through the system's font
// linking); elsewhere Noto Sans CJK, whose Latin letters are narrower than the usual default
// (DejaVu Sans), so an English session title fits where the Chinese one does. Set in the
// style sheet, because a style sheet's font rules do not carry a widget's own family on to
// the widgets inside it.
#ifdef _WIN32
#define STUDIO_FONT_FAMILY "Segoe UI"
#else
// The chosen family is spliced into the sheet by joining adjacent string literals, before
// QStringLiteral sees the text.
#define STUDIO_FONT_FAMILY "Noto Sans CJK SC"
#endif

// Rules with property selectors ([selected="true"], [kind="update"], [enabled="false"]) are
// matched only when a widget is polished, so their values go through setStyleFlag.
QString studioStyleSheet() {
  return QStringLiteral(R"(
QWidget { color: #E5E7EB; font-size: 13px; font-family: ")" STUDIO_FONT_FAMILY R"("; }
#Elapsed { font-family: monospace; }
#StudioHomePage, #StudioBody, QScrollArea, QScrollArea > QWidget > QWidget { background: #090C12; }
#TopBar { background: #0D111A; border-bottom: 1px solid #1E2533; }
#ProductTag { background: #6366F1; color: white; font-weight: 700; font-size: 11px;
              border-radius: 4px; padding: 2px 7px; }
#PageTitle { font-size: 15px; font-weight: 600; }
#Version, .muted { color: #8B93A7; font-size: 12px; }
#Heading { font-size: 13px; font-weight: 600; color: #C7CBE0; }
#Card, #SessionCard, #StatusBox, #FeatureCard { background: #111622; border: 1px solid #1E2533;
                                                border-radius: 10px; }
#SessionCard:hover { border-color: #2E3648; }
#Banner { border-radius: 8px; }
#Banner[kind="update"] { background: #1B1E3A; border: 1px solid #4F46E5; }
#Banner[kind="notice"] { background: #15202B; border: 1px solid #2B3B52; }
#PresetTile { background: #111622; border: 1px solid #252C3B; border-radius: 10px; }
#PresetTile[selected="true"] { background: #1A1C3A; border: 1px solid #6366F1; }
#PresetTile[enabled="false"] { background: #0E121B; }
#PresetTitle { font-weight: 600; }
#PresetBody { color: #9AA1B5; font-size: 12px; }
QPushButton { background: #1A2030; border: 1px solid #2A3244; border-radius: 7px;
              padding: 6px 12px; }
QPushButton:hover { background: #222A3D; }
QPushButton:pressed { background: #161B28; }
QPushButton:disabled { color: #5B6275; background: #121620; border-color: #1C2230; }
QPushButton#Primary { background: #6366F1; border: none; color: white; font-weight: 600;
                      padding: 10px 14px; }
QPushButton#Primary:hover { background: #7275F3; }
QPushButton#Primary:disabled { background: #34376B; color: #A5A8D8; }
QPushButton#Danger { background: #DC2626; border: none; color: white; font-weight: 600;
                     padding: 10px 14px; }
QPushButton#Danger:disabled { background: #6B2323; color: #D9A5A5; }
QPushButton#Secondary { padding: 10px 14px; font-weight: 600; }
QPushButton#Link { background: transparent; border: 1px solid #2A3244; color: #C7D2FE; }
QPushButton#Link:hover { background: #1A1F33; }
QPushButton#IconButton { padding: 5px 9px; }
#Segmented { background: #121722; border: 1px solid #232A3A; border-radius: 8px; }
#Segmented QPushButton { background: transparent; border: none; border-radius: 6px;
                         padding: 4px 11px; color: #A3A9BC; }
#Segmented QPushButton:checked { background: #6366F1; color: white; }
#Segmented QPushButton:disabled { color: #4D5466; }
#Segmented QPushButton:checked:disabled { background: #34376B; color: #A5A8D8; }
QComboBox { background: #121722; border: 1px solid #2A3244; border-radius: 7px;
            padding: 6px 10px; }
QComboBox:disabled { color: #5B6275; }
QComboBox QAbstractItemView { background: #121722; border: 1px solid #2A3244;
                              selection-background-color: #6366F1; }
QScrollBar:vertical { background: transparent; width: 10px; }
QScrollBar::handle:vertical { background: #2A3244; border-radius: 4px; min-height: 30px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; }
QToolTip { background: #1A2030; color: #E5E7EB; border: 1px solid #2A3244; }
QProgressBar { background: #121722; border: none; border-radius: 3px; height: 6px; }
QProgressBar::chunk { background: #6366F1; border-radius: 3px; }
)");
}

SegmentedChoice::SegmentedChoice(QWidget* parent) : QFrame(parent) {
  setObjectName("Segmented");
  auto* layout = new QHBoxLayout(this);
  // These margins let the frame's rounded border show around the checked button.
  layout->setContentsMargins(3, 3, 3, 3);
  layout->setSpacing(2);
}

void SegmentedChoice::setSegments(const std::vector<QString>& labels) {
  // When the labels are unchanged, the existing buttons are kept across redraws. Otherwise every
  // button is deleted and made again.
  bool same = labels.size() == buttons_.size();
  for (size_t i = 0; same && i < labels.size(); ++i) same = buttons_[i]->text() == labels[i];
  if (same) return;
  for (QPushButton* button : buttons_) delete button;
  buttons_.clear();
  for (size_t i = 0; i < labels.size(); ++i) {
    auto* button = new QPushButton(labels[i], this);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    const int index = static_cast<int>(i);
    connect(button, &QPushButton::clicked, this, [this, index] {
      // The state decides what is selected; the click only reports the wish.
      setSelected(selected_);
      // A click on the segment that is already selected emits nothing. Any other click emits
      // chosen and leaves the check where it was until the state calls setSelected.
      if (index != selected_) emit chosen(index);
    });
    layout()->addWidget(button);
    buttons_.push_back(button);
  }
  // New buttons take the remembered selection, so a selection set before the labels arrived still
  // shows.
  setSelected(selected_);
}

void SegmentedChoice::setSelected(int index) {
  // The index is stored even when it matches no button. An index such as -1 checks none.
  selected_ = index;
  for (size_t i = 0; i < buttons_.size(); ++i) {
    buttons_[i]->setChecked(static_cast<int>(i) == index);
  }
}

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The track is inset 1px at the sides and 2px at the top and bottom. The knob is 4px smaller
  // than the track's height and sits 2px from the end on its side. For a 40×22 switch, the track
  // is 38×18, the knob is 14, and x is 3 when off and 39-14-2=23 when on.
  const QRectF track(1, 2, width() - 2, height() - 4);
  QColor trackColor = isChecked() ? QColor::fromRgba(kAccent) : QColor("#2A3244");
  // When disabled, the dimmed colours replace both the on and the off track colours.
  if (!isEnabled()) trackColor = isChecked() ? QColor("#34376B") : QColor("#1C2230");
  painter.setPen(Qt::NoPen);
  painter.setBrush(trackColor);
  painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
  const qreal knob = track.height() - 4;
  const qreal x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
  painter.setBrush(isEnabled() ? QColor("#F9FAFB") : QColor("#6B7280"));
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
  // With the Ignored width policy, the full text never widens the layout: the label takes the
  // width it is given and elides to it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString& text) {
  // Unchanged text skips both the tooltip update and the re-elision. The tooltip always holds the
  // full text.
  if (text == full_) return;
  full_ = text;
  setToolTip(text);
  refresh();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refresh();
}

void ElidedLabel::refresh() {
  // std::max keeps a width that is negative before layout at 0, which elides everything.
  setText(fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, contentsRect().width())));
}

ClickableCard::ClickableCard(QWidget* parent) : QFrame(parent) {
  setCursor(Qt::PointingHandCursor);
}

void ClickableCard::mouseReleaseEvent(QMouseEvent* event) {
  // The release must be inside the card, so pressing and then dragging off the card cancels the
  // click. The base handler runs either way.
  if (event->button() == Qt::LeftButton && isEnabled() && rect().contains(event->pos())) {
    emit clicked();
  }
  QFrame::mouseReleaseEvent(event);
}

void setStyleFlag(QWidget* widget, const char* name, const QVariant& value) {
  // Skipping an equal value avoids re-polishing on every redraw. unpolish followed by polish makes
  // the style sheet match its property selectors against the new value.
  if (widget->property(name) == value) return;
  widget->setProperty(name, value);
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
}

}  // namespace veltrano::studio::ui
