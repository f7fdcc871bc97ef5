# Debian packages that building, running and testing need; sourced by the other scripts.
# Installs what is missing: apt-get update once, then apt-get install -y.

QOZ_PACCHETTI_BUILD=(
  build-essential cmake ninja-build pkg-config clang-format
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev libicu-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
)
QOZ_PACCHETTI_TEST=(
  libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev
  xvfb dbus dbus-x11 trayer xdotool imagemagick x11-utils python3
)
QOZ_PACCHETTI_TEST+=(chromium)  # the page tests (tests/pagina) drive Debian's Chromium

qoz_installa() {
  local mancanti=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || mancanti+=("$p")
  done
  [ ${#mancanti[@]} -eq 0 ] && return 0
  echo "Installo: ${mancanti[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${mancanti[@]}"
}
