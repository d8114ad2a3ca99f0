// The program's window and tray icon, drawn from the one source image kept with the host.
#pragma once

#include <QIcon>

namespace veltrano::desktop {

// The icon in 16, 24, 32, 48, 64, 128 and 256 pixels, each size drawn from the vector image
// so small sizes stay sharp. Needs the QGuiApplication to exist.
QIcon VeltranoWindowIcon();

}  // namespace veltrano::desktop
