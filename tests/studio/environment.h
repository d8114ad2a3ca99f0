// setenv and unsetenv for the tests on Windows, whose C runtime has _putenv_s instead. There
// a variable set to "" is removed: the code under test reads an empty one as unset anyway.
#pragma once

#include <stdlib.h>

#ifdef _WIN32
inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
#endif
