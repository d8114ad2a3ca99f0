#include "studio/data/records.h"

#include <algorithm>

#include "studio/data/utf8_path.h"

namespace veltrano::studio {

std::string KettuSessionSummary::sessionId() const {
  // Either slash separates pieces, whatever the platform, so a folder written on one
  // system keeps its identifier when read on another.
  std::string text = pathToUtf8(sessionDir);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '/') {
    --end;
  }
  if (end == 0) {
    return "session";
  }
  const std::size_t slash = text.rfind('/', end - 1);
  const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return text.substr(begin, end - begin);
}

}  // namespace veltrano::studio
