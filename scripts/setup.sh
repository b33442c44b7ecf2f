# Sourced by the scripts: installs what a fresh Debian machine lacks, then offers build helpers.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 4)}"

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libtinyxml2-dev rapidjson-dev libcurl4-openssl-dev libssl-dev
  libglew-dev libegl-dev libgl-dev libegl-mesa0 libgl1-mesa-dri
  libpng-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
)

# clang and its sanitizer and fuzzer runtimes, for scripts/fuzz.
FUZZ_PACKAGES=(clang libclang-rt-dev)

ensure_fuzz_packages() {
  ensure_packages "${FUZZ_PACKAGES[@]}"
}

# ensure_packages [package...]: the given packages, or PACKAGES.
ensure_packages() {
  local missing=() wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" ||
      { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; }
  else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
}

# configure_build <dir> <build type> <sanitize> [extra cmake args...]
configure_build() {
  local dir="$1" type="$2" san="$3"
  shift 3
  cmake -G Ninja -S "$ROOT" -B "$ROOT/$dir" -DCMAKE_BUILD_TYPE="$type" -DSANITIZE="$san" "$@" >/dev/null
}

build() {
  cmake --build "$ROOT/$1" -j "$JOBS"
}
