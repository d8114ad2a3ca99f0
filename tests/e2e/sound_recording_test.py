"""A narrated recording made the way a user makes one: the microphone and the system audio
chosen on the recorder (remembered from an earlier run), a hotkey to start, a voice into the
microphone and a sound from the computer while it records, a hotkey to stop; then the video's
sound tracks and the project file that names them. The sound server is a private PulseAudio
with null devices, which the program reaches through PULSE_SERVER as it would the user's."""

import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent))
from harness import Program, Tray, close_window_like_the_user, require_display, xdotool

RATE = 48000


class PulseServer:
    """A PulseAudio server of the test's own: "out" is the default output, and the virtual
    microphone "virtmic", the default input, hears what is played into "mic_feed"."""

    def __enter__(self):
        self.folder = Path(tempfile.mkdtemp(prefix="veltrano-sound-e2e-"))
        socket = self.folder / "native"
        env = dict(os.environ, HOME=str(self.folder), XDG_CONFIG_HOME=str(self.folder),
                   XDG_RUNTIME_DIR=str(self.folder), PULSE_RUNTIME_PATH=str(self.folder))
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.log = open(self.folder / "server.log", "wb")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "--log-level=warn",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={socket}",
             "-L", "module-null-sink sink_name=out rate=48000",
             "-L", "module-null-sink sink_name=mic_feed rate=48000",
             "-L", "module-remap-source master=mic_feed.monitor source_name=virtmic"],
            env=env, stdout=subprocess.DEVNULL, stderr=self.log)
        self.address = f"unix:{socket}"
        deadline = time.monotonic() + 15
        while subprocess.run(["pactl", "--server", self.address, "set-default-source", "virtmic"],
                             capture_output=True).returncode != 0:
            if time.monotonic() > deadline or self.process.poll() is not None:
                self.__exit__(None, None, None)
                raise RuntimeError("the PulseAudio server did not start")
            time.sleep(0.05)
        subprocess.run(["pactl", "--server", self.address, "set-default-sink", "out"], check=True)
        return self

    def play(self, sink, wav):
        subprocess.run(["paplay", "--server", self.address, f"--device={sink}", str(wav)],
                       check=True, timeout=30)

    def __exit__(self, *exc):
        self.process.kill()
        self.process.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def write_tone(path, hz, seconds, amplitude):
    frames = int(RATE * seconds)
    with wave.open(str(path), "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        samples = bytearray()
        for i in range(frames):
            value = int(amplitude * 32767 * math.sin(2 * math.pi * hz * i / RATE))
            samples += struct.pack("<hh", value, value)
        out.writeframes(bytes(samples))


def streams(path):
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries",
         "stream=index,codec_type,codec_name,sample_rate,channels,duration", "-of", "json",
         str(path)], capture_output=True, text=True, check=True)
    return json.loads(result.stdout)["streams"]


def decoded(path, stream):
    """The left channel of a sound stream as floats at 48 kHz."""
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-i", str(path), "-map", f"0:{stream}", "-ac", "1",
         "-ar", str(RATE), "-f", "f32le", "-"], capture_output=True, check=True).stdout
    return struct.unpack(f"<{len(raw) // 4}f", raw)


def loud_seconds(samples, threshold):
    """Where the sound is louder than `threshold`: the first and last such sample, in s."""
    loud = [i for i, value in enumerate(samples) if abs(value) > threshold]
    return (loud[0] / RATE, loud[-1] / RATE) if loud else None


class SoundRecordingTest(unittest.TestCase):
    def setUp(self):
        require_display(self)
        for tool in ("pulseaudio", "pactl", "paplay", "ffmpeg", "ffprobe"):
            self.assertIsNotNone(shutil.which(tool), f"{tool} is missing")

    def test_a_narrated_recording_keeps_the_microphone_and_the_system_audio(self):
        with PulseServer() as server, tempfile.TemporaryDirectory() as scratch:
            voice = Path(scratch) / "voice.wav"
            chime = Path(scratch) / "chime.wav"
            write_tone(voice, 440, 0.8, 0.5)
            write_tone(chime, 1000, 0.5, 0.4)
            program = Program(env={"PULSE_SERVER": server.address})
            # The choice a user made on the recorder in an earlier run: the default microphone
            # and the system audio.
            program.library.mkdir(parents=True, exist_ok=True)
            (program.library / "recorder-settings.json").write_text(json.dumps(
                {"sound": {"microphone": True, "microphoneId": "", "microphoneName": "",
                           "systemAudio": True}}), encoding="utf-8")
            with Tray(), program:
                program.main_window()
                program.wait_log(r"studio server listening on 127\.0\.0\.1:(\d+)")
                program.wait_log(r"Studio: desktop action|Host: ", timeout=5)
                xdotool("key", "--clearmodifiers", "ctrl+alt+r")
                program.wait_log(r"Start: type=monitor", timeout=15)
                time.sleep(0.5)
                server.play("mic_feed", voice)
                server.play("out", chime)
                time.sleep(0.5)
                xdotool("key", "--clearmodifiers", "ctrl+alt+r")
                program.wait_log(r"Stop ok: frames=(\d+)", timeout=20)

                deadline = time.monotonic() + 20
                sessions = []
                while not sessions:
                    self.assertLess(time.monotonic(), deadline, "no session folder was finished")
                    sessions = [p for p in program.library.iterdir()
                                if p.is_dir() and (p / "project.kettu").exists()]
                    time.sleep(0.1)
                session = sessions[0]
                project = json.loads((session / "project.kettu").read_text(encoding="utf-8"))
                video = session / "recording.mp4"

                # The project file names both tracks, in the file's order, recorded to the end.
                tracks = project.get("audioTracks")
                self.assertIsNotNone(tracks, "the project file names no sound tracks")
                self.assertEqual([(t["kind"], t["stream"], t["state"]) for t in tracks],
                                 [("microphone", 1, "idle"), ("system", 2, "idle")])
                self.assertEqual(list(project)[-1], "audioTracks",
                                 "the new field does not come after the existing ones")

                # The file: the video, then two AAC tracks at 48 kHz stereo lasting as long.
                found = streams(video)
                self.assertEqual([s["codec_type"] for s in found], ["video", "audio", "audio"])
                video_seconds = float(found[0]["duration"])
                for track in found[1:]:
                    self.assertEqual((track["codec_name"], int(track["sample_rate"]),
                                      track["channels"]), ("aac", RATE, 2))
                    self.assertAlmostEqual(float(track["duration"]), video_seconds, delta=0.1)

                # Each sound in its own track, and in order: the voice, then the chime after it.
                voice_at = loud_seconds(decoded(video, 1), 0.25)
                chime_at = loud_seconds(decoded(video, 2), 0.2)
                self.assertIsNotNone(voice_at, "the microphone's track is silent")
                self.assertIsNotNone(chime_at, "the system audio's track is silent")
                self.assertAlmostEqual(voice_at[1] - voice_at[0], 0.8, delta=0.05)
                self.assertAlmostEqual(chime_at[1] - chime_at[0], 0.5, delta=0.05)
                self.assertGreater(chime_at[0], voice_at[1])
                self.assertGreater(voice_at[0], 0.3, "the voice was recorded before it was played")

                program.wait_log(r"Studio: editor opens session " + session.name, timeout=20)
                close_window_like_the_user(program.main_window())
                self.assertEqual(program.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
