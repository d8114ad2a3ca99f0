// The shell actions' guards and the capability probes against a real Windows API (Wine in
// the test runs): Explorer's arguments checked with the system's own command-line splitter,
// and the WebView2 probe against registry keys the test writes into its prefix.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/desktop/win32/win32_shell_actions.h"

namespace veltrano::desktop::win32 {
namespace {

std::string Printable(std::wstring_view text) {
  std::string result;
  for (wchar_t unit : text) {
    // Only code units 0x20 to 0x7E pass through as they are; every other unit becomes its own
    // escape.
    if (unit >= 0x20 && unit < 0x7F) {
      result += static_cast<char>(unit);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
      result += escaped;
    }
  }
  return result;
}

// How a program that splits its command line the C runtime's way would read the
// arguments: the switch must come out whole, and nothing may come out after it.
std::vector<std::wstring> SplitLikeTheCRuntime(const std::wstring& parameters) {
  // A program name goes first because CommandLineToArgvW reads the first token by its own rules;
  // the loop from index 1 then collects only the parameters.
  const std::wstring commandLine = L"explorer.exe " + parameters;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> result;
  // A failed split gives an empty vector, which the caller's check for exactly one piece then
  // rejects.
  if (arguments == nullptr) return result;
  for (int index = 1; index < count; ++index) result.emplace_back(arguments[index]);
  // The strings are copied out first, because this single LocalFree releases the block that holds
  // both the pointer array and the strings.
  LocalFree(arguments);
  return result;
}

// One row of the Explorer table: a path, and whether ExplorerSelectArguments must produce
// arguments for it.
struct ExplorerCase {
  std::wstring path;
  bool accepted;
};

// gtest finds this overload by argument lookup when it names a parameter; the path goes through
// Printable so control characters show as escapes.
void PrintTo(const ExplorerCase& item, std::ostream* out) {
  *out << Printable(item.path) << (item.accepted ? " (accepted)" : " (refused)");
}

class ExplorerSelectArgumentsTest : public ::testing::TestWithParam<ExplorerCase> {};

// An accepted path must meet two checks: the exact quoted form, and a C-runtime split that yields
// one argument with the quotes removed, so nothing in the path can end the quote or start a second
// argument.
TEST_P(ExplorerSelectArgumentsTest, QuotesAFullPathWholeAndRefusesWhatCouldBreakOut) {
  const ExplorerCase& item = GetParam();
  const std::optional<std::wstring> arguments = ExplorerSelectArguments(item.path);
  if (!item.accepted) {
    // value_or lets the message show any arguments that were produced by mistake; on a correct
    // refusal it prints nothing.
    EXPECT_FALSE(arguments.has_value()) << Printable(arguments.value_or(L""));
    return;
  }
  ASSERT_TRUE(arguments.has_value());
  EXPECT_EQ(*arguments, L"/select,\"" + item.path + L"\"");
  const std::vector<std::wstring> split = SplitLikeTheCRuntime(*arguments);
  // More than one piece means the path escaped its quotes. For example, "C:\clips\" would give
  // /select,"C:\clips\", where the final backslash-quote reads as a literal quote.
  ASSERT_EQ(split.size(), 1u) << Printable(*arguments);
  EXPECT_EQ(split[0], L"/select," + item.path);
}

// The accepted rows hold commas, ampersands, carets, percent signs, spaces, non-ASCII text and UNC
// paths, which a quoted argument carries whole. The refused rows are relative, drive-relative,
// forward-slash, device-namespace or trailing-backslash paths, or paths that hold a quote, a
// control character, a wildcard, a pipe, an angle bracket or a colon after the drive.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExplorerSelectArgumentsTest,
    ::testing::Values(
        ExplorerCase{L"C:\\Users\\me\\Videos\\recording.mp4", true},
        ExplorerCase{L"C:\\Users\\me\\My Videos\\take two.mp4", true},
        ExplorerCase{L"C:\\clips\\a, b,c.mp4", true},
        ExplorerCase{L"C:\\clips\\this & that.mp4", true},
        ExplorerCase{L"C:\\clips\\caret^ed.mp4", true},
        ExplorerCase{L"C:\\clips\\%USERPROFILE%.mp4", true},
        ExplorerCase{L"D:\\录屏\\会议 2024.mp4", true},
        ExplorerCase{L"C:\\clips\\-n.mp4", true},
        ExplorerCase{L"c:\\lower\\case.mp4", true},
        ExplorerCase{L"\\\\server\\share\\录屏.mp4", true},
        ExplorerCase{L"C:\\clips\\emoji 🎬.mp4", true},
        // Would read as a switch, or hang off the current drive or folder.
        ExplorerCase{L"/select,C:\\Windows\\System32\\calc.exe", false},
        ExplorerCase{L"/root,C:\\", false},
        ExplorerCase{L"-recording.mp4", false},
        ExplorerCase{L"recording.mp4", false},
        ExplorerCase{L"C:recording.mp4", false},
        ExplorerCase{L"\\clips\\recording.mp4", false},
        ExplorerCase{L"C:/clips/recording.mp4", false},
        ExplorerCase{L"\\\\?\\C:\\clips\\recording.mp4", false},
        ExplorerCase{L"\\\\.\\C:\\clips\\recording.mp4", false},
        ExplorerCase{L"\\\\\\clips\\recording.mp4", false},
        // A trailing backslash escapes the closing quote.
        ExplorerCase{L"C:\\clips\\", false},
        ExplorerCase{L"C:\\clips\\\\", false},
        ExplorerCase{L"C:\\", false},
        // Characters no Windows name holds; a quote would end the value early.
        ExplorerCase{L"C:\\clips\\a\".mp4", false},
        ExplorerCase{L"C:\\clips\\a.mp4\" /root,\"C:\\Windows", false},
        ExplorerCase{L"C:\\clips\\line\nbreak.mp4", false},
        ExplorerCase{L"C:\\clips\\tab\there.mp4", false},
        ExplorerCase{L"C:\\clips\\return\r.mp4", false},
        ExplorerCase{L"C:\\clips\\delete\x7F.mp4", false},
        ExplorerCase{L"C:\\clips\\wild*.mp4", false},
        ExplorerCase{L"C:\\clips\\what?.mp4", false},
        ExplorerCase{L"C:\\clips\\a|b.mp4", false},
        ExplorerCase{L"C:\\clips\\<a>.mp4", false},
        ExplorerCase{L"C:\\clips\\a.mp4:stream", false},
        ExplorerCase{L"", false}));

// A UTF-8 path and the exact Explorer arguments expected for it, or nullopt where the path must be
// refused.
struct RevealCase {
  std::string path;  // UTF-8, as the UI sends it
  std::optional<std::wstring> arguments;
};

void PrintTo(const RevealCase& item, std::ostream* out) {
  *out << ::testing::PrintToString(item.path);
}

class RevealArgumentsTest : public ::testing::TestWithParam<RevealCase> {};

// Both sides are compared through Printable, so a mismatch in a non-ASCII or control character
// shows as readable escapes.
TEST_P(RevealArgumentsTest, BringsAbsolutePathsIntoTheSystemsFormAndRefusesTheRest) {
  const RevealCase& item = GetParam();
  const std::optional<std::wstring> arguments = RevealArgumentsForPath(item.path);
  ASSERT_EQ(arguments.has_value(), item.arguments.has_value())
      << item.path << " -> " << (arguments ? Printable(*arguments) : "nothing");
  if (arguments) {
    EXPECT_EQ(Printable(*arguments), Printable(*item.arguments));
  }
  // Only refused paths are passed to RevealInExplorer, so no case in the table opens a window.
  if (!item.arguments) {
    // Refused paths never reach Explorer.
    EXPECT_FALSE(RevealInExplorer(item.path));
  }
}

// The accepted rows show the normalising. Forward slashes become backslashes, "." and ".."
// segments collapse (Videos\..\录屏 1.mp4 becomes C:\Users\me\录屏 1.mp4), and a leading // becomes a
// UNC prefix. The explicit length in the NUL row keeps the NUL and the text after it inside the
// string.
INSTANTIATE_TEST_SUITE_P(
    Paths, RevealArgumentsTest,
    ::testing::Values(
        RevealCase{"C:\\Users\\me\\Videos\\recording.mp4",
                   L"/select,\"C:\\Users\\me\\Videos\\recording.mp4\""},
        RevealCase{"C:/Users/me/Videos/../录屏 1.mp4", L"/select,\"C:\\Users\\me\\录屏 1.mp4\""},
        RevealCase{"C:\\clips\\.\\a & b, c.mp4", L"/select,\"C:\\clips\\a & b, c.mp4\""},
        RevealCase{"//server/share/clip.mp4", L"/select,\"\\\\server\\share\\clip.mp4\""},
        RevealCase{"/tmp/recording.mp4", std::nullopt},
        RevealCase{"\\tmp\\recording.mp4", std::nullopt},
        RevealCase{"-recording.mp4", std::nullopt},
        RevealCase{"recording.mp4", std::nullopt},
        RevealCase{"..\\recording.mp4", std::nullopt},
        RevealCase{"C:recording.mp4", std::nullopt},
        RevealCase{"C:\\clips\\", std::nullopt},
        RevealCase{"C:\\clips\\a\".mp4", std::nullopt},
        RevealCase{"C:\\clips\\a\nb.mp4", std::nullopt},
        RevealCase{std::string("C:\\clips\\a.mp4\0.exe", 18), std::nullopt},
        RevealCase{"C:\\clips\\bad\xFF.mp4", std::nullopt},
        RevealCase{"\\\\?\\C:\\clips\\recording.mp4", std::nullopt},
        RevealCase{"", std::nullopt}));

// A URL and whether IsShellOpenableUrl must accept it.
struct LinkCase {
  std::string url;
  bool openable;
};

void PrintTo(const LinkCase& item, std::ostream* out) {
  *out << ::testing::PrintToString(item.url);
}

class OpenableUrlTest : public ::testing::TestWithParam<LinkCase> {};

// Only refused URLs go to OpenExternalUrl, so no case launches a handler program.
TEST_P(OpenableUrlTest, OnlyWellFormedWebAndMailLinksInLowerCaseSchemes) {
  const LinkCase& item = GetParam();
  EXPECT_EQ(IsShellOpenableUrl(item.url), item.openable) << item.url;
  if (!item.openable) {
    EXPECT_FALSE(OpenExternalUrl(item.url)) << item.url;
  }
}

// The refused rows cover upper- or mixed-case schemes, https without //, other schemes, bare file
// names and paths, a leading space, and any space, quote, control character, DEL or invalid UTF-8
// byte. A non-ASCII host and path are accepted.
INSTANTIATE_TEST_SUITE_P(
    Links, OpenableUrlTest,
    ::testing::Values(LinkCase{"https://example.com/download?os=win&arch=x64", true},
                      LinkCase{"http://example.com", true},
                      LinkCase{"mailto:support@example.com?subject=Veltrano%20feedback", true},
                      LinkCase{"https://例子.测试/路径", true},
                      LinkCase{"HTTPS://example.com", false},
                      LinkCase{"Mailto:support@example.com", false},
                      LinkCase{"https:example.com", false},
                      LinkCase{"file:///C:/Windows/System32/calc.exe", false},
                      LinkCase{"ftp://example.com/file", false},
                      LinkCase{"javascript:alert(1)", false},
                      LinkCase{"C:\\Windows\\System32\\calc.exe", false},
                      LinkCase{"calc.exe", false},
                      LinkCase{" https://example.com", false},
                      LinkCase{"https://example.com/a b", false},
                      LinkCase{"https://example.com/\" --incognito", false},
                      LinkCase{"https://example.com/\n", false},
                      LinkCase{"https://example.com/\t", false},
                      LinkCase{"mailto:a@example.com\x7F", false},
                      LinkCase{"https://example.com/\xFF", false},
                      LinkCase{"", false}));

// The WebView2 runtime's registration, written into the test's own registry (Wine's
// prefix) and removed again.
constexpr const wchar_t* kWow64Key =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// This key, together with kWow64Key under both HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, gives the
// four locations named in the probe test.
constexpr const wchar_t* kNativeKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// These are the parents of both client keys. SetUp requires them to be absent, and TearDown
// deletes them with everything beneath, which removes every key a case wrote.
constexpr const wchar_t* kEdgeUpdateFolders[] = {L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate",
                                                 L"SOFTWARE\\Microsoft\\EdgeUpdate"};

// Opening the key for reading is the existence check. Any open failure, not only a missing key,
// counts as absent.
bool KeyExists(HKEY root, const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// A value for "pv": text (REG_SZ, with its terminator), or a key without the value.
struct Registration {
  HKEY root;
  const wchar_t* key;
  // With nullopt, Write creates the key and leaves pv unset.
  std::optional<std::wstring> version;
};

// The name also becomes the generated test name, after the suite's lambda keeps only its letters
// and digits.
struct ProbeCase {
  const char* name;
  std::vector<Registration> registrations;
  bool installed;
};

void PrintTo(const ProbeCase& item, std::ostream* out) {
  *out << item.name;
}

class WebView2ProbeTest : public ::testing::TestWithParam<ProbeCase> {
 protected:
  void SetUp() override {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      for (const wchar_t* folder : kEdgeUpdateFolders) {
        // A fatal failure here skips the test body, so no keys are written and the probe is not
        // called.
        ASSERT_FALSE(KeyExists(root, folder))
            << "the test's registry already holds an EdgeUpdate key; it would not clean up "
               "what it did not write";
      }
    }
  }

  void TearDown() override {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      // The result is ignored because a case may write under only one hive or view; the check that
      // follows is what catches anything left over.
      for (const wchar_t* folder : kEdgeUpdateFolders) RegDeleteTreeW(root, folder);
      for (const wchar_t* folder : kEdgeUpdateFolders) {
        EXPECT_FALSE(KeyExists(root, folder));
      }
    }
  }

