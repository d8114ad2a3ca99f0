// Reading the host's cursor journal back, and the library scan that makes a session of a
// recording whose program ended before it wrote the project file.
#include "studio/data/cursor_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "studio/data/kettu_storage.h"
#include "tests/studio/data/temporary_folder.h"
#include "tests/studio/data/test_video.h"

namespace veltrano::studio {
namespace {

using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;
using testing::writeTestVideo;

// Header shared by most journals below. Its first line marks the text as a cursor journal of
// format 1. Its S line gives the session's width, height and frame rate, which every passing case
// expects back as 1280, 720 and 30.
constexpr char kHead[] = "veltrano-cursor-journal 1\nS 1280 720 30\n";

// Builds the CursorEvent the reader should produce from an E line. The line's fields come in the
// order of the parameters: time in microseconds, type, button, x, y.
CursorEvent Event(std::int64_t tUs, std::string type, std::int64_t button, double x, double y) {
  CursorEvent event;
  event.tUs = tUs;
  event.type = std::move(type);
  event.button = button;
  event.xNorm = x;
  event.yNorm = y;
  return event;
}

// One journal text and the outcome expected from readCursorJournal. The outcome is either the
// reason for refusing the text, or the duration, frame count and events the text yields.
struct ReadCase {
  const char* name;
  std::string text;
  bool ok;
  std::string reason;       // when not ok
  std::int64_t durationUs;  // when ok
  std::int64_t frames;      // when ok
  // Events expected in the result, in journal order; events after the last usable mark are not
  // among them.
  std::vector<CursorEvent> events;
};

// Lets gtest print a case by its name alone rather than dumping the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadJournalTest : public ::testing::TestWithParam<ReadCase> {};

// Writes each case's text to a fresh folder, so the reader always goes through a real file on
// disk.
TEST_P(ReadJournalTest, GivesTheTrackAndTheDurationOfTheLastMark) {
  const ReadCase& c = GetParam();
  TemporaryFolder folder;
  const auto path = folder.path() / "cursor.journal";
  writeFile(path, c.text);
  std::string reason;
  const std::optional<JournalRecording> journal = readCursorJournal(path, reason);
  // The reason is printed on a mismatch, so a case that should pass shows why the reader refused
  // it.
  ASSERT_EQ(journal.has_value(), c.ok) << reason;
  if (!c.ok) {
    EXPECT_EQ(reason, c.reason);
    return;
  }
  // Every passing case starts from the shared header, so the S line's values are checked here once
  // rather than in each case.
  EXPECT_EQ(journal->width, 1280);
  EXPECT_EQ(journal->height, 720);
  EXPECT_EQ(journal->fps, 30);
  EXPECT_EQ(journal->durationUs, c.durationUs);
  EXPECT_EQ(journal->frameCount, c.frames);
  // Events compare exactly, so the reader must parse each coordinate to the nearest double. The
  // down event's x is written with the seventeen digits that read back as 1.0 / 3.0.
  EXPECT_EQ(journal->events, c.events);
}

// In MarksAndEvents the last mark, at 1,000,000 µs with 30 frames, sets both the duration and the
// frame count. In VideoEndedEarly the V line caps the duration at 300,000 µs, which drops the
// press at 400,000 µs but keeps 15 frames. An unknown record kind, the unknown event type and the
// non-numeric coordinate each cost only their own line. A last mark at 40,000 µs is raised to
// 100,000 µs. Text without the header, including an empty file, is not a journal.
INSTANTIATE_TEST_SUITE_P(
    Journals, ReadJournalTest,
    ::testing::Values(
        ReadCase{"MarksAndEvents",
                 std::string(kHead) + "E 1000 move 0 0.25 0.75\nM 500000 15\nE 600000 down 0 "
                                      "0.33333333333333331 0.1\nE 650000 up 2 1 0\nM 1000000 30\n",
                 true,
                 "",
                 1000000,
                 30,
                 {Event(1000, "move", 0, 0.25, 0.75), Event(600000, "down", 0, 1.0 / 3.0, 0.1),
                  Event(650000, "up", 2, 1, 0)}},
        // A crash cut the last line, and events came after the last mark: the recording
        // is what the last mark says.
        ReadCase{"CutByACrash",
                 std::string(kHead) +
                     "E 1000 move 0 0.5 0.5\nM 500000 15\nE 700000 move 0 0.6 0.6\nM 90",
                 true,
                 "",
                 500000,
                 15,
                 {Event(1000, "move", 0, 0.5, 0.5)}},
        ReadCase{"VideoEndedEarly",
                 std::string(kHead) +
                     "E 1000 move 0 0.5 0.5\nE 400000 down 0 0.5 0.5\nM 500000 15\nV 300000\n"
                     "M 900000 15\n",
                 true,
                 "",
                 300000,
                 15,
                 {Event(1000, "move", 0, 0.5, 0.5)}},
        ReadCase{"UnknownAndBrokenRecordsAreSkipped",
                 std::string(kHead) +
                     "X something new\nE 1000 jump 0 0.5 0.5\nE 2000 move 0 half 0.5\n"
                     "E 3000 move 0 0.5 0.5\nM 200000 6\n",
                 true,
                 "",
                 200000,
                 6,
                 {Event(3000, "move", 0, 0.5, 0.5)}},
        ReadCase{"AShortRecordingLastsAtLeastATenthOfASecond",
                 std::string(kHead) + "M 40000 1\n",
                 true,
                 "",
                 100000,
                 1,
                 {}},
        ReadCase{
            "NotAJournal", "{\"cursorEvents\": []}\n", false, "not a cursor journal", 0, 0, {}},
        ReadCase{"NoSession",
                 "veltrano-cursor-journal 1\nM 500000 15\n",
                 false,
                 "the cursor journal names no session",
                 0,
                 0,
                 {}},
        ReadCase{"NoFrameYet",
                 std::string(kHead) + "E 1000 move 0 0.5 0.5\nM 500000 0\n",
                 false,
                 "the cursor journal holds no recorded frame",
                 0,
                 0,
                 {}},
        ReadCase{"Empty", "", false, "not a cursor journal", 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A path with no file behind it fails with its own reason, distinct from the reason given for text
// that is not a journal.
TEST(ReadJournalTest, AMissingJournalCannotBeRead) {
  TemporaryFolder folder;
  std::string reason;
  EXPECT_FALSE(readCursorJournal(folder.path() / "cursor.journal", reason));
  EXPECT_EQ(reason, "the cursor journal cannot be read");
}

// A session folder left by a program that ended while recording: a video that plays as far
// as it got (four seconds, more than the journals below cover), and the journal, but no
// project file.
std::filesystem::path UnfinishedSession(const std::filesystem::path& root, const std::string& name,
                                        const std::string& journal) {
  const auto folder = root / name;
  std::filesystem::create_directories(folder);
  // Four seconds of video outlast both marks in kClicks, so the recovered duration must come from
  // the journal, not from the video.
  writeTestVideo(folder / "recording.mp4", 4);
  writeFile(folder / "cursor.journal", journal);
  return folder;
}

// Marks at 1.5 s (45 frames) and 3 s (90 frames, which is 3 s at 30 fps). Two button 0 presses
// fall before the last mark and a move falls after it. A recovered session is therefore expected
// to last 3,000,000 µs with two clicks.
const std::string kClicks = std::string(kHead) +
                            "E 100000 move 0 0.2 0.2\nE 1000000 down 0 0.3 0.4\n"
                            "E 1100000 up 0 0.3 0.4\nM 1500000 45\nE 2000000 down 0 0.7 0.7\n"
                            "E 2050000 up 0 0.7 0.7\nM 3000000 90\nE 3100000 move 0 0.1 0.1\n";

// The scan's result is compared with the normal stop path. The journal is read and finalized by
// hand into another folder, and the scan's own project file must match that file byte for byte.
TEST(RecoveryTest, MakesTheProjectFileANormalStopWouldHaveWrittenFromTheSameJournal) {
  TemporaryFolder root;
  const auto folder = UnfinishedSession(root.path(), "session-20260101-100000", kClicks);
  const std::string video = readFile(folder / "recording.mp4");

  // What a stop at the last mark writes, through the same writer, elsewhere.
  TemporaryFolder elsewhere;
  std::string reason;
  const std::optional<JournalRecording> journal =
      readCursorJournal(folder / "cursor.journal", reason);
  ASSERT_TRUE(journal) << reason;
  // kRecoveredLabel and kRecoveredPreset are the label and preset the scan is expected to give a
  // recovered session; with any other pair the two project files would differ.
  const KettuSessionSummary normal = KettuStorage().finalizeKettuBundle(
      stoppedCaptureFromJournal(*journal, folder / "recording.mp4"), kRecoveredLabel,
      kRecoveredPreset, elsewhere.path() / "project.kettu", elsewhere.path());

  // This scan finds a folder with a journal and no project file, so it must write the project
  // file, remove the journal and count one recovery.
  const SessionLibraryScan scan = KettuStorage::scanSessionLibrary(root.path());
  EXPECT_TRUE(scan.damaged.empty());
  EXPECT_EQ(scan.recoveredCount, 1);
  ASSERT_EQ(scan.sessions.size(), 1u);
  const KettuSessionSummary& session = scan.sessions[0];
  EXPECT_TRUE(session.recovered);
  EXPECT_EQ(session.sessionDir, folder);
  EXPECT_EQ(session.durationUs, 3000000);
  EXPECT_EQ(session.width, 1280);
  EXPECT_EQ(session.fps, 30);
  EXPECT_EQ(session.clickCount, 2);
  EXPECT_EQ(session.zoomSegmentCount, normal.zoomSegmentCount);
  EXPECT_GT(session.zoomSegmentCount, 0) << "the clicks are zoomed on";
  EXPECT_EQ(readFile(folder / "project.kettu"), readFile(elsewhere.path() / "project.kettu"));
  EXPECT_FALSE(std::filesystem::exists(folder / "cursor.journal"))
      << "removed once the project file is written";
  EXPECT_EQ(readFile(folder / "recording.mp4"), video) << "rewritten apart from the scan";

  // Told once: the next scan lists it as any other session.
  const SessionLibraryScan again = KettuStorage::scanSessionLibrary(root.path());
  // The journal is gone after the first scan, so the second scan finds an ordinary project file
  // and counts no recovery.
  EXPECT_EQ(again.recoveredCount, 0);
  ASSERT_EQ(again.sessions.size(), 1u);
  EXPECT_FALSE(again.sessions[0].recovered);
  EXPECT_EQ(again.sessions[0].durationUs, 3000000);
}

// One way a session folder can fail recovery, with the reason the scan must report for it.
struct DamageCase {
  const char* name;
  std::string journal;
  std::string video;
  std::string reason;
};

void PrintTo(const DamageCase& c, std::ostream* out) {
  *out << c.name;
}

class DamagedRecoveryTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedRecoveryTest, LeavesTheFilesAsTheyWereAndNamesTheReason) {
  const DamageCase& c = GetParam();
  TemporaryFolder root;
  // The damaged folder's video is replaced by the case's bytes. A second, healthy folder is added,
  // so the test also shows that one failure does not stop the scan.
  const auto folder = UnfinishedSession(root.path(), "session-20260101-100000", c.journal);
  writeFile(folder / "recording.mp4", c.video);
  UnfinishedSession(root.path(), "session-20260101-110000", kClicks);

  const SessionLibraryScan scan = KettuStorage::scanSessionLibrary(root.path());
  ASSERT_EQ(scan.damaged.size(), 1u);
  EXPECT_EQ(scan.damaged[0].sessionDir, folder);
  EXPECT_EQ(scan.damaged[0].reason, c.reason);
  EXPECT_EQ(scan.recoveredCount, 1) << "the other folder is recovered all the same";
  ASSERT_EQ(scan.sessions.size(), 1u);
  // Only the healthy folder is listed among sessions; the damaged one appears only in damaged.
  EXPECT_NE(scan.sessions[0].sessionDir, folder);
  EXPECT_EQ(readFile(folder / "cursor.journal"), c.journal);
  EXPECT_EQ(readFile(folder / "recording.mp4"), c.video);
  EXPECT_FALSE(std::filesystem::exists(folder / "project.kettu"));
  // Exactly the journal and the video remain, so a failed recovery leaves no temporary or partial
  // file in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            2);
}

// NothingRecorded ends on a mark with zero frames, which the reader refuses as in NoFrameYet.
// EmptyVideo pairs a good journal with a zero-byte video, so a readable journal alone does not
// make a session.
INSTANTIATE_TEST_SUITE_P(Damage, DamagedRecoveryTest,
                         ::testing::Values(DamageCase{"BrokenJournal", "garbage\n", "video bytes",
                                                      "not a cursor journal"},
                                           DamageCase{"NothingRecorded",
                                                      std::string(kHead) + "M 0 0\n", "video bytes",
                                                      "the cursor journal holds no recorded frame"},
                                           DamageCase{"EmptyVideo", kClicks, "",
                                                      "the video is empty or cannot be read"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecoveryTest, ARecordingStillGoingOnIsLeftAlone) {
  TemporaryFolder root;
  const auto folder = UnfinishedSession(root.path(), "session-20260101-100000", kClicks);
  // As the host holds the journal of the session it records.
  const int held = ::open((folder / "cursor.journal").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The exclusive non-blocking flock must succeed here, and while it is held the scan must treat
  // the folder as still recording.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // The lock is released only after this call, so the whole scan runs while the journal is held.
  const SessionLibraryScan scan = KettuStorage::scanSessionLibrary(root.path());
  ::close(held);
  // A held journal is neither recovered nor damaged. The folder is skipped entirely, and its
  // journal keeps every byte.
  EXPECT_TRUE(scan.sessions.empty());
  EXPECT_TRUE(scan.damaged.empty());
  EXPECT_EQ(scan.recoveredCount, 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "project.kettu"));
  EXPECT_EQ(readFile(folder / "cursor.journal"), kClicks);
}

// A crash between writing the project file and removing the journal: the project file
// holds the track, so the journal is only a left-over. A project file that does not read
// keeps the journal, the only track there is.
TEST(RecoveryTest, AJournalBesideAProjectFileThatReadsIsALeftOver) {
  // The first folder's project file parses as JSON and the second's does not; both folders carry
  // the same journal.
  TemporaryFolder root;
  const auto folder = UnfinishedSession(root.path(), "session-20260101-100000", kClicks);
  writeFile(folder / "project.kettu", "{}");
  const auto broken = UnfinishedSession(root.path(), "session-20260101-110000", kClicks);
  writeFile(broken / "project.kettu", "{broken");

  const SessionLibraryScan scan = KettuStorage::scanSessionLibrary(root.path());
  EXPECT_EQ(scan.recoveredCount, 0);
  // Only the folder whose project file reads is listed. The broken one keeps both its project file
  // and its journal exactly as written.
  ASSERT_EQ(scan.sessions.size(), 1u);
  EXPECT_EQ(readFile(folder / "project.kettu"), "{}");
  EXPECT_FALSE(std::filesystem::exists(folder / "cursor.journal"));
  EXPECT_EQ(readFile(broken / "project.kettu"), "{broken");
  EXPECT_EQ(readFile(broken / "cursor.journal"), kClicks);
}

}  // namespace
}  // namespace veltrano::studio
