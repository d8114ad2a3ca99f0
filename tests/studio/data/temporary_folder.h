// A fresh folder under the system's temporary folder, removed with everything in it when
// the test ends.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace veltrano::studio::testing {

class TemporaryFolder {
 public:
  TemporaryFolder() {
    // The counter is shared by every instance in the process. Joined with the process id, it keeps
    // two folders from one run, or from test programs running at once, from getting the same name.
    static std::atomic<int> counter{0};
    _path = std::filesystem::temp_directory_path() /
            ("veltrano-data-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Anything left under that name by an earlier run is cleared first, so the folder always
    // starts empty.
    std::filesystem::remove_all(_path);
    std::filesystem::create_directories(_path);
  }
  ~TemporaryFolder() {
    // Errors are swallowed so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

inline std::string readFile(const std::filesystem::path& path) {
  // The file is read in binary, so its bytes come back as they are, with no line-ending changes.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

}  // namespace veltrano::studio::testing
