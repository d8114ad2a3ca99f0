// The diagnostic log moved to log/log.h, a library of its own that the host and the UI
// module both link. These names keep code written against the old place building while it
// moves over.
// TODO(transition): delete once nothing includes "host/capture/log.h".
#pragma once

#include "log/log.h"

namespace veltrano::capture {

using logging::AppendLogLine;
using logging::kMaximumHomeLength;
using logging::LocalLogTimeNow;
using logging::LogFolderFor;
using logging::LogLinePrefix;
using logging::LogTime;
using logging::WriteLogLine;

}  // namespace veltrano::capture
