"""The desktop program as the desktop sees it: its window, tray icon, hotkeys and exits."""

import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from harness import (Program, Tray, close_window_like_the_user, require_display, wait_for,
                     window_geometry, xdotool)


def distinct_grey_levels(x, y, width, height):
    """How many grey levels a screen area shows (1 for an empty, single-colour area)."""
    grab = subprocess.run(
        ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size", f"{width}x{height}",
         "-i", f"{os.environ['DISPLAY']}+{x},{y}", "-frames:v", "1", "-f", "rawvideo",
         "-pix_fmt", "gray", "-"], capture_output=True, check=True)
    return len(set(grab.stdout))


def top_level_boxes(path):
    """The types of an MP4 file's top-level boxes, in file order."""
    types = []
    with open(path, "rb") as file:
        size_of_file = os.fstat(file.fileno()).st_size
        offset = 0
        while offset + 8 <= size_of_file:
            file.seek(offset)
            size, kind = struct.unpack(">I4s", file.read(8))
            if size == 1:
                size = struct.unpack(">Q", file.read(8))[0]
            elif size == 0:
                size = size_of_file - offset
            if size < 8:
                raise AssertionError(f"{path}: a box of {size} bytes at {offset}")
            types.append(kind.decode("latin-1"))
            offset += size
    return types


