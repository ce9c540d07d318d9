#pragma once
// Screen images of Agilent instruments saved into host files. The instrument sends its picture
// as a definite-length block: '#', one digit n, n digits giving the size, then the image bytes;
// the host file receives the image bytes only.
//
// The file is written under a temporary name beside the target and renamed to the target only
// when the whole image is in it: a failed capture leaves no file and an older file at the path
// as it was; temporary files that killed captures of the same file left are removed first.
// Images larger than kMaxScreenImageBytes are refused.
#include "gpib_bus.h"

// Image formats by index: 0 "BMP", 1 "GIF", 2 "JPG".
constexpr int SCREEN_IMAGE_BMP = 0;
constexpr int SCREEN_IMAGE_GIF = 1;
constexpr int SCREEN_IMAGE_JPG = 2;

// The largest image taken (64 MiB).
constexpr long long kMaxScreenImageBytes = 64LL * 1024 * 1024;

// "DISPlay:DATA? <format>" and the block into the host file. 0, or -1: a format index outside
// 0..2 ("Error" popup, nothing sent), a host file that cannot be created (the text "%s unable to
// open power sensor file '%s'\n" with label and path in buf, no popup), a host
// file that cannot be written whole ("%s unable to write screen image file '%s'\n", "Error"
// popup), a failed bus write or read, a header that is not '#' ("Error" popup), an indefinite
// (digit count 0) or empty block, an image above the limit ("Error" popup), an image shorter
// than its size.
int SaveScreenImageAgilent(ViSession session, int format, const char* path);

// Inverts the display (":DISPlay:IMAGe INVert", 0.1 s), has the instrument store its screen in
// its own file "f:\jnkfile.bmp" ("MMEM:STOR:IMAG"), reads that file back ("MMEM:DATA?") into
// the host file as above, and restores the normal display (":DISPlay:IMAGe NORMal") on every
// way out once the display was inverted. `unused` is not looked at.
int SaveScreenImageAgilent2(ViSession session, int unused, const char* path);
