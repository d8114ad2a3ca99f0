// A stand-in UI module for the Windows host's tests (built as data\app.so beside the test's
// copy of the program, never shipped). It watches the area the engine made for it (a
// subclass of the area's window: what the area is sent, the module sees), reports its
// first frame once the area has drawn, and drives the command channel the way the UI does,
// writing what it saw and what came back to a report file the test reads, one line per
// event.
//
// Arguments (the program's own, handed over by the UI engine):
//   --report=PATH   the report file (UTF-8 path); lines are appended as events happen
//   --video=PATH    where "startRecording" records
//   --steps=NAME    "channel": every command in turn; "capabilities": the capabilities
//                   only; "hold": the capabilities, then nothing until the window closes
//   --close         close the host window when the steps are done (WM_CLOSE); with
//                   --close=menu, through the tray menu's last item, as the user would
//
// The tray icon is clicked on the desktop, where the system docked it: the test's harness
// does that when asked through a file in the folder VELTRANO_TRAY_CLICKS names. The hotkeys
// are pressed as keys with SendInput, so what the host registered is what fires.
#include <windows.h>
#include <commctrl.h>

#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pelko/method_channel.h"
#include "pelko/win32/win32_ui_module.h"

namespace {

constexpr UINT_PTR kPollTimer = 1;
constexpr UINT_PTR kWatchId = 0x7E57;

std::wstring Wide(const std::string& utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                      length);
  return wide;
}

std::string Text(const pelko::EncodableValue* value) {
  if (value == nullptr) return "<missing>";
  if (value->Is<std::string>()) return value->As<std::string>();
  if (value->Is<bool>()) return value->As<bool>() ? "1" : "0";
  if (auto number = value->AsInteger()) return std::to_string(*number);
  return "<other>";
}

LRESULT CALLBACK AreaWatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                           DWORD_PTR data);

