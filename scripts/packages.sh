# Debian 12 packages of the build, the viewer and the tests; sourced by the other scripts.
PIXALTO_BUILD_PACKAGES="build-essential cmake ninja-build pkg-config qt6-base-dev qt6-svg-dev libjpeg62-turbo-dev
  zlib1g-dev libglib2.0-dev libsane-dev libgtest-dev libbenchmark-dev fonts-liberation gsettings-desktop-schemas
  shared-mime-info qt6-translations-l10n"
PIXALTO_RUN_PACKAGES="xvfb xauth"
PIXALTO_TEST_PACKAGES="sane-utils poppler-utils imagemagick netpbm libtiff-tools pngcheck giflib-tools desktop-file-utils
  libjpeg-turbo-progs xvfb xauth"

# pixalto_ensure_packages PKG...: installs the missing ones when root, or names the apt-get line to run.
pixalto_ensure_packages() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing packages. Run as root:"
    echo "  sudo apt-get install -y ${missing[*]}"
    return 1
  fi
}
