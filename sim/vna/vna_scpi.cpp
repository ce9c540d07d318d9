// The SCPI analyzers: the PNA family and the R&S ZVx.
#include <cmath>
#include <cstdio>

#include "sim_vna.h"
#include "text.h"
#include "vna_scpi.h"

namespace sim::vna {

using platform::text::iequal;
using platform::text::trim;
using platform::text::upper;

namespace {

struct Node {
  std::string short_form, long_form;
  bool optional = false;
  bool suffix = false;
};

std::vector<Node> pattern_nodes(std::string_view pattern) {
  std::vector<Node> nodes;
  for (std::string part : platform::text::split(pattern, ':')) {
    Node n;
    if (!part.empty() && part.front() == '[') {
      n.optional = true;
      part = part.substr(1, part.size() - 2);
    }
    if (!part.empty() && part.back() == '#') {
      n.suffix = true;
      part.pop_back();
    }
    n.long_form = upper(part);
    for (char c : part) {
      if (c >= 'a' && c <= 'z') break;
      n.short_form += c;
    }
    nodes.push_back(n);
  }
  return nodes;
}

bool match_from(const std::vector<Node>& pat, std::size_t pi, const std::vector<std::string>& hdr, std::size_t hi,
                std::vector<int>& values) {
  if (pi == pat.size()) return hi == hdr.size();
  const Node& n = pat[pi];
  if (n.optional && match_from(pat, pi + 1, hdr, hi, values)) return true;
  if (hi == hdr.size()) return false;
  const std::string& h = hdr[hi];
  std::size_t d = h.size();
  while (d > 0 && h[d - 1] >= '0' && h[d - 1] <= '9') --d;
  const std::string letters = upper(h.substr(0, d));
  const std::string digits = h.substr(d);
  if (letters != n.short_form && letters != n.long_form) return false;
  if (!digits.empty() && !n.suffix) return false;
  values[pi] = digits.empty() ? 1 : std::stoi(digits.substr(0, 6));
  return match_from(pat, pi + 1, hdr, hi + 1, values);
}

}  // namespace

bool scpi_header_match(std::string_view pattern, std::string_view header, std::vector<int>* suffixes) {
  std::string h(header);
  if (!h.empty() && h.front() == ':') h.erase(0, 1);
  if (!h.empty() && h.front() == '*') return iequal(pattern, h);
  const std::vector<Node> pat = pattern_nodes(pattern);
  const std::vector<std::string> parts = platform::text::split(h, ':');
  std::vector<int> values(pat.size(), 1);
  if (!match_from(pat, 0, parts, 0, values)) return false;
  if (suffixes) {
    suffixes->clear();
    for (std::size_t k = 0; k < pat.size(); ++k)
      if (pat[k].suffix) suffixes->push_back(values[k]);
  }
  return true;
}

std::vector<std::string> scpi_arguments(std::string_view text) {
  std::vector<std::string> args;
  std::string cur;
  char quote = 0;
  bool any = false;
  for (char c : text) {
    any = true;
    if (quote) {
      if (c == quote) quote = 0;
      else cur += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      args.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (any) args.push_back(trim(cur));
  return args;
}

std::optional<double> number_with_unit(const std::string& text) {
  std::size_t used = 0;
  auto v = platform::text::leading_number(text, &used);
  if (!v) return std::nullopt;
  const std::string unit = upper(trim(text.substr(used)));
  double scale = 1.0;
  if (unit.empty() || unit == "HZ" || unit == "DB" || unit == "DBM") scale = 1.0;
  else if (unit == "KHZ") scale = 1e3;
  else if (unit == "MHZ") scale = 1e6;
  else if (unit == "GHZ") scale = 1e9;
  else return std::nullopt;
  return *v * scale;
}

std::optional<bool> on_off(const std::string& text) {
  const std::string t = upper(trim(text));
  if (t == "ON" || t == "1") return true;
  if (t == "OFF" || t == "0") return false;
  return std::nullopt;
}

std::string real_reply(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%+.11E", v);
  return b;
}

namespace {

int param_index(const std::string& p) {
  static const char* kNames[] = {"S11", "S21", "S12", "S22"};
  for (int k = 0; k < 4; ++k)
    if (iequal(p, kNames[k])) return k;
  if (iequal(p, "NF")) return -1;
  return -2;
}

}  // namespace

void SimVna::scpi(const std::string& text) {
  const std::size_t ws = text.find_first_of(" \t");
  std::string header = text.substr(0, ws);
  const std::string rest = ws == std::string::npos ? std::string() : trim(text.substr(ws));
  const bool query = !header.empty() && header.back() == '?';
  if (query) header.pop_back();
  const std::vector<std::string> args = scpi_arguments(rest);
  const bool pna = model_.language == Language::pna;
  std::vector<int> sfx;
  auto is = [&](const char* pattern) { return scpi_header_match(pattern, header, &sfx); };
  auto arg_number = [&](std::size_t k) -> std::optional<double> {
    return k < args.size() ? number_with_unit(args[k]) : std::nullopt;
  };
  auto set_bool = [&](bool* v) {
    if (query) return reply(*v ? "1" : "0");
    if (auto b = args.empty() ? std::nullopt : on_off(args[0])) *v = *b;
    else unknown(text);
  };
  auto set_real = [&](double* v) {
    if (query) return reply(real_reply(*v));
    if (auto n = arg_number(0)) *v = *n;
    else unknown(text);
  };
  auto set_int = [&](int* v) {
    if (query) return reply((pna ? "+" : "") + std::to_string(*v));
    if (auto n = arg_number(0)) *v = static_cast<int>(std::lround(*n));
    else unknown(text);
  };
  auto data_block = [&](int param, bool magnitude_only) {
    if (!complete_sweeps()) return;
    if (form_ == DataForm::real32) send_block(ieee_block(trace_bytes(param, pna, magnitude_only)), true);
    else reply(ascii_trace(param));
  };
  auto complete = [&] {
    if (groups_armed_) {
      take_sweeps(groups_);
      groups_armed_ = false;
    }
    return complete_sweeps();
  };

  if (is("*IDN") && query) return reply(model_.idn);
  if (is("*OPC") && query) {
    if (complete()) reply(pna ? "+1" : "1");
    return;
  }
  if (is("*RST")) {
    preset();
    measurements_ = {{"CH1_S11_1", {"S11", ""}}};
    selected_ = "CH1_S11_1";
    feeds_ = {{1, "CH1_S11_1"}};
    window_ = true;
    return;
  }
  if (is("*CLS")) {
    errors_.clear();
    ++clears_;
    return;
  }
  if (is("SYSTem:FPReset")) {
    preset();
    measurements_.clear();
    feeds_.clear();
    selected_.clear();
    window_ = false;
    return;
  }
  if (is("SYSTem:ERRor:[NEXT]") && query) {
    if (errors_.empty()) return reply("+0,\"No error\"");
    std::string e = errors_.front();
    errors_.pop_front();
    return reply(e);
  }
  if (is("FORMat:[DATA]")) {
    if (!args.empty() && iequal(args[0], "REAL") && args.size() > 1 && args[1] == "32") form_ = DataForm::real32;
    else if (!args.empty() && (iequal(args[0], "ASC") || iequal(args[0], "ASCII"))) form_ = DataForm::ascii;
    else unknown(text);
    return;
  }
  if (is("DISPlay:WINDow#:TRACe#:FEED") && !query) {
    const std::string name = args.empty() ? std::string() : args[0];
    if (sfx[0] != 1 || !measurements_.count(name)) return error("-113,\"Measurement not found\"");
    feeds_[sfx[1]] = name;
    return;
  }
  if (is("DISPlay:WINDow#:[STATe]")) return set_bool(&window_);
  if (is("CALCulate#:PARameter:DEFine:[EXTended]") && !query) {
    if (!pna || args.size() < 2 || param_index(args[1]) < 0) return unknown(text);
    measurements_[args[0]] = Measurement{upper(args[1]), ""};
    return;
  }
  if (is("CALCulate#:PARameter:DELete:ALL") && pna) {
    measurements_.clear();
    feeds_.clear();
    selected_.clear();
    return;
  }
  if (is("CALCulate#:PARameter:SELect") && !query && pna) {
    if (args.empty() || !measurements_.count(args[0])) return error("-113,\"Measurement not found\"");
    selected_ = args[0];
    return;
  }
  if (is("CALCulate#:DATA") && query && pna) {
    auto it = measurements_.find(selected_);
    if (it == measurements_.end() || args.empty() || !iequal(args[0], "SDATA"))
      return error("-113,\"No measurement selected\"");
    return data_block(param_index(it->second.param), false);
  }
  if (is("CALCulate#:CUSTom:DEFine") && !query && pna) {
    static const char* kClasses[] = {"Standard", "Noise Figure Cold Source", "GainCompression",
                                     "Scaler Mixer/Converter", "Vector Mixer/Converter"};
    bool known = false;
    for (const char* c : kClasses) known = known || (args.size() > 1 && args[1] == c);
    if (!model_.pna_x || args.size() < 3 || !known || param_index(args[2]) < -1) return unknown(text);
    measurements_[args[0]] = Measurement{upper(args[2]), args[1]};
    return;
  }
  if (is("CALCulate#:MARKer#:X") && !query && pna) {
    if (auto f = arg_number(0)) marker_hz_ = *f;
    else unknown(text);
    return;
  }
  if (is("CALCulate#:MARKer#:Y") && query && pna) {
    auto it = measurements_.find(selected_);
    if (!marker_on_ || it == measurements_.end()) return error("-221,\"Settings conflict\"");
    const int p = param_index(it->second.param);
    const double v = p < 0 ? dut_.noise_figure_db(marker_hz_) : 20.0 * std::log10(std::abs(dut_.at(marker_hz_).s[p]));
    char b[80];
    std::snprintf(b, sizeof b, "%+.9E,%+.9E", v, 0.0);
    return reply(b);
  }
  if (is("CALCulate#:MARKer#:[STATe]") && pna) return set_bool(&marker_on_);
  if (is("CALCulate#:FORMat") && !pna) {
    if (!args.empty() && (iequal(args[0], "MAGN") || iequal(args[0], "MAGNITUDE"))) rs_magnitude_ = true;
    else if (!args.empty() && (iequal(args[0], "COMP") || iequal(args[0], "COMPLEX"))) rs_magnitude_ = false;
    else unknown(text);
    return;
  }
  if (is("TRACe:[DATA]") && query && !pna) {
    if (args.empty() || !iequal(args[0], "CH1DATA")) return unknown(text);
    return data_block(rs_function_, rs_magnitude_);
  }
  if (is("[SENSe#]:FUNCtion") && !query && !pna) {
    const std::string f = args.empty() ? std::string() : upper(args[0]);
    const int p = f.rfind("XFR:POW:", 0) == 0 ? param_index(f.substr(8)) : -2;
    if (p < 0) return unknown(text);
    rs_function_ = p;
    return;
  }
  if (is("INITiate#:CONTinuous")) return set_bool(&continuous_);
  if (is("INITiate#:[IMMediate]") && !query) return take_sweeps(1);
  if (is("[SENSe#]:AVERage:COUNt")) return set_int(&factor_);
  if (is("[SENSe#]:AVERage:CLEar")) return;
  if (is("[SENSe#]:AVERage:[STATe]")) return set_bool(&averaging_);
  if (is("[SENSe#]:SWEep:GROups:COUNt")) return set_int(&groups_);
  if (is("[SENSe#]:SWEep:MODE") && !query) {
    const std::string m = args.empty() ? std::string() : upper(args[0]);
    if (m == "GROUPS" || m == "GRO") groups_armed_ = true;
    else if (m == "HOLD") continuous_ = false;
    else if (m == "CONT" || m == "CONTINUOUS") continuous_ = true;
    else if (m == "SING" || m == "SINGLE") take_sweeps(1);
    else unknown(text);
    return;
  }
  if (is("[SENSe#]:SWEep:TYPE") && pna) {
    static const std::pair<const char*, SweepKind> kTypes[] = {{"LIN", SweepKind::linear}, {"LOG", SweepKind::log},
                                                              {"POW", SweepKind::power},  {"CW", SweepKind::cw},
                                                              {"SEGM", SweepKind::segment}};
    if (query) {
      for (const auto& [n, k] : kTypes)
        if (k == sweep_.kind) return reply(n);
      return reply("LIN");
    }
    const std::string t = args.empty() ? std::string() : upper(args[0]);
    for (const auto& [n, k] : kTypes)
      if (t.rfind(n, 0) == 0) {
        sweep_.kind = k;
        return;
      }
    return unknown(text);
  }
  if (is("[SENSe#]:FREQuency:MODE") && !pna) {
    if (query) {
      if (sweep_.kind == SweepKind::segment) return reply("SEGM");
      if (sweep_.kind == SweepKind::cw) return reply(rs_fixed_ ? "FIX" : "CW");
      return reply("SWE");
    }
    const std::string m = args.empty() ? std::string() : upper(args[0]);
    if (m.rfind("SWE", 0) == 0) sweep_.kind = SweepKind::linear;
    else if (m.rfind("FIX", 0) == 0 || m == "CW") {
      sweep_.kind = SweepKind::cw;
      rs_fixed_ = m != "CW";
    } else if (m.rfind("SEGM", 0) == 0) sweep_.kind = SweepKind::segment;
    else unknown(text);
    return;
  }
  if (is("[SENSe#]:SWEep:SPACing") && !pna) {
    if (query) return reply(sweep_.kind == SweepKind::log ? "LOG" : "LIN");
    const std::string m = args.empty() ? std::string() : upper(args[0]);
    if (m.rfind("LIN", 0) == 0) sweep_.kind = SweepKind::linear;
    else if (m.rfind("LOG", 0) == 0) sweep_.kind = SweepKind::log;
    else unknown(text);
    return;
  }
  if (is("[SENSe#]:SWEep:POINts")) {
    if (query) return reply((pna ? "+" : "") + std::to_string(sweep_.total_points()));
    if (auto n = arg_number(0); n && *n >= 1 && *n <= 100001) sweep_.points = static_cast<int>(*n);
    else unknown(text);
    return;
  }
  if (is("[SENSe#]:SWEep:GENeration") && pna) {
    step_ = !args.empty() && iequal(args[0], "STEP");
    return;
  }
  if (is("[SENSe#]:FREQuency:STARt")) {
    if (query) return reply(real_reply(active_value("STAR")));
    return set_real(&sweep_.start_hz);
  }
  if (is("[SENSe#]:FREQuency:STOP")) {
    if (query) return reply(real_reply(active_value("STOP")));
    return set_real(&sweep_.stop_hz);
  }
  if (is("[SENSe#]:FREQuency:CENTer")) {
    if (query) return reply(real_reply(active_value("CENT")));
    return set_real(&sweep_.cw_hz);
  }
  if (is("[SENSe#]:FREQuency:CW") || is("[SENSe#]:FREQuency:FIXed")) return set_real(&sweep_.cw_hz);
  if (is("SOURce#:POWer#:STARt")) return set_real(&sweep_.power_start_dbm);
  if (is("SOURce#:POWer#:STOP")) return set_real(&sweep_.power_stop_dbm);
  if (is("SOURce#:POWer#:[LEVel]:[IMMediate]:[AMPLitude]")) return set_real(&power_);
  if (is("OUTPut:[STATe]")) return set_bool(&rf_on_);
  if (is("[SENSe#]:BWIDth:[RESolution]")) return set_int(&if_bw_);
  if (is("[SENSe#]:PATH:CONFig:ELEMent:[STATe]") && !query && pna) {
    if (!model_.noise_tuner || args.size() < 2 || args[0] != "Port1NoiseTuner") return unknown(text);
    path_[args[0]] = args[1];
    return;
  }
  if (is("MMEMory:STORe:CSARchive") && !query && pna) {
    if (args.empty() || args[0].empty()) return unknown(text);
    disk_[args[0]] = snapshot();
    return;
  }
  if (is("MMEMory:LOAD:CSARchive") && !query && pna) {
    auto it = args.empty() ? disk_.end() : disk_.find(args[0]);
    if (it == disk_.end()) return error("-256,\"File name not found\"");
    restore(it->second);
    return;
  }
  if (pna && model_.pna_x && !query) {
    int* field = nullptr;
    if (is("[SENSe#]:NOISe:AVERage:STATe")) field = &noise_.averaging_on;
    else if (is("[SENSe#]:NOISe:AVERage:[COUNt]")) field = &noise_.averaging;
    else if (is("[SENSe#]:NOISe:BWIDth:[RESolution]")) field = &noise_.bandwidth;
    else if (is("[SENSe#]:NOISe:GAIN")) field = &noise_.gain;
    if (field) return set_int(field);
  }
  unknown(text);
}

}  // namespace sim::vna
