"""The Windows installer as a user or an administrator runs it, under Wine: silently, for
the current user. It must put the program folder in place, register an entry in Apps &
features with the program's name, publisher and version, and add a Start-menu shortcut
whose target starts the installed program (which, with no WebView2 runtime under Wine,
shows its missing-runtime state and closes with exit code 0 on Alt+F4). Its uninstaller,
run silently, must remove the program folder, the shortcut and the registry entries, and
leave a recordings folder made before the install as it was.

Usage: windows_installer_test.py <wine> <installer.exe> <version>
Environment: WINEPREFIX (the tests' Wine prefix).
"""

import os
import struct
import subprocess
import sys
from pathlib import Path, PureWindowsPath

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "host" / "desktop" / "win32"))
from wine_desktop import run, wait_for  # noqa: E402
from windows_program_e2e import ProgramLog, fail, program_window  # noqa: E402

UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Veltrano"
SETTINGS_KEY = r"HKCU\Software\Veltrano"
STEP_S = 300


def registry_values(wine, key):
    """The values of a registry key as {name: text}, or None when the key does not exist."""
    result = subprocess.run([wine, "reg", "query", key], capture_output=True, text=True,
                            errors="replace")
    if result.returncode != 0:
        return None
    values = {}
    for line in result.stdout.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) >= 2 and parts[1].startswith("REG_"):
            values[parts[0]] = parts[2] if len(parts) == 3 else ""
    return values


