// The window icon as the window manager and the tray receive it: every size drawn, and a
// drawing rather than an empty or filled square.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <algorithm>
#include <vector>

#include "host/desktop/linux/window_icon.h"

namespace veltrano::desktop {
namespace {

TEST(WindowIconTest, HoldsTheSevenSizesEachDrawn) {
  const QIcon icon = VeltranoWindowIcon();
  std::vector<int> sizes;
  for (const QSize& size : icon.availableSizes()) {
    EXPECT_EQ(size.width(), size.height());
    sizes.push_back(size.width());
  }
  std::sort(sizes.begin(), sizes.end());
  ASSERT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));

  for (int size : sizes) {
    SCOPED_TRACE(size);
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(size, size));
    int opaque = 0;
    int white = 0;
    int indigo = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QRgb pixel = image.pixel(x, y);
        if (qAlpha(pixel) < 200) continue;
        ++opaque;
        if (qRed(pixel) >= 230 && qGreen(pixel) >= 230 && qBlue(pixel) >= 230) ++white;
        if (qBlue(pixel) > qRed(pixel) + 40 && qBlue(pixel) > qGreen(pixel) + 40) ++indigo;
      }
    }
    const int total = size * size;
    // A rounded square: most of the area, but the corners stay clear.
    EXPECT_GT(opaque, total * 6 / 10);
    EXPECT_LT(qAlpha(image.pixel(0, 0)), 32);
    EXPECT_LT(qAlpha(image.pixel(size - 1, size - 1)), 32);
    // The white mark on the indigo face, both plainly there at every size.
    EXPECT_GT(white, total / 10);
    EXPECT_GT(indigo, total * 3 / 10);
  }
}

}  // namespace
}  // namespace veltrano::desktop