class TestModule : public pelko::UiModule {
 public:
  explicit TestModule(const pelko::UiModuleContext& context) : host_(context.host) {
    std::string joined;
    for (const std::string& argument : context.arguments) {
      if (argument.rfind("--report=", 0) == 0) report_ = Wide(argument.substr(9));
      if (argument.rfind("--video=", 0) == 0) video_ = argument.substr(8);
      if (argument.rfind("--steps=", 0) == 0) steps_ = argument.substr(8);
      if (argument == "--close") close_ = true;
      if (argument == "--close=menu") closeByMenu_ = true;
      joined += (joined.empty() ? "" : "|") + argument;
    }
    Report("arguments " + joined);
    wchar_t clicks[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"VELTRANO_TRAY_CLICKS", clicks, MAX_PATH) > 0) {
      tray_clicks_ = clicks;
    }
    channel_ = std::make_unique<pelko::MethodChannel>(*context.messenger, "quorvel/capture");
    channel_->SetMethodCallHandler(
        [this](const pelko::MethodCall& call, std::unique_ptr<pelko::MethodResult> result) {
          if (call.method == "onDesktopAction") {
            Report("action " + Text(call.arguments.Find("action")));
            ++actions_;
          }
          result->Success();
        });
  }

  ~TestModule() override {
    if (view_ != nullptr) {
      KillTimer(view_, kPollTimer);
      RemoveWindowSubclass(view_, &AreaWatch, kWatchId);
    }
    Report("viewDestroyed");
    channel_.reset();
  }

  void Attach(HWND view) {
    view_ = view;
    SetWindowSubclass(view_, &AreaWatch, kWatchId, reinterpret_cast<DWORD_PTR>(this));
    // Where the host made its window, before it is shown and a window manager can move it.
    RECT frame{};
    GetWindowRect(Root(), &frame);
    Report("hostWindow " + std::to_string(frame.left) + "," + std::to_string(frame.top) + " " +
           std::to_string(frame.right - frame.left) + "x" +
           std::to_string(frame.bottom - frame.top));
  }
  HWND Root() const { return GetAncestor(view_, GA_ROOT); }

  void Report(const std::string& line) {
    if (report_.empty()) return;
    const HANDLE file = CreateFileW(report_.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
  }

  // The area has drawn: on screen, or into the engine's memory context while hidden.
  void Drawn(bool offScreen) {
    if (frames_++ == 0) {
      Report(std::string("frame visible=") + (IsWindowVisible(Root()) ? "1" : "0") +
             " offScreen=" + (offScreen ? "1" : "0"));
      // What a page would say once it has painted.
      host_->ReportFirstFrame();
      // The steps begin once the host has shown its window.
      SetTimer(view_, kPollTimer, 50, nullptr);
    }
  }

  // Called every 50 ms: runs the next step once the one before is complete. Inside the
  // tray menu's modal loop too, where it reads the menu and presses its keys.
  void Poll() {
    if (const HWND menu = OpenMenuWindow()) {
      ReadMenu(menu);
      return;
    }
    if (waiting_ || steps_done_) return;
    if (!shown_) {
      if (!IsWindowVisible(Root())) return;
      shown_ = true;
      Report("shown");
      BuildSteps();
    }
    if (queue_.empty()) {
      steps_done_ = true;
      Report("done");
      if (close_) PostMessageW(Root(), WM_CLOSE, 0, 0);
      if (closeByMenu_) {
        // The menu is modal: the poll timer keeps running inside its loop.
        menuRead_ = false;
        menuKeys_ = {VK_UP, VK_RETURN};
        OpenTrayMenu();
      }
      return;
    }
    auto step = std::move(queue_.front());
    queue_.pop_front();
    step();
  }

  // The popup menu's window while one is open.
  static HWND OpenMenuWindow() {
    const HWND menu = FindWindowW(L"#32768", nullptr);
    return menu != nullptr && IsWindowVisible(menu) ? menu : nullptr;
  }

  // Opens the tray menu, reads it and closes it without a choice; then reports how many
  // actions the UI has received so far.
  void ReadAndDismissTrayMenu() {
    menuRead_ = false;
    menuKeys_.clear();
    OpenTrayMenu();
    WaitUntil([this] { return menuRead_ && OpenMenuWindow() == nullptr; });
    queue_.insert(queue_.begin() + 1,
                  [this] { Report("menuDismissed actions=" + std::to_string(actions_)); });
  }

  // A right click on the tray icon.
  void OpenTrayMenu() { ClickTrayIcon("right"); }

  // Asks the harness to click the tray icon with `button` ("left" or "right"). Written
  // whole under another name first, so the harness never reads half a request.
  void ClickTrayIcon(const std::string& button) {
    if (tray_clicks_.empty()) {
      Report("trayClick impossible: VELTRANO_TRAY_CLICKS is not set");
      return;
    }
    const std::wstring name = tray_clicks_ + L"\\click-" + std::to_wstring(++clicks_);
    const std::wstring partial = name + L".partial";
    const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      Report("trayClick impossible: cannot write the request");
      return;
    }
    DWORD written = 0;
    WriteFile(file, button.data(), static_cast<DWORD>(button.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), (name + L".request").c_str(), MOVEFILE_REPLACE_EXISTING);
  }

  // Presses `keys` together and lets them go, as the keyboard would.
  static void Press(std::initializer_list<WORD> keys) {
    std::vector<INPUT> inputs;
    for (WORD key : keys) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = key;
      inputs.push_back(input);
    }
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = *key;
      input.ki.dwFlags = KEYEVENTF_KEYUP;
      inputs.push_back(input);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  }

  // Reports the open menu's items once, then presses the keys waiting for it, one per
  // poll; with none waiting, dismisses it.
  void ReadMenu(HWND menuWindow) {
    if (!menuRead_) {
      menuRead_ = true;
      const auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
      std::string items;
      for (int index = 0; index < GetMenuItemCount(menu); ++index) {
        wchar_t text[128] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = 128;
        GetMenuItemInfoW(menu, static_cast<UINT>(index), TRUE, &info);
        items += items.empty() ? "" : "|";
        items += (info.fType & MFT_SEPARATOR) != 0
                     ? std::string("-")
                     : std::to_string(info.wID) + ":" + Utf8(text);
      }
      Report("trayMenu " + items);
      return;
    }
    if (menuKeys_.empty()) {
      EndMenu();
      return;
    }
    PostMessageW(menuWindow, WM_KEYDOWN, menuKeys_.front(), 0);
    menuKeys_.erase(menuKeys_.begin());
  }

  static std::string Utf8(const wchar_t* text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
    if (length > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
    return utf8;
  }

 private:
  // Calls `method` and holds the steps until `onReply` has run.
  void Call(const std::string& method, pelko::EncodableValue arguments,
            std::function<void(const pelko::MethodReply&)> onReply) {
    waiting_ = true;
    channel_->InvokeMethod(method, std::move(arguments),
                           [this, onReply](const pelko::MethodReply& reply) {
                             // Cleared first: a call made by onReply holds the steps again.
                             waiting_ = false;
                             onReply(reply);
                           });
  }

  static std::string Failure(const pelko::MethodReply& reply) {
    if (reply.kind == pelko::MethodReply::Kind::kNotImplemented) return "notImplemented";
    return "error " + reply.error.code + " " + reply.error.message;
  }

  // A step that waits until `ready` is true (checked at each poll).
  void WaitUntil(std::function<bool()> ready) {
    queue_.push_front([this, ready] {
      if (!ready()) WaitUntil(ready);
    });
  }

  void Capabilities() {
    Call("getCapabilities", {}, [this](const pelko::MethodReply& reply) {
      if (reply.kind != pelko::MethodReply::Kind::kSuccess) {
        Report("getCapabilities " + Failure(reply));
        return;
      }
      const pelko::EncodableValue& value = reply.value;
      Report("getCapabilities hotkeysRegistered=" + Text(value.Find("hotkeysRegistered")) +
             " trayReady=" + Text(value.Find("trayReady")) +
             " webView2Installed=" + Text(value.Find("webView2Installed")) +
             " isPackaged=" + Text(value.Find("isPackaged")));
    });
  }

  void BuildSteps() {
    queue_.push_back([this] { Capabilities(); });
    if (steps_ != "channel") return;

    queue_.push_back([this] {
      Call("listTargets", {}, [this](const pelko::MethodReply& reply) {
        if (reply.kind != pelko::MethodReply::Kind::kSuccess ||
            !reply.value.Is<pelko::EncodableList>()) {
          Report("listTargets " + Failure(reply));
          return;
        }
        int monitors = 0;
        bool hostListed = false;
        std::string first;
        for (const pelko::EncodableValue& target : reply.value.As<pelko::EncodableList>()) {
          const std::string type = Text(target.Find("type"));
          const pelko::EncodableValue* id = target.Find("id");
          if (type == "monitor") {
            if (monitors++ == 0) {
              monitor_id_ = id != nullptr && id->Is<int64_t>() ? id->As<int64_t>() : -1;
              first = Text(target.Find("title")) + " " + Text(target.Find("width")) + "x" +
                      Text(target.Find("height"));
            }
          }
          if (id != nullptr && id->AsInteger() == reinterpret_cast<intptr_t>(Root())) {
            hostListed = true;
          }
        }
        Report("listTargets monitors=" + std::to_string(monitors) +
               " hostWindowListed=" + (hostListed ? "1" : "0") + " firstMonitor=" + first);
      });
    });

    queue_.push_back([this] { StartRecording("startRecording"); });
    // Asked once the capture thread has written a frame or given up, however long its
    // set-up takes on a busy machine.
    queue_.push_back([this] {
      WaitForSettledRecording([this](const pelko::EncodableValue& status) {
        const std::optional<int64_t> frames =
            status.Find("frameCount") ? status.Find("frameCount")->AsInteger() : std::nullopt;
        Report("getStatus isRecording=" + Text(status.Find("isRecording")) +
               " isPaused=" + Text(status.Find("isPaused")) +
               " backend=" + Text(status.Find("backend")) +
               " framesCounted=" + (frames.value_or(0) > 0 ? "1" : "0") +
               " lastError=" + Text(status.Find("lastError")));
      });
    });
    queue_.push_back([this] {
      Call("stopRecording", {}, [this](const pelko::MethodReply& reply) {
        if (reply.kind != pelko::MethodReply::Kind::kSuccess) {
          Report("stopRecording " + Failure(reply));
          return;
        }
        const pelko::EncodableValue& stopped = reply.value;
        Report("stopRecording ok videoPath=" + Text(stopped.Find("videoPath")) +
               " fps=" + Text(stopped.Find("fps")) + " backend=" + Text(stopped.Find("backend")) +
               " events=" +
               (stopped.Find("events") && stopped.Find("events")->Is<pelko::EncodableList>()
                    ? "list"
                    : "none"));
      });
    });
    // The tray menu in the state the host starts with, dismissed.
    queue_.push_back([this] { ReadAndDismissTrayMenu(); });
    queue_.push_back([this] {
      pelko::EncodableMap tray{{"isRecording", true}, {"isPaused", true}, {"locale", "zh"}};
      Call("updateTrayState", tray, [this](const pelko::MethodReply& reply) {
        Report("updateTrayState " + (reply.kind == pelko::MethodReply::Kind::kSuccess
                                         ? Text(&reply.value)
                                         : Failure(reply)));
      });
    });
    // The hotkeys, pressed: the system turns the keys into WM_HOTKEY with the ids the host
    // registered. First an id the host never registered, which must send nothing: it is
    // handled before the keys, so an action from it would come first.
    queue_.push_back([this] {
      PostMessageW(Root(), WM_HOTKEY, 3, 0);
      Press({VK_CONTROL, VK_MENU, 'R'});
      WaitUntil([this] { return actions_ >= 1; });
    });
    queue_.push_back([this] {
      Press({VK_CONTROL, VK_MENU, 'P'});
      WaitUntil([this] { return actions_ >= 2; });
    });
    // The tray menu, built from the state the UI reported above; dismissed, it sends
    // nothing; its second item sends the record toggle.
    queue_.push_back([this] { ReadAndDismissTrayMenu(); });
    queue_.push_back([this] {
      menuRead_ = false;
      menuKeys_ = {VK_DOWN, VK_DOWN, VK_RETURN};
      OpenTrayMenu();
      WaitUntil([this] { return actions_ >= 3; });
    });
    queue_.push_back([this] {
      Call("minimizeToTray", {}, [this](const pelko::MethodReply& reply) {
        Report("minimizeToTray " + Text(&reply.value) +
               " visible=" + (IsWindowVisible(Root()) ? "1" : "0"));
        // A left click on the tray icon brings the window back.
        ClickTrayIcon("left");
        WaitUntil([this] { return IsWindowVisible(Root()) != FALSE; });
      });
    });
    queue_.push_back([this] {
      Report(std::string("trayClick visible=") + (IsWindowVisible(Root()) ? "1" : "0"));
      // Broadcast to top-level windows only; the engine passes it on to the view. Sent, as
      // the system sends it: the message carries a text pointer and cannot be posted.
      SendMessageW(Root(), WM_SETTINGCHANGE, 0,
                   reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
      // Fonts added or removed: the host asks the engine to reload them.
      SendMessageW(Root(), WM_FONTCHANGE, 0, 0);
    });
    queue_.push_back([this] {
      Call("minimizeToTray", {}, [this](const pelko::MethodReply&) {
        Call("restoreFromTray", {}, [this](const pelko::MethodReply& reply) {
          Report("restoreFromTray " + Text(&reply.value) +
                 " visible=" + (IsWindowVisible(Root()) ? "1" : "0"));
        });
      });
    });
    queue_.push_back([this] {
      Call("StartRecording", {}, [this](const pelko::MethodReply& reply) {
        Report("StartRecording " + Failure(reply));
      });
    });
    // Left running: closing the window must end it without telling the UI.
    queue_.push_back([this] { StartRecording("startRecordingAgain"); });
    // Until the capture thread has either written a frame or given up, so the close below
    // meets a recording in a known state.
    queue_.push_back([this] {
      WaitForSettledRecording([this](const pelko::EncodableValue& status) {
        Report("settled isRecording=" + Text(status.Find("isRecording")));
      });
    });
  }

  // Asks for the status until the recording has a frame or has ended, then hands the
  // status to `settled`.
  void WaitForSettledRecording(std::function<void(const pelko::EncodableValue&)> settled) {
    Call("getStatus", {}, [this, settled](const pelko::MethodReply& reply) {
      if (reply.kind != pelko::MethodReply::Kind::kSuccess) {
        Report("getStatus " + Failure(reply));
        return;
      }
      const pelko::EncodableValue& status = reply.value;
      const bool recording = Text(status.Find("isRecording")) == "1";
      const std::optional<int64_t> frames =
          status.Find("frameCount") ? status.Find("frameCount")->AsInteger() : std::nullopt;
      if (recording && frames.value_or(0) == 0) {
        queue_.push_front([this, settled] { WaitForSettledRecording(settled); });
        return;
      }
      settled(status);
    });
  }

  void StartRecording(const std::string& label) {
    pelko::EncodableMap arguments{{"targetType", "monitor"},
                                  {"targetId", monitor_id_},
                                  {"fps", int32_t{30}},
                                  {"outputVideoPath", video_}};
    Call("startRecording", arguments, [this, label](const pelko::MethodReply& reply) {
      Report(label + " " +
             (reply.kind == pelko::MethodReply::Kind::kSuccess ? "ok" : Failure(reply)));
    });
  }

  pelko::UiHost* host_;
  HWND view_ = nullptr;
  std::wstring report_;
  std::string video_;
  std::string steps_ = "channel";
  bool close_ = false;
  bool closeByMenu_ = false;
  bool menuRead_ = false;
  std::vector<WPARAM> menuKeys_;
  std::wstring tray_clicks_;
  int clicks_ = 0;
  std::unique_ptr<pelko::MethodChannel> channel_;
  std::deque<std::function<void()>> queue_;
  bool waiting_ = false;
  bool shown_ = false;
  bool steps_done_ = false;
  int frames_ = 0;
  int actions_ = 0;
  int64_t monitor_id_ = 0;
};

LRESULT CALLBACK AreaWatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                           DWORD_PTR data) {
  auto* module = reinterpret_cast<TestModule*>(data);
  switch (message) {
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      const LRESULT result = DefSubclassProc(window, message, wparam, lparam);
      module->Drawn(message == WM_PRINTCLIENT);
      return result;
    }
    case WM_TIMER:
      if (wparam == kPollTimer) {
        module->Poll();
        return 0;
      }
      break;
    case WM_SETTINGCHANGE:
      module->Report("settingChange");
      break;
    case WM_FONTCHANGE:
      module->Report("fontChange");
      break;
    default:
      break;
  }
  return DefSubclassProc(window, message, wparam, lparam);
}

}  // namespace

PELKO_UI_MODULE_EXPORT pelko::UiModule* PelkoUiModuleMain(const pelko::UiModuleContext* context) {
  const HWND area = FindWindowExW(reinterpret_cast<HWND>(context->parentWindow), nullptr,
                                  pelko::kModuleAreaClass, nullptr);
  if (area == nullptr || context->host == nullptr || context->uiRunner == nullptr) return nullptr;
  auto module = std::make_unique<TestModule>(*context);
  module->Attach(area);
  return module.release();
}
