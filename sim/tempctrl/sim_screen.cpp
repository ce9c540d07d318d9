/*
 * Simulates an instrument display that answers SCPI through the interpreter. It renders a 24-bit
 * BMP of width x height pixels, frames the same pixel bytes in GIF or JPG signatures, and sends
 * pictures and stored files as definite-length blocks. The invert flag and the stored files are
 * shared state behind a recursive mutex: command() holds it while handlers call image(), which
 * locks it again.
 */
#include "sim_screen.h"

#include <cstdint>

#include "bench.h"
#include "faults.h"
#include "scpi_core.h"
#include "text.h"

namespace sim::tempctrl {
namespace {

namespace text = platform::text;

// Appends the low bytes of v, least significant first, as BMP headers store them. For example,
// put_le(s, 54, 4) appends 36 00 00 00.
void put_le(std::string& s, std::uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}


}  // namespace

ScreenInstrument::ScreenInstrument(int width, int height)
    : LineInstrument("screen"), width_(width), height_(height), scpi_({.idn = "Agilent Technologies,E4440A,MY46185111,A.11.21"}) {
  using scpi::Call;
  using scpi::Form;
  using scpi::Reply;
  scpi_.add("DISPlay:DATA", Form::query, [this](Call& c) -> Reply {
    auto f = c.arity(1, 1) ? c.word({"BMP", "GIF", "JPG"}) : std::nullopt;
    if (!f) return std::nullopt;
    return block(image(*f));
  });
  scpi_.add("DISPlay:IMAGe", Form::both, [this](Call& c) -> Reply {
    if (c.query()) return c.none() ? std::optional<std::string>(inverted_ ? "INV" : "NORM") : std::nullopt;
    if (auto w = c.arity(1, 1) ? c.word({"INVert", "NORMal"}) : std::nullopt) inverted_ = *w == "INV";
    return std::nullopt;
  });
  scpi_.add("MMEMory:STORe:IMAGe", Form::set, [this](Call& c) -> Reply {
    // The stored file is a snapshot, so inverting the screen later does not change it; storing
    // under the same name replaces the old file.
    if (auto name = c.arity(1, 1) ? c.string() : std::nullopt) files_[*name] = image("BMP");
    return std::nullopt;
  });
  scpi_.add("MMEMory:DATA", Form::query, [this](Call& c) -> Reply {
    auto name = c.arity(1, 1) ? c.string() : std::nullopt;
    if (!name) return std::nullopt;
    auto it = files_.find(*name);
    // A missing file queues -256 and sends no reply.
    if (it == files_.end()) return c.error(-256, "File name not found");
    return block(it->second);
  });
}

bool ScreenInstrument::inverted() const {
  std::lock_guard lock(m_);
  return inverted_;
}

std::map<std::string, std::string> ScreenInstrument::files() const {
  std::lock_guard lock(m_);
  return files_;
}

std::string ScreenInstrument::bmp() const {
  // Each pixel row is padded to a multiple of 4 bytes. Width 64 gives 192 bytes and width 5 gives
  // 16, so a 64x32 picture has 6144 pixel bytes and 6198 bytes in all.
  const std::uint32_t row = static_cast<std::uint32_t>((width_ * 3 + 3) / 4 * 4);
  const std::uint32_t pixels = row * static_cast<std::uint32_t>(height_);
  // A 14-byte file header and a 40-byte info header make up the 54 bytes before the pixels: 1
  // plane, 24 bits, no compression, and resolution fields.
  std::string s = "BM";
  put_le(s, 54 + pixels, 4);
  put_le(s, 0, 4);
  put_le(s, 54, 4);
  put_le(s, 40, 4);
  put_le(s, static_cast<std::uint32_t>(width_), 4);
  put_le(s, static_cast<std::uint32_t>(height_), 4);
  put_le(s, 1, 2);
  put_le(s, 24, 2);
  put_le(s, 0, 4);
  put_le(s, pixels, 4);
  put_le(s, 2835, 4);
  put_le(s, 2835, 4);
  put_le(s, 0, 4);
  put_le(s, 0, 4);
  // Fills every byte of each padded row with (x*7 + y*13) mod 256; when inverted, each byte
  // becomes 255 minus its value.
  for (int y = 0; y < height_; ++y) {
    for (std::uint32_t x = 0; x < row; ++x) {
      auto v = static_cast<unsigned char>((x * 7 + static_cast<std::uint32_t>(y) * 13) & 0xFF);
      s += static_cast<char>(inverted_ ? 0xFF - v : v);
    }
  }
  return s;
}

std::string ScreenInstrument::image(const std::string& format) const {
  std::lock_guard lock(m_);
  const std::string f = text::upper(format);
  if (f == "BMP") return bmp();
  // GIF and JPG take the BMP's pixel bytes after its 54-byte header. An unknown format gives an
  // empty string.
  std::string pattern = bmp().substr(54);
  if (f == "GIF") return "GIF89a" + pattern + ";";
  if (f == "JPG") return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + pattern + "\xFF\xD9";
  return {};
}

// For example, 6198 bytes become "#46198" followed by the bytes.
std::string ScreenInstrument::block(const std::string& bytes) {
  std::string size = std::to_string(bytes.size());
  return "#" + std::to_string(size.size()) + size + bytes;
}

std::optional<std::string> ScreenInstrument::command(const std::string& line) {
  std::lock_guard lock(m_);
  return scpi_.message(line);
}

ScreenInstrument* screen_of(sim::Instrument* instrument) {
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<ScreenInstrument*>(instrument);
}

}  // namespace sim::tempctrl
