# The fuzz build is the sanitizer build (AddressSanitizer and UBSan, set by the top-level
# CMakeLists.txt) with coverage for libFuzzer in every library, so that the fuzz targets see inside
# the parsers they call. Included before any library when RF_FUZZ is on and the compiler is clang.
add_compile_options(-fsanitize=fuzzer-no-link)
