// The About pane: the product card with its links, the feature cards, and the version and
// support card. Drawn from the page's state by render().
#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "studio/shell/desktop_links.h"
#include "studio/shell/studio_home_page_state.h"

class QGridLayout;
class QLabel;
class QPushButton;

namespace veltrano::studio {

class AboutPane : public QWidget {
  Q_OBJECT
 public:
  explicit AboutPane(StudioHomePageState& state, QWidget* parent = nullptr);
  void render();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layOutFeatureCards();

  StudioHomePageState& state_;
  QWidget* column_ = nullptr;
  QLabel* product_name_ = nullptr;
  QLabel* version_line_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* intro_ = nullptr;
  QPushButton* link_website_ = nullptr;
  QPushButton* link_web_studio_ = nullptr;
  QPushButton* link_features_ = nullptr;
  QPushButton* link_download_ = nullptr;
  QLabel* features_heading_ = nullptr;
  QWidget* features_box_ = nullptr;
  QGridLayout* features_grid_ = nullptr;
  struct FeatureCard {
    QWidget* card;
    QLabel* title;
    QLabel* body;
  };
  std::vector<FeatureCard> feature_cards_;
  bool cards_side_by_side_ = false;
  bool cards_laid_out_ = false;
  QLabel* version_heading_ = nullptr;
  QPushButton* link_support_ = nullptr;
  QPushButton* link_terms_ = nullptr;
  QPushButton* link_privacy_ = nullptr;
};

}  // namespace veltrano::studio
