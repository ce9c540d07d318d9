# The two build configurations of scripts/test and scripts/fuzz (sourced, not run), both with
# compiler warnings as errors (RF_WERROR):
#   normal:   g++, -O2 with line tables;
#   sanitize: clang-14, AddressSanitizer + UBSan with libFuzzer coverage, -O1 with line tables;
#             the test programs and the fuzz targets come from this one build.
# Test programs are built without optimisation in both (cmake/station.cmake).
# And the Release build of the programs without tests that scripts/demo, scripts/benchmarks and
# scripts/screenshots make, with its logs (configure_logged, build_logged).

jobs=$(nproc 2>/dev/null || echo 2)

# The generator and the linker of every build: Ninja and lld (both among scripts/setup's packages),
# which build a clean tree on two cores a tenth sooner than Make and the system's linker; those
# where they are missing.
generator=Unix\ Makefiles
tool_args=()
if command -v ninja >/dev/null; then
  generator=Ninja
fi
tool_args+=(-G "$generator")
if command -v ld.lld >/dev/null; then
  tool_args+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
    -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
fi

# fresh_for DIR [CXX]: removes DIR when it was configured with another generator (or for another
# compiler than CXX): CMake cannot change either in place.
fresh_for() {
  local dir=$1 cxx=${2:-}
  [ -f "$dir/CMakeCache.txt" ] || return 0
  if ! grep -qx "CMAKE_GENERATOR:INTERNAL=$generator" "$dir/CMakeCache.txt" ||
    { [ -n "$cxx" ] && ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?$cxx\$" "$dir/CMakeCache.txt"; }; then
    rm -rf "$dir"
  fi
}

# configure DIR CXX CMAKE-ARGS...: configures DIR for the compiler CXX, afresh when DIR was
# configured for another compiler or generator.
configure() {
  local dir=$1 cxx=$2
  shift 2
  fresh_for "$dir" "$cxx"
  local cc=${cxx/clang++/clang}
  cc=${cc/g++/gcc}
  CC=$cc CXX=$cxx cmake -S "$top" -B "$dir" "${tool_args[@]}" "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}

configure_normal() {
  configure "$top/build/test" g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRF_WERROR=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
}

configure_sanitize() {
  configure "$top/build/sanitize" clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRF_WERROR=ON -DRF_SANITIZE=ON -DRF_FUZZ=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
}

# configure_logged DIR: configures DIR for a Release build without the tests; CMake's output is
# kept in DIR.configure.log and shown when it fails.
configure_logged() {
  local dir=$1
  fresh_for "$dir"
  cmake -S "$top" -B "$dir" "${tool_args[@]}" -DCMAKE_BUILD_TYPE=Release -DRF_BUILD_TESTS=OFF >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
}

# build_logged DIR LOG [TARGET...]: builds the targets (every one without) in DIR with $jobs jobs.
# The whole output, standard output and error, goes into LOG; the terminal shows CMake's progress
# lines ("[ 42%] Building CXX object ...") and the compiler's messages, not CMake's bookkeeping
# lines. A failed build says where its log is and returns 1.
build_logged() {
  local -
  set -o pipefail
  local dir=$1 log=$2
  shift 2
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  if ! cmake --build "$dir" -j "$jobs" "${targets[@]}" 2>&1 | tee "$log" |
    { grep --line-buffered -v -E '^\[ *[0-9]*%\] Built target |^Scanning dependencies |^Consolidate compiler ' || true; }; then
    echo "${0##*/}: the build failed; its output is in $log" >&2
    return 1
  fi
}
