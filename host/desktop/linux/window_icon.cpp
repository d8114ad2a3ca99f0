/*
 * Renders the bundled SVG resource into one icon holding several sizes; an unreadable image yields
 * an empty icon.
 */
#include "host/desktop/linux/window_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace veltrano::desktop {

QIcon VeltranoWindowIcon() {
  QSvgRenderer renderer(QStringLiteral(":/veltrano/veltrano_icon.svg"));
  QIcon icon;
  if (!renderer.isValid()) return icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined; clearing it keeps them from showing around the
    // drawing.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace veltrano::desktop
