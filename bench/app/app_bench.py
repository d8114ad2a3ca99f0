"""Start-up time and idle memory of the desktop program, under the current X display.

Prints, one per line:
  app.start_to_first_frame: N ms   process start to the main window being shown, as the host
                                   logs it (median of 5)
  app.start_to_page_drawn: N ms    process start to the web app's first frame with the recorder
                                   drawn, as the page reports it (median of 5)
  app.rss_idle: N MB               resident memory of the program 5 s after its window showed
                                   (the median run; the web view and its page are running)
"""

import re
import statistics
import sys
import time
from datetime import datetime
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
from harness import Program, window_geometry, windows_titled  # noqa: E402

RUNS = 5


def resident_mb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


def logged_at(log, message):
    """The wall-clock time of the log line holding `message`, in seconds."""
    match = re.search(r"^\[([0-9-]+ [0-9:.]+)\] " + re.escape(message), log, re.MULTILINE)
    if not match:
        raise RuntimeError(f"no log line {message!r}")
    return datetime.strptime(match.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()


def one_run():
    with Program() as program:
        # Read off the program's own log rather than by watching the X server: polling the
        # display with helper processes would take the CPU the program is starting on.
        program.wait_log(r"Host: the UI reported its first frame", timeout=60, interval=0.1)
        log = program.log()
        shown = logged_at(log, "Host: first frame drawn") - program.started_wall
        drawn = logged_at(log, "Host: the UI reported its first frame") - program.started_wall
        # The window the log speaks of is really on the screen.
        if not any(geometry and geometry[4] == "IsViewable" and geometry[2] >= 640
                   for geometry in map(window_geometry,
                                       windows_titled("Veltrano", program.process.pid))):
            raise RuntimeError("the log says the window showed, but no window is viewable")
        time.sleep(5)
        rss = resident_mb(program.process.pid)
        program.process.terminate()
        program.wait_exit()
        return shown * 1000, drawn * 1000, rss


def main():
    runs = [one_run() for _ in range(RUNS)]
    times = sorted(t for t, _, _ in runs)
    drawn = sorted(d for _, d, _ in runs)
    memory = sorted(m for _, _, m in runs)
    print(f"app.start_to_first_frame: {statistics.median(times):.0f} ms")
    print(f"app.start_to_page_drawn: {statistics.median(drawn):.0f} ms")
    print(f"app.rss_idle: {statistics.median(memory):.0f} MB")


if __name__ == "__main__":
    main()
