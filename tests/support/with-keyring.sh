#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked keyring of its own, so code
# that keeps secrets in the Secret Service works on a machine without a desktop session.
#   tests/support/with-keyring.sh [--dir DIR [--locked]] CMD [ARGS...]
# The keyring lives in DIR (kept, and opened again on the next run with that DIR), or in a
# temporary folder removed afterwards. With --locked the keyring kept in DIR stays locked, as
# after an automatic log-in. The command keeps the caller's environment apart from
# DBUS_SESSION_BUS_ADDRESS; the command's exit status is returned.
set -eu

if [ "${1:-}" = "--inside" ]; then
  # Inside the session: start the keyring daemon with its own folders, then the command with
  # the caller's.
  shift
  if [ -n "${BV_KEYRING_LOCKED:-}" ]; then
    gnome-keyring-daemon --daemonize --components=secrets </dev/null >/dev/null 2>&1
  else
    printf '%s' "$BV_KEYRING_PASSWORD" |
      gnome-keyring-daemon --unlock --daemonize --components=secrets >/dev/null 2>&1
  fi
  unset BV_KEYRING_PASSWORD BV_KEYRING_LOCKED
  if [ -n "${BV_SAVED_DATA_HOME+x}" ]; then XDG_DATA_HOME=$BV_SAVED_DATA_HOME; export XDG_DATA_HOME
  else unset XDG_DATA_HOME; fi
  if [ -n "${BV_SAVED_RUNTIME_DIR+x}" ]; then XDG_RUNTIME_DIR=$BV_SAVED_RUNTIME_DIR; export XDG_RUNTIME_DIR
  else unset XDG_RUNTIME_DIR; fi
  unset BV_SAVED_DATA_HOME BV_SAVED_RUNTIME_DIR
  exec "$@"
fi

dir=""
locked=""
if [ "${1:-}" = "--dir" ]; then
  dir=$2
  shift 2
  if [ "${1:-}" = "--locked" ]; then
    locked=1
    shift
  fi
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--dir DIR] CMD [ARGS...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$0: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

runtime=$(mktemp -d "${TMPDIR:-/tmp}/bv-keyring.XXXXXX")
trap 'rm -rf "$runtime"' EXIT INT TERM
if [ -z "$dir" ]; then
  dir=$runtime/data
fi
mkdir -p "$dir"
chmod 700 "$runtime" "$dir"

# The keyring's password only unlocks this throwaway keyring.
if [ "${XDG_DATA_HOME+x}" ]; then BV_SAVED_DATA_HOME=$XDG_DATA_HOME; export BV_SAVED_DATA_HOME; fi
if [ "${XDG_RUNTIME_DIR+x}" ]; then BV_SAVED_RUNTIME_DIR=$XDG_RUNTIME_DIR; export BV_SAVED_RUNTIME_DIR; fi
status=0
XDG_DATA_HOME=$dir XDG_RUNTIME_DIR=$runtime BV_KEYRING_PASSWORD=brimvale-test-keyring BV_KEYRING_LOCKED=$locked \
  dbus-run-session -- "$0" --inside "$@" || status=$?
exit $status
