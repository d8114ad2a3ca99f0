"""The Windows program as a user gets it, under Wine: unzipped into a folder of its own and
started from another working folder, with no build folder on any search path.

Wine has no WebView2 runtime, so the program must show its missing-runtime state and keep
its studio server and workflow running. The state's "use the system browser" button hands
the app's address, token included, to the system browser: Wine passes it on to xdg-open,
which here is a stand-in that writes it down. Debian's Chromium then drives that page on
this side of loopback (windows_app_e2e.mjs): targets from Wine's windows, the language
(the tray's tooltip follows, as the host logs), a recording of a Wine window with two
clicks into it, stop. Wine's Media Foundation cannot write a file, so the FFmpeg writer
records: ffprobe then reads H.264 at the session's size and rate from an ordinary indexed
MP4, and the project file's clicks lie where they were made.

Usage: windows_program_e2e.py <wine> <program zip>
Environment: WINEPREFIX, VELTRANO_NODE, VELTRANO_CHROMIUM, and optionally
VELTRANO_SCREENSHOT_DIR (pictures of the page and of the missing-runtime window).
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from wine_desktop import run, system_tray, wait_for  # noqa: E402

REPO = Path(__file__).resolve().parents[4]
PAGE_SCRIPT = REPO / "tests" / "web" / "e2e" / "windows_app_e2e.mjs"
# Generous bounds for a busy machine: guards against a hang, not measures.
START_S = 120
TARGET_TITLE = "Notepad"


def fail(message):
    raise AssertionError(message)


class ProgramLog:
    """The program's log in the Wine user's documents, read from where this run began (the
    same prefix keeps the log of earlier runs)."""

    def __init__(self, prefix):
        self.prefix = Path(prefix)
        self.offsets = {path: path.stat().st_size for path in self.paths()}

    def paths(self):
        return list(self.prefix.glob("drive_c/users/*/Documents/Quorvel/quorvel.log"))

    def text(self):
        parts = []
        for path in self.paths():
            data = path.read_bytes()[self.offsets.get(path, 0):]
            parts.append(data.decode("utf-8", errors="replace"))
        return "".join(parts)

    def wait(self, pattern, program, timeout=START_S):
        regex = re.compile(pattern)

        def find():
            if program.poll() is not None:
                fail(f"the program ended (exit {program.returncode}) before /{pattern}/; "
                     f"log:\n{self.text()}")
            return regex.search(self.text())
        match = wait_for(find, timeout)
        if not match:
            fail(f"no log line /{pattern}/ within {timeout} s; log:\n{self.text()}")
        return match


def clean_path():
    """This machine's PATH without anything of the build or the repo on it."""
    keep = [part for part in os.environ.get("PATH", "").split(":")
            if part and not part.startswith(str(REPO))]
    return ":".join(keep)


def window_size(window):
    geometry = dict(line.split("=", 1) for line in
                    run("xdotool", "getwindowgeometry", "--shell", window).stdout.split())
    return int(geometry.get("WIDTH", 0)), int(geometry.get("HEIGHT", 0))


def program_window():
    """The program's main X window. Wine names X windows by their Windows titles, and the
    tray icon's (named by its tooltip) starts with the product's name too: the main window
    is the big one."""
    found = run("xdotool", "search", "--onlyvisible", "--name", "^Veltrano")
    windows = found.stdout.split() if found.returncode == 0 else []
    big = [window for window in windows if window_size(window)[0] >= 640]
    return big[0] if big else None


def screenshot(window, name):
    folder = os.environ.get("VELTRANO_SCREENSHOT_DIR")
    if not folder:
        return
    geometry = dict(line.split("=", 1) for line in
                    run("xdotool", "getwindowgeometry", "--shell", window).stdout.split())
    shot = run("ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
               f"{geometry['WIDTH']}x{geometry['HEIGHT']}", "-i",
               f"{os.environ['DISPLAY']}+{geometry['X']},{geometry['Y']}", "-frames:v", "1",
               str(Path(folder) / f"{name}.png"))
    if shot.returncode != 0:
        print(f"windows_program_e2e: no screenshot: {shot.stderr.strip()}", flush=True)


def top_level_boxes(path):
    """The types of an MP4 file's top-level boxes, in order."""
    types = []
    with open(path, "rb") as file:
        while True:
            header = file.read(8)
            if len(header) < 8:
                return types
            size = int.from_bytes(header[:4], "big")
            types.append(header[4:].decode("latin-1"))
            if size == 1:
                size = int.from_bytes(file.read(8), "big")
                file.seek(size - 16, 1)
            elif size >= 8:
                file.seek(size - 8, 1)
            else:
                return types


