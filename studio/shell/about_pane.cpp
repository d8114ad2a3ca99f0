/*
 * Builds a scrolling, centred column with a product card, a grid of feature cards and a support
 * card; every text stays empty until render() fills it from the current locale's copy. Each link
 * button is wired to a lambda that reads the locale or the support address at click time. render()
 * rebuilds the feature cards when their count changes. Both render() and resizeEvent() then hand
 * over to layOutFeatureCards(), which puts the cards in one row or one column depending on the
 * column's width.
 */
#include "studio/shell/about_pane.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "studio/settings/studio_settings.h"
#include "studio/shell/ui_kit.h"

namespace veltrano::studio {

namespace {

// Upper bound on the column's width; on wider windows the stretches on either side take the rest.
constexpr int kMaxContentWidth = 980;
// Compared with the column's width, not the window's: at 800 pixels the cards go side by side, at
// 760 they stack.
constexpr int kSideBySideWidth = 780;

QFrame* card(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName("Card");
  return frame;
}

QPushButton* linkButton(QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName("Link");
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

AboutPane::AboutPane(StudioHomePageState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  // With the widget resizable and no horizontal bar, the page follows the viewport's width, and
  // the column shrinks instead of scrolling sideways.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outer->addWidget(scroll);
  auto* page = new QWidget;
  auto* centring = new QHBoxLayout(page);
  centring->setContentsMargins(24, 20, 24, 24);
  column_ = new QWidget(page);
  column_->setMaximumWidth(kMaxContentWidth);
  centring->addStretch(1);
  // Stretch factors 1, 100, 1 give nearly all spare width to the column until it reaches
  // kMaxContentWidth; after that the two side stretches split the remainder and keep the column
  // centred.
  centring->addWidget(column_, 100);
  centring->addStretch(1);
  scroll->setWidget(page);

  auto* layout = new QVBoxLayout(column_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(16);

  auto* product = card(column_);
  auto* productLayout = new QVBoxLayout(product);
  productLayout->setContentsMargins(22, 20, 22, 20);
  productLayout->setSpacing(10);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(14);
  auto* sparkle = new QLabel(QStringLiteral("✦"), product);
  sparkle->setAlignment(Qt::AlignCenter);
  sparkle->setFixedSize(48, 48);
  sparkle->setStyleSheet(
      "background: #6366F1; color: white; border-radius: 12px; font-size: 24px;");
  auto* nameColumn = new QVBoxLayout;
  nameColumn->setSpacing(2);
  product_name_ = new QLabel(QStringLiteral("Veltrano"), product);
  product_name_->setStyleSheet("font-size: 26px; font-weight: 800;");
  version_line_ = new QLabel(product);
  version_line_->setProperty("class", "muted");
  nameColumn->addWidget(product_name_);
  nameColumn->addWidget(version_line_);
  nameRow->addWidget(sparkle);
  nameRow->addLayout(nameColumn, 1);
  productLayout->addLayout(nameRow);
  headline_ = new QLabel(product);
  headline_->setWordWrap(true);
  headline_->setStyleSheet("font-size: 17px; font-weight: 700; margin-top: 6px;");
  intro_ = new QLabel(product);
  intro_->setWordWrap(true);
  intro_->setStyleSheet("color: #B5BBCB; line-height: 150%;");
  productLayout->addWidget(headline_);
  productLayout->addWidget(intro_);
  auto* links = new QHBoxLayout;
  links->setSpacing(8);
  link_website_ = linkButton(product);
  link_web_studio_ = linkButton(product);
  link_features_ = linkButton(product);
  link_download_ = linkButton(product);
  // The locale is read when the button is clicked, so a locale switch after construction opens the
  // matching page without rewiring.
  connect(link_website_, &QPushButton::clicked, this,
          [this] { state_.openExternalUrl(websiteUrl(state_._locale)); });
  connect(link_web_studio_, &QPushButton::clicked, this,
          [this] { state_.openExternalUrl(webStudioUrl(state_._locale)); });
  connect(link_features_, &QPushButton::clicked, this,
          [this] { state_.openExternalUrl(websiteUrl(state_._locale, "features")); });
  connect(link_download_, &QPushButton::clicked, this,
          [this] { state_.openExternalUrl(websiteUrl(state_._locale, "download")); });
  for (QPushButton* button : {link_website_, link_web_studio_, link_features_, link_download_}) {
    links->addWidget(button);
  }
  links->addStretch(1);
  productLayout->addLayout(links);
  layout->addWidget(product);

  features_heading_ = new QLabel(column_);
  features_heading_->setObjectName("Heading");
  features_heading_->setStyleSheet("font-size: 15px;");
  layout->addWidget(features_heading_);
  features_box_ = new QWidget(column_);
  features_grid_ = new QGridLayout(features_box_);
  features_grid_->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(features_box_);

  auto* support = card(column_);
  auto* supportLayout = new QVBoxLayout(support);
  supportLayout->setContentsMargins(22, 18, 22, 18);
  supportLayout->setSpacing(10);
  version_heading_ = new QLabel(support);
  version_heading_->setObjectName("Heading");
  supportLayout->addWidget(version_heading_);
  auto* supportLinks = new QHBoxLayout;
  supportLinks->setSpacing(8);
  link_support_ = linkButton(support);
  link_terms_ = linkButton(support);
  link_privacy_ = linkButton(support);
  // studioSettings() is read anew on each click, so an environment override of the support address
  // is followed.
  connect(link_support_, &QPushButton::clicked, this,
          [this] { state_.openExternalUrl("mailto:" + studioSettings().supportEmail); });
  connect(link_terms_, &QPushButton::clicked, this,
          [this] { state_.openExternalUrl(websiteUrl(state_._locale, "terms")); });
  connect(link_privacy_, &QPushButton::clicked, this,
          [this] { state_.openExternalUrl(websiteUrl(state_._locale, "privacy")); });
  for (QPushButton* button : {link_support_, link_terms_, link_privacy_}) supportLinks->addWidget(button);
  supportLinks->addStretch(1);
  supportLayout->addLayout(supportLinks);
  layout->addWidget(support);
  layout->addStretch(1);
}

void AboutPane::render() {
  const DesktopCopy& t = state_._t();
  version_line_->setText(ui::text(t.versionLine(kDesktopVersion, state_._isPackaged)));
  headline_->setText(ui::text(t.aboutHeadline));
  intro_->setText(ui::text(t.aboutIntro));
  link_website_->setText(QStringLiteral("◍  ") + ui::buttonText(t.linkWebsite));
  link_web_studio_->setText(ui::buttonText(t.linkWebStudio));
  link_features_->setText(ui::buttonText(t.linkFeatures));
  link_download_->setText(ui::buttonText(t.linkDownload));
  features_heading_->setText(ui::text(t.featuresHeading));
  version_heading_->setText(ui::text(t.versionHeading));
  link_support_->setText(ui::buttonText(t.linkSupport));
  link_terms_->setText(ui::buttonText(t.linkTerms));
  link_privacy_->setText(ui::buttonText(t.linkPrivacy));

  // Cards are rebuilt only when the number of features differs; otherwise the existing labels are
  // reused and only their texts change.
  if (feature_cards_.size() != t.features.size()) {
    // Deleting the frame also deletes its title and body labels, which are its children.
    for (FeatureCard& old : feature_cards_) delete old.card;
    feature_cards_.clear();
    for (size_t i = 0; i < t.features.size(); ++i) {
      auto* frame = new QFrame(features_box_);
      frame->setObjectName("FeatureCard");
      auto* cardLayout = new QVBoxLayout(frame);
      cardLayout->setContentsMargins(16, 14, 16, 14);
      cardLayout->setSpacing(6);
      auto* title = new QLabel(frame);
      title->setStyleSheet("font-weight: 700;");
      title->setWordWrap(true);
      auto* body = new QLabel(frame);
      body->setWordWrap(true);
      body->setStyleSheet("color: #A3A9BC; font-size: 12px;");
      body->setAlignment(Qt::AlignTop | Qt::AlignLeft);
      cardLayout->addWidget(title);
      cardLayout->addWidget(body, 1);
      feature_cards_.push_back({frame, title, body});
    }
    // The new cards sit in no grid cell yet, so the cached arrangement is discarded even when the
    // width is on the same side of the threshold.
    cards_laid_out_ = false;
  }
  for (size_t i = 0; i < t.features.size(); ++i) {
    feature_cards_[i].title->setText(ui::text(t.features[i].title));
    feature_cards_[i].body->setText(ui::text(t.features[i].body));
  }
  layOutFeatureCards();
}

void AboutPane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // layOutFeatureCards returns early unless the arrangement must change, so most resizes cost only
  // a width check.
  layOutFeatureCards();
}

void AboutPane::layOutFeatureCards() {
  // Side by side, equally wide and tall, when the column has room for it; else stacked.
  const bool sideBySide = column_->width() >= kSideBySideWidth;
  // Skips the work when the cards are already placed for this arrangement; a new card set clears
  // cards_laid_out_ to force this pass.
  if (cards_laid_out_ && sideBySide == cards_side_by_side_) return;
  cards_laid_out_ = true;
  cards_side_by_side_ = sideBySide;
  // Every card is taken out of the grid first, since each one moves between row-0 and column-0
  // positions when the arrangement flips.
  for (FeatureCard& card : feature_cards_) features_grid_->removeWidget(card.card);
  // Clears stretches left from a side-by-side pass, which would otherwise keep widening empty
  // columns after the switch to one column.
  for (int i = 0; i < features_grid_->columnCount(); ++i) features_grid_->setColumnStretch(i, 0);
  features_grid_->setHorizontalSpacing(sideBySide ? 12 : 0);
  features_grid_->setVerticalSpacing(sideBySide ? 0 : 10);
  for (size_t i = 0; i < feature_cards_.size(); ++i) {
    const int index = static_cast<int>(i);
    // Side by side, card i goes to row 0, column i, with stretch 1 on each column so the cards
    // share the width equally; stacked, card i goes to row i of column 0.
    if (sideBySide) {
      features_grid_->addWidget(feature_cards_[i].card, 0, index);
      features_grid_->setColumnStretch(index, 1);
    } else {
      features_grid_->addWidget(feature_cards_[i].card, index, 0);
    }
  }
  // The chosen arrangement is also published as a dynamic property on the pane itself.
  setProperty("featureCardsSideBySide", sideBySide);
}

}  // namespace veltrano::studio
