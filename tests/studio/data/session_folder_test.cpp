// The session folder's states as its files say them, the replacement of a video by its
// rewritten copy, and the library scan bringing each state a crash leaves to finalised:
// listed, playing as far as the video holds frames, and nothing of ours left over.
#include "studio/data/session_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <nlohmann/json.hpp>

#include "studio/data/cursor_journal.h"
#include "studio/data/kettu_storage.h"
#include "tests/studio/data/temporary_folder.h"
#include "tests/studio/data/test_video.h"

namespace veltrano::studio {
namespace {

namespace fs = std::filesystem;
using testing::boxOffsets;
using testing::decodedVideo;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;
using testing::writeTestVideo;

// A three-second journal with clicks at 1.0 s and 2.5 s.
const std::string kJournal =
    "veltrano-cursor-journal 1\nS 160 96 30\nE 100000 move 0 0.2 0.2\nE 1000000 down 0 0.3 0.4\n"
    "M 1500000 45\nE 2500000 down 0 0.7 0.7\nM 3000000 90\n";

// Collects the bare names of the folder's direct entries and sorts them, so a test can compare
// with a fixed list whatever order the directory iterator yields; it does not look into
// subfolders.
std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Holds an exclusive lock on a file for as long as it lives, as a writer in another
// process does.
class HeldLock {
 public:
  // The file must already exist, because it is opened and not created. LOCK_NB makes a lock that
  // is already held fail the expectation at once instead of hanging the test, and read-only access
  // is enough for flock.
  explicit HeldLock(const fs::path& path) : _descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(_descriptor, 0);
    EXPECT_EQ(::flock(_descriptor, LOCK_EX | LOCK_NB), 0);
  }
  // Closing the descriptor releases the lock, so the lock is held exactly as long as the object
  // lives; copies are deleted so no second object can close it early.
  ~HeldLock() { ::close(_descriptor); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int _descriptor;
};

// For Video, none writes no recording.mp4, fragmented writes one in fragments, and indexed writes
// one with a single index. For Held, no writes no file, free writes a file nobody locks, as a dead
// writer leaves it, and locked writes a file a live writer holds.
enum class Video { none, fragmented, indexed };
enum class Held { no, free, locked };

// Each row gives the files a session folder holds, whether their writer still holds them, and the
// state sessionFolderState must report for them; name is also the test's name suffix.
struct StateCase {
  const char* name;
  Video video;
  Held journal;
  Held copy;
  bool project;
  SessionFolderState state;
};

// gtest calls this to print a parameter in failure messages; printing only the row's name keeps
// them short.
void PrintTo(const StateCase& c, std::ostream* out) {
  *out << c.name;
}

class SessionFolderStateTest : public ::testing::TestWithParam<StateCase> {};

// Every file is written before any lock is taken, since HeldLock opens an existing file. The
// optional locks live until the end of the test, so the state is read while they are held. States
// are compared through their names so a failure prints words, not enum numbers.
TEST_P(SessionFolderStateTest, IsWhatTheFilesSay) {
  const StateCase& c = GetParam();
  TemporaryFolder folder;
  if (c.video != Video::none) {
    writeTestVideo(folder.path() / "recording.mp4", 2, c.video == Video::fragmented);
  }
  if (c.journal != Held::no) {
    writeFile(folder.path() / "cursor.journal", kJournal);
  }
  if (c.copy != Held::no) {
    writeFile(folder.path() / "recording.mp4.indexing", "half a copy");
  }
  if (c.project) {
    writeFile(folder.path() / "project.kettu", "{}");
  }
  std::optional<HeldLock> journalLock;
  std::optional<HeldLock> copyLock;
  if (c.journal == Held::locked) {
    journalLock.emplace(folder.path() / "cursor.journal");
  }
  if (c.copy == Held::locked) {
    copyLock.emplace(folder.path() / "recording.mp4.indexing");
  }
  EXPECT_EQ(sessionFolderStateName(sessionFolderState(folder.path())),
            sessionFolderStateName(c.state));
}

// The rows give these rules. With no file at all the folder is empty. A locked journal means
// recording. A free journal means stopping, or rewriting when a free copy lies beside it. Without
// a journal, a project file with a free copy means rewriting, with a locked copy or a fragmented
// video it means recovering, and with an indexed video and no copy it means finalised.
INSTANTIATE_TEST_SUITE_P(
    Folders, SessionFolderStateTest,
    ::testing::Values(
        StateCase{"Prepared", Video::none, Held::no, Held::no, false, SessionFolderState::empty},
        StateCase{"StartingToRecord", Video::none, Held::locked, Held::no, false,
                  SessionFolderState::recording},
        StateCase{"Recording", Video::fragmented, Held::locked, Held::no, false,
                  SessionFolderState::recording},
        StateCase{"RewritingAtTheStop", Video::fragmented, Held::locked, Held::locked, false,
                  SessionFolderState::recording},
        StateCase{"KilledWhileRecording", Video::fragmented, Held::free, Held::no, false,
                  SessionFolderState::stopping},
        StateCase{"KilledAfterTheEngineStopped", Video::indexed, Held::free, Held::no, false,
                  SessionFolderState::stopping},
        StateCase{"KilledDuringTheStopsRewrite", Video::fragmented, Held::free, Held::free, false,
                  SessionFolderState::rewriting},
        StateCase{"KilledDuringTheRecoverysRewrite", Video::fragmented, Held::no, Held::free, true,
                  SessionFolderState::rewriting},
        StateCase{"RecoveryRewritingNow", Video::fragmented, Held::no, Held::locked, true,
                  SessionFolderState::recovering},
        StateCase{"Recovered", Video::fragmented, Held::no, Held::no, true,
                  SessionFolderState::recovering},
        StateCase{"Finalised", Video::indexed, Held::no, Held::no, true,
                  SessionFolderState::finalised}),
    [](const auto& info) { return std::string(info.param.name); });

// Non-MP4 bytes and a path that does not exist both give false rather than an error, so callers
// can ask without checking the file first.
TEST(Mp4LayoutTest, TellsAFragmentedVideoFromAnIndexedOne) {
  TemporaryFolder folder;
  writeTestVideo(folder.path() / "fragmented.mp4", 2, true);
  writeTestVideo(folder.path() / "indexed.mp4", 2, false);
  writeFile(folder.path() / "text.mp4", "video bytes");
  EXPECT_TRUE(isFragmentedMp4(folder.path() / "fragmented.mp4"));
  EXPECT_FALSE(isFragmentedMp4(folder.path() / "indexed.mp4"));
  EXPECT_FALSE(isFragmentedMp4(folder.path() / "text.mp4"));
  EXPECT_FALSE(isFragmentedMp4(folder.path() / "missing.mp4"));
}

// What the observer saw when the copy was complete.
struct AtCopyWritten {
  fs::path video;
  std::string videoThen;
  std::string copyThen;
};
// RememberCopyWritten takes only the step, so what it records reaches the test through this
// pointer. The pointer is non-null only during the one call that sets it, and the observer ignores
// steps while it is null.
AtCopyWritten* atCopyWritten = nullptr;

// At copyWritten it reads both the video and its indexing copy. That captures the moment after the
// copy is whole and before it replaces the video.
void RememberCopyWritten(SessionStep step) {
  if (step == SessionStep::copyWritten && atCopyWritten != nullptr) {
    atCopyWritten->videoThen = readFile(atCopyWritten->video);
    atCopyWritten->copyThen = readFile(indexingCopyOf(atCopyWritten->video));
  }
}

// The rewrite writes "new " plus the source's text, so "old video" becomes "new old video". At
// copyWritten the video must still read "old video". Afterwards it reads the new text, keeps the
// time set three hours back, and is the only file left, so the copy takes the video's place and is
// not left beside it.
TEST(ReplaceWithRewrittenCopyTest, TheVideoIsReplacedOnlyByAWholeCopyAndKeepsItsTime) {
  TemporaryFolder folder;
  const fs::path video = folder.path() / "recording.mp4";
  writeFile(video, "old video");
  // The time is moved into the past so a kept time can be told apart from the moment the
  // replacement is written.
  const auto time = fs::last_write_time(video) - std::chrono::hours(3);
  fs::last_write_time(video, time);

  AtCopyWritten seen{video, {}, {}};
  atCopyWritten = &seen;
  setSessionStepObserver(RememberCopyWritten);
  const RewriteOutcome outcome =
      replaceWithRewrittenCopy(video, [](const fs::path& from, const fs::path& to) {
        writeFile(to, "new " + readFile(from));
        return true;
      });
  // The observer and pointer are cleared right after the call, before any expectation, so no later
  // step can reach `seen` once it has gone out of scope.
  setSessionStepObserver(nullptr);
  atCopyWritten = nullptr;

  EXPECT_EQ(outcome, RewriteOutcome::replaced);
  EXPECT_EQ(seen.videoThen, "old video") << "the old video stays until the copy is whole";
  EXPECT_EQ(seen.copyThen, "new old video");
  EXPECT_EQ(readFile(video), "new old video");
  EXPECT_EQ(fs::last_write_time(video), time);
  EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"recording.mp4"});
}

