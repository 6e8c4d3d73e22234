# shellcheck shell=bash
# Debian packages NORBA needs to build, test and run; sourced by the scripts.
NORBA_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev libssl-dev nlohmann-json3-dev libsecret-1-dev libfontconfig-dev
  # Fonts for every interface language: Latin, Cyrillic and Greek; Arabic script for Urdu; Chinese and Japanese.
  fonts-dejavu-core fonts-noto-core fonts-wqy-microhei
  libgtest-dev libgmock-dev
  libxss-dev
  git openssl perl lsof procps pkexec xdg-utils attr
  # The root scripts checked with the tools made for them (dash is Debian's /bin/sh).
  shellcheck dash
  # x-terminal-emulator for the tools that run in a terminal; curl for the stack's page tests.
  xterm curl
  python3
  # The tests run in a time zone of their own, and some in others.
  tzdata
  mkcert gnome-keyring dbus libsecret-tools
  # The tray test: an X server, a system tray to dock in and clicks on it.
  xvfb trayer xdotool
  # Apache started for real in a network namespace of its own (its loopback brought up with ip).
  iproute2
)

# Only for the fuzz targets in fuzz/ (README, "Fuzzing"); not installed by the normal scripts.
# shellcheck disable=SC2034 # read by the fuzzing set-up in the README, not by these scripts
NORBA_FUZZ_PACKAGES=(clang libclang-rt-14-dev)

norba_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the packages given (default: NORBA_PACKAGES) that are missing; runs apt-get update once.
norba_install_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${NORBA_PACKAGES[@]}")
  local missing=()
  local p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  norba_sudo apt-get update -qq
  norba_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
