"""Starts the real desktop program on the test display and watches it from outside.

The program runs with a temporary HOME (its Documents folder made, so the log and the
sessions land there), a private runtime folder, and the display scripts/test started.
Everything is observed the way a user or the desktop sees it: X windows through xdotool
and xwininfo, input sent with xdotool, the log file, files on disk and the studio
server over loopback HTTP.
"""

import os
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

PROGRAM = os.environ.get("VELTRANO_PROGRAM", "")
TITLE = "Veltrano"


def require_display(test):
    if not os.environ.get("DISPLAY"):
        # Counted as a failure by ctest: these tests must never pass without running.
        test.fail("no X display (DISPLAY is not set)")


def wait_for(condition, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def xdotool(*args, check=True):
    result = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(map(str, args))} failed: {result.stderr}")
    return result.stdout


def window_geometry(window_id):
    """(x, y, width, height, map state) of a window, or None once it is gone."""
    result = subprocess.run(["xwininfo", "-id", str(window_id)], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    info = {}
    for line in result.stdout.splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
            int(info["Width"]), int(info["Height"]), info.get("Map State", ""))


def windows_titled(title, pid=None):
    args = ["search", "--name", f"^{re.escape(title)}$"]
    if pid is not None:
        args = ["search", "--pid", str(pid), "--name", f"^{re.escape(title)}$"]
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return [int(w) for w in result.stdout.split()]


class Tray:
    """An XEmbed system tray (trayer) docked at the top right of the screen."""

    def __enter__(self):
        self.process = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
             "--width", "120", "--height", "28", "--SetDockType", "true"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The tray owns the selection once its window exists.
        wait_for(lambda: subprocess.run(["xdotool", "search", "--class", "trayer"],
                                        capture_output=True).returncode == 0,
                 10, "the system tray to start")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)


class Program:
    """One run of quorvel_desktop with a home folder of its own."""

    def __init__(self, program=None, home=None, args=(), env=None):
        self.program = program or PROGRAM
        self.own_home = home is None
        self.home = Path(home or tempfile.mkdtemp(prefix="veltrano-home-"))
        (self.home / "Documents").mkdir(exist_ok=True)
        self.runtime = Path(tempfile.mkdtemp(prefix="veltrano-runtime-"))
        os.chmod(self.runtime, 0o700)
        self.args = list(args)
        # Variables set for this run only, over the test's own environment.
        self.extra_env = dict(env or {})
        self.process = None
        self.stderr_path = self.home / "stderr.txt"

    @property
    def library(self):
        return self.home / "Documents" / "Quorvel"

    @property
    def log_path(self):
        return self.library / "quorvel.log"

    def log(self):
        try:
            return self.log_path.read_text(encoding="utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def stderr(self):
        return self.stderr_path.read_text(encoding="utf-8", errors="replace")

    def start(self):
        env = dict(os.environ)
        env["HOME"] = str(self.home)
        env["XDG_RUNTIME_DIR"] = str(self.runtime)
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("XDG_DATA_HOME", None)
        env.update(self.extra_env)
        self.started_at = time.monotonic()
        # The log's clock: for placing the program's own log lines against the start.
        self.started_wall = time.time()
        with open(self.stderr_path, "wb") as stderr:
            self.process = subprocess.Popen([self.program, *self.args], env=env,
                                            stdout=subprocess.DEVNULL, stderr=stderr)
        return self

    def main_window(self, timeout=30):
        """The program's top-level window, once it is mapped."""
        def find():
            self.assert_running()
            for window in windows_titled(TITLE, self.process.pid):
                geometry = window_geometry(window)
                if geometry and geometry[4] == "IsViewable" and geometry[2] >= 640:
                    return window
            return None
        return wait_for(find, timeout, "the main window to be shown")

    def tray_icon(self, timeout=15):
        """The tray icon's window, embedded in the tray (small and viewable)."""
        def find():
            self.assert_running()
            for window in windows_titled(TITLE, self.process.pid):
                geometry = window_geometry(window)
                if geometry and geometry[4] == "IsViewable" and geometry[2] < 64:
                    return window
            return None
        return wait_for(find, timeout, "the tray icon")

    def wait_log(self, pattern, timeout=30, interval=0.05):
        regex = re.compile(pattern)
        def find():
            match = regex.search(self.log())
            if match:
                return match
            self.assert_running()
            return None
        return wait_for(find, timeout, f"log line /{pattern}/", interval=interval)

    def assert_running(self):
        if self.process.poll() is not None:
            raise AssertionError(f"the program ended early with exit code {self.process.returncode}; "
                                 f"stderr: {self.stderr()[-2000:]}; log: {self.log()[-2000:]}")

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout} s; "
                                 f"log: {self.log()[-2000:]}")

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()


def close_window_like_the_user(window):
    """Alt+F4 on the focused window: the window manager asks the window to close."""
    xdotool("windowactivate", "--sync", window)
    xdotool("key", "--clearmodifiers", "alt+F4")
