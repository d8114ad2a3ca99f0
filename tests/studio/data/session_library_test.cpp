/*
 * Covers the listing of a session library root by KettuStorage::loadExistingSessions: which
 * folders list, the summary each yields, newest-video-first order, symlinked folders, and many
 * folders at once. The listing writes a library index that keys each session's project-file stamp
 * and facts by session id. The index tests show that a later listing reuses those facts while the
 * stamp matches, reads changed files again, drops removed or broken sessions, and rebuilds an
 * index it cannot trust. Each result is checked against a full scan made with the index moved
 * aside. The root cases cover a missing root, a plain file, an empty folder, and a folder that
 * cannot be opened.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include <sys/resource.h>

#include "studio/data/kettu_storage.h"
#include "studio/data/library_index.h"
#include "tests/studio/data/temporary_folder.h"

namespace veltrano::studio {
namespace {

using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// Every test copies this tree into its own temporary folder, so the fixture itself is never
// written.
const std::filesystem::path kLibraryFixture =
    std::filesystem::path(VELTRANO_STUDIO_DATA_FIXTURES) / "library";

// A copy of the fixture library whose videos carry known modification times, the later
// ones on purpose in an order that differs from the folders' names.
class SessionLibraryTest : public ::testing::Test {
 protected:
  // Every video first gets baseTime, and then three get 10, 20 and 30 seconds after it. That makes
  // the newest-first order defaults, nulls, clicks, unlike the folders' alphabetical order.
  // Entries without a video are left as copied.
  void SetUp() override {
    root = temporary.path() / "Quorvel";
    std::filesystem::copy(kLibraryFixture, root, std::filesystem::copy_options::recursive);
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
      const std::filesystem::path video = entry.path() / "recording.mp4";
      if (std::filesystem::exists(video)) {
        std::filesystem::last_write_time(video, baseTime);
      }
    }
    setVideoTime("session-clicks", std::chrono::seconds(10));
    setVideoTime("session-nulls", std::chrono::seconds(20));
    setVideoTime("session-defaults", std::chrono::seconds(30));
  }

  void setVideoTime(const std::string& folder, std::chrono::seconds afterBase) {
    std::filesystem::last_write_time(root / folder / "recording.mp4", baseTime + afterBase);
  }

  // Converts a file-clock time to the system clock's own duration type, so it compares equal to
  // createdAt. For example, createdAt(10s) is the instant setVideoTime gave session-clicks.
  std::chrono::system_clock::time_point createdAt(std::chrono::seconds afterBase) const {
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(baseTime + afterBase));
  }

  static std::vector<std::string> idsOf(const std::vector<KettuSessionSummary>& sessions) {
    std::vector<std::string> ids;
    for (const KettuSessionSummary& session : sessions) {
      ids.push_back(session.sessionId());
    }
    return ids;
  }

  TemporaryFolder temporary;
  std::filesystem::path root;
  // Taken when each fixture is built, a day back, so every time a test sets lies in the past.
  const std::filesystem::file_time_type baseTime =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
};

TEST_F(SessionLibraryTest, ListsOnlyReadableSessionsNewestVideoFirst) {
  // Broken JSON, a JSON array, a source that is not an object, a width that is text,
  // events or segments that are not arrays, text that is not UTF-8, a project file that is
  // a folder, a folder without a project file, one without a video and a loose file are
  // all left out.
  const std::vector<KettuSessionSummary> sessions = KettuStorage::loadExistingSessions(root);
  // The remaining three are ordered by video time: defaults at +30 s, nulls at +20 s, clicks at
  // +10 s.
  EXPECT_EQ(idsOf(sessions),
            (std::vector<std::string>{"session-defaults", "session-nulls", "session-clicks"}));
}

TEST_F(SessionLibraryTest, ReadsTheSummaryBackFromTheProjectFile) {
  const std::vector<KettuSessionSummary> sessions = KettuStorage::loadExistingSessions(root);
  std::map<std::string, KettuSessionSummary> byId;
  for (const KettuSessionSummary& session : sessions) {
    byId[session.sessionId()] = session;
  }
  ASSERT_EQ(byId.count("session-clicks"), 1u);
  const KettuSessionSummary& clicks = byId["session-clicks"];
  EXPECT_EQ(clicks.sessionDir, root / "session-clicks");
  EXPECT_EQ(clicks.videoPath, root / "session-clicks" / "recording.mp4");
  EXPECT_EQ(clicks.kettuPath, root / "session-clicks" / "project.kettu");
  EXPECT_EQ(clicks.width, 1280);  // 1280.7 cut towards zero
  EXPECT_EQ(clicks.height, 720);
  EXPECT_EQ(clicks.fps, 30);  // absent
  EXPECT_EQ(clicks.durationUs, 4'500'000);
  // Presses without "button", with 0.0 and with null count; button 2 and "0" do not.
  EXPECT_EQ(clicks.clickCount, 3);
  EXPECT_EQ(clicks.zoomSegmentCount, 3);
  // The project file does not name the frame source: the platform's own first choice.
#ifdef _WIN32
  EXPECT_EQ(clicks.backend, "dxgi");
#else
  EXPECT_EQ(clicks.backend, "xshm");
#endif
  // createdAt is the video's modification time, not the project file's.
  EXPECT_EQ(clicks.createdAt, createdAt(std::chrono::seconds(10)));

  // One fixture leaves fields out and the other sets them to null. Both give the same defaults:
  // 1920×1080 at 30 fps, zero duration, no clicks and no zoom segments.
  for (const char* id : {"session-defaults", "session-nulls"}) {
    ASSERT_EQ(byId.count(id), 1u) << id;
    const KettuSessionSummary& defaults = byId[id];
    EXPECT_EQ(defaults.width, 1920) << id;
    EXPECT_EQ(defaults.height, 1080) << id;
    EXPECT_EQ(defaults.fps, 30) << id;
    EXPECT_EQ(defaults.durationUs, 0) << id;
    EXPECT_EQ(defaults.clickCount, 0) << id;
    EXPECT_EQ(defaults.zoomSegmentCount, 0) << id;
  }
}

TEST_F(SessionLibraryTest, OrderFollowsTheVideosNotTheFolderNames) {
  // At +40 s session-clicks becomes the newest and moves to the front, while the other two keep
  // their order.
  setVideoTime("session-clicks", std::chrono::seconds(40));
  EXPECT_EQ(idsOf(KettuStorage::loadExistingSessions(root)),
            (std::vector<std::string>{"session-clicks", "session-defaults", "session-nulls"}));
}

// The copied session's video at +50 s is the newest. It lists first under the link's path inside
// the root, not under the target's path. The dangling link adds nothing, so the count is the three
// fixtures plus the link.
TEST_F(SessionLibraryTest, LinkToAFolderCountsAsAFolder) {
  const std::filesystem::path elsewhere = temporary.path() / "elsewhere";
  std::filesystem::copy(root / "session-defaults", elsewhere);
  std::filesystem::last_write_time(elsewhere / "recording.mp4",
                                   baseTime + std::chrono::seconds(50));
  std::filesystem::create_directory_symlink(elsewhere, root / "linked");
  std::filesystem::create_symlink(root / "missing", root / "dangling");
  const std::vector<KettuSessionSummary> sessions = KettuStorage::loadExistingSessions(root);
  ASSERT_FALSE(sessions.empty());
  EXPECT_EQ(sessions[0].sessionDir, root / "linked");
  EXPECT_EQ(sessions.size(), 4u);
}

TEST_F(SessionLibraryTest, ManySessionsAreAllRead) {
  // More folders than the scan has workers, so every worker takes several.
  for (int i = 0; i < 40; ++i) {
    const std::filesystem::path folder = root / ("extra-" + std::to_string(i));
    std::filesystem::create_directory(folder);
    writeFile(folder / "project.kettu", "{\"source\": {\"fps\": " + std::to_string(i + 1) + "}}");
    writeFile(folder / "recording.mp4", "");
    std::filesystem::last_write_time(folder / "recording.mp4",
                                     baseTime + std::chrono::seconds(100 + i));
  }
  const std::vector<KettuSessionSummary> sessions = KettuStorage::loadExistingSessions(root);
  ASSERT_EQ(sessions.size(), 43u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(sessions[static_cast<std::size_t>(i)].fps, 40 - i);
  }
}

// ---- The library index ---------------------------------------------------------------

class LibraryIndexTest : public SessionLibraryTest {
 protected:
  std::filesystem::path indexPath() const { return root / kLibraryIndexFileName; }

  // What a listing that reads every project file finds: the index is moved away for it
  // and put back as it was.
  std::vector<KettuSessionSummary> fullScan() {
    const std::filesystem::path aside = temporary.path() / "index-aside";
    const bool hadIndex = std::filesystem::exists(indexPath());
    if (hadIndex) {
      std::filesystem::rename(indexPath(), aside);
    }
    std::vector<KettuSessionSummary> sessions = KettuStorage::loadExistingSessions(root);
    std::filesystem::remove(indexPath());
    if (hadIndex) {
      std::filesystem::rename(aside, indexPath());
    }
    return sessions;
  }

  // Rewrites a project file with another frame rate.
  void rewriteFps(const std::string& folder, int fps) {
    writeFile(root / folder / "project.kettu",
              "{\"source\": {\"fps\": " + std::to_string(fps) + ", \"durationUs\": 5}}");
  }

  // Gives nullopt when the id is not listed, so EXPECT_FALSE on it checks that a session is
  // absent.
  static std::optional<std::int64_t> fpsOf(const std::vector<KettuSessionSummary>& sessions,
                                           const std::string& id) {
    for (const KettuSessionSummary& session : sessions) {
      if (session.sessionId() == id) {
        return session.fps;
      }
    }
    return std::nullopt;
  }
};

// The first listing writes one entry per session, whose stamp equals stampOfProjectFile, and a
// second listing returns the same list.
TEST_F(LibraryIndexTest, AListingWritesAnIndexOfEverySessionAndTheNextOneUsesIt) {
  const std::vector<KettuSessionSummary> first = KettuStorage::loadExistingSessions(root);
  ASSERT_EQ(first.size(), 3u);
  const LibraryIndex index = readLibraryIndex(root);
  ASSERT_EQ(index.size(), 3u);
  for (const KettuSessionSummary& session : first) {
    ASSERT_TRUE(index.contains(session.sessionId())) << session.sessionId();
    EXPECT_EQ(index.at(session.sessionId()).facts.clickCount, session.clickCount);
    EXPECT_EQ(index.at(session.sessionId()).stamp,
              stampOfProjectFile(session.kettuPath).value());
  }
  EXPECT_EQ(KettuStorage::loadExistingSessions(root), first);

  // Proof that the project file is not read while its stamp matches: a file changed
  // behind the index's back, with its size and time put back, still lists as indexed.
  const std::filesystem::path project = root / "session-clicks" / "project.kettu";
  const std::string text = readFile(project);
  const std::filesystem::file_time_type modified = std::filesystem::last_write_time(project);
  std::string forged = "{\"source\": {\"fps\": 7}}";
  ASSERT_GT(text.size(), forged.size());
  // Padding with spaces restores the old length while keeping the JSON valid. So if the file were
  // read, it would give fps 7.
  forged.resize(text.size(), ' ');
  writeFile(project, forged);
  std::filesystem::last_write_time(project, modified);
  EXPECT_EQ(fpsOf(KettuStorage::loadExistingSessions(root), "session-clicks"),
            fpsOf(first, "session-clicks"));
  // Another time alone is enough for a new read.
  std::filesystem::last_write_time(project, modified + std::chrono::seconds(1));
  EXPECT_EQ(fpsOf(KettuStorage::loadExistingSessions(root), "session-clicks"), 7);
}

TEST_F(LibraryIndexTest, AChangedSessionIsReadAgainAndAnAddedOneIsIndexed) {
  (void)KettuStorage::loadExistingSessions(root);
  rewriteFps("session-clicks", 48);
  std::filesystem::create_directory(root / "session-new");
  rewriteFps("session-new", 24);
  writeFile(root / "session-new" / "recording.mp4", "");

  const std::vector<KettuSessionSummary> sessions = KettuStorage::loadExistingSessions(root);
  EXPECT_EQ(fpsOf(sessions, "session-clicks"), 48);
  EXPECT_EQ(fpsOf(sessions, "session-new"), 24);
  // Reading through the index, updated by one changed and one added session, gives exactly what a
  // listing without an index gives, and the index now holds both new frame rates.
  EXPECT_EQ(sessions, fullScan());
  const LibraryIndex index = readLibraryIndex(root);
  EXPECT_EQ(index.at("session-clicks").facts.fps, 48);
  EXPECT_EQ(index.at("session-new").facts.fps, 24);
}

TEST_F(LibraryIndexTest, ARemovedSessionLeavesTheListAndTheIndex) {
  (void)KettuStorage::loadExistingSessions(root);
  std::filesystem::remove_all(root / "session-nulls");
  // A folder that lost its project file is no session either.
  std::filesystem::remove(root / "session-clicks" / "project.kettu");

  const std::vector<KettuSessionSummary> sessions = KettuStorage::loadExistingSessions(root);
  EXPECT_EQ(idsOf(sessions), std::vector<std::string>{"session-defaults"});
  EXPECT_EQ(sessions, fullScan());
  const LibraryIndex index = readLibraryIndex(root);
  EXPECT_EQ(index.size(), 1u);
  EXPECT_TRUE(index.contains("session-defaults"));
}

TEST_F(LibraryIndexTest, AProjectFileBrokenSinceItWasIndexedIsLeftOut) {
  (void)KettuStorage::loadExistingSessions(root);
  // The file is cut mid-object, so it is left out of the list and its entry leaves the index, even
  // though the index held it before.
  writeFile(root / "session-nulls" / "project.kettu", "{\"source\": ");
  const std::vector<KettuSessionSummary> sessions = KettuStorage::loadExistingSessions(root);
  EXPECT_FALSE(fpsOf(sessions, "session-nulls"));
  EXPECT_EQ(sessions, fullScan());
  EXPECT_FALSE(readLibraryIndex(root).contains("session-nulls"));
}

struct CorruptIndexCase {
  const char* name;
  // Turns the index a listing wrote into the broken one.
  std::function<void(const std::filesystem::path& index)> breakIt;
};

class CorruptIndexTest : public LibraryIndexTest,
                         public ::testing::WithParamInterface<CorruptIndexCase> {};

// The expected list is made before any index exists. A listing then writes an index, which the
// case breaks, and the next listing must still return the expected list. When a regular file sits
// at the index path afterwards, it must be a rewritten index of three entries that a further
// listing can use. The stream after << prints its text on failure.
TEST_P(CorruptIndexTest, IsNotTrustedAndIsWrittenAgain) {
  const std::vector<KettuSessionSummary> expected = fullScan();
  ASSERT_EQ(expected.size(), 3u);
  (void)KettuStorage::loadExistingSessions(root);
  GetParam().breakIt(indexPath());

  EXPECT_EQ(KettuStorage::loadExistingSessions(root), expected);
  if (std::filesystem::is_regular_file(indexPath())) {
    EXPECT_EQ(readLibraryIndex(root).size(), 3u) << readFile(indexPath());
    EXPECT_EQ(KettuStorage::loadExistingSessions(root), expected);
  }
}

// Replaces `from` by `to` once in the index's text.
std::function<void(const std::filesystem::path&)> edit(std::string from, std::string to) {
  return [from, to](const std::filesystem::path& index) {
    std::string text = readFile(index);
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), to);
    writeFile(index, text);
  };
}

std::function<void(const std::filesystem::path&)> replaceWith(std::string text) {
  return [text](const std::filesystem::path& index) { writeFile(index, text); };
}

// SizeIsText puts text where the size number was and moves that number under an extra key, so the
// JSON stays valid and only the value's type is wrong. EntryIsNotAnObject turns the session-clicks
// entry into a number and moves its old object under another key. FactMissing renames the
// clickCount key, so that fact is absent.
INSTANTIATE_TEST_SUITE_P(
    Indexes, CorruptIndexTest,
    ::testing::Values(
        CorruptIndexCase{"Empty", replaceWith("")},
        CorruptIndexCase{"CutShort",
                         [](const std::filesystem::path& index) {
                           // Keeping half the text leaves the JSON unterminated.
                           const std::string text = readFile(index);
                           writeFile(index, text.substr(0, text.size() / 2));
                         }},
        CorruptIndexCase{"NotUtf8", replaceWith("{\"kind\": \"\xff\xfe\"}")},
        CorruptIndexCase{"AnArray", replaceWith("[1, 2, 3]")},
        CorruptIndexCase{"OtherKind", edit("veltrano-library-index", "something-else")},
        CorruptIndexCase{"OtherVersion", edit("\"version\": 1", "\"version\": 2")},
        CorruptIndexCase{"SizeIsText", edit("\"projectBytes\": ", "\"projectBytes\": \"1\", \"x\": ")},
        CorruptIndexCase{"FactMissing", edit("\"clickCount\": ", "\"clicks\": ")},
        CorruptIndexCase{"EntryIsNotAnObject", edit("\"session-clicks\": {", "\"session-clicks\": 5, \"unused\": {")},
        // A stamp that matches no file: its facts (here a lie) are not used.
        CorruptIndexCase{"StaleStampWithWrongFacts",
                         [](const std::filesystem::path& index) {
                           // The entry is shifted by one nanosecond so its stamp matches no file,
                           // and 100 clicks are added. If the listing took these facts,
                           // session-clicks would count 100 extra clicks and the list would differ
                           // from the expected one.
                           LibraryIndex entries = readLibraryIndex(index.parent_path());
                           LibraryIndexEntry& entry = entries.at("session-clicks");
                           entry.stamp.modifiedNs -= 1;
                           entry.facts.clickCount += 100;
                           writeFile(index, libraryIndexText(entries));
                         }},
        // Cannot be read or replaced: the listing goes on without it.
        CorruptIndexCase{"AFolderInItsPlace",
                         [](const std::filesystem::path& index) {
                           // With a folder at the path, reading and rewriting the index both fail.
                           // The listing must still return the expected list, and the
                           // is_regular_file check above skips the second round.
                           std::filesystem::remove(index);
                           std::filesystem::create_directory(index);
                         }}),
    [](const ::testing::TestParamInfo<CorruptIndexCase>& info) { return info.param.name; });

TEST(SessionLibraryRootTest, MissingRootGivesAnEmptyList) {
  TemporaryFolder temporary;
  // A missing root, a root that is a plain file, and an empty folder each list nothing and throw
  // nothing.
  EXPECT_TRUE(KettuStorage::loadExistingSessions(temporary.path() / "missing").empty());
  writeFile(temporary.path() / "file", "");
  EXPECT_TRUE(KettuStorage::loadExistingSessions(temporary.path() / "file").empty());
  EXPECT_TRUE(KettuStorage::loadExistingSessions(temporary.path()).empty());
}

// With the soft limit on open files at zero, the root itself cannot be opened. The listing must
// then throw KettuStorageError naming that root, not return an empty list.
TEST(SessionLibraryRootTest, RootThatCannotBeListedRaises) {
  TemporaryFolder temporary;
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  rlimit none = old;
  none.rlim_cur = 0;  // no file descriptor can be opened, the folder's included
  ::setrlimit(RLIMIT_NOFILE, &none);
  // The error is caught into an optional so the limit is restored before any ASSERT can return
  // early and leave the process unable to open files.
  std::optional<KettuStorageError> raised;
  try {
    (void)KettuStorage::loadExistingSessions(temporary.path());
  } catch (const KettuStorageError& error) {
    raised = error;
  }
  ::setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(raised);
  EXPECT_EQ(raised->path(), temporary.path());
}

}  // namespace
}  // namespace veltrano::studio
