// The cursor track's journal: while a session records, every cursor event is appended to a
// file beside the video, and the recording time with the number of frames written is
// marked in it about twice a second, so that the track and the recorded duration survive a
// crash of the host. The UI's storage reads it back when it finds a session folder with a
// video and a journal but no project file, and removes it once the project file is written.
//
// The format ("cursor.journal", UTF-8 text, one record a line, fields separated by one
// space, every line ended by "\n"):
//
//   veltrano-cursor-journal 1            first line: the format and its version
//   S <width> <height> <fps>             the session: frame size in pixels, frame rate
//   E <tUs> <type> <button> <x> <y>      a cursor event: session time in microseconds,
//                                        "move", "down", "up" or "wheel", button 0 left,
//                                        1 middle, 2 right, position as a fraction of the
//                                        frame (shortest text that reads back exactly)
//   M <tUs> <frames>                     a mark: the session time reached and the frames
//                                        written into the video by then
//   V <tUs>                              the video ended early, at this session time; no
//                                        event from then on belongs to the recording
//
// Records come in the order they were made; events of one session never go back in time.
// A reader takes whole lines only (a crash may cut the last one) and skips records it does
// not know. The recorded duration is the time of the last mark, cut at a "V" record.
//
// While the session records, the journal is locked (flock, exclusive): a reader that cannot
// take a shared lock on it is looking at a recording still going on. It is opened
// close-on-exec, so a program started meanwhile does not hold it, and its lock, after the
// recorder is gone.
//
// The journal is written through the C library's buffer and handed to the system at every
// mark, never synced to the disk per event: a crash of the process loses nothing that was
// marked, a loss of power up to what the system had not yet written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "host/capture/capture_types.h"

namespace veltrano::capture {

inline constexpr char kCursorJournalFileName[] = "cursor.journal";

class CursorJournal {
 public:
  CursorJournal() = default;
  ~CursorJournal();
  CursorJournal(const CursorJournal&) = delete;
  CursorJournal& operator=(const CursorJournal&) = delete;

  // Creates the journal (replacing one left there) and writes its head. False when the file
  // cannot be made; every other call then does nothing.
  bool Open(const std::filesystem::path& path, int32_t width, int32_t height, int32_t fps);
  // Any thread.
  void AppendEvent(const CursorEvent& event);
  // Writes a mark and hands everything written so far to the system.
  void Mark(int64_t timeUs, int64_t frames);
  void MarkVideoEnd(int64_t timeUs);
  // Writes what is buffered and closes the file; the file stays.
  void Close();
  // Closes the file and deletes it: there was no recording to keep.
  void Discard();

 private:
  void WriteLine(const std::string& line, bool flush);

  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace veltrano::capture
