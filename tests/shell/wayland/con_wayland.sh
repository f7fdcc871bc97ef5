#!/bin/sh
# Runs a command on a private Wayland compositor (weston, headless) in a private D-Bus
# session, with GTK on its Wayland backend and no X server to fall back to.
set -u
cartella=$(mktemp -d)
weston=
fine() {
  if [ -n "$weston" ]; then
    kill "$weston" 2>/dev/null
    wait "$weston" 2>/dev/null
  fi
  rm -rf "$cartella"
}
trap fine EXIT
trap 'exit 130' INT TERM

mkdir -m 700 "$cartella/run"
export XDG_RUNTIME_DIR="$cartella/run"
unset DISPLAY WAYLAND_DISPLAY
weston --backend=headless-backend.so --socket=wayland-qoz --idle-time=0 \
  --log="$cartella/weston.log" >/dev/null 2>&1 &
weston=$!
prove=0
while [ ! -S "$XDG_RUNTIME_DIR/wayland-qoz" ]; do
  prove=$((prove + 1))
  if [ "$prove" -gt 1000 ] || ! kill -0 "$weston" 2>/dev/null; then
    echo "con_wayland.sh: weston non è partito" >&2
    cat "$cartella/weston.log" >&2
    exit 1
  fi
  sleep 0.01
done

export WAYLAND_DISPLAY=wayland-qoz GDK_BACKEND=wayland NO_AT_BRIDGE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
export XDG_CACHE_HOME="$cartella/cache" XDG_DATA_HOME="$cartella/dati"
export XDG_CONFIG_HOME="$cartella/config"
# Under a sanitizer build, leaks of the system libraries are not the tests' own.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")/.." && pwd)/lsan.supp}"
# WebKit's sandbox does not start as root; tests only, never the program.
if [ "$(id -u)" = 0 ]; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
dbus-run-session -- "$@"
