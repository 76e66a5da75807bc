#!/usr/bin/env bash
# Installs what KRT needs to build, test and benchmark on a Debian machine:
# compiler, CMake, GoogleTest, clang with its sanitizer and fuzzer runtime,
# and the peer programs the interoperability tests talk to (lrzsz and
# python3-xmodem), and python3-pil for scripts/pane_to_png.py, which draws the
# README picture. Installs only what is missing, so it is cheap to re-run.
set -euo pipefail

packages=(g++ make cmake libgtest-dev googletest clang libclang-rt-14-dev
          python3 python3-xmodem lrzsz procps stress-ng socat python3-pil
          dpkg-dev groff-base tmux picocom)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q "${missing[@]}"
fi
echo "setup: all packages present"
