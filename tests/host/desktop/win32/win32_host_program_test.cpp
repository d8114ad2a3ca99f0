// quorvel_desktop.exe as the user's desktop runs it, under Wine: a folder with the program
// and data\app.so (a stand-in UI module that drives the real "quorvel/capture" channel
// and reports what came back), a profile folder of its own for the log, and the program's
// window, exit code and standard error watched from outside.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// How long a program may take before a test gives up on it; a guard against a hung run,
// not a measure of anything.
constexpr DWORD kGiveUpMs = 120000;

fs::path TestFolder() {
  wchar_t buffer[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(buffer).parent_path();
}

fs::path Modules() { return TestFolder() / L"program_under_test" / L"modules"; }

std::string Utf8(const std::wstring& text) {
  const std::u8string utf8 = fs::path(text).u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A program folder (the executable and, when given, data\app.so) and a profile folder for
// the log, both removed with the object.
class Installation {
 public:
  explicit Installation(const fs::path& module) {
    static int counter = 0;
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    root_ = fs::path(temp) / (L"veltrano-program-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(++counter));
    // Wine reuses process ids: a folder of an earlier run may be in the way.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    fs::create_directories(root_ / L"program" / L"data");
    fs::create_directories(root_ / L"profile" / L"Documents");
    fs::copy_file(TestFolder() / L"program_under_test" / L"quorvel_desktop.exe", Executable());
    if (!module.empty()) fs::copy_file(module, root_ / L"program" / L"data" / L"app.so");
  }
  ~Installation() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path Executable() const { return root_ / L"program" / L"quorvel_desktop.exe"; }
  // Not the program's folder: the module is found beside the executable, wherever the
  // program is started from.
  fs::path WorkingFolder() const { return root_; }
  fs::path Report() const { return root_ / L"report.txt"; }
  fs::path Video() const { return root_ / L"capture.mp4"; }
  fs::path Profile() const { return root_ / L"profile"; }
  fs::path StandardError() const { return root_ / L"stderr.txt"; }
  std::string Log() const {
    return ReadFile(Profile() / L"Documents" / L"Quorvel" / L"quorvel.log");
  }
  std::vector<std::string> ReportLines() const { return Lines(ReadFile(Report())); }

 private:
  fs::path root_;
};

// One run of the program, started with `arguments` (each quoted whole) and the profile of
// `installation`; standard output and error go to a file.
class ProgramRun {
 public:
  ProgramRun(const Installation& installation, const std::vector<std::wstring>& arguments) {
    std::wstring commandLine = L"\"" + installation.Executable().wstring() + L"\"";
    for (const std::wstring& argument : arguments) commandLine += L" \"" + argument + L"\"";

    // The process's environment with USERPROFILE pointing at the test's profile folder.
    std::wstring environment;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      if (_wcsnicmp(entry, L"USERPROFILE=", 12) == 0) continue;
      environment += entry;
      environment.push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
    environment += L"USERPROFILE=" + installation.Profile().wstring();
    environment.push_back(L'\0');
    environment.push_back(L'\0');

    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    output_ = CreateFileW(installation.StandardError().c_str(), GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output_;
    startup.hStdError = output_;
    PROCESS_INFORMATION process{};
    started_ = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                              CREATE_UNICODE_ENVIRONMENT, environment.data(),
                              installation.WorkingFolder().c_str(), &startup,
                              &process) != FALSE;
    if (started_) {
      CloseHandle(process.hThread);
      process_ = process.hProcess;
      id_ = process.dwProcessId;
    }
  }
  ~ProgramRun() {
    if (process_ != nullptr) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      WaitForSingleObject(process_, kGiveUpMs);
      CloseHandle(process_);
    }
    if (output_ != INVALID_HANDLE_VALUE) CloseHandle(output_);
  }

  bool Started() const { return started_; }

  // The exit code, or -1 when the program did not end in time (it is then ended).
  int WaitForExit() {
    if (process_ == nullptr || WaitForSingleObject(process_, kGiveUpMs) != WAIT_OBJECT_0) {
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }

  // The program's main window: its class, in this process.
  HWND MainWindow() const {
    struct Search {
      DWORD processId;
      HWND found;
    } search{id_, nullptr};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
          auto* search = reinterpret_cast<Search*>(parameter);
          DWORD owner = 0;
          GetWindowThreadProcessId(window, &owner);
          wchar_t className[64] = {};
          GetClassNameW(window, className, 64);
          if (owner == search->processId &&
              wcscmp(className, L"PELKO_RUNNER_WIN32_WINDOW") == 0) {
            search->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

 private:
  HANDLE output_ = INVALID_HANDLE_VALUE;
  HANDLE process_ = nullptr;
  DWORD id_ = 0;
  bool started_ = false;
};

// Waits until the report has a line starting with `prefix`; returns it, or "" after the
// guard time.
std::string WaitForReportLine(const Installation& installation, const std::string& prefix) {
  const ULONGLONG giveUp = GetTickCount64() + kGiveUpMs;
  while (GetTickCount64() < giveUp) {
    for (const std::string& line : installation.ReportLines()) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    Sleep(100);
  }
  return {};
}

std::vector<std::string> StartingWith(const std::vector<std::string>& lines,
                                      const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

ptrdiff_t IndexOf(const std::vector<std::string>& lines, const std::string& prefix) {
  for (size_t index = 0; index < lines.size(); ++index) {
    if (lines[index].rfind(prefix, 0) == 0) return static_cast<ptrdiff_t>(index);
  }
  return -1;
}

std::vector<std::wstring> ModuleArguments(const Installation& installation,
                                          const std::wstring& steps) {
  return {L"--report=" + installation.Report().wstring(),
          L"--video=" + installation.Video().wstring(), L"--steps=" + steps};
}

TEST(HostProgram, RunsTheUiModuleAndAnswersItThroughTheChannelThenClosesWithZero) {
  // The tray icon is clicked on the desktop by the harness this test runs under.
  ASSERT_GT(GetEnvironmentVariableW(L"VELTRANO_TRAY_CLICKS", nullptr, 0), 0u)
      << "run under wine_desktop.py, which clicks the tray icon";
  Installation installation(Modules() / L"app.so");
  std::vector<std::wstring> arguments = ModuleArguments(installation, L"channel");
  arguments.push_back(L"--close=menu");
  // Handed over split by the system's rules and as UTF-8: a space and non-ASCII letters.
  arguments.push_back(L"--label=\u5f55\u5236 \u00fc");
  ProgramRun run(installation, arguments);
  ASSERT_TRUE(run.Started());
  // A step that waits for the desktop (a click, a key) and never sees it shows as the last
  // line of the report.
  ASSERT_EQ(run.WaitForExit(), 0) << ReadFile(installation.StandardError()) << "report:\n"
                                  << ReadFile(installation.Report());

  const std::vector<std::string> report = installation.ReportLines();
  const std::string all = ReadFile(installation.Report());
  const std::string log = installation.Log();
  SCOPED_TRACE("report:\n" + all + "log:\n" + log);

  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.front(), "arguments --report=" + Utf8(installation.Report().wstring()) +
                                "|--video=" + Utf8(installation.Video().wstring()) +
                                "|--steps=channel|--close=menu|--label=\xE5\xBD\x95\xE5\x88\xB6 \xC3\xBC");

  // The first frame is drawn off screen while the window is still hidden; the window shows
  // only after it.
  const std::vector<std::string> frames = StartingWith(report, "frame ");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames.front(), "frame visible=0 offScreen=1");
  EXPECT_LT(IndexOf(report, "frame "), IndexOf(report, "shown"));
  EXPECT_TRUE(Contains(log, "Host: first frame drawn, showing the main window"));
  EXPECT_TRUE(Contains(log, "Host: the UI reported its first frame"));

  EXPECT_EQ(StartingWith(report, "getCapabilities").at(0),
            "getCapabilities hotkeysRegistered=1 trayReady=1 webView2Installed=0 isPackaged=0");

  const std::string targets = StartingWith(report, "listTargets").at(0);
  EXPECT_TRUE(Contains(targets, "hostWindowListed=0")) << targets;
  EXPECT_FALSE(Contains(targets, "monitors=0")) << targets;
  EXPECT_TRUE(Contains(targets, "firstMonitor=\xE6\x98\xBE\xE7\xA4\xBA\xE5\x99\xA8 1")) << targets;

  // Recording through the channel. The frame source is GDI: Wine has no desktop
  // duplication. Whether a file comes out depends on the system's MP4 writer, which Wine 8
  // lacks: the capture thread's set-up then fails at the sink writer, the status says so,
  // and the stop reports the same text as its error. The backend is named before the
  // source is set up, so only the writer's own text shows that the source was not what
  // failed.
  const std::string sinkWriterFailed =
      "\xE6\x97\xA0\xE6\xB3\x95\xE5\x88\x9B\xE5\xBB\xBA MP4 \xE5\x86\x99\xE5\x85\xA5"
      "\xE5\x99\xA8 (MFCreateSinkWriterFromURL)";
  EXPECT_EQ(StartingWith(report, "startRecording ").at(0), "startRecording ok");
  const std::string status = StartingWith(report, "getStatus").at(0);
  const std::string stopped = StartingWith(report, "stopRecording").at(0);
  const bool recorded = Contains(status, "isRecording=1");
  if (recorded) {
    EXPECT_EQ(status, "getStatus isRecording=1 isPaused=0 backend=gdi framesCounted=1 lastError=");
    EXPECT_EQ(stopped, "stopRecording ok videoPath=" + Utf8(installation.Video().wstring()) +
                           " fps=30 backend=gdi events=list");
    EXPECT_TRUE(fs::is_regular_file(installation.Video()));
  } else {
    EXPECT_EQ(status, "getStatus isRecording=0 isPaused=0 backend=gdi framesCounted=0 lastError=" +
                          sinkWriterFailed);
    EXPECT_EQ(stopped, "stopRecording error STOP_FAILED " + sinkWriterFailed);
    EXPECT_TRUE(Contains(log, "Error: " + sinkWriterFailed));
  }

  EXPECT_EQ(StartingWith(report, "updateTrayState").at(0), "updateTrayState 1");
  // Hotkey ids 1 and 2 reach the UI once each, any other id sends nothing; then the tray
  // menu's record item.
  EXPECT_EQ(StartingWith(report, "action "),
            (std::vector<std::string>{"action toggleRecord", "action togglePause",
                                      "action toggleRecord"}));
  // The menu shows the state the UI reported (recording, paused, Chinese), each time.
  const std::string menu =
      "trayMenu 1001:\xE6\x98\xBE\xE7\xA4\xBA Veltrano \xE4\xB8\xBB\xE7\xAA\x97\xE5\x8F\xA3|-|"
      "1002:\xE5\x81\x9C\xE6\xAD\xA2\xE5\xBD\x95\xE5\x88\xB6 (Ctrl+Alt+R)|"
      "1003:\xE7\xBB\xA7\xE7\xBB\xAD\xE5\xBD\x95\xE5\x88\xB6 (Ctrl+Alt+P)|-|"
      "1004:\xE9\x80\x80\xE5\x87\xBA\xE7\xA8\x8B\xE5\xBA\x8F";
  const std::string readyMenu =
      "trayMenu 1001:Show Veltrano|-|1002:Start Recording (Ctrl+Alt+R)|-|1004:Quit";
  EXPECT_EQ(StartingWith(report, "trayMenu "),
            (std::vector<std::string>{readyMenu, menu, menu, menu}));
  EXPECT_EQ(StartingWith(report, "menuDismissed"),
            (std::vector<std::string>{"menuDismissed actions=0", "menuDismissed actions=2"}));
  EXPECT_EQ(StartingWith(report, "minimizeToTray").at(0), "minimizeToTray 1 visible=0");
  EXPECT_EQ(StartingWith(report, "trayClick").at(0), "trayClick visible=1");
  EXPECT_EQ(StartingWith(report, "restoreFromTray").at(0), "restoreFromTray 1 visible=1");
  // Top-level broadcasts reach the view once each.
  EXPECT_EQ(StartingWith(report, "settingChange").size(), 1u);
  EXPECT_EQ(StartingWith(report, "fontChange").size(), 1u);
  EXPECT_EQ(StartingWith(report, "StartRecording").at(0), "StartRecording notImplemented");
  EXPECT_EQ(StartingWith(report, "startRecordingAgain").at(0), "startRecordingAgain ok");
  const std::string settled = StartingWith(report, "settled ").at(0);
  // Under Wine the second recording, like the first, gives up at its writer before the close.
  EXPECT_EQ(settled, recorded ? "settled isRecording=1" : "settled isRecording=0");

  // Closed from the tray menu's quit item while the second recording ran: stopped without a
  // word to the UI, the tray icon gone, the view destroyed last of all the module saw.
  ASSERT_GE(report.size(), 3u);
  EXPECT_EQ(report.at(report.size() - 3), "done");
  EXPECT_EQ(report.at(report.size() - 2), menu);
  EXPECT_EQ(report.back(), "viewDestroyed");
  EXPECT_TRUE(Contains(log, "Host: tray icon added"));
  // A recording that runs at the close is stopped by the host; one whose set-up failed has
  // nothing to stop.
  EXPECT_EQ(Contains(log, "Host: window closed while recording; the recording is stopped"),
            settled == "settled isRecording=1");
  EXPECT_TRUE(Contains(log, "Host: tray icon removed"));
  EXPECT_TRUE(Contains(log, "Host: closed"));
  EXPECT_FALSE(Contains(log, "Host: a global hotkey is held by another program"));
}

TEST(HostProgram, ASecondInstanceFindsTheHotkeysTakenAndTheFirstClosesWithZero) {
  Installation first(Modules() / L"app.so");
  ProgramRun firstRun(first, ModuleArguments(first, L"hold"));
  ASSERT_TRUE(firstRun.Started());
  ASSERT_EQ(WaitForReportLine(first, "getCapabilities"),
            "getCapabilities hotkeysRegistered=1 trayReady=1 webView2Installed=0 isPackaged=0")
      << first.Log();

  // The main window as the desktop sees it: made at (10, 10) and 1280 x 720 (Wine's
  // desktop is at 96 DPI), then shown, titled and framed, still of that size wherever a
  // window manager placed it.
  EXPECT_EQ(StartingWith(first.ReportLines(), "hostWindow").at(0), "hostWindow 10,10 1280x720");
  const HWND window = firstRun.MainWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  wchar_t title[32] = {};
  GetWindowTextW(window, title, 32);
  EXPECT_STREQ(title, L"Veltrano");
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_OVERLAPPEDWINDOW,
            static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
  RECT frame{};
  GetWindowRect(window, &frame);
  EXPECT_EQ(frame.right - frame.left, 1280);
  EXPECT_EQ(frame.bottom - frame.top, 720);
  // The view fills the client area.
  const HWND view = GetWindow(window, GW_CHILD);
  ASSERT_NE(view, nullptr);
  RECT client{};
  RECT viewRect{};
  GetClientRect(window, &client);
  GetClientRect(view, &viewRect);
  EXPECT_EQ(viewRect.right, client.right);
  EXPECT_EQ(viewRect.bottom, client.bottom);

  Installation second(Modules() / L"app.so");
  std::vector<std::wstring> arguments = ModuleArguments(second, L"capabilities");
  arguments.push_back(L"--close");
  ProgramRun secondRun(second, arguments);
  ASSERT_TRUE(secondRun.Started());
  EXPECT_EQ(secondRun.WaitForExit(), 0);
  EXPECT_EQ(StartingWith(second.ReportLines(), "getCapabilities").at(0),
            "getCapabilities hotkeysRegistered=0 trayReady=1 webView2Installed=0 isPackaged=0");
  EXPECT_TRUE(Contains(second.Log(), "Host: a global hotkey is held by another program"));

  // The keys themselves, pressed on the desktop: the first instance's hotkey fires.
  const auto press = [](std::vector<WORD> keys) {
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = key;
      inputs.push_back(input);
    }
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = *key;
      input.ki.dwFlags = KEYEVENTF_KEYUP;
      inputs.push_back(input);
    }
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  };
  ASSERT_EQ(press({VK_CONTROL, VK_MENU, 'P'}), 6u);
  EXPECT_EQ(WaitForReportLine(first, "action "), "action togglePause");

  // Closed from outside, as the close button does.
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(firstRun.WaitForExit(), 0);
  EXPECT_EQ(first.ReportLines().back(), "viewDestroyed");
  EXPECT_TRUE(Contains(first.Log(), "Host: closed"));
  EXPECT_FALSE(Contains(first.Log(), "window closed while recording"));
}

// The desktop's DPI, as the display settings store it, for the life of the object; the
// earlier setting comes back afterwards. Read by programs when they start.
class DesktopDpi {
 public:
  explicit DesktopDpi(DWORD dpi) {
    DWORD size = sizeof(previous_);
    had_ = RegGetValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr,
                        &previous_, &size) == ERROR_SUCCESS;
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &dpi, sizeof(dpi));
  }
  ~DesktopDpi() {
    if (had_) {
      RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels", REG_DWORD, &previous_,
                      sizeof(previous_));
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"LogPixels");
    }
  }

 private:
  static constexpr const wchar_t* kKey = L"Control Panel\\Desktop";
  DWORD previous_ = 0;
  bool had_ = false;
};