// The rewrite writes a half copy and then reports failure. The outcome is failed, the video keeps
// its bytes, and the half copy is deleted.
TEST(ReplaceWithRewrittenCopyTest, AFailedRewriteLeavesTheVideoAndNoCopy) {
  TemporaryFolder folder;
  const fs::path video = folder.path() / "recording.mp4";
  writeFile(video, "old video");
  const RewriteOutcome outcome =
      replaceWithRewrittenCopy(video, [](const fs::path&, const fs::path& to) {
        writeFile(to, "half");
        return false;
      });
  EXPECT_EQ(outcome, RewriteOutcome::failed);
  EXPECT_EQ(readFile(video), "old video");
  EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"recording.mp4"});
}

// A copy locked by another holder makes the outcome busy before the rewrite runs, so the callback
// is never called and neither file is touched.
TEST(ReplaceWithRewrittenCopyTest, ACopySomeoneIsWritingIsLeftToThem) {
  TemporaryFolder folder;
  const fs::path video = folder.path() / "recording.mp4";
  writeFile(video, "old video");
  writeFile(indexingCopyOf(video), "their copy");
  HeldLock theirs(indexingCopyOf(video));
  bool called = false;
  const RewriteOutcome outcome = replaceWithRewrittenCopy(video, [&](const fs::path&, const fs::path&) {
    called = true;
    return true;
  });
  EXPECT_EQ(outcome, RewriteOutcome::busy);
  EXPECT_FALSE(called);
  EXPECT_EQ(readFile(video), "old video");
  EXPECT_EQ(readFile(indexingCopyOf(video)), "their copy");
}

