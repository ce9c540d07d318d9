/*
 * Runs the analyzer families' step lists. Run hands a list to run_list, which passes each Step to
 * run_step until one fails. run_step fills the step's format from the shared Values record through
 * Fill, then writes, queries, waits or branches on the bus. Replies land in Values::reply, where
 * later steps read them back as numbers, as conditions or as slot values. Nested lists recurse
 * into run_list with the same Values, and a wait box the steps raise is tracked in Values::box
 * until Run closes it. Small shared helpers follow: name and path checks, error popups,
 * block-length readings and float decoding.
 */
#include "vna_steps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hp_blocks.h"
#include "instrument_steps.h"
#include "scpi_opc.h"
#include "text.h"
#include "utility.h"
#include "waitbox.h"

namespace vna {
namespace {

// The three shapes a slot's value can take. Fill accepts a conversion only when it matches the
// shape: f/F/e/E/g/G with number, d/i with integer, s with text.
enum class Kind { number, integer, text };

// A source missing from the switch falls to text, so Fill would accept it only under %s.
Kind kind_of(V v) {
  switch (v) {
    case V::start:
    case V::stop:
    case V::freq:
    case V::level:
    case V::reply_number: return Kind::number;
    case V::points:
    case V::factor:
    case V::bandwidth:
    case V::gain:
    case V::state:
    case V::one:
    case V::index:
    case V::reply_short: return Kind::integer;
    case V::onoff:
    case V::name:
    case V::name2:
    case V::format: return Kind::text;
  }
  return Kind::text;
}

// The value is multiplied by the slot's scale, so a start of 2.5 read through a slot scaled by 1e6
// prints as 2500000.0 under %.1f. A non-number source gives 0 before scaling.
double number_of(const Slot& s, const Values& v) {
  double x = 0.0;
  switch (s.v) {
    case V::start: x = v.start; break;
    case V::stop: x = v.stop; break;
    case V::freq: x = v.freq; break;
    case V::level: x = v.level; break;
    // The reply counts as its leading number, and as 0 when it has none.
    case V::reply_number: x = ReplyNumber(v.reply); break;
    default: break;
  }
  return x * s.scale;
}

int integer_of(const Slot& s, const Values& v) {
  switch (s.v) {
    case V::points: return v.points;
    case V::factor: return v.factor;
    case V::bandwidth: return v.bandwidth;
    case V::gain: return v.gain;
    case V::state: return v.state;
    // A constant 1 for commands that always name the first segment or trace.
    case V::one: return 1;
    case V::index: return v.index;
    // The reply's number is clamped to ±1e18 so the cast to long long cannot overflow, truncated
    // toward zero, then cut to 16 bits: 16.7 becomes 16, and 70000 becomes 4464. A NaN or infinite
    // reply gives 0.
    case V::reply_short: {
      const double x = ReplyNumber(v.reply);
      if (!std::isfinite(x)) return 0;
      return static_cast<std::int16_t>(static_cast<long long>(std::clamp(x, -1e18, 1e18)));
    }
    default: return 0;
  }
}

std::string text_of(const Slot& s, const Values& v) {
  switch (s.v) {
    case V::onoff: return v.on ? "ON" : "OFF";
    case V::name: return v.name;
    case V::name2: return v.name2;
    case V::format: return v.format;
    default: return {};
  }
}

// nonzero and zero go by the reply's leading number, so a reply with no number meets zero.
// begins_1 looks only at the first character, so "1" and "10" meet it and an empty reply does not.
bool meets(Cond c, const std::string& reply) {
  switch (c) {
    case Cond::nonzero: return ReplyNumber(reply) != 0.0;
    case Cond::zero: return ReplyNumber(reply) == 0.0;
    case Cond::begins_1: return !reply.empty() && reply[0] == '1';
  }
  return false;
}

// Declared ahead because run_step and run_list call each other for nested lists.
int run_list(VnaInstrument* vna, const std::vector<Step>& steps, Values& v);

// Returns 0 or -1, and a -1 stops the enclosing list at once.
int run_step(VnaInstrument* vna, const Step& s, Values& v) {
  // A step tied to an identity prefix is skipped as a success unless vna->idn begins with that
  // prefix.
  if (s.when_idn && std::strncmp(vna->idn, s.when_idn, std::strlen(s.when_idn)) != 0) return 0;
  std::string text;
  // A box step's fmt is the box text, not a command, so it is never filled. A fill failure means a
  // format and its slots disagree, and it ends the list.
  if (s.fmt && s.what != Do::box) {
    auto t = Fill(s.fmt, s.slots, v);
    if (!t) {
      DebugPrintf("%s the command '%s' does not take its values\n", func_name, s.fmt);
      return -1;
    }
    text = *t;
  }
  const ViSession h = vna->handle;
  switch (s.what) {
    case Do::write:
      // On a failed write, the step's fail_text (if set) is formatted with the label and the
      // command text into an error popup.
      if (GpibWrite(h, func_name, text.c_str()) == 0) return 0;
      if (s.fail_text) VnaError(StrPrintfC(s.fail_text, func_name, text.c_str()));
      return -1;
    // raw ignores Wrtana's result, while raw_checked turns a nonzero result into -1.
    case Do::raw: Wrtana(h, text.c_str()); return 0;
    case Do::raw_checked: return Wrtana(h, text.c_str()) == 0 ? 0 : -1;
    case Do::query: {
      // The query length defaults to 300 and is capped at sizeof buf, so a row asking for more
      // cannot overrun the buffer.
      const int length = s.value > 0 ? static_cast<int>(s.value) : 300;
      if (GpibQuery(h, func_name, text.c_str(), buf, std::min(length, static_cast<int>(sizeof buf))) != 0) return -1;
      v.reply = buf;
      return 0;
    }
    case Do::raw_query:
      Wrtana(h, text.c_str());
      [[fallthrough]];
    case Do::read_reply: {
      char reply[100];
      // At most 99 bytes go into the 100-byte buffer, and the reply is taken by the returned
      // count, not by a terminator.
      const int n = Rdana(h, reply, 99);
      if (n < 0) return -1;
      v.reply.assign(reply, static_cast<std::size_t>(n));
      return 0;
    }
    case Do::gpib_read:
      if (GpibRead(h, func_name, buf, sizeof buf) != 0) return -1;
      v.reply = buf;
      return 0;
    case Do::opc: return ScpiOpComplete(h) == 0 ? 0 : -1;
    case Do::opc_unchecked: ScpiOpComplete(h); return 0;
    // The step's value is truncated to int for GpibTimeout.
    case Do::timeout: GpibTimeout(h, static_cast<int>(s.value)); return 0;
    case Do::wait: Delay(s.value); return 0;
    // Any standing box is closed first, and a box with no text only closes it. A new box's handle
    // goes into v.box so that Run can close it even after a later step fails.
    case Do::box:
      if (v.box > 0) WaitMessageLibGpib(&v.box, "", 0);
      v.box = 0;
      if (s.fmt) WaitMessageLibGpib(&v.box, s.fmt, 1);
      return 0;
    // Tests the last reply, so a reading step must come before this one. An empty branch list
    // succeeds with nothing sent.
    case Do::when_reply: return run_list(vna, meets(s.cond, v.reply) ? s.then : s.otherwise, v);
    case Do::each_param:
      // Runs the nested list once per parameter, with param 0-based, index 1-based and name taken
      // from kParamNames. With params 0 nothing runs, and afterward v.name keeps the last
      // parameter's name.
      for (int d = 0; d < v.params; ++d) {
        v.param = d;
        v.name = kParamNames[d];
        v.index = d + 1;
        if (run_list(vna, s.then, v) != 0) return -1;
      }
      return 0;
    case Do::read_param: {
      // Parameter d's trace starts 2*points*d floats into storage. With 201 points, the second
      // parameter (param 1) starts at float 402.
      float* trace = v.storage + static_cast<std::ptrdiff_t>(2) * v.points * v.param;
      if (GetOneSparam(vna, v.name.c_str(), trace, v.points) == 0) return 0;
      // With value 1, a failed read is noted in read_failed and the list goes on. Run still
      // returns -1 at the end.
      if (s.value == 1) {
        v.read_failed = true;
        return 0;
      }
      return -1;
    }
    case Do::trigger: {
      // A family without a trigger function fails this step.
      const Family* f = FamilyOf(vna);
      return f && f->trigger && f->trigger(vna) == 0 ? 0 : -1;
    }
    case Do::each_freq:
      for (int k = 0; k < v.freq_count; ++k) {
        v.freq = v.freqs[k];
        if (run_list(vna, s.then, v) != 0) return -1;
      }
      return 0;
  }
  // Reached only for a Do value outside the switch, which fails.
  return -1;
}

int run_list(VnaInstrument* vna, const std::vector<Step>& steps, Values& v) {
  for (const Step& s : steps)
    if (run_step(vna, s, v) != 0) return -1;
  return 0;
}

}  // namespace

// Copies plain characters, turns %% into %, and binds each conversion in order to the next slot,
// keeping flags, width and precision. Length modifiers are not in the accepted set, so "%ld" is
// refused. Example: "STAR%.6fMHZ;POIN%d;" with start 100 and points 201 gives
// "STAR100.000000MHZ;POIN201;".
std::optional<std::string> Fill(const char* fmt, const std::vector<Slot>& slots, const Values& v) {
  std::string out;
  std::size_t next = 0;
  for (const char* p = fmt; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    std::string spec = "%";
    ++p;
    while (*p && std::strchr("-+ #0123456789.", *p)) spec += *p++;
    // A lone % at the end of fmt, or more conversions than slots, is refused.
    if (!*p || next >= slots.size()) return std::nullopt;
    const char conv = *p;
    spec += conv;
    const Slot& slot = slots[next++];
    const Kind k = kind_of(slot.v);
    // A number prints into 512 bytes, and snprintf cuts anything longer.
    char piece[512];
    const CLocaleScope c_numbers;  // numbers go to the analyzers in the C locale
    if (std::strchr("fFeEgG", conv) && k == Kind::number) {
      std::snprintf(piece, sizeof piece, spec.c_str(), number_of(slot, v));
    } else if (std::strchr("di", conv) && k == Kind::integer) {
      std::snprintf(piece, sizeof piece, spec.c_str(), integer_of(slot, v));
    } else if (conv == 's' && k == Kind::text) {
      out += text_of(slot, v);  // any length
      continue;
    } else {
      return std::nullopt;
    }
    out += piece;
  }
  // Slots left over are refused too, so the slot list must match the conversions one for one.
  if (next != slots.size()) return std::nullopt;
  return out;
}

// The box is closed whatever the outcome. A read that went on after a failure turns an otherwise
// clean run into -1.
int Run(VnaInstrument* vna, const std::vector<Step>& steps, Values& v) {
  const int result = run_list(vna, steps, v);
  if (v.box > 0) WaitMessageLibGpib(&v.box, "", 0);
  v.box = 0;
  if (result != 0) return -1;
  return v.read_failed ? -1 : 0;
}

const Family* FamilyOf(const VnaInstrument* vna) { return find_family(vna->type); }

bool Begin(VnaInstrument* vna, const char* label) {
  SetFuncName(label);
  status = 0;
  return vna->type != kNoAnalyzer;
}

// which points at one Steps member of Family, so this single function serves every operation. A
// missing row or a row whose Steps is not marked known gets the refusal.
int RunSteps(VnaInstrument* vna, Steps Family::*which, Values& v, const char* fixed_refusal) {
  const Family* f = FamilyOf(vna);
  if (!f || !(f->*which).known) return CannotTalk(fixed_refusal);
  return Run(vna, (f->*which).steps, v);
}

int CannotTalk(const char* fixed_text) {
  if (fixed_text) return UnknownModel(UnknownModelForm::instrument, fixed_text);
  return UnknownModel(UnknownModelForm::label_colon_instrument, func_name);
}

// With trailing_semicolon, one final ';' is dropped before the check, so "S11;" passes and "S1;1"
// does not. Null is refused.
bool NameOk(const char* name, bool trailing_semicolon) {
  if (!name) return false;
  std::string_view n(name);
  if (trailing_semicolon && !n.empty() && n.back() == ';') n.remove_suffix(1);
  return bus::sendable(n, "\"';");
}

int BadName() {
  return VnaError(
      StrPrintfC("%s a name sent to the analyzer may not hold a quote, a semicolon or a control "
                 "character\n",
                 func_name));
}

bool PathOk(const char* path) { return path && bus::quotable(path); }

int BadPath() {
  return VnaError(
      StrPrintfC("%s a path sent to the analyzer may not hold a quote or a control character\n", func_name));
}

int FatalError(const std::string& text) {
  FormatInto(msg_string2, text);
  return ErrorPopup("Fatal Error", text);
}

int VnaError(const std::string& text) {
  FormatInto(msg_string2, text);
  return ErrorPopup("Error", text);
}

// Sends by size, so zero bytes inside the block go out too. The count written is discarded, and
// only the write's status is returned.
int WriteBytes(ViSession handle, const std::string& bytes) {
  int count = 0;
  return GpibWriteBinChar(handle, func_name, bytes.data(), static_cast<int>(bytes.size()), &count);
}

// Bytes 0x01, 0x92 read low first as 0x9201, which is -28159, and high first as 0x0192, which is
// 402. A check through ALength::is accepts either.
ALength ReadALength(unsigned char first, unsigned char second) {
  ALength a;
  a.low_first = static_cast<std::int16_t>(static_cast<std::uint16_t>(first | (second << 8)));
  a.high_first = static_cast<std::int16_t>(static_cast<std::uint16_t>((first << 8) | second));
  return a;
}

void ExpectLengthOrder(const VnaInstrument* vna) {
  const Family* f = FamilyOf(vna);
  if (!f) return;
  platform::visa::expect_hp_order(vna->handle, f->length_order == ByteOrder::little ? platform::visa::HpOrder::low_first
                                                                                     : platform::visa::HpOrder::high_first);
}

// unit is raised to at least 1 and most is clamped into 0..32767, so (8, -1, 40000) gives unit 8
// and most 32767 and leaves wanted at its default.
void ExpectBlock(ViSession handle, int unit, int wanted, int most) {
  platform::visa::BlockHint hint;
  hint.unit = static_cast<std::uint64_t>(std::max(unit, 1));
  hint.most = static_cast<std::uint64_t>(std::clamp(most, 0, 32767));
  if (wanted >= 0) hint.wanted = static_cast<std::uint64_t>(wanted);
  platform::visa::expect_hp_block(handle, hint);
}

// Assembles the four bytes into one 32-bit pattern (big order takes p[0] as the top byte) and
// reinterprets it as a float. Big-order bytes 3F 80 00 00 give 1.0f.
float DecodeFloat(const unsigned char* p, ByteOrder order) {
  std::uint32_t u = 0;
  for (int k = 0; k < 4; ++k) {
    const int shift = order == ByteOrder::big ? 24 - 8 * k : 8 * k;
    u |= static_cast<std::uint32_t>(p[k]) << shift;
  }
  return std::bit_cast<float>(u);
}

double ReplyNumber(const std::string& reply) {
  auto v = platform::text::leading_number(reply);
  return v ? *v : 0.0;
}

}  // namespace vna
