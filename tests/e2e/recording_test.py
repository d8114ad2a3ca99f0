"""A whole recording made the way a user makes one: hotkeys, clicks, pause, stop; then the
session on disk and the studio server serving it."""

import http.client
import json
import re
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from harness import (Program, Tray, close_window_like_the_user, require_display,
                     window_geometry, xdotool)

SCREEN = (1920, 1080)
# Outside the program's window (at 10, 10, 1280 x 720) and the tray, so the clicks press
# nothing of ours.
CLICKS_BEFORE_PAUSE = [(1500, 850), (1700, 400)]
CLICK_AFTER_PAUSE = (1600, 960)
PAUSE_SECONDS = 3.0


def ffprobe(path):
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
         "stream=codec_name,width,height,r_frame_rate,nb_read_frames:format=duration",
         "-of", "json", str(path)], capture_output=True, text=True, check=True)
    return json.loads(result.stdout)


def http_get(port, path, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", path, headers={"Host": f"127.0.0.1:{port}", **(headers or {})})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    finally:
        connection.close()


class RecordingTest(unittest.TestCase):
    def setUp(self):
        require_display(self)

    def click(self, point):
        xdotool("mousemove", "--sync", *point)
        time.sleep(0.15)
        xdotool("click", 1)
        time.sleep(0.35)

    def test_hotkeys_record_pause_and_stop_into_a_session_the_server_serves(self):
        with Tray(), Program() as program:
            window = program.main_window()
            port = int(program.wait_log(r"studio server listening on 127\.0\.0\.1:(\d+)").group(1))
            program.wait_log(r"Studio: desktop action|Host: ", timeout=5)
            xdotool("mousemove", 1400, 700)

            xdotool("key", "--clearmodifiers", "ctrl+alt+r")
            # The engine logs its start once the three-second countdown is over.
            program.wait_log(r"Start: type=monitor size=1920x1080", timeout=15)
            started = time.monotonic()
            for point in CLICKS_BEFORE_PAUSE:
                self.click(point)

            xdotool("key", "--clearmodifiers", "ctrl+alt+p")
            program.wait_log(r"desktop action togglePause")
            paused = time.monotonic()
            time.sleep(PAUSE_SECONDS)
            xdotool("mousemove", 1300, 1000)  # moves while paused are not recorded
            xdotool("key", "--clearmodifiers", "ctrl+alt+p")
            wait_count = lambda: program.log().count("desktop action togglePause") == 2
            deadline = time.monotonic() + 10
            while not wait_count():
                self.assertLess(time.monotonic(), deadline, "resume did not reach the page")
                time.sleep(0.05)
            resumed = time.monotonic()
            self.click(CLICK_AFTER_PAUSE)
            time.sleep(1.0)

            xdotool("key", "--clearmodifiers", "ctrl+alt+r")
            stopped = time.monotonic()
            program.wait_log(r"Stop ok: frames=\d+", timeout=20)

            sessions = []
            def finished_sessions():
                nonlocal sessions
                sessions = [p for p in program.library.iterdir()
                            if p.is_dir() and (p / "project.kettu").exists()]
                return sessions
            deadline = time.monotonic() + 20
            while not finished_sessions():
                self.assertLess(time.monotonic(), deadline, "no session folder was finished")
                time.sleep(0.1)
            self.assertEqual(len([p for p in program.library.iterdir() if p.is_dir()]), 1)
            session = sessions[0]

            # The video: H.264 at the chosen 60 fps, as long as the recording minus the pause.
            probe = ffprobe(session / "recording.mp4")
            stream = probe["streams"][0]
            self.assertEqual(stream["codec_name"], "h264")
            self.assertEqual((stream["width"], stream["height"]), SCREEN)
            self.assertEqual(stream["r_frame_rate"], "60/1")
            recorded = (stopped - started) - (resumed - paused)
            duration = float(probe["format"]["duration"])
            self.assertAlmostEqual(duration, recorded, delta=0.8)
            self.assertLess(duration, stopped - started - PAUSE_SECONDS + 0.8)
            self.assertAlmostEqual(int(stream["nb_read_frames"]), duration * 60, delta=3)

            # The project file: a left press at each point clicked, normalised to the screen.
            project = json.loads((session / "project.kettu").read_text(encoding="utf-8"))
            downs = [e for e in project["cursorEvents"] if e["type"] == "down" and e["button"] == 0]
            expected = CLICKS_BEFORE_PAUSE + [CLICK_AFTER_PAUSE]
            self.assertEqual(len(downs), len(expected), project["cursorEvents"])
            for event, (x, y) in zip(downs, expected):
                self.assertAlmostEqual(event["xNorm"], x / SCREEN[0], delta=0.002)
                self.assertAlmostEqual(event["yNorm"], y / SCREEN[1], delta=0.002)
            times = [e["tUs"] for e in project["cursorEvents"]]
            self.assertEqual(times, sorted(times))
            self.assertLessEqual(times[-1], duration * 1e6 + 100000)
            self.assertTrue(project["zoomSegments"], "no automatic zoom was made for the clicks")

            # The studio server serves the session: the project file and a byte range.
            session_id = session.name
            status, _, body = http_get(port, f"/api/sessions/{session_id}/project.kettu")
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body)["cursorEvents"], project["cursorEvents"])
            status, headers, body = http_get(port, f"/api/sessions/{session_id}/recording.mp4",
                                             {"Range": "bytes=100-1123"})
            self.assertEqual(status, 206)
            size = (session / "recording.mp4").stat().st_size
            self.assertEqual(headers.get("Content-Range"), f"bytes 100-1123/{size}")
            self.assertEqual(body, (session / "recording.mp4").read_bytes()[100:1124])

            # The editor pane opens on the new session; the window stays the same X window
            # (no blink, nothing re-created under the user's eyes).
            program.wait_log(r"Studio: editor opens session " + session.name, timeout=20)
            time.sleep(3)
            self.assertIsNotNone(window_geometry(window), "the main window was re-created")
            close_window_like_the_user(window)
            self.assertEqual(program.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