// The library scan, then the rewrite the UI runs after it, on a folder a crash left.
class CrashLeftoverTest : public ::testing::Test {
 protected:
  // create_directories accepts a folder that already exists, so a test may ask for the same name
  // twice.
  fs::path session(const std::string& name) {
    const fs::path folder = root.path() / name;
    fs::create_directories(folder);
    return folder;
  }

  // Scans and finishes as the UI does; the session must then be finalised: listed, its
  // video indexed and playing to the duration the project file gives, the last event of
  // its track not past that, and nothing but the video and the project file in it.
  KettuSessionSummary scanAndFinish(const fs::path& folder) {
    // The message after << is evaluated only when the expectation fails, that is only when damaged
    // is non-empty, so indexing [0] there cannot go out of range.
    const SessionLibraryScan scan = KettuStorage::scanSessionLibrary(root.path());
    EXPECT_TRUE(scan.damaged.empty()) << scan.damaged[0].reason;
    EXPECT_EQ(scan.sessions.size(), 1u);
    // Returning early keeps sessions[0] below from being read when the scan found no session or
    // several.
    if (scan.sessions.size() != 1u) {
      return {};
    }
    KettuStorage::finishRecoveredSessions(root.path());
    EXPECT_EQ(sessionFolderStateName(sessionFolderState(folder)),
              sessionFolderStateName(SessionFolderState::finalised));
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"project.kettu", "recording.mp4"}));
    const testing::DecodedVideo decoded = decodedVideo(folder / "recording.mp4");
    EXPECT_GT(decoded.frames, 0);
    // What the project file says lies within what plays (ffprobe prints whole microseconds).
    const nlohmann::json project = nlohmann::json::parse(readFile(folder / "project.kettu"));
    // The project file's duration must equal the summary's and may pass the decoded end by at most
    // one microsecond of rounding.
    const std::int64_t durationUs = project["source"]["durationUs"];
    EXPECT_EQ(durationUs, scan.sessions[0].durationUs);
    EXPECT_LE(durationUs, decoded.endUs + 1);
    // Every cursor event kept in the project file must lie strictly before the end.
    for (const auto& event : project["cursorEvents"]) {
      EXPECT_LT(event["tUs"].get<std::int64_t>(), durationUs);
    }
    return scan.sessions[0];
  }

  TemporaryFolder root;
};

