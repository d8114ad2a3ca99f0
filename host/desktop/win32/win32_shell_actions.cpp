#include "host/desktop/win32/win32_shell_actions.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <iterator>

#include "host/desktop/capture_command_handler.h"

namespace veltrano::desktop::win32 {
namespace {

// Strict, unlike the host's lenient text conversion: a damaged link or path must be refused,
// not repaired into another one with U+FFFD in it.
std::wstring Utf8ToWideStrict(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring result(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      result.data(), length);
  return result;
}

bool IsControl(wchar_t unit) {
  return unit < 0x20 || unit == 0x7F;
}

bool IsSeparator(wchar_t unit) {
  return unit == L'\\' || unit == L'/';
}

bool IsDriveLetter(wchar_t unit) {
  return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z');
}

// Characters that no file or folder name on Windows can hold. '?' also keeps out the
// "\\?\" namespace and '*' the wildcard; a colon past the drive's would name a stream.
bool HoldsCharacterNoNameHolds(std::wstring_view path) {
  for (size_t index = 0; index < path.size(); ++index) {
    const wchar_t unit = path[index];
    if (IsControl(unit)) return true;
    if (std::wstring_view(L"\"<>|?*").find(unit) != std::wstring_view::npos) return true;
    if (unit == L':' && index != 1) return true;
  }
  return false;
}

constexpr const wchar_t* kWebView2ClientKeys[] = {
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
};

// True when `subKey` under `root` holds a "pv" that names a version.
bool HoldsWebView2Version(HKEY root, const wchar_t* subKey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // The value's registry type is not looked at; zeroed, so a short value ends in zeros.
  wchar_t version[128] = {};
  DWORD size = sizeof version;
  const LONG status =
      RegQueryValueExW(key, L"pv", nullptr, nullptr, reinterpret_cast<BYTE*>(version), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || version[0] == L'\0') return false;
  // The updater leaves "0.0.0.0" behind when the runtime is removed. Eight units, the
  // terminator included, so that a longer text starting the same way still counts.
  constexpr wchar_t kRemoved[] = L"0.0.0.0";
  static_assert(std::size(kRemoved) == 8);
  return !std::equal(std::begin(kRemoved), std::end(kRemoved), version);
}

}  // namespace

bool IsShellOpenableUrl(std::string_view url) {
  if (!IsOpenableExternalUrl(std::string(url))) return false;
  if (Utf8ToWideStrict(url).empty()) return false;
  return std::none_of(url.begin(), url.end(), [](char byte) {
    const auto unit = static_cast<unsigned char>(byte);
    return unit < 0x20 || unit == 0x7F || unit == ' ' || unit == '"';
  });
}

bool OpenExternalUrl(const std::string& url) {
  if (!IsShellOpenableUrl(url)) return false;
  const std::wstring wideUrl = Utf8ToWideStrict(url);
  ShellExecuteW(nullptr, L"open", wideUrl.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return true;
}

bool IsAbsoluteWindowsPath(std::wstring_view path) {
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) {
    return true;
  }
  return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
         !IsSeparator(path[2]);
}

std::optional<std::wstring> ExplorerSelectArguments(std::wstring_view fullPath) {
  const bool driveForm = fullPath.size() >= 3 && IsDriveLetter(fullPath[0]) &&
                         fullPath[1] == L':' && fullPath[2] == L'\\';
  const bool uncForm = fullPath.size() >= 3 && fullPath.starts_with(L"\\\\") &&
                       fullPath[2] != L'\\' && !fullPath.starts_with(L"\\\\.\\");
  if (!driveForm && !uncForm) return std::nullopt;
  if (fullPath.find(L'/') != std::wstring_view::npos) return std::nullopt;
  if (HoldsCharacterNoNameHolds(fullPath)) return std::nullopt;
  if (fullPath.ends_with(L'\\')) return std::nullopt;
  std::wstring arguments = L"/select,\"";
  arguments += fullPath;
  arguments += L'"';
  return arguments;
}

std::optional<std::wstring> RevealArgumentsForPath(const std::string& path) {
  const std::wstring widePath = Utf8ToWideStrict(path);
  // A NUL would end the path early for every call below; the rest would be judged after
  // GetFullPathNameW anyway, but is refused here before it can change what that returns.
  if (!IsAbsoluteWindowsPath(widePath) || HoldsCharacterNoNameHolds(widePath)) {
    return std::nullopt;
  }
  const DWORD needed = GetFullPathNameW(widePath.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::nullopt;
  std::wstring fullPath(needed, L'\0');
  const DWORD written = GetFullPathNameW(widePath.c_str(), needed, fullPath.data(), nullptr);
  if (written == 0 || written >= needed) return std::nullopt;
  fullPath.resize(written);
  return ExplorerSelectArguments(fullPath);
}

bool RevealInExplorer(const std::string& path) {
  const std::optional<std::wstring> arguments = RevealArgumentsForPath(path);
  if (!arguments) return false;
  ShellExecuteW(nullptr, L"open", L"explorer.exe", arguments->c_str(), nullptr, SW_SHOWNORMAL);
  return true;
}

bool CopyTextToClipboard(HWND owner, const std::string& text) {
  const std::wstring wide = Utf8ToWideStrict(text);
  if (wide.empty() && !text.empty()) return false;
  bool opened = false;
  for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
    opened = OpenClipboard(owner) != FALSE;
    if (!opened) Sleep(20);
  }
  if (!opened) return false;
  bool copied = false;
  const size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  if (EmptyClipboard()) {
    if (const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      if (void* target = GlobalLock(memory)) {
        std::copy_n(wide.c_str(), wide.size() + 1, static_cast<wchar_t*>(target));
        GlobalUnlock(memory);
        // Once set, the memory belongs to the clipboard.
        copied = SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
      }
      if (!copied) GlobalFree(memory);
    }
  }
  CloseClipboard();
  return copied;
}

bool IsWebView2RuntimeInstalled() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const wchar_t* subKey : kWebView2ClientKeys) {
      if (HoldsWebView2Version(root, subKey)) return true;
    }
  }
  return false;
}

bool IsRunningPackaged() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return false;
  const FARPROC procedure = GetProcAddress(kernel, "GetCurrentPackageFamilyName");
  if (procedure == nullptr) return false;
  using GetCurrentPackageFamilyNameFunction = LONG(WINAPI*)(UINT32*, PWSTR);
  // Through void(*)() so the compiler accepts the change of signature.
  const auto getFamilyName = reinterpret_cast<GetCurrentPackageFamilyNameFunction>(
      reinterpret_cast<void (*)()>(procedure));
  UINT32 length = 0;
  const LONG result = getFamilyName(&length, nullptr);
  return result == ERROR_INSUFFICIENT_BUFFER || result == ERROR_SUCCESS;
}

}  // namespace veltrano::desktop::win32
