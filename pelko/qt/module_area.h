// The module's area of the host window on the Qt engine: the widget the host embeds for a
// toolkit-free module. The module draws nothing itself; the web view plug-in puts its
// views (and the missing-runtime state) into the area, the latest on top.
//
// Until a page covers it, the area shows its background colour, which the web view sets
// to the page's own (WebView::SetBackgroundColor): a window shown before its page has
// drawn shows that colour, never white.
#pragma once

#include <functional>

#include <QColor>
#include <QWidget>

class QStackedLayout;

namespace pelko {

class ModuleArea : public QWidget {
 public:
  explicit ModuleArea(QWidget* parent = nullptr);

  // Adds `content` on top of what the area shows; it fills the area. Removing it (deleting
  // it) shows the one below again.
  void Push(QWidget* content);

  // Fills the area with `colour` wherever no content covers it, and tells the engine.
  void SetBackground(const QColor& colour);
  QColor Background() const;
  bool HasBackground() const { return has_background_; }

  // Called each time SetBackground changes the colour; the engine uses it to learn that
  // the area can be shown without a white flash.
  void SetBackgroundListener(std::function<void()> listener) {
    background_listener_ = std::move(listener);
  }

 private:
  QStackedLayout* stack_;
  bool has_background_ = false;
  std::function<void()> background_listener_;
};

}  // namespace pelko
