// What a shell command printed on its standard output, for tests that ask ffprobe and
// friends about the files a recording left.
#pragma once

#include <cstdio>
#include <string>

namespace veltrano::capture::testing {

inline std::string CommandOutput(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return text;
  }
  char chunk[4096];
  size_t count = 0;
  while ((count = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    text.append(chunk, count);
  }
  pclose(pipe);
  return text;
}

}  // namespace veltrano::capture::testing
