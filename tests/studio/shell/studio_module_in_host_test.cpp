// The real Windows program with the real UI module, under Wine: quorvel_desktop.exe loads
// data\app.so from its own folder, the module starts its studio server on loopback and its
// workflow, and keeps both running though the web view cannot show the page (Wine has no
// WebView2 runtime): the module shows the missing-runtime state instead.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/studio/server/http_client.h"

namespace veltrano::studio {
namespace {

namespace fs = std::filesystem;

// A guard against a hang on a busy machine, not a measure of speed.
constexpr ULONGLONG kGiveUpMs = 120000;

fs::path testFolder() {
  wchar_t buffer[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return fs::path(buffer).parent_path();
}

std::string readFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The program folder as a user unzips it, and a profile folder for the program's log; both
// removed with the object.
class Installation {
 public:
  Installation() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    _root = fs::path(temp) / (L"veltrano-module-in-host-" + std::to_wstring(GetCurrentProcessId()));
    std::error_code ignored;
    fs::remove_all(_root, ignored);
    fs::create_directories(_root / L"profile" / L"Documents");
    fs::copy(testFolder() / L"module_program", _root / L"program", fs::copy_options::recursive);
  }
  ~Installation() {
    std::error_code ignored;
    fs::remove_all(_root, ignored);
  }
  fs::path root() const { return _root; }
  fs::path executable() const { return _root / L"program" / L"quorvel_desktop.exe"; }
  fs::path profile() const { return _root / L"profile"; }
  std::string log() const { return readFile(profile() / L"Documents" / L"Quorvel" / L"quorvel.log"); }
  std::string indexPage() const {
    return readFile(_root / L"program" / L"data" / L"studio_dist" / L"index.html");
  }

 private:
  fs::path _root;
};

// The program started from another folder than its own, with the installation's profile.
class ProgramRun {
 public:
  explicit ProgramRun(const Installation& installation) {
    std::wstring commandLine = L"\"" + installation.executable().wstring() + L"\"";
    std::wstring environment;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
      if (_wcsnicmp(entry, L"USERPROFILE=", 12) == 0) continue;
      environment += entry;
      environment.push_back(L'\0');
    }
    FreeEnvironmentStringsW(strings);
    environment += L"USERPROFILE=" + installation.profile().wstring();
    environment.push_back(L'\0');
    environment.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(), installation.root().c_str(),
                       &startup, &process)) {
      CloseHandle(process.hThread);
      _process = process.hProcess;
    }
  }
  ~ProgramRun() {
    if (_process == nullptr) return;
    if (running()) TerminateProcess(_process, 99);
    WaitForSingleObject(_process, 10000);
    CloseHandle(_process);
  }
  bool started() const { return _process != nullptr; }
  bool running() const { return WaitForSingleObject(_process, 0) == WAIT_TIMEOUT; }

 private:
  HANDLE _process = nullptr;
};

// The port of the log's "studio server listening" line, once the log has it; 0 when the
// program ends or the guard time passes first.
int waitForServerPort(const Installation& installation, const ProgramRun& run) {
  constexpr std::string_view kListening = "studio server listening on 127.0.0.1:";
  const ULONGLONG giveUp = GetTickCount64() + kGiveUpMs;
  while (GetTickCount64() < giveUp && run.running()) {
    const std::string log = installation.log();
    const std::size_t found = log.find(kListening);
    if (found != std::string::npos) return std::atoi(log.c_str() + found + kListening.size());
    Sleep(100);
  }
  return 0;
}

TEST(StudioModuleInHostTest, TheProgramRunsTheModulesServerAndWorkflowWithoutAWebViewRuntime) {
  Installation installation;
  ProgramRun run(installation);
  ASSERT_TRUE(run.started());
  const int port = waitForServerPort(installation, run);
  ASSERT_NE(port, 0) << "no server in the log:\n" << installation.log();

  // The page the web view would load, from the program's own data\studio_dist.
  const testing::HttpReply page = testing::sendHttp(port, {"GET", "/index.html", {}, std::nullopt});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, installation.indexPage());
  EXPECT_FALSE(page.body.empty());
  // The app's routes want the token only the web view is given.
  EXPECT_EQ(testing::sendHttp(port, {"GET", "/api/app/events", {}, std::nullopt}).status, 403);

  // The missing runtime is told in the log (the state the module shows then), and the
  // program and its server go on.
  std::string log = installation.log();
  const ULONGLONG giveUp = GetTickCount64() + kGiveUpMs;
  while (log.find("Studio: the web view cannot show the studio: ") == std::string::npos &&
         GetTickCount64() < giveUp && run.running()) {
    Sleep(100);
    log = installation.log();
  }
  EXPECT_NE(log.find("Studio: the web view cannot show the studio: "), std::string::npos) << log;
  EXPECT_EQ(log.find("the studio server could not start"), std::string::npos) << log;
  EXPECT_TRUE(run.running());
  EXPECT_EQ(testing::sendHttp(port, {"GET", "/index.html", {}, std::nullopt}).status, 200);
}

}  // namespace
}  // namespace veltrano::studio
