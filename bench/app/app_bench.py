"""Start-up time and idle memory of the desktop program, under the current X display.

Prints, one per line:
  app.start_to_first_frame: N ms   process start to the main window being shown (median of 5)
  app.rss_idle: N MB               resident memory of the program 5 s after its window showed
                                   (the median run; the web engine is not started while idle)
"""

import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
from harness import Program, wait_for, window_geometry, windows_titled  # noqa: E402

RUNS = 5


def resident_mb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


def one_run():
    with Program() as program:
        def shown():
            program.assert_running()
            for window in windows_titled("Veltrano", program.process.pid):
                geometry = window_geometry(window)
                if geometry and geometry[4] == "IsViewable" and geometry[2] >= 640:
                    return time.monotonic()
            return None
        shown_at = wait_for(shown, 60, "the main window", interval=0.005)
        time.sleep(5)
        rss = resident_mb(program.process.pid)
        program.process.terminate()
        program.wait_exit()
        return (shown_at - program.started_at) * 1000, rss


def main():
    runs = [one_run() for _ in range(RUNS)]
    times = sorted(t for t, _ in runs)
    memory = sorted(m for _, m in runs)
    print(f"app.start_to_first_frame: {statistics.median(times):.0f} ms")
    print(f"app.rss_idle: {statistics.median(memory):.0f} MB")


if __name__ == "__main__":
    main()
