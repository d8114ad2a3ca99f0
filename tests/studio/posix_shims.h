// The POSIX calls the studio tests make that Windows' C runtime lacks, written with what it
// has: setenv, unsetenv and mkdtemp. There a variable set to "" is removed: the code under
// test reads an empty one as unset anyway.
#pragma once

#include <stdlib.h>

#ifdef _WIN32
#include <direct.h>

#include <cstring>
#include <random>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }

// Replaces the trailing "XXXXXX" of `pattern` until a new folder of that name is made.
inline char* mkdtemp(char* pattern) {
  const std::size_t length = std::strlen(pattern);
  if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) return nullptr;
  static std::mt19937 random{std::random_device{}()};
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    for (std::size_t i = length - 6; i < length; ++i) pattern[i] = kLetters[random() % 36];
    if (_mkdir(pattern) == 0) return pattern;
  }
  return nullptr;
}
#endif
