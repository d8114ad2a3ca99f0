"""A whole recording made the way a user makes one: hotkeys, clicks, pause, stop; then the
session on disk and the studio server serving it."""

import datetime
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
# Where the pointer goes while paused, before it comes back to the last click: no event may
# be recorded at either. (Where the pointer is when the recording resumes is recorded, as
# it should be; it is back where the track already has it.)
MOVES_WHILE_PAUSED = [(1300, 1000), (1350, 900)]
PAUSE_SECONDS = 3.0
# The engine's log stamps its lines to the millisecond, one line a little after the
# state change it reports.
LOG_SLACK = 0.1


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


def engine_time(log, message):
    """When the engine logged the line that begins with `message`, in seconds."""
    match = re.search(r"^\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\] " +
                      re.escape(message), log, re.MULTILINE)
    if match is None:
        raise AssertionError(f"no log line {message!r}")
    year, month, day, hour, minute, second, millisecond = map(int, match.groups())
    stamp = datetime.datetime(year, month, day, hour, minute, second)
    return stamp.timestamp() + millisecond / 1000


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
            for point in CLICKS_BEFORE_PAUSE:
                self.click(point)

            xdotool("key", "--clearmodifiers", "ctrl+alt+p")
            program.wait_log(r"Paused capture")
            for point in MOVES_WHILE_PAUSED:
                time.sleep(PAUSE_SECONDS / 4)
                xdotool("mousemove", *point)
            time.sleep(PAUSE_SECONDS / 4)
            xdotool("mousemove", *CLICKS_BEFORE_PAUSE[-1])
            time.sleep(PAUSE_SECONDS / 4)
            xdotool("key", "--clearmodifiers", "ctrl+alt+p")
            program.wait_log(r"Resumed capture", timeout=10)
            self.click(CLICK_AFTER_PAUSE)
            time.sleep(1.0)

            xdotool("key", "--clearmodifiers", "ctrl+alt+r")
            frames = int(program.wait_log(r"Stop ok: frames=(\d+)", timeout=20).group(1))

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

            # The video: H.264 at the chosen 60 fps, every frame the engine counted, and no
            # longer than the recording the project file describes. (A capture loop that
            # falls behind on a busy machine leaves the slots it had not reached at the stop
            # out of the file, so the video can be shorter than the recording.)
            project = json.loads((session / "project.kettu").read_text(encoding="utf-8"))
            probe = ffprobe(session / "recording.mp4")
            stream = probe["streams"][0]
            self.assertEqual(stream["codec_name"], "h264")
            self.assertEqual((stream["width"], stream["height"]), SCREEN)
            self.assertEqual(stream["r_frame_rate"], "60/1")
            self.assertEqual(int(stream["nb_read_frames"]), frames)
            duration = float(probe["format"]["duration"])
            recorded = project["source"]["durationUs"] / 1e6
            self.assertAlmostEqual(duration, frames / 60, delta=1 / 60)
            self.assertLessEqual(duration, recorded + 2 / 60)

            # The pause is left out, by the engine's own clock: the recording is at most the
            # time from start to stop less the pause, and at least what came before it.
            log = program.log()
            start_at = engine_time(log, "Start: type=monitor")
            paused_at = engine_time(log, "Paused capture")
            resumed_at = engine_time(log, "Resumed capture")
            stop_logged_at = engine_time(log, "Stop ok:")
            pause = resumed_at - paused_at
            self.assertGreater(pause, PAUSE_SECONDS - LOG_SLACK)
            self.assertLess(recorded, stop_logged_at - start_at - pause + LOG_SLACK)
            self.assertGreater(recorded, paused_at - start_at - LOG_SLACK)

            # The project file: a left press at each point clicked, normalised to the screen.
            downs = [e for e in project["cursorEvents"] if e["type"] == "down" and e["button"] == 0]
            expected = CLICKS_BEFORE_PAUSE + [CLICK_AFTER_PAUSE]
            self.assertEqual(len(downs), len(expected), project["cursorEvents"])
            for event, (x, y) in zip(downs, expected):
                self.assertAlmostEqual(event["xNorm"], x / SCREEN[0], delta=0.002)
                self.assertAlmostEqual(event["yNorm"], y / SCREEN[1], delta=0.002)
            times = [e["tUs"] for e in project["cursorEvents"]]
            self.assertEqual(times, sorted(times))
            self.assertLessEqual(times[-1], project["source"]["durationUs"])
            # Nothing of the pause is in the track: no event where the pointer went while
            # paused, and the press after the pause follows the pause point by less than a
            # second of recording time (the wait before it was under one), not by the pause.
            for event in project["cursorEvents"]:
                at = (event["xNorm"] * SCREEN[0], event["yNorm"] * SCREEN[1])
                for x, y in MOVES_WHILE_PAUSED:
                    self.assertFalse(abs(at[0] - x) < 4 and abs(at[1] - y) < 4,
                                     f"a move made while paused was recorded: {event}")
            paused_point_us = (paused_at - start_at) * 1e6
            self.assertGreater(downs[-1]["tUs"], paused_point_us - LOG_SLACK * 1e6)
            self.assertLess(downs[-1]["tUs"], paused_point_us + 1e6)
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
