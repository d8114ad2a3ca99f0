// What the Windows host asks of the desktop around it: opening web and mail links in the
// user's default handler, showing a recorded file selected in Explorer, and the two probes
// behind the capability query (an installed WebView2 runtime, a package identity).
//
// Call on the host's UI thread, a COM single-threaded apartment, as ShellExecuteW expects.
// A link or a path from the UI is outside input: it reaches the shell only as one whole
// value (ShellExecuteW's file, or one quoted path after Explorer's /select switch), after
// the checks below, never spliced into anything a shell or the C runtime would re-split.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

namespace veltrano::desktop::win32 {

// A link the host hands to the shell: one of the exact-case prefixes "https://",
// "http://", "mailto:", valid UTF-8, and none of what a well-formed link never holds raw:
// control characters, spaces, double quotes. The last keep a link from breaking out of
// the quoted "%1" in a handler's registered command line.
bool IsShellOpenableUrl(std::string_view url);

// Opens `url` with ShellExecuteW ("open", no parameters, SW_SHOWNORMAL) when
// IsShellOpenableUrl allows it. Returns whether it was handed to the shell; whether a
// handler then ran is the shell's business and is not reported.
bool OpenExternalUrl(const std::string& url);

// A path that does not depend on the process's current drive or folder: "X:\" or "X:/"
// after a drive letter, or a UNC path ("\\server\share", either separator).
bool IsAbsoluteWindowsPath(std::wstring_view path);

// Explorer's parameters that select `fullPath`: /select,"<fullPath>". Nothing when the
// path is not one Explorer can be handed safely as a single quoted value:
//   - empty, or not absolute in the system's own form ("X:\..." or "\\server\share...",
//     backslashes only, no "\\.\" or "\\?\" device or namespace prefix); so it never
//     starts with '/' or '-' and cannot read as a switch;
//   - holding a character no Windows file name holds: a control character (below 0x20,
//     0x7F), a double quote (it would end the quoted value), < > | ? * or a colon after
//     the drive's;
//   - ending in a backslash, which escapes the closing quote for parsers that follow the
//     C runtime's rules (and names a folder, not a recorded file).
// Spaces, commas, '&', '^', '%', and any other letters stay inside the quotes as they are:
// ShellExecuteW starts Explorer directly, with no command interpreter in between.
std::optional<std::wstring> ExplorerSelectArguments(std::wstring_view fullPath);

// The parameters that reveal the file named by the UTF-8 `path` the UI sent. A path that
// is not valid UTF-8, holds a NUL or any other character ExplorerSelectArguments refuses,
// or is relative (including "\dir\file" and "/dir/file", which hang off the current
// drive, and "C:file") gives nothing: the host's current folder is not something the UI
// knows, so resolving against it would reveal a file the user never named. An absolute
// path is brought into the system's own form with GetFullPathNameW first ('/' becomes '\',
// "." and ".." segments are resolved) and then judged by ExplorerSelectArguments.
std::optional<std::wstring> RevealArgumentsForPath(const std::string& path);

// Opens an Explorer window with the file selected: ShellExecuteW("open", "explorer.exe",
// RevealArgumentsForPath(path), SW_SHOWNORMAL). Returns whether Explorer was asked; false
// when the path was refused.
bool RevealInExplorer(const std::string& path);

// Whether a WebView2 runtime is registered: the "pv" version value under EdgeUpdate's
// client key for the runtime, looked for in HKLM (32-bit view, then native) and then HKCU
// (same two), read into 128 UTF-16 units. Registered means a non-empty value that is not
// exactly "0.0.0.0"; a value too long for the buffer counts as absent. Read afresh on
// every call.
// Puts `text` (UTF-8) on the clipboard as CF_UNICODETEXT, owned by `owner` (may be null).
// Another program may hold the clipboard open for a moment: opening it is tried a few
// times. False when it stays held or the text cannot be stored; text that is not valid
// UTF-8 is refused (false) rather than copied damaged.
bool CopyTextToClipboard(HWND owner, const std::string& text);

bool IsWebView2RuntimeInstalled();

// Whether the process has a package identity (an MSIX or Store install): kernel32's
// GetCurrentPackageFamilyName, looked up at run time since older systems lack it, answers
// with a name or asks for a buffer.
bool IsRunningPackaged();

}  // namespace veltrano::desktop::win32
