# Debian packages that building, running and testing need; sourced by the other scripts.
# qoz_installa installs what is missing (apt-get update once, then apt-get install -y) as root
# or through sudo; with neither, it stops and says what to run as root.

# Configuring the tree and building the agent and the development server (CMake also looks
# for python3, GoogleTest and cpp-httplib there).
QOZ_PACCHETTI_BUILD=(
  build-essential cmake ninja-build pkg-config python3 clang-format
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libicu-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev unicode-data
  libgtest-dev libgmock-dev libcpp-httplib-dev
)
# The Windows leg (scripts/windows.sh): the MinGW-w64 cross compiler with the posix thread
# model, 64-bit Wine to run its tests, and GoogleTest's sources to build for Windows.
QOZ_PACCHETTI_WINDOWS=(g++-mingw-w64-x86-64-posix wine64 googletest)
# What the agent needs at run time beyond its libraries: xdg-open for the browser, the CA
# certificates for HTTPS.
QOZ_PACCHETTI_ESECUZIONE=(xdg-utils ca-certificates)
# The test suite's tools: display, session bus, tray host and window inspection.
QOZ_PACCHETTI_TEST=(
  libbenchmark-dev xvfb dbus dbus-x11 trayer xdotool imagemagick x11-utils weston libglib2.0-bin
)
QOZ_PACCHETTI_TEST+=(chromium)  # the page tests (tests/pagina) drive Debian's Chromium

qoz_installa() {
  local mancanti=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || mancanti+=("$p")
  done
  [ ${#mancanti[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Mancano pacchetti Debian e qui non c'è sudo: esegui da root 'apt-get update && apt-get install -y ${mancanti[*]}', poi di nuovo bash $0" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "Installo: ${mancanti[*]}"
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${mancanti[@]}"
}
