# The fuzz build: every library is built with coverage for libFuzzer and with AddressSanitizer and
# UBSan, so that the fuzz targets see inside the parsers they call. Included by the top-level
# CMakeLists.txt before any library when RF_FUZZ is on and the compiler is clang.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
