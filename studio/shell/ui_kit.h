// The few controls the studio's screens are built from, in the studio's dark look: a
// segmented choice, a switch, a label that cuts long text with an ellipsis, and a
// clickable card. Each shows what it is given and reports the user's choice by signal;
// none keeps state of its own beyond what it shows.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>

namespace veltrano::studio::ui {

// ARGB colours of the studio.
inline constexpr unsigned kAccent = 0xFF6366F1;
inline constexpr unsigned kPageBackground = 0xFF090C12;
inline constexpr unsigned kAmber = 0xFFFBBF24;
inline constexpr unsigned kRed = 0xFFF87171;
inline constexpr unsigned kGreen = 0xFF4ADE80;
inline constexpr unsigned kStopRed = 0xFFDC2626;

QString cssColor(unsigned argb);
QString text(const std::string& utf8);
// A text for a button: buttons read '&' as the mark of a keyboard shortcut, so a text
// like "Stop & Edit" keeps its ampersand only when it is doubled.
QString buttonText(const std::string& utf8);
// The style sheet of the whole module.
QString studioStyleSheet();

class SegmentedChoice : public QFrame {
  Q_OBJECT
 public:
  explicit SegmentedChoice(QWidget* parent = nullptr);
  // Replaces the segments when their labels changed; keeps the buttons otherwise.
  void setSegments(const std::vector<QString>& labels);
  void setSelected(int index);
  int selected() const { return selected_; }
  QPushButton* segment(int index) const { return buttons_.at(static_cast<size_t>(index)); }
 signals:
  void chosen(int index);

 private:
  std::vector<QPushButton*> buttons_;
  int selected_ = -1;
};

class Switch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit Switch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {40, 22}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One line of text, cut with "…" to the width it is given; the whole text is its tooltip.
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override { return {10, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  QString full_;
};

// A framed card the user can click (preset tiles).
class ClickableCard : public QFrame {
  Q_OBJECT
 public:
  explicit ClickableCard(QWidget* parent = nullptr);
 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Sets a dynamic style property and makes the style sheet look at it again.
void setStyleFlag(QWidget* widget, const char* name, const QVariant& value);

}  // namespace veltrano::studio::ui
