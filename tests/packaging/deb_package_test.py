"""The Debian package as a user meets it: checked by lintian, installed with apt (which
resolves its dependencies), started from the launcher on the path, closed with Alt+F4,
and removed with apt, leaving none of its files behind."""

import os
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parents[1] / "e2e"))
from harness import Program, close_window_like_the_user, require_display, window_geometry

DEB = Path(os.environ.get("VELTRANO_DEB", ""))
APP_ID = "app.veltrano.Veltrano"


def as_root(*command):
    """The command, through sudo when the tests do not run as root."""
    if os.geteuid() == 0:
        return list(command)
    if subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode != 0:
        raise AssertionError("installing the package needs root, or sudo without a password")
    return ["sudo", "-n", *command]


def run(*command, check=True):
    result = subprocess.run(list(command), capture_output=True, text=True,
                            env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({result.returncode}):\n"
                             f"{result.stdout[-3000:]}\n{result.stderr[-3000:]}")
    return result


def installed_version():
    result = run("dpkg-query", "-W", "-f=${Status} ${Version}", "veltrano", check=False)
    if result.returncode != 0 or not result.stdout.startswith("install ok installed"):
        return None
    return result.stdout.split()[-1]


class DebianPackageTest(unittest.TestCase):
    def setUp(self):
        require_display(self)
        self.assertTrue(DEB.is_file(), f"no package at {DEB}: build the veltrano_deb target")
        # A copy the user installed themselves is theirs: the test does not replace it.
        self.assertIsNone(installed_version(), "veltrano is already installed on this machine")

    def tearDown(self):
        if installed_version() is not None:
            run(*as_root("apt-get", "remove", "-y", "veltrano"), check=False)

    def test_lintian_finds_no_error_or_warning(self):
        result = run("lintian", "--fail-on", "error,warning", "--no-tag-display-limit",
                     str(DEB), check=False)
        tags = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(tags, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_installed_it_starts_from_the_launcher_closes_with_zero_and_goes_away_whole(self):
        run(*as_root("apt-get", "install", "-y", "--no-install-recommends", str(DEB.resolve())))
        self.assertEqual(installed_version(), DEB.name.split("_")[1])

        files = [Path(line) for line in run("dpkg", "-L", "veltrano").stdout.splitlines()]
        owned = [path for path in files if path.is_file() or path.is_symlink()]
        for expected in ["/usr/bin/veltrano", "/usr/lib/veltrano/quorvel_desktop",
                         "/usr/lib/veltrano/data/app.so",
                         "/usr/lib/veltrano/data/studio_dist/index.html",
                         f"/usr/share/applications/{APP_ID}.desktop",
                         f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
                         f"/usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                         f"/usr/share/icons/hicolor/48x48/apps/{APP_ID}.png",
                         "/usr/share/man/man1/veltrano.1.gz",
                         "/usr/share/doc/veltrano/copyright"]:
            self.assertIn(Path(expected), owned)
        self.assertEqual(shutil.which("veltrano"), "/usr/bin/veltrano")
        run("appstreamcli", "validate", "--no-net", f"/usr/share/metainfo/{APP_ID}.metainfo.xml")
        run("desktop-file-validate", f"/usr/share/applications/{APP_ID}.desktop")

        with Program(program="veltrano") as program:
            window = program.main_window()
            self.assertEqual(window_geometry(window)[2:4], (1280, 720))
            # The installed program finds its UI module and pages beside it.
            program.wait_log("Host: first frame drawn")
            close_window_like_the_user(window)
            self.assertEqual(program.wait_exit(), 0)
            self.assertIn("Host: closed", program.log())

        run(*as_root("apt-get", "remove", "-y", "veltrano"))
        self.assertIsNone(installed_version())
        left = [str(path) for path in owned if path.exists() or path.is_symlink()]
        self.assertEqual(left, [], "files of the package left after apt remove")
        self.assertFalse(Path("/usr/lib/veltrano").exists())


if __name__ == "__main__":
    unittest.main()