class ProgramTest(unittest.TestCase):
    def setUp(self):
        require_display(self)

    def test_window_appears_drawn_and_closes_with_exit_code_zero(self):
        with Program() as program:
            window = program.main_window()
            # The window is shown from the first frame's callback, never before it.
            self.assertIn("Host: first frame drawn", program.log())
            x, y, width, height, _ = window_geometry(window)
            self.assertEqual((width, height), (1280, 720))
            # No tray runs here: the program says so and goes on.
            program.wait_log("no system tray")
            time.sleep(1)
            self.assertGreater(distinct_grey_levels(x, y, width, height), 8,
                               "the window shows an empty area")
            close_window_like_the_user(window)
            self.assertEqual(program.wait_exit(), 0)
            self.assertIn("Host: closed", program.log())

    def test_a_missing_web_runtime_shows_the_native_state_and_still_closes_with_zero(self):
        # The web runtime's helper process pointed at a file that does not exist: the
        # engine's probe finds no runtime, and the window shows the native state instead.
        with Program(env={"QTWEBENGINEPROCESS_PATH": "/nonexistent/QtWebEngineProcess"}) as program:
            window = program.main_window()
            program.wait_log(r"Studio: the web view cannot show the studio: "
                             r"QtWebEngine runtime not found")
            x, y, width, height, _ = window_geometry(window)
            time.sleep(1)
            # The warning, the texts and the two buttons, not an empty page.
            self.assertGreater(distinct_grey_levels(x, y, width, height), 8,
                               "the window shows an empty area")
            # The recorder behind it runs on: its hotkey still reaches the workflow.
            xdotool("key", "--clearmodifiers", "ctrl+alt+r")
            program.wait_log(r"Studio: desktop action toggleRecord")
            xdotool("key", "--clearmodifiers", "ctrl+alt+r")
            wait_for(lambda: program.log().count("desktop action toggleRecord") == 2, 10,
                     "the second press to reach the workflow")
            close_window_like_the_user(window)
            self.assertEqual(program.wait_exit(), 0)
            self.assertIn("Host: closed", program.log())

    def test_missing_ui_module_exits_with_one_and_says_why(self):
        folder = Path(tempfile.mkdtemp(prefix="veltrano-noui-"))
        try:
            lonely = folder / "quorvel_desktop"
            shutil.copy2(Program().program, lonely)
            program = Program(program=str(lonely))
            with program:
                self.assertEqual(program.wait_exit(), 1)
                lines = [line for line in program.stderr().splitlines()
                         if "app.so" in line and "QStandardPaths" not in line]
                self.assertEqual(len(lines), 1, program.stderr())
                self.assertIn("Host: cannot start", program.log())
                # The X server drops a dead client's windows when it gets to its closed
                # connection, which may be a moment after the process has ended.
                wait_for(lambda: not subprocess.run(
                    ["xdotool", "search", "--pid", str(program.process.pid), "--name", "."],
                    capture_output=True, text=True).stdout.split(),
                    5, "no window of the program left behind")
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_quit_from_the_tray_menu_ends_the_program_with_zero(self):
        with Tray(), Program() as program:
            program.main_window()
            icon = program.tray_icon()
            xdotool("mousemove", "--window", icon, 8, 8)
            xdotool("click", 3)
            # The menu's last entry is the one that quits.
            wait_for(lambda: subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(program.process.pid),
                 "--class", "quorvel_desktop"], capture_output=True, text=True).stdout.count("\n") >= 3,
                10, "the tray menu to open")
            time.sleep(0.3)
            xdotool("key", "Up")
            xdotool("key", "Return")
            self.assertEqual(program.wait_exit(), 0)
            self.assertIn("Host: closed", program.log())

    def test_record_hotkey_reaches_the_page_and_a_second_press_cancels_the_countdown(self):
        with Program() as program:
            window = program.main_window()
            program.wait_log(r"Studio: studio server listening")
            xdotool("key", "--clearmodifiers", "ctrl+alt+r")
            program.wait_log(r"Studio: desktop action toggleRecord")
            xdotool("key", "--clearmodifiers", "ctrl+alt+r")
            wait_for(lambda: program.log().count("desktop action toggleRecord") == 2, 10,
                     "the second press to reach the page")
            # The countdown is three seconds; give a cancelled one time to go wrong.
            time.sleep(4)
            self.assertNotIn("Start: type=", program.log())
            close_window_like_the_user(window)
            self.assertEqual(program.wait_exit(), 0)


    def test_a_quit_signal_saves_a_running_recording_and_exits_with_zero(self):
        # A logout or a shutdown sends SIGTERM, Ctrl+C in a terminal SIGINT: either way the
        # recording is stopped the usual way and becomes a finished session.
        for name, number, recording in (("SIGTERM", signal.SIGTERM, True),
                                        ("SIGINT", signal.SIGINT, True),
                                        ("SIGTERM", signal.SIGTERM, False)):
            with self.subTest(signal=name, recording=recording), Program() as program:
                program.main_window()
                program.wait_log(r"Studio: studio server listening")
                if recording:
                    xdotool("key", "--clearmodifiers", "ctrl+alt+r")
                    # The engine logs its start once the three-second countdown is over.
                    program.wait_log(r"Start: type=monitor", timeout=15)
                    time.sleep(1.5)
                program.process.send_signal(number)
                self.assertEqual(program.wait_exit(timeout=60), 0)
                log = program.log()
                self.assertIn(f"Host: {name} received", log)
                self.assertIn("Host: closed", log)
                folders = [p for p in program.library.iterdir() if p.is_dir()]
                if not recording:
                    self.assertEqual(folders, [])
                    continue
                self.assertRegex(log, r"Stop ok: frames=\d+")
                self.assertEqual(len(folders), 1, log[-2000:])
                session = folders[0]
                # Finished: the project file written, the journal gone with it, and no
                # half-written index left beside the video.
                self.assertEqual(sorted(p.name for p in session.iterdir()),
                                 ["project.kettu", "recording.mp4"])
                boxes = top_level_boxes(session / "recording.mp4")
                self.assertIn("moov", boxes)
                self.assertNotIn("moof", boxes, "the video kept its fragments: never indexed")
                project = json.loads((session / "project.kettu").read_text(encoding="utf-8"))
                self.assertGreaterEqual(project["source"]["durationUs"], 1_000_000)


    def test_closing_while_the_stop_saves_waits_for_the_session(self):
        with Program() as program:
            window = program.main_window()
            program.wait_log(r"Studio: studio server listening")
            xdotool("key", "--clearmodifiers", "ctrl+alt+r")
            program.wait_log(r"Start: type=monitor", timeout=15)
            time.sleep(3)
            xdotool("windowactivate", "--sync", window)
            # The stop and, at once, the close: the close comes while the file is finished or
            # while the UI makes the session of it (where exactly depends on the machine).
            xdotool("key", "--clearmodifiers", "ctrl+alt+r", "alt+F4")
            self.assertEqual(program.wait_exit(timeout=60), 0)
            log = program.log()
            folders = [p for p in program.library.iterdir() if p.is_dir()]
            self.assertEqual(len(folders), 1, log[-2000:])
            self.assertEqual(sorted(p.name for p in folders[0].iterdir()),
                             ["project.kettu", "recording.mp4"], log[-3000:])


if __name__ == "__main__":
    unittest.main()
