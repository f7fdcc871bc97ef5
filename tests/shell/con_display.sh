#!/bin/sh
# Runs a command on a private X server (Xvfb on a free display) in a private D-Bus session,
# with the caches and data folders in a temporary place.
set -u
cartella=$(mktemp -d)
xvfb=
fine() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$cartella"
}
trap fine EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  3>"$cartella/display" 2>"$cartella/xvfb.log" &
xvfb=$!
prove=0
while ! grep -q '^[0-9]' "$cartella/display" 2>/dev/null; do
  prove=$((prove + 1))
  if [ "$prove" -gt 1000 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "con_display.sh: Xvfb non è partito" >&2
    cat "$cartella/xvfb.log" >&2
    exit 1
  fi
  sleep 0.01
done

DISPLAY=:$(head -n 1 "$cartella/display")
export DISPLAY GDK_BACKEND=x11 NO_AT_BRIDGE=1
export WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
export XDG_CACHE_HOME="$cartella/cache" XDG_DATA_HOME="$cartella/dati"
export XDG_CONFIG_HOME="$cartella/config"
# Under a sanitizer build, leaks of the system libraries are not the tests' own.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp}"
# WebKit's sandbox does not start as root; tests only, never the program.
if [ "$(id -u)" = 0 ]; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
dbus-run-session -- "$@"
