// The screen-image block reader: '#', a digit count, the size digits and the image, as the
// instrument sends them to SaveScreenImageAgilent and SaveScreenImageAgilent2.
// Input: the format index (one byte, also outside 0..2), then the instrument's answers, one piece
// each ("DISPlay:DATA?", then "MMEM:DATA?"). A capture either succeeds with a file of at most the
// size limit or fails and leaves no file; nothing half-written stays in the directory.
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "gpib_bus.h"
#include "replier.h"
#include "screen_image.h"

namespace {

std::shared_ptr<fuzz::Replier> screen;
ViSession session = 0;

bool is_query(const std::string& c) { return c.find('?') != std::string::npos; }

void check(int result, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool there = fs::exists(path, ec);
  if (result == 0 && !there) fuzz::fail("success without a file");
  if (result != 0 && there) fuzz::fail("a failed capture left a file");
  if (there && fs::file_size(path, ec) > static_cast<std::uintmax_t>(kMaxScreenImageBytes))
    fuzz::fail("an image above the limit");
  for (const auto& e : fs::directory_iterator(fuzz::work_dir(), ec))
    if (e.path().filename().string().find(".~part") != std::string::npos) fuzz::fail("a temporary file stayed");
  fs::remove(path, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  screen = fuzz::bench_replier("fuzz.screen", is_query, fuzz::gpib_map(5, "fuzz.screen"));
  if (OpenVisaInstr(IO_TYPE_GPIB, 5, "", "", "", nullptr, &session) != 0) fuzz::fail("no session to the screen");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::next_input();
  fuzz::Input in(data, size);
  const int format = in.byte() % 4;
  screen->load(in);
  gGpib = 1;
  const std::string path = fuzz::work_dir() + "/screen.img";
  check(SaveScreenImageAgilent(session, format, path.c_str()), path);
  check(SaveScreenImageAgilent2(session, 0, path.c_str()), path);
  return 0;
}
