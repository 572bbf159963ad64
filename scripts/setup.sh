#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark
# and fuzz. Idempotent: prints nothing when everything is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  zlib1g-dev libfreetype-dev libfontconfig-dev libjpeg62-turbo-dev libpng-dev libchm-dev nettle-dev
  libhyphen-dev libfribidi-dev hyphen-en-us hyphen-ru hyphen-de hyphen-fr
  libharfbuzz-dev libharfbuzz-bin libicu-dev
  qt6-base-dev
  desktop-file-utils appstream shared-mime-info
  xvfb xauth xdotool xclip imagemagick x11-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  fonts-dejavu-core
  fonts-liberation2 fonts-urw-base35 fonts-ipafont-gothic
  fonts-lohit-deva fonts-lohit-beng-bengali fonts-lohit-taml fonts-tlwg-garuda-ttf fonts-khmeros
  fonts-sil-padauk
  libxml2-utils
  zip unzip jq
  libmobi-tools mupdf-tools
  libjpeg-turbo-progs netpbm
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# sudo does not pass the environment on, so the setting goes on its command line.
SUDO=(env DEBIAN_FRONTEND=noninteractive)
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=(sudo DEBIAN_FRONTEND=noninteractive); else
    echo "setup: missing packages (${missing[*]}) and not root; run this script as root" >&2
    exit 1
  fi
fi

echo "setup: installing ${missing[*]}" >&2
"${SUDO[@]}" apt-get update -qq >/dev/null
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