// The video is 2 s and the journal runs to 3 s, so the duration becomes 2,000,000 µs. Of the down
// events at 1.0 s and 2.5 s only the first is kept, giving one click. No "2500000" appears
// anywhere in the project file, so the late event is dropped and not just left uncounted.
TEST_F(CrashLeftoverTest, ARecoveredSessionLastsAsLongAsItsVideoPlaysNotAsItsJournalRan) {
  const fs::path folder = session("session-20260101-100000");
  writeTestVideo(folder / "recording.mp4", 2);  // the journal ran to 3 s
  writeFile(folder / "cursor.journal", kJournal);
  const KettuSessionSummary summary = scanAndFinish(folder);
  EXPECT_EQ(summary.durationUs, 2000000);
  EXPECT_NEAR(summary.durationUs, decodedVideo(folder / "recording.mp4").endUs, 1);
  EXPECT_EQ(summary.clickCount, 1) << "the click at 2.5 s is past the end of the video";
  EXPECT_EQ(readFile(folder / "project.kettu").find("2500000"), std::string::npos);
}

// The video runs 4 s and the journal ends at 3,000,000 µs, so the duration is the journal's end.
// With the test above this shows the duration is the shorter of video and journal. The scan
// recovers the session but leaves the video fragmented. Only finishRecoveredSessions rewrites it
// with one index, keeps the frame count, and returns 0 when called a second time.
TEST_F(CrashLeftoverTest, ARecoveredSessionIsRewrittenWithOneIndexAndKeepsItsFrames) {
  const fs::path folder = session("session-20260101-100000");
  writeTestVideo(folder / "recording.mp4", 4);
  writeFile(folder / "cursor.journal", kJournal);
  const int framesBefore = decodedVideo(folder / "recording.mp4").frames;
  const SessionLibraryScan scan = KettuStorage::scanSessionLibrary(root.path());
  ASSERT_EQ(scan.recoveredCount, 1);
  EXPECT_TRUE(isFragmentedMp4(folder / "recording.mp4")) << "the scan leaves the slow part";
  EXPECT_EQ(KettuStorage::finishRecoveredSessions(root.path()), 1);
  EXPECT_FALSE(isFragmentedMp4(folder / "recording.mp4"));
  EXPECT_EQ(decodedVideo(folder / "recording.mp4").frames, framesBefore);
  EXPECT_EQ(KettuStorage::finishRecoveredSessions(root.path()), 0) << "done once";
  EXPECT_EQ(scanAndFinish(folder).durationUs, 3000000) << "the journal ends before the video";
}

// A video cut in the middle of its last fragment, as a crash or a power cut leaves it.
TEST_F(CrashLeftoverTest, ATruncatedVideoIsKeptAsFarAsItPlays) {
  // Three fragments are asserted so that fragments[2] is the start of the last one.
  const fs::path folder = session("session-20260101-100000");
  const fs::path video = folder / "recording.mp4";
  writeTestVideo(video, 3);
  const std::vector<std::uint64_t> fragments = boxOffsets(video, "moof");
  ASSERT_EQ(fragments.size(), 3u);
  // The file is cut halfway between the last fragment's start and the file's end. For example, a
  // last moof at 10,000 in a 14,000-byte file gives 12,000. The two whole fragments keep the
  // duration at 2 s or more, and the lost half keeps it under 3 s.
  fs::resize_file(video, (fragments[2] + fs::file_size(video)) / 2);
  writeFile(folder / "cursor.journal", kJournal);
  const KettuSessionSummary summary = scanAndFinish(folder);
  EXPECT_GE(summary.durationUs, 2000000);
  EXPECT_LT(summary.durationUs, 3000000);
  EXPECT_NEAR(summary.durationUs, decodedVideo(folder / "recording.mp4").endUs, 1);
}

// A power cut after the file grew but before its last fragment's samples reached the disk:
// the fragment is there in length, zeros in content. Its packets are listed; none decodes.
TEST_F(CrashLeftoverTest, AFragmentWhosePicturesNeverReachedTheDiskIsLeftOut) {
  // With one mdat per fragment, samples[2] is the last fragment's sample box.
  const fs::path folder = session("session-20260101-100000");
  const fs::path video = folder / "recording.mp4";
  writeTestVideo(video, 3);
  const std::vector<std::uint64_t> samples = boxOffsets(video, "mdat");
  ASSERT_EQ(samples.size(), 3u);
  std::string bytes = readFile(video);
  // Zeroing starts 8 bytes past that mdat's start, which skips its size and type header, and runs
  // up to the mfra box at the end. The boxes keep their lengths, but the samples become zeros. The
  // duration stays exactly 2 s, so the zeroed fragment adds nothing.
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(samples[2] + 8),
            bytes.begin() + static_cast<std::ptrdiff_t>(boxOffsets(video, "mfra").at(0)), '\0');
  writeFile(video, bytes);
  writeFile(folder / "cursor.journal", kJournal);
  const KettuSessionSummary summary = scanAndFinish(folder);
  EXPECT_EQ(summary.durationUs, 2000000);
  EXPECT_EQ(decodedVideo(video).endUs, 2000000);
}