def shortcut_target(path):
    """The local path a .lnk file points at, read from its LinkInfo (the shell link binary
    format): the Unicode local base path when the header has one, the ANSI one otherwise."""
    data = path.read_bytes()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        fail(f"{path} is not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    offset = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if not flags & 0x2:  # HasLinkInfo
        fail(f"{path} has no LinkInfo with a local path")
    info = offset
    header_size = struct.unpack_from("<I", data, info + 4)[0]
    if header_size >= 0x24:
        start = info + struct.unpack_from("<I", data, info + 0x1C)[0]
        end = start
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[start:end].decode("utf-16-le")
    start = info + struct.unpack_from("<I", data, info + 0x10)[0]
    return data[start:data.index(b"\0", start)].decode("latin-1")


def run_to_end(wine, *args):
    result = subprocess.run([wine, *args], capture_output=True, text=True, errors="replace",
                            timeout=STEP_S)
    if result.returncode != 0:
        fail(f"{' '.join(args)} ended with {result.returncode}: {result.stderr[-2000:]}")


def remove_install(wine):
    """Uninstalls silently whatever install the prefix holds, and its folder."""
    entry = registry_values(wine, UNINSTALL_KEY)
    if entry is None:
        return
    location = entry.get("InstallLocation", "")
    if location:
        subprocess.run([wine, f"{location}\\uninstall.exe", "/S", "/CurrentUser",
                        f"_?={location}"], capture_output=True, timeout=STEP_S)
        subprocess.run([wine, "cmd", "/c", "rmdir", "/s", "/q", location], capture_output=True)
    subprocess.run([wine, "reg", "delete", UNINSTALL_KEY, "/f"], capture_output=True)
    subprocess.run([wine, "reg", "delete", SETTINGS_KEY, "/f"], capture_output=True)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        print("no X display (DISPLAY is not set)", file=sys.stderr)
        return 1
    wine, installer, version = sys.argv[1], Path(sys.argv[2]), sys.argv[3]
    prefix = Path(os.environ["WINEPREFIX"])
    users = [p for p in (prefix / "drive_c" / "users").iterdir()
             if p.is_dir() and p.name.lower() != "public"]
    if len(users) != 1:
        fail(f"expected one Wine user in {prefix}, found {users}")
    user = users[0]
    # An install an interrupted run left in the test prefix goes first.
    remove_install(wine)

    # The user's own files in the recordings folder, made before: the uninstaller must leave
    # them alone. (Not shaped as a session, so the program's library scan leaves them too.)
    library = user / "Documents" / "Quorvel"
    kept = library / "kept-by-the-user"
    kept.mkdir(parents=True, exist_ok=True)
    (kept / "notes.txt").write_text("takes for the launch video\n")
    before = {p.name: p.read_bytes() for p in kept.iterdir()}

    try:
        # Silent, for the current user, as an administrator would script it.
        run_to_end(wine, str(installer), "/S", "/CurrentUser")

        entry = registry_values(wine, UNINSTALL_KEY)
        if entry is None:
            fail("no Apps & features entry after the install")
        for name, expected in [("DisplayName", "Veltrano"), ("Publisher", "Veltrano"),
                               ("DisplayVersion", version)]:
            if entry.get(name) != expected:
                fail(f"the Apps & features entry's {name} is {entry.get(name)!r}, not {expected!r}")
        if "/S" not in entry.get("QuietUninstallString", ""):
            fail(f"no quiet uninstall command: {entry}")
        location = PureWindowsPath(entry.get("InstallLocation", ""))
        if (registry_values(wine, SETTINGS_KEY) or {}).get("InstallLocation") != str(location):
            fail("the install folder is not remembered for the next install")
        # winepath answers through the prefix's dosdevices links: resolved, it lies in drive_c.
        folder = Path(subprocess.run([wine, "winepath", "-u", str(location)], capture_output=True,
                                     text=True).stdout.strip()).resolve()
        if not folder.is_relative_to(user.resolve()):
            fail(f"a per-user install went to {location}, outside the user's profile")
        for item in ["quorvel_desktop.exe", "WebView2Loader.dll", "uninstall.exe",
                     "data/app.so", "data/studio_dist/index.html"]:
            if not (folder / item).is_file():
                fail(f"the install folder {folder} has no {item}")
        if not list((folder / "licenses").glob("*/copyright.txt")):
            fail("the installed program has no licences")

        shortcut = user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / \
            "Programs" / "Veltrano.lnk"
        if not shortcut.is_file():
            fail(f"no Start-menu shortcut at {shortcut}")
        target = PureWindowsPath(shortcut_target(shortcut))
        if str(target).lower() != str(location / "quorvel_desktop.exe").lower():
            fail(f"the shortcut points at {target}, not the installed program")

        # Started from the shortcut's target, from another working folder.
        log = ProgramLog(prefix)
        program = subprocess.Popen([wine, str(target)], cwd=str(prefix), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            log.wait(r"Studio: the web view cannot show the studio: ", program)
            log.wait(r"Host: first frame drawn, showing the main window", program)
            window = wait_for(program_window, 60)
            if not window:
                fail("the installed program's window never showed")
            run("xdotool", "windowactivate", "--sync", window)
            run("xdotool", "key", "--clearmodifiers", "alt+F4")
            try:
                program.wait(timeout=60)
            except subprocess.TimeoutExpired:
                fail(f"the installed program did not end after Alt+F4; log:\n{log.text()}")
            if program.returncode != 0:
                fail(f"the installed program ended with exit code {program.returncode}")
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()

        # Uninstalled silently. The uninstaller copies itself away and runs from there; _?= keeps
        # it in place so this waits for the removal to finish.
        run_to_end(wine, str(location / "uninstall.exe"), "/S", "/CurrentUser", f"_?={location}")
        # With _?= the uninstaller cannot delete itself; a user's run does.
        leftover = [p.name for p in folder.iterdir()] if folder.exists() else []
        if leftover not in ([], ["uninstall.exe"]):
            fail(f"the uninstaller left {leftover} in {folder}")
        if registry_values(wine, UNINSTALL_KEY) is not None:
            fail("the Apps & features entry is still there after uninstalling")
        if registry_values(wine, SETTINGS_KEY) is not None:
            fail("the installer's settings key is still there after uninstalling")
        if shortcut.exists():
            fail("the Start-menu shortcut is still there after uninstalling")
        after = {p.name: p.read_bytes() for p in kept.iterdir()} if kept.is_dir() else {}
        if after != before:
            fail(f"the uninstaller changed the user's files: {sorted(after)}")
        if not (library / "quorvel.log").is_file():
            fail("the program's log in the recordings folder went with the uninstall")
        for path in kept.iterdir():
            path.unlink()
        kept.rmdir()
        (folder / "uninstall.exe").unlink(missing_ok=True)
        if folder.exists():
            folder.rmdir()
    finally:
        # A failed run leaves nothing installed for the next one.
        remove_install(wine)
    print(f"windows_installer_test: installed to {location}, started from the shortcut, "
          "uninstalled, recordings kept", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
