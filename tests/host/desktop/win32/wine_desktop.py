"""Runs a Windows test program under Wine on a desktop with a system tray, and clicks the
tray icons it asks for, as a user would.

Wine docks a program's notification icons into an X system tray when one runs, so the
icon the host added with Shell_NotifyIconW is a real X window here. The test side cannot
press it through Windows; it asks this script instead, by a file in the folder named by
VELTRANO_TRAY_CLICKS (a Windows path): `<name>.request` holding "left" or "right". The
script clicks the icon with xdotool and renames the request to `<name>.done`, holding
"clicked <X window>" or why it could not. Whether the click reached the program is for
the test to see (the menu opens, the window comes back).

Usage: wine_desktop.py <wine> <program.exe> [arguments...]; exits with the program's status.
"""

import contextlib
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# Generous bounds for a busy machine; each is a guard against a hang, not a measure.
TRAY_START_S = 30
ICON_WAIT_S = 30


def wait_for(condition, timeout, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(interval)


def run(*args):
    return subprocess.run(list(args), capture_output=True, text=True)


def tray_windows():
    """The tray's X windows (its leader and its panel), once it runs."""
    result = run("xdotool", "search", "--class", "trayer")
    return result.stdout.split() if result.returncode == 0 else []


def icon_windows(trays):
    """Wine's icons docked in the tray: small viewable windows of Wine's explorer.exe, which
    draws the notification icons of every Windows program, inside the tray's panel."""
    icons = []
    for tray in trays:
        for line in run("xwininfo", "-tree", "-id", tray).stdout.splitlines():
            words = line.split()
            if len(words) < 2 or not words[0].startswith("0x") or '("explorer.exe"' not in line:
                continue
            # '0x800008 (has no name): ("explorer.exe" "explorer.exe")  20x26+0+0  +1899+1'
            size = next((w for w in words if w[0].isdigit() and "x" in w and "+" in w), None)
            if size is None:
                continue
            width, height = (int(part) for part in size.split("+")[0].split("x"))
            if width <= 64 and height <= 64 and words[0] not in icons:
                if "IsViewable" in run("xwininfo", "-id", words[0]).stdout:
                    icons.append(words[0])
    return icons


def click_icon(button):
    icons = wait_for(lambda: icon_windows(tray_windows()), ICON_WAIT_S)
    if not icons:
        return "no icon docked in the tray"
    if len(icons) > 1:
        return "more than one icon in the tray: " + " ".join(icons)
    icon = icons[0]
    # Pressed and released on the icon: Wine reports the release to the icon's owner.
    result = run("xdotool", "mousemove", "--window", icon, "8", "8",
                 "click", "1" if button == "left" else "3")
    if result.returncode != 0:
        return "xdotool failed: " + result.stderr.strip()
    return "clicked " + icon


@contextlib.contextmanager
def system_tray():
    """An X system tray (trayer) for the time of the block, where Wine docks the icons."""
    tray_process = subprocess.Popen(
        ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
         "--width", "120", "--height", "28", "--SetDockType", "true"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Its panel holds the tray selection, which Wine looks for when an icon is added.
        panel = ["xdotool", "search", "--classname", "panel"]
        if not wait_for(lambda: run(*panel).returncode == 0, TRAY_START_S):
            raise RuntimeError("the system tray (trayer) did not start")
        yield
    finally:
        tray_process.terminate()
        tray_process.wait(timeout=30)


def windows_path(path):
    # Wine's drive Z: is the Unix root.
    return "Z:" + str(path).replace("/", "\\")


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        # ctest counts this text as a failure.
        print("no X display (DISPLAY is not set)", file=sys.stderr)
        return 1

    with system_tray():
        with tempfile.TemporaryDirectory(prefix="veltrano-tray-clicks-") as folder:
            environment = dict(os.environ)
            environment["VELTRANO_TRAY_CLICKS"] = windows_path(folder)
            program = subprocess.Popen(sys.argv[1:], env=environment)
            while program.poll() is None:
                for request in sorted(Path(folder).glob("*.request")):
                    button = request.read_text(encoding="utf-8").strip()
                    answer = click_icon(button)
                    print(f"wine_desktop: {request.stem}: {button} click: {answer}", flush=True)
                    request.with_suffix(".done").write_text(answer, encoding="utf-8")
                    request.unlink()
                time.sleep(0.05)
            return program.returncode


if __name__ == "__main__":
    sys.exit(main())