// Killed in its first second: the video holds its head and no frame, the journal a mark.
TEST_F(CrashLeftoverTest, AVideoWithoutAFrameIsDamagedNotRecovered) {
  // Cutting the file at its first moof leaves the head and no fragment. The journal holds one
  // press at 0.1 s and ends at 0.5 s.
  const fs::path folder = session("session-20260101-100000");
  const fs::path video = folder / "recording.mp4";
  writeTestVideo(video, 2);
  fs::resize_file(video, boxOffsets(video, "moof").at(0));
  const std::string head = readFile(video);
  writeFile(folder / "cursor.journal",
            "veltrano-cursor-journal 1\nS 160 96 30\nE 100000 down 0 0.5 0.5\nM 500000 12\n");

  // Such a folder is reported as damaged with this exact reason. It is not listed, not counted as
  // recovered, and not rewritten. Its video keeps its bytes and no project file is written beside
  // it.
  const SessionLibraryScan scan = KettuStorage::scanSessionLibrary(root.path());
  EXPECT_TRUE(scan.sessions.empty());
  EXPECT_EQ(scan.recoveredCount, 0);
  ASSERT_EQ(scan.damaged.size(), 1u);
  EXPECT_EQ(scan.damaged[0].reason, "the video holds no frame that plays");
  EXPECT_EQ(KettuStorage::finishRecoveredSessions(root.path()), 0);
  EXPECT_EQ(readFile(video), head) << "nothing recorded is deleted";
  EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"cursor.journal", "recording.mp4"}));
}

// The first 5000 bytes of the video sit in an unlocked copy next to a free journal, which the
// state table calls rewriting. scanAndFinish requires only the project file and video to remain,
// so the scan or the finish must delete this copy.
TEST_F(CrashLeftoverTest, ACopyLeftByACrashDuringTheStopsRewriteIsRemoved) {
  const fs::path folder = session("session-20260101-100000");
  writeTestVideo(folder / "recording.mp4", 3);
  writeFile(folder / "recording.mp4.indexing", readFile(folder / "recording.mp4").substr(0, 5000));
  writeFile(folder / "cursor.journal", kJournal);
  scanAndFinish(folder);
}

// The first scan writes the project file, and a copy left after that puts the folder in rewriting
// with a project file. The second pass must remove the copy and run the rewrite again to reach
// finalised.
TEST_F(CrashLeftoverTest, ACopyLeftByACrashDuringTheRecoverysRewriteIsRemovedAndRedone) {
  const fs::path folder = session("session-20260101-100000");
  writeTestVideo(folder / "recording.mp4", 3);
  writeFile(folder / "cursor.journal", kJournal);
  KettuStorage::scanSessionLibrary(root.path());
  ASSERT_TRUE(fs::exists(folder / "project.kettu"));
  writeFile(folder / "recording.mp4.indexing", readFile(folder / "recording.mp4").substr(0, 5000));
  scanAndFinish(folder);
}

TEST_F(CrashLeftoverTest, AProjectFileHalfWrittenByAProcessThatIsGoneIsRemoved) {
  const fs::path folder = session("session-20260101-100000");
  // The video is written indexed, so no rewrite takes place and the test only concerns the
  // temporary project file.
  writeTestVideo(folder / "recording.mp4", 3, false);
  writeFile(folder / "cursor.journal", kJournal);
  // A process id that no process has now: a child that has ended and been reaped.
  const pid_t gone = fork();
  if (gone == 0) {
    // _exit ends the child at once, without running the exit handlers it inherited from the test
    // process.
    _exit(0);
  }
  ASSERT_GT(gone, 0);
  // Reaping the child frees its id, so the temporary file below names a process that is no longer
  // running.
  waitpid(gone, nullptr, 0);
  const std::string theirs = "project.kettu.tmp-" + std::to_string(gone) + "-0";
  writeFile(folder / theirs, "{\"version\": 1, \"sou");
  // One of this process, which is alive, may be a project file being written right now.
  const fs::path elsewhere = session("session-20260101-110000");
  const std::string ours = "project.kettu.tmp-" + std::to_string(::getpid()) + "-0";
  // This folder holds no video, so the scan does not list it and scanAndFinish still sees exactly
  // one session. Its temporary file names this live process and must survive, while the dead
  // child's file in the first folder must be removed.
  writeFile(elsewhere / ours, "{");

  scanAndFinish(folder);
  EXPECT_TRUE(fs::exists(elsewhere / ours));
}

}  // namespace
}  // namespace veltrano::studio
