#include "pelko/win32/executable_folder.h"

#include <windows.h>

#include <string>

namespace pelko {

std::filesystem::path ExecutableFolder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    // Cut to the buffer: try again with room for the whole path.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace pelko
