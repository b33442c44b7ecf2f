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

# clang and its sanitizer and fuzzer runtimes, for the fuzz targets (scripts/fuzz, scripts/test).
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

# build_fuzz_targets: configures build/fuzz with clang (ASan + UBSan) and builds every fuzz
# target with its seed program; the list of targets is build/fuzz/fuzz_targets.txt, one line
# "name binary [seed program]" each.
build_fuzz_targets() {
  ensure_fuzz_packages
  configure_build build/fuzz RelWithDebInfo address -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DBUILD_BENCHMARKS=OFF "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  cmake --build "$ROOT/build/fuzz" -j "$JOBS" --target fuzz_targets
}

# write_fuzz_seeds <seed program or empty> <dir>: the target's seed corpus, written afresh.
write_fuzz_seeds() {
  local seeder="$1" seeds="$2"
  rm -rf "$seeds"
  mkdir -p "$seeds"
  if [ -n "$seeder" ]; then
    "$seeder" "$seeds" >/dev/null
  fi
}

# The sanitizer settings every fuzz run uses.
FUZZ_ENV=(ASAN_OPTIONS="detect_leaks=1:abort_on_error=0" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
