// A session folder on disk, and the one place that knows what its files mean. The host's
// recorder, the engine's stop, the studio's stop and the library scan all pass through the
// states below; a crash can freeze a folder in any of them, and `sessionFolderState` tells
// which one from the files alone. Only the standard library and the system's file calls
// are used here, so the host's writer links it without the studio's other libraries.
//
// The files, and what each one left behind means:
//
//   recording.mp4            the video. Fragmented (each second readable on its own) while
//                            it is recorded; an ordinary MP4 with one index once a stop or
//                            a recovery has rewritten it. Either form plays.
//   recording.mp4.indexing   the indexed copy being written. The video beside it is whole
//                            until the copy has reached the disk and is renamed over it, so
//                            a copy that nobody is writing (no lock on it) is only a
//                            left-over of a crash, and is removed.
//   cursor.journal           the cursor track (host/capture/cursor_journal.h). Locked while
//                            the host records; without a project file it is what a
//                            recovery makes the project file from; beside a project file
//                            that reads, a left-over of a crash just after the project file
//                            was written, and is removed.
//   project.kettu            the project file. Replaced whole: present means complete.
//   project.kettu.tmp-<pid>-<n>
//                            a project file being written by process <pid>; a left-over
//                            once that process is gone, and is removed.
//
// The states, and how each one comes to finalised:
//
//   empty       no video: a folder prepared for a recording that never wrote one. Left
//               alone; it is not a session.
//   recording   a live recording holds the journal (it may be stopping or rewriting at this
//               moment). Left alone.
//   rewriting   a copy nobody writes lies beside the video: the copy is removed, and the
//               folder is what its other files say.
//   stopping    a video and no project file, nobody holding the journal: the program ended
//               while recording or before the studio wrote the project file. The project
//               file is made from the journal, cut to what the video plays; then it is
//               recovering (or finalised, when the stop had already rewritten the video).
//               Without a journal that reads, or without a frame that plays, it is damaged.
//   recovering  a project file beside a fragmented video: the video is rewritten with one
//               index (slow for a long recording, so apart from the scan that lists it).
//   finalised   a project file beside an indexed video and nothing else of ours.
//   damaged     a folder that cannot be brought further (a video that holds no frame that
//               plays, a journal that cannot be read). Listed with its reason; nothing in
//               it is deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

namespace veltrano::studio {

inline constexpr std::string_view kProjectFileName = "project.kettu";
inline constexpr std::string_view kVideoFileName = "recording.mp4";
inline constexpr std::string_view kCursorJournalFileName = "cursor.journal";
// Appended to the video's name for its indexed copy.
inline constexpr std::string_view kIndexingSuffix = ".indexing";

enum class SessionFolderState { empty, recording, rewriting, stopping, recovering, finalised, damaged };

std::string_view sessionFolderStateName(SessionFolderState state);

// What the files in `sessionDir` say, left-overs first: a folder with a stale copy is
// `rewriting` whatever else it holds. Never `damaged`: that takes reading the files
// (`KettuStorage::scanSessionLibrary`). Changes nothing.
SessionFolderState sessionFolderState(const std::filesystem::path& sessionDir);

enum class JournalState { absent, free, busy };

// Whether the journal is there and whether a recording still holds it (locked by the host
// while it records).
JournalState journalState(const std::filesystem::path& path);

// Whether the MP4 file is fragmented: its index says that fragments follow. False for an
// ordinary MP4 and for anything that cannot be read as an MP4.
bool isFragmentedMp4(const std::filesystem::path& video);

std::filesystem::path indexingCopyOf(const std::filesystem::path& video);

// Removes the left-overs of a crash in `sessionDir` that nobody is writing any more: an
// indexed copy without its lock, project file temporaries of processes that are gone, and
// a journal beside a project file when `projectFileReads` (the caller read it). The video
// and the project file are never touched.
void removeLeftovers(const std::filesystem::path& sessionDir, bool projectFileReads);

// Writes `from` into `to`; true when `to` is a complete file. It must leave nothing
// else behind when it fails.
using VideoRewrite =
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)>;

enum class RewriteOutcome { replaced, failed, busy };

// Replaces `video` by a rewritten copy without ever having less than one whole video on
// disk: the copy is written beside it (locked while written, so a scan leaves it alone),
// flushed to the disk, renamed over the video, and the rename flushed with the folder. A
// crash at any point leaves the old video, or the new one, whole. `busy`: someone else is
// writing the copy right now; `failed`: the video is as it was and no copy is left.
RewriteOutcome replaceWithRewrittenCopy(const std::filesystem::path& video,
                                        const VideoRewrite& rewrite);

// The steps of a session folder's way to finalised at which a crash test stops a process.
enum class SessionStep { copyWritten, projectFileWritten };

// Test-only: a function called at each step, in the thread that takes it. Null (the
// default) does nothing.
using SessionStepObserver = void (*)(SessionStep step);
void setSessionStepObserver(SessionStepObserver observer);
void notifySessionStep(SessionStep step);

}  // namespace veltrano::studio
