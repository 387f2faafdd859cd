#!/usr/bin/env bash
# Runs a command on a private desktop: its own Xvfb display and its own D-Bus session bus,
# with HOME and the XDG folders in a temporary folder. Both servers end with the command.
#   run-desktop.sh COMMAND [ARGS...]
set -euo pipefail

sandbox=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # Web processes may still be writing their caches for a moment.
  rm -rf "$sandbox" 2>/dev/null || { sleep 0.5; rm -rf "$sandbox" 2>/dev/null || true; }
}
trap cleanup EXIT

export HOME="$sandbox/home" XDG_CONFIG_HOME="$sandbox/config" XDG_DATA_HOME="$sandbox/data"
export XDG_CACHE_HOME="$sandbox/cache" XDG_RUNTIME_DIR="$sandbox/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Xvfb picks a free display number itself and writes it to the given descriptor.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >"$sandbox/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 display <&"$fd" || { echo "Xvfb did not start" >&2; cat "$sandbox/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

# The bus prints its address once it listens; on a busy machine that can take a while, and
# a program started before would find no bus at all.
exec {busfd}<> <(:)
dbus-daemon --session --nofork --nopidfile --print-address="$busfd" --address="unix:path=$sandbox/bus" \
  2>"$sandbox/bus.log" &
pids+=($!)
read -r -t 60 address <&"$busfd" || { echo "dbus-daemon did not start" >&2; cat "$sandbox/bus.log" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS="$address"

# WebKit runs its web process in a bubblewrap sandbox; where this machine cannot make the
# namespaces that needs (some containers), the tests run it without.
if ! bwrap --ro-bind / / --unshare-all true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

# No accessibility bus, no portal: nothing of the host's desktop is asked.
export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0 GDK_BACKEND=x11
unset WAYLAND_DISPLAY

"$@"
