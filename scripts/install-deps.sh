#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the app need.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  g++ clang libclang-rt-14-dev lld
  libboost1.81-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev ccache curl
  brotli libbrotli-dev
  chromium fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core
  libpng-dev libjpeg62-turbo-dev
  # The note search's Unicode lower-casing.
  libicu-dev
  libsndfile1-dev libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us pocketsphinx-testdata espeak-ng
  # The window, its web view and the tray; WebKit's sandbox; the desktop tools.
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  bubblewrap xdg-dbus-proxy xdotool xclip x11-utils xdg-utils
  # Dictated text into the agent's terminal (tmux), the Wayland clipboard
  # and the desktop notice; each optional at run time.
  tmux wl-clipboard libnotify-bin
  # Window tests and benchmarks: a private X display and session bus.
  xvfb xauth dbus-daemon libx11-dev libxcb1-dev libxtst-dev
  # The install check validates the desktop entry and the metainfo.
  desktop-file-utils appstream
  # The coding-agent tests read the written Codex config with Python's tomllib.
  python3
  # The system credential store (Secret Service) and a keyring for its test.
  libsecret-1-dev gnome-keyring dbus-bin
)

# The web interface is built with the machine's Node.js and npm (Node 20 or
# later). Debian's npm package is not installed: it conflicts with that npm.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "install-deps: Node.js 20 or later with npm is required to build the web interface; install it first" >&2
  exit 1
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "install-deps: Node.js 20 or later is required (found $(node --version))" >&2
  exit 1
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