TEST(HostProgram, AtOneHundredFiftyPercentTheWindowIsMadeAtFifteenFifteenAnd1920By1080) {
  // The system keeps a window within the largest size it can be dragged to, about the
  // screen's; the tests' Xvfb screen is 1920 x 1080.
  ASSERT_GE(GetSystemMetrics(SM_CXMAXTRACK), 1920) << "the screen is too small for this test";
  ASSERT_GE(GetSystemMetrics(SM_CYMAXTRACK), 1080) << "the screen is too small for this test";
  std::unique_ptr<DesktopDpi> dpi = std::make_unique<DesktopDpi>(144);
  Installation installation(Modules() / L"app.so");
  ProgramRun run(installation, ModuleArguments(installation, L"hold"));
  ASSERT_TRUE(run.Started());
  ASSERT_FALSE(WaitForReportLine(installation, "getCapabilities").empty()) << installation.Log();
  dpi.reset();
  // As made, before a window manager could keep it on the screen.
  EXPECT_EQ(StartingWith(installation.ReportLines(), "hostWindow").at(0),
            "hostWindow 15,15 1920x1080");
  const HWND window = run.MainWindow();
  ASSERT_NE(window, nullptr);
  RECT frame{};
  GetWindowRect(window, &frame);
  EXPECT_EQ(frame.right - frame.left, 1920);
  EXPECT_EQ(frame.bottom - frame.top, 1080);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.WaitForExit(), 0);
}

