# The two build configurations of scripts/test and scripts/fuzz (sourced, not run), both with
# compiler warnings as errors (RF_WERROR):
#   normal:   g++, -O2 with line tables;
#   sanitize: clang-14, AddressSanitizer + UBSan with libFuzzer coverage, -O1 with line tables;
#             the test programs and the fuzz targets come from this one build.
# Test programs are built without optimisation in both (cmake/station.cmake).

jobs=$(nproc 2>/dev/null || echo 2)

# configure DIR CXX CMAKE-ARGS...: configures DIR for the compiler CXX, afresh when DIR was
# configured for another compiler (CMake cannot change it in place).
configure() {
  local dir=$1 cxx=$2
  shift 2
  if [ -f "$dir/CMakeCache.txt" ] &&
    ! grep -q "^CMAKE_CXX_COMPILER:[A-Z]*=\(.*/\)\?$cxx\$" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  local cc=${cxx/clang++/clang}
  cc=${cc/g++/gcc}
  CC=$cc CXX=$cxx cmake -S "$top" -B "$dir" "$@" >"$dir.configure.log" 2>&1 ||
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
