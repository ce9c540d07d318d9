#pragma once
// A simulated Agilent instrument with a display whose picture it gives as a definite-length
// block ("#" digit-count size bytes, then a line feed):
//   "DISPlay:DATA? BMP|GIF|JPG"        the screen in that format
//   ":DISPlay:IMAGe INVert|NORMal"      inverted colours or normal ones
//   "MMEM:STOR:IMAG \"f:\\name.bmp\""    stores the screen as it looks now (BMP) in its own drive
//   "MMEM:DATA? \"f:\\name.bmp\""        a stored file as a block; a missing file: error -256, no
//                                       answer
//   ":DISPlay:IMAGe?", "SYST:ERR?" and the common commands, read through the SCPI core
// The picture is a real BMP of width x height pixels (24 bits); the GIF and JPG pictures are the
// formats' signatures around patterned bytes. Every byte value occurs in the pixel data.
//
// Kind registered by register_devices(): "screen" (options width=N, height=N; default 64x32).
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "scpi_core.h"
#include "stand_in.h"

namespace sim::tempctrl {

class ScreenInstrument : public sim::LineInstrument {
 public:
  ScreenInstrument(int width, int height);

  // The picture the instrument gives now in a format ("BMP", "GIF", "JPG").
  std::string image(const std::string& format) const;
  bool inverted() const;
  std::map<std::string, std::string> files() const;  // by name as given, quotes removed

 protected:
  std::optional<std::string> command(const std::string& line) override;

 private:
  std::string bmp() const;
  static std::string block(const std::string& bytes);

  const int width_, height_;
  mutable std::recursive_mutex m_;
  bool inverted_ = false;
  std::map<std::string, std::string> files_;
  scpi::Interpreter scpi_;
};

ScreenInstrument* screen_of(sim::Instrument* instrument);

}  // namespace sim::tempctrl
