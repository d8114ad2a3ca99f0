// The folder of the running executable: where the program's data folder and the DLLs it
// loads itself (the web view's loader) are.
#pragma once

#include <filesystem>

namespace pelko {

// Empty when the system cannot say.
std::filesystem::path ExecutableFolder();

}  // namespace pelko
