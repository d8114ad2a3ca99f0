"""Screenshots of the desktop program's panes in English and Chinese.

Runs the real program on the current display with a temporary HOME holding two fixture
sessions, and writes PNGs of what its window shows: the web app's recorder, About,
countdown, recording and editor panes, and the engine's own missing-runtime state (the web
runtime's helper pointed at a file that does not exist). The program starts in the
system's language, as it does for a user; one run of the program per language.

Usage: screenshots.py OUT_DIR [--find-tabs]. With --find-tabs it only shows the recorder
pane and saves it, for finding where the tabs are after the page's layout changed.

Environment: VELTRANO_PROGRAM (the program), VELTRANO_FIXTURE_SERVER (writes fixture
project files with the program's own writer).
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from harness import Program, Tray, window_geometry, xdotool

# Where the page's tabs sit, in the window's own coordinates (logical pixels at 1280 x 720):
# the About tab and the Workbench tab for each language.
TABS = {
    "en": {"about": (915, 28), "workbench": (815, 28)},
    "zh": {"about": (962, 28), "workbench": (882, 28)},
}


def grab(window, path):
    x, y, width, height, _ = window_geometry(window)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size",
                    f"{width}x{height}", "-i", f"{os.environ['DISPLAY']}+{x},{y}",
                    "-frames:v", "1", str(path)], check=True)
    print(path)


def make_fixture_sessions(library):
    sessions = [("session-20261201-093000", 1920, 1080, 60, 6, "saas",
                 "1500000:0.30:0.40,3500000:0.70:0.65"),
                ("session-20261203-141500", 1280, 720, 30, 4, "app", "2000000:0.55:0.35")]
    for name, width, height, fps, seconds, preset, clicks in sessions:
        folder = library / name
        folder.mkdir(parents=True)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        f"testsrc2=s={width}x{height}:r={fps}:d={seconds}", "-c:v", "libx264",
                        "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        str(folder / "recording.mp4")], check=True)
        subprocess.run([os.environ["VELTRANO_FIXTURE_SERVER"], "make-session", str(folder),
                        str(width), str(height), str(fps), str(seconds * 1000000), preset,
                        clicks], check=True)


def click_in(window, point):
    xdotool("mousemove", "--window", window, *point)
    xdotool("click", 1)
    time.sleep(0.8)


def language_env(lang):
    os.environ["LANG"] = "zh_CN.UTF-8" if lang == "zh" else "en_US.UTF-8"


def wait_page_drawn(program):
    # The page reports its first frame with state once it has drawn it.
    program.wait_log(r"Host: the UI reported its first frame", timeout=60)
    time.sleep(1.0)


def shoot_language(lang, out, find_tabs):
    home = Path(tempfile.mkdtemp(prefix="veltrano-shots-"))
    (home / "Documents").mkdir()
    make_fixture_sessions(home / "Documents" / "Quorvel")
    language_env(lang)
    with Tray(), Program(home=home) as program:
        window = program.main_window()
        wait_page_drawn(program)
        grab(window, out / f"recorder_{lang}.png")
        if find_tabs:
            program.process.terminate()
            program.wait_exit()
            return
        click_in(window, TABS[lang]["about"])
        grab(window, out / f"about_{lang}.png")
        click_in(window, TABS[lang]["workbench"])

        xdotool("mousemove", 1500, 800)
        xdotool("key", "--clearmodifiers", "ctrl+alt+r")
        time.sleep(1.2)
        grab(window, out / f"countdown_{lang}.png")
        program.wait_log(r"Start: type=", timeout=15)
        time.sleep(2.5)
        grab(window, out / f"recording_{lang}.png")
        xdotool("key", "--clearmodifiers", "ctrl+alt+r")
        program.wait_log(r"Studio: editor opens session", timeout=30)
        time.sleep(8)
        grab(window, out / f"editor_{lang}.png")
        program.process.terminate()
        program.wait_exit()


def shoot_missing_runtime(lang, out):
    language_env(lang)
    os.environ["QTWEBENGINEPROCESS_PATH"] = "/nonexistent/QtWebEngineProcess"
    try:
        with Program() as program:
            window = program.main_window()
            program.wait_log(r"Studio: the web view cannot show the studio", timeout=30)
            time.sleep(1.0)
            grab(window, out / f"missing_runtime_{lang}.png")
            program.process.terminate()
            program.wait_exit()
    finally:
        del os.environ["QTWEBENGINEPROCESS_PATH"]


def main():
    out = Path(sys.argv[1])
    find_tabs = "--find-tabs" in sys.argv[2:]
    out.mkdir(parents=True, exist_ok=True)
    for lang in ("en", "zh"):
        shoot_language(lang, out, find_tabs)
        if not find_tabs:
            shoot_missing_runtime(lang, out)


if __name__ == "__main__":
    main()
