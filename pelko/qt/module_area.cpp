/*
 * Shows module content in a zero-margin stacked layout with the newest pushed widget current, and
 * paints uncovered parts in the palette's Window colour, telling an optional listener each time
 * that colour is set.
 */
#include "pelko/qt/module_area.h"

#include <QPalette>
#include <QStackedLayout>

namespace pelko {

ModuleArea::ModuleArea(QWidget* parent) : QWidget(parent), stack_(new QStackedLayout(this)) {
  setObjectName("pelkoModuleArea");
  stack_->setContentsMargins(0, 0, 0, 0);
  // Without auto-fill the palette's Window colour is never painted, so SetBackground would show
  // nothing.
  setAutoFillBackground(true);
}

void ModuleArea::Push(QWidget* content) {
  stack_->addWidget(content);
  stack_->setCurrentWidget(content);
}

void ModuleArea::SetBackground(const QColor& colour) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, colour);
  setPalette(palette);
  has_background_ = true;
  update();
  // Runs on every call, even when the colour is unchanged.
  if (background_listener_) background_listener_();
}

QColor ModuleArea::Background() const { return palette().color(QPalette::Window); }

}  // namespace pelko
