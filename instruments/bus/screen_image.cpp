// Screen images of the instrument's display into host files.
#include "screen_image.h"

#include <cstdio>
#include <string>
#include <vector>

#include "formatio.h"
#include "instrument.h"
#include "utility.h"

namespace {

const char* const kFormatNames[] = {"BMP", "GIF", "JPG"};
constexpr char kInstrumentFile[] = "\"f:\\jnkfile.bmp\"";
constexpr int kChunk = 1 << 16;  // bytes read and written at a time

// Exactly n bytes of the reply into out; false for a failed or short read.
bool read_exact(ViSession session, const char* label, char* out, int n) {
  int got = 0;
  if (GpibReadBinChar(session, label, out, n, &got) < 0) return false;
  return got == n;
}

// The file could not be written (a full disk, one gone read-only): shown, -1.
int write_failed(const char* label, const char* path) {
  return ErrorPopup("Error", StrPrintfC("%s unable to write screen image file '%s'\n", label, path ? path : ""));
}

// Reads a definite-length block ('#', digit count n, n size digits, the bytes) from the reply
// into the file. 0 or -1.
int read_block(ViSession session, const char* label, const char* unknown_header, platform::ReplacementFile& file,
               const char* path) {
  char c = 0;
  if (!read_exact(session, label, &c, 1)) return -1;
  if (c != '#') return ErrorPopup("Error", unknown_header);
  if (!read_exact(session, label, &c, 1) || c < '1' || c > '9') return -1;  // '0': indefinite length
  const int digits = c - '0';
  char text[9];
  if (!read_exact(session, label, text, digits)) return -1;
  long long size = 0;
  for (int k = 0; k < digits; ++k) {
    if (text[k] < '0' || text[k] > '9') return -1;
    size = size * 10 + (text[k] - '0');
  }
  if (size == 0) return -1;
  if (size > kMaxScreenImageBytes)
    return ErrorPopup("Error", StrPrintfC("%s Image of %lld bytes is larger than the %lld bytes taken.\n", label, size,
                                          kMaxScreenImageBytes));
  std::vector<char> chunk(static_cast<std::size_t>(size < kChunk ? size : kChunk));
  for (long long left = size; left > 0;) {
    const int n = static_cast<int>(left < kChunk ? left : kChunk);
    if (!read_exact(session, label, chunk.data(), n)) {
      DebugPrintf("%s image cut short: %lld of %lld bytes missing\n", label, left, size);
      return -1;
    }
    if (file.file().write(chunk.data(), static_cast<std::size_t>(n)) != 0) return write_failed(label, path);
    left -= n;
  }
  return 0;
}

// The host file under its temporary name (what killed saves of it left is removed first); when
// it cannot be created, the open-failure text goes into buf for the caller, and no popup is shown.
bool open_file(platform::ReplacementFile& file, const char* label, const char* path) {
  if (file.create(path ? path : "") == 0) return true;
  std::snprintf(buf, sizeof buf, "%s unable to open power sensor file '%s'\n", label, path ? path : "");
  return false;
}

// The whole image in place of the old file. 0 or -1 (shown).
int commit(platform::ReplacementFile& file, const char* label, const char* path) {
  return file.commit() == 0 ? 0 : write_failed(label, path);
}

}  // namespace

int SaveScreenImageAgilent(ViSession session, int format, const char* path) {
  const char* label = "SaveScreenImageAgilent:";
  SetFuncName(label);
  if (format < SCREEN_IMAGE_BMP || format > SCREEN_IMAGE_JPG)
    return ErrorPopup("Error", StrPrintfC("%s Unknown image format - '%d'.\n", label, format));
  platform::ReplacementFile file;
  if (!open_file(file, label, path)) return -1;
  FormatInto(cmd_string, StrPrintfC("DISPlay:DATA? %s", kFormatNames[format]));
  if (GpibWrite(session, label, cmd_string) != 0) return -1;
  if (read_block(session, label, "SaveScreenImageAgilent: Unknown header read from instrument.\n", file, path) != 0)
    return -1;
  return commit(file, label, path);
}

int SaveScreenImageAgilent2(ViSession session, int /*unused*/, const char* path) {
  const char* label = "SaveScreenImageAgilent2:";
  SetFuncName(label);
  if (GpibWrite(session, label, ":DISPlay:IMAGe INVert") != 0) return -1;
  Delay(0.1);
  int result = -1;
  {
    platform::ReplacementFile file;
    FormatInto(cmd_string, StrPrintfC("MMEM:STOR:IMAG %s", kInstrumentFile));
    if (GpibWrite(session, label, cmd_string) == 0 && open_file(file, label, path)) {
      FormatInto(cmd_string, StrPrintfC("MMEM:DATA? %s", kInstrumentFile));
      if (GpibWrite(session, label, cmd_string) == 0 &&
          read_block(session, label, "SaveScreenImageAgilent2: Unknown header read from instrument.\n", file, path) ==
              0 &&
          commit(file, label, path) == 0)
        result = 0;
    }
  }
  if (GpibWrite(session, label, ":DISPlay:IMAGe NORMal") != 0) return -1;
  return result;
}
