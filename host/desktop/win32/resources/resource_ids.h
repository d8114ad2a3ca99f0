// Ids of the host executable's resources, shared by the resource script and the C++ code
// (plain defines, so the resource compiler reads them too).
#pragma once

// The program icon in seven sizes; the window class and the tray icon load it.
#define VELTRANO_ICON_APP 101