def check_session(prefix, seen):
    """The new session's files, as the Wine side left them."""
    found = list(prefix.glob(f"drive_c/users/*/Documents/**/{seen['newestSession']}/project.kettu"))
    if len(found) != 1:
        fail(f"no one session folder {seen['newestSession']} in the Wine user's documents: {found}")
    folder = found[0].parent
    project = json.loads(found[0].read_text(encoding="utf-8"))
    source = project["source"]
    video = folder / "recording.mp4"
    probe = run("ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "json", str(video))
    if probe.returncode != 0:
        fail(f"ffprobe cannot read the recording: {probe.stderr}")
    stream = json.loads(probe.stdout)["streams"][0]
    print(f"windows_program_e2e: ffprobe says {stream}; the project says {source['width']}x"
          f"{source['height']} at {source['fps']} fps", flush=True)
    if stream["codec_name"] != "h264":
        fail(f"the recording is {stream['codec_name']}, not H.264")
    if (stream["width"], stream["height"]) != (source["width"], source["height"]):
        fail(f"the video is {stream['width']}x{stream['height']}, the session says "
             f"{source['width']}x{source['height']}")
    if stream["r_frame_rate"] != f"{source['fps']}/1":
        fail(f"the video's rate is {stream['r_frame_rate']}, the session's {source['fps']}")
    if int(stream["nb_read_frames"]) < source["fps"] * 3:
        fail(f"only {stream['nb_read_frames']} frames in a recording of more than 4 s")
    if abs(seen["editorVideoSeconds"] - source["durationUs"] / 1e6) > 0.1:
        fail(f"the editor played {seen['editorVideoSeconds']} s of a {source['durationUs']} us session")
    boxes = top_level_boxes(video)
    if boxes.count("moov") != 1 or "moof" in boxes:
        fail(f"the stop did not leave an ordinary indexed MP4: boxes {boxes}")

    # The clicks: the recorded window's width apart on the same row, each where it was made.
    downs = [event for event in project["cursorEvents"] if event["type"] == "down"]
    injected = seen["injected"]
    if len(downs) != len(injected["clicks"]):
        fail(f"{len(injected['clicks'])} clicks made, {len(downs)} in the project file: {downs}")
    area = injected["window"]
    # Where each click puts the recorded area's corner on screen: the same for both, and at
    # the X window's corner or just above and left of it, by the frame Wine counts to the
    # window and the window manager draws instead.
    corners = [(made["x"] - stored["xNorm"] * source["width"], made["y"] - stored["yNorm"] * source["height"])
               for made, stored in zip(injected["clicks"], downs)]
    print(f"windows_program_e2e: clicks {injected['clicks']} stored as {downs}; X window {area}; "
          f"recorded area's corner {corners}", flush=True)
    (x0, y0), (x1, y1) = corners
    if abs(x0 - x1) > 2 or abs(y0 - y1) > 2:
        fail(f"the two clicks put the recorded area in two places: {corners}")
    if not (area["x"] - 16 <= x0 <= area["x"] + 2 and area["y"] - 48 <= y0 <= area["y"] + 2):
        fail(f"the clicks are stored off the window: area corner {corners[0]}, X window {area}")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        print("no X display (DISPLAY is not set)", file=sys.stderr)
        return 1
    wine, archive = sys.argv[1], Path(sys.argv[2])
    prefix = os.environ["WINEPREFIX"]
    node = os.environ.get("VELTRANO_NODE", "node")

    with tempfile.TemporaryDirectory(prefix="veltrano-windows-program-") as scratch, system_tray():
        scratch = Path(scratch)
        # Unzipped where a user might, under a name with a space in it.
        install = scratch / "Program Files"
        with zipfile.ZipFile(archive) as zipped:
            zipped.extractall(install)
        folder = install / "Veltrano"
        exe = folder / "quorvel_desktop.exe"
        if not exe.is_file():
            fail(f"the zip holds no Veltrano\\quorvel_desktop.exe: {zipped.namelist()}")

        # The system browser: what Wine opens a web address with.
        browser_bin = scratch / "bin"
        browser_bin.mkdir()
        opened = scratch / "opened.txt"
        (browser_bin / "xdg-open").write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
        (browser_bin / "xdg-open").chmod(0o755)
        elsewhere = scratch / "elsewhere"
        elsewhere.mkdir()
        environment = dict(os.environ)
        environment["PATH"] = f"{browser_bin}:{clean_path()}"
        environment.pop("WINEPATH", None)
        environment.pop("WINEDLLPATH", None)

        log = ProgramLog(prefix)
        target = None
        program = subprocess.Popen([wine, str(exe)], cwd=elsewhere, env=environment,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            log.wait(r"Studio: studio server listening on 127\.0\.0\.1:(\d+)", program)
            reason = log.wait(r"Studio: the web view cannot show the studio: (.*)", program)
            print(f"windows_program_e2e: missing runtime, as expected: {reason.group(1)}", flush=True)
            window = wait_for(program_window, 60)
            if not window:
                fail("the program's window never showed")
            log.wait(r"Host: first frame drawn, showing the main window", program)

            # "Use the system browser": the second button; the first has the focus. Keys
            # sent before the window manager has given the window the focus are lost, so they
            # are sent again until something is opened.
            url = None
            for attempt in range(5):
                run("xdotool", "windowactivate", "--sync", window)
                wait_for(lambda: run("xdotool", "getactivewindow").stdout.strip() == str(int(window)), 10)
                time.sleep(0.5)
                if attempt == 0:
                    screenshot(window, "windows_missing_runtime")
                run("xdotool", "key", "--clearmodifiers", "Tab")
                run("xdotool", "key", "--clearmodifiers", "Return")
                url = wait_for(lambda: opened.exists() and opened.read_text().strip(), 10)
                if url:
                    break
            if not url:
                screenshot(window, "windows_nothing_opened")
                fail("pressing the system browser button opened nothing; active window "
                     f"{run('xdotool', 'getactivewindow').stdout.strip()}, main window {window}; "
                     f"log:\n{log.text()}")
            url = url.splitlines()[0]
            if not re.fullmatch(r"http://127\.0\.0\.1:\d+/index\.html#token=[0-9a-f]{32}", url):
                fail(f"the browser was given {url!r}, not the app's own address")

            # A Windows window to record, opened once the program runs: the page refreshes
            # its targets until it is there.
            target = subprocess.Popen([wine, "notepad.exe"], cwd=elsewhere, env=environment,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            page_environment = dict(os.environ)
            page_environment.update(VELTRANO_APP_URL=url, VELTRANO_TARGET_TITLE=TARGET_TITLE)
            page = subprocess.run([node, str(PAGE_SCRIPT)], env=page_environment,
                                  capture_output=True, text=True, timeout=900)
            sys.stdout.write(page.stdout)
            sys.stderr.write(page.stderr)
            if page.returncode != 0:
                fail(f"the page test failed; program log:\n{log.text()}")
            seen = json.loads(page.stdout.strip().splitlines()[-1])

            # The tray followed the language both ways.
            log.wait(r'Host: tray tooltip "Veltrano · 就绪', program, timeout=30)
            log.wait(r'Host: tray tooltip "Veltrano · Ready', program, timeout=30)
            print(f"windows_program_e2e: the page saw {json.dumps(seen, ensure_ascii=False)}", flush=True)
            if seen["outcome"] != "recording":
                fail(f"the recording was lost: {seen}; log:\n{log.text()}")
            if "Encoder: FFmpeg" not in seen["liveStats"]:
                fail(f"the live line does not name the FFmpeg writer: {seen['liveStats']}")
            log.wait(r"Video writer mediafoundation could not open: ", program, timeout=10)
            if seen["sessionsAdded"] != 1:
                fail(f"the recording was not listed as one new session: {seen}")
            check_session(Path(prefix), seen)

            # Closed as a user closes it: the window's close button, through the window manager.
            run("xdotool", "windowactivate", "--sync", window)
            run("xdotool", "key", "--clearmodifiers", "alt+F4")
            try:
                program.wait(timeout=60)
            except subprocess.TimeoutExpired:
                fail(f"the program did not end after its window was closed; log:\n{log.text()}")
            if "Host: closed" not in log.text():
                fail(f"the program ended without closing; log:\n{log.text()}")
            if program.returncode != 0:
                fail(f"the program ended with exit code {program.returncode}")
        finally:
            for process in (program, target):
                if process is not None and process.poll() is None:
                    process.kill()
                    process.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