  // Creates the key path, including any missing parents, and sets pv as REG_SZ. The byte count
  // includes the terminator: kVersion's 13 characters become 14 units of sizeof(wchar_t).
  static void Write(const Registration& registration) {
    HKEY key = nullptr;
    // A failed ASSERT leaves only Write, so the test still goes on to call the probe with whatever
    // was written.
    ASSERT_EQ(RegCreateKeyExW(registration.root, registration.key, 0, nullptr, 0, KEY_WRITE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (registration.version) {
      const std::wstring& text = *registration.version;
      EXPECT_EQ(RegSetValueExW(key, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                ERROR_SUCCESS);
    }
    RegCloseKey(key);
  }
};

// Every registration of the case is written before the single probe call, so mixed cases, such as
// a removed machine-wide entry next to a live per-user one, are judged together.
TEST_P(WebView2ProbeTest, ARealVersionUnderAnyOfTheFourKeysCounts) {
  const ProbeCase& item = GetParam();
  for (const Registration& registration : item.registrations) Write(registration);
  EXPECT_EQ(IsWebView2RuntimeInstalled(), item.installed) << item.name;
}

const std::wstring kVersion = L"120.0.2210.91";

// The 0.0.0.0.1 row shows that the removed marker must match the whole value, not only its start.
// By the case names, 127 characters is the longest version that fits and 200 is too long.
INSTANTIATE_TEST_SUITE_P(
    Registry, WebView2ProbeTest,
    ::testing::Values(
        ProbeCase{"nothing registered", {}, false},
        ProbeCase{"per user", {{HKEY_CURRENT_USER, kNativeKey, kVersion}}, true},
        ProbeCase{"per user, 32-bit view", {{HKEY_CURRENT_USER, kWow64Key, kVersion}}, true},
        ProbeCase{"per machine", {{HKEY_LOCAL_MACHINE, kNativeKey, kVersion}}, true},
        ProbeCase{"per machine, 32-bit view", {{HKEY_LOCAL_MACHINE, kWow64Key, kVersion}}, true},
        ProbeCase{"removed runtime",
                  {{HKEY_LOCAL_MACHINE, kWow64Key, L"0.0.0.0"},
                   {HKEY_LOCAL_MACHINE, kNativeKey, L"0.0.0.0"},
                   {HKEY_CURRENT_USER, kWow64Key, L"0.0.0.0"},
                   {HKEY_CURRENT_USER, kNativeKey, L"0.0.0.0"}},
                  false},
        ProbeCase{"a version that starts like the removed one",
                  {{HKEY_CURRENT_USER, kNativeKey, L"0.0.0.0.1"}},
                  true},
        ProbeCase{"removed per machine, installed per user",
                  {{HKEY_LOCAL_MACHINE, kNativeKey, L"0.0.0.0"},
                   {HKEY_CURRENT_USER, kWow64Key, L"0.0.0.0"},
                   {HKEY_CURRENT_USER, kNativeKey, kVersion}},
                  true},
        ProbeCase{"empty version", {{HKEY_CURRENT_USER, kNativeKey, L""}}, false},
        ProbeCase{"key without a version", {{HKEY_CURRENT_USER, kNativeKey, std::nullopt}}, false},
        ProbeCase{"version longer than the buffer",
                  {{HKEY_CURRENT_USER, kNativeKey, std::wstring(200, L'1')}},
                  false},
        ProbeCase{"longest version that fits",
                  {{HKEY_CURRENT_USER, kNativeKey, std::wstring(127, L'1')}},
                  true}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) {
      // gtest test names may hold only letters, digits and underscores, so every other character
      // is dropped: "per user, 32-bit view" becomes "peruser32bitview".
      std::string name;
      for (const char* letter = info.param.name; *letter != '\0'; ++letter) {
        if (isalnum(static_cast<unsigned char>(*letter))) name += *letter;
      }
      return name;
    });

TEST(PackageIdentityTest, AnOrdinaryProcessHasNone) {
  EXPECT_FALSE(IsRunningPackaged());
}

// What a paste in another program gets: the clipboard's CF_UNICODETEXT, or nothing.
std::optional<std::wstring> PastedText() {
  // With no owner window the clipboard can still be read; if the open fails, the helper reports
  // nothing instead of waiting.
  if (!OpenClipboard(nullptr)) return std::nullopt;
  std::optional<std::wstring> text;
  // The CF_UNICODETEXT handle must be locked to read its NUL-terminated text and unlocked before
  // the clipboard is closed, which the nesting here keeps.
  if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = std::wstring(units);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The order matters: a non-ASCII path must paste back as the matching wide text, a second copy
// must replace it, and a bad UTF-8 copy must fail and leave "second" in place.
TEST(ClipboardTest, ACopiedTextIsWhatAPasteGetsAndBadUtf8IsRefused) {
  // "C:\用户\视频\会话 1" in UTF-8.
  const std::string path = "C:\\\xE7\x94\xA8\xE6\x88\xB7\\\xE8\xA7\x86\xE9\xA2\x91\\\xE4\xBC\x9A\xE8\xAF\x9D 1";
  ASSERT_TRUE(CopyTextToClipboard(nullptr, path));
  EXPECT_EQ(PastedText(), std::wstring(L"C:\\\u7528\u6237\\\u89C6\u9891\\\u4F1A\u8BDD 1"));

  ASSERT_TRUE(CopyTextToClipboard(nullptr, "second"));
  EXPECT_EQ(PastedText(), std::wstring(L"second"));

  // 0xFF never occurs in well-formed UTF-8, so this copy must report failure.
  EXPECT_FALSE(CopyTextToClipboard(nullptr, std::string("bad \xFF bytes")));
  EXPECT_EQ(PastedText(), std::wstring(L"second"));
}

}  // namespace
}  // namespace veltrano::desktop::win32
