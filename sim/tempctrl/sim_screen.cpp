#include "sim_screen.h"

#include <cstdint>

#include "bench.h"
#include "faults.h"
#include "scpi_text.h"
#include "text.h"

namespace sim::tempctrl {
namespace {

namespace text = platform::text;

void put_le(std::string& s, std::uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s += static_cast<char>((v >> (8 * k)) & 0xFF);
}

std::string unquoted(const std::string& s) {
  std::string t = text::trim(s);
  if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front()) return t.substr(1, t.size() - 2);
  return t;
}

}  // namespace

ScreenInstrument::ScreenInstrument(int width, int height) : LineInstrument("screen"), width_(width), height_(height) {}

bool ScreenInstrument::inverted() const {
  std::lock_guard lock(m_);
  return inverted_;
}

std::map<std::string, std::string> ScreenInstrument::files() const {
  std::lock_guard lock(m_);
  return files_;
}

std::string ScreenInstrument::bmp() const {
  const std::uint32_t row = static_cast<std::uint32_t>((width_ * 3 + 3) / 4 * 4);
  const std::uint32_t pixels = row * static_cast<std::uint32_t>(height_);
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
  std::string pattern = bmp().substr(54);
  if (f == "GIF") return "GIF89a" + pattern + ";";
  if (f == "JPG") return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + pattern + "\xFF\xD9";
  return {};
}

std::string ScreenInstrument::block(const std::string& bytes) {
  std::string size = std::to_string(bytes.size());
  return "#" + std::to_string(size.size()) + size + bytes;
}

std::optional<std::string> ScreenInstrument::command(const std::string& line) {
  std::lock_guard lock(m_);
  std::optional<std::string> reply;
  for (const std::string& part : scpi::split_message(line)) {
    scpi::Command c = scpi::parse_command(part);
    if (c.query && c.header == "*IDN") {
      reply = "Agilent Technologies,E4440A,MY46185111,A.11.21";
    } else if (c.query && c.header == "*OPC") {
      reply = "1";
    } else if (c.query && scpi::match("DISPlay:DATA", c.header)) {
      std::string f = text::upper(c.args);
      if (f == "BMP" || f == "GIF" || f == "JPG") reply = block(image(f));
      else errors_.push_back("-224,\"Illegal parameter value\"");
    } else if (!c.query && scpi::match("DISPlay:IMAGe", c.header)) {
      if (scpi::is_word("INVert", c.args)) inverted_ = true;
      else if (scpi::is_word("NORMal", c.args)) inverted_ = false;
      else errors_.push_back("-224,\"Illegal parameter value\"");
    } else if (!c.query && scpi::match("MMEMory:STORe:IMAGe", c.header)) {
      files_[unquoted(c.args)] = image("BMP");
    } else if (c.query && scpi::match("MMEMory:DATA", c.header)) {
      auto it = files_.find(unquoted(c.args));
      if (it != files_.end()) reply = block(it->second);
      else errors_.push_back("-256,\"File name not found\"");
    } else if (c.query && scpi::match("SYSTem:ERRor", c.header)) {
      reply = scpi::next_error(errors_);
    } else {
      errors_.push_back("-113,\"Undefined header\"");
    }
  }
  return reply;
}

ScreenInstrument* screen_of(sim::Instrument* instrument) {
  if (auto* w = dynamic_cast<sim::WrappedInstrument*>(instrument)) instrument = &w->inner();
  return dynamic_cast<ScreenInstrument*>(instrument);
}

}  // namespace sim::tempctrl
