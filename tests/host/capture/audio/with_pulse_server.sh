#!/usr/bin/env bash
# Runs a command (a Windows test under Wine) beside a PulseAudio server of its own: started
# without any configuration in a private folder, with null devices only, at 48 kHz. "out"
# (shown as "Veltrano Test Output") is the default output; "mic_feed" ("Veltrano Test Mic
# Feed") is an output whose monitor feeds the virtual microphone "virtmic" ("Veltrano Test
# Microphone"), the default input. Wine's PulseAudio driver finds the server through
# PULSE_SERVER, so the program's audio endpoints are these devices.
#
# The program can ask for pactl commands while it runs: it writes one line of arguments into
# a file named "request" in the folder VELTRANO_PULSE_CONTROL names; the line runs, what
# pactl printed goes into "output" beside it, and the request is removed once it has (a
# "failed" file appears beside it when pactl refused).
# Usage: with_pulse_server.sh COMMAND ARGS...
set -uo pipefail

dir=$(mktemp -d /tmp/veltrano-winepulse-XXXXXX)
mkdir -p "$dir/home" "$dir/run" "$dir/control"
socket="$dir/native"
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill -9 "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  fi
  if [[ -n "${control_pid:-}" ]]; then
    kill "$control_pid" 2>/dev/null
    wait "$control_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

(
  export HOME="$dir/home" XDG_CONFIG_HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
  export PULSE_RUNTIME_PATH="$dir/run"
  unset DBUS_SESSION_BUS_ADDRESS
  exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --log-target=stderr --log-level=warn \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    -L "module-null-sink sink_name=out rate=48000 sink_properties=device.description=Veltrano_Test_Output" \
    -L "module-null-sink sink_name=mic_feed rate=48000 sink_properties=device.description=Veltrano_Test_Mic_Feed" \
    -L "module-remap-source master=mic_feed.monitor source_name=virtmic source_properties=device.description=Veltrano_Test_Microphone" \
    -L "module-null-sink sink_name=mono_feed rate=44100 channels=1 sink_properties=device.description=Veltrano_Test_Mono_Feed" \
    -L "module-remap-source master=mono_feed.monitor source_name=mono_mic source_properties=device.description=Veltrano_Test_Mono_Mic"
) 2>"$dir/server.log" &
server_pid=$!

export PULSE_SERVER="unix:$socket"
ready=
for _ in $(seq 1 300); do
  if pactl set-default-source virtmic >/dev/null 2>&1 && pactl set-default-sink out >/dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.05
done
if [[ -z "$ready" ]]; then
  echo "with_pulse_server.sh: the PulseAudio server did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi

# A microphone that the program may remove (its module's number in "spare_module"), so that
# the loss of a device can be staged without touching the others: Wine's audio engine lists
# only the devices the server had when the program started.
pactl load-module module-remap-source master=mic_feed.monitor source_name=spare_mic \
  source_properties=device.description=Veltrano_Test_Spare_Mic >"$dir/control/spare_module"

# The program's requests for pactl.
(
  while true; do
    if [[ -f "$dir/control/request" ]]; then
      read -r line <"$dir/control/request"
      # shellcheck disable=SC2086
      if ! pactl $line >"$dir/control/output" 2>&1; then
        touch "$dir/control/failed"
      fi
      rm -f "$dir/control/request"
    fi
    sleep 0.02
  done
) &
control_pid=$!

export VELTRANO_PULSE_CONTROL="$dir/control"
"$@"
