// Replacing a file whole or not at all.
#pragma once

#include <filesystem>
#include <string_view>

namespace veltrano::studio {

// Writes a new version of `target`. The bytes go to a new temporary file in the same
// folder; `commit` flushes them to the disk and only then renames the temporary file over
// `target`. Readers therefore see either the old file or the complete new one, even when
// the disk fills up or the process dies half-way. A writer that is destroyed without a
// successful commit removes its temporary file and leaves `target` as it was.
// Failures raise KettuStorageError naming `target`.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path target);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  void write(std::string_view bytes);
  void commit();

 private:
  [[noreturn]] void fail(const char* step, int code);
  void discard();

  std::filesystem::path _target;
  std::filesystem::path _temporary;
#ifdef _WIN32
  void* _file;
#else
  int _file;
#endif
};

}  // namespace veltrano::studio