struct ModuleFailureCase {
  const char* name;
  const wchar_t* module;  // in the modules folder; nullptr for none; "text" for a text file
  const char* reason;
};

class HostProgramModuleFailure : public ::testing::TestWithParam<ModuleFailureCase> {};

TEST_P(HostProgramModuleFailure, ExitsWithOneAndOneLineThatNamesTheModule) {
  const ModuleFailureCase& failure = GetParam();
  const bool text = failure.module != nullptr && wcscmp(failure.module, L"text") == 0;
  Installation installation(failure.module == nullptr || text ? fs::path()
                                                              : Modules() / failure.module);
  const fs::path module = installation.Executable().parent_path() / L"data" / L"app.so";
  if (text) std::ofstream(module) << "not a library\n";

  ProgramRun run(installation, {});
  ASSERT_TRUE(run.Started());
  EXPECT_EQ(run.WaitForExit(), 1);
  const std::vector<std::string> lines = Lines(ReadFile(installation.StandardError()));
  ASSERT_EQ(lines.size(), 1u) << ReadFile(installation.StandardError());
  EXPECT_EQ(lines.front().rfind(std::string("quorvel_desktop: ") + failure.reason, 0), 0u)
      << lines.front();
  EXPECT_TRUE(Contains(lines.front(), Utf8(module.wstring()))) << lines.front();
  EXPECT_TRUE(Contains(installation.Log(), std::string("Host: cannot start: ") + failure.reason));
  EXPECT_FALSE(Contains(installation.Log(), "Host: tray icon added"));
}

INSTANTIATE_TEST_SUITE_P(
    Modules, HostProgramModuleFailure,
    ::testing::Values(
        ModuleFailureCase{"Missing", nullptr, "UI module not found: "},
        ModuleFailureCase{"NotALibrary", L"text", "UI module could not be loaded: "},
        ModuleFailureCase{"NoEntryPoint", L"module_without_entry.so",
                          "UI module has no entry point PelkoUiModuleMain: "},
        ModuleFailureCase{"NoView", L"module_without_view.so", "UI module returned no view: "}),
    [](const ::testing::TestParamInfo<ModuleFailureCase>& info) { return info.param.name; });

}  // namespace
