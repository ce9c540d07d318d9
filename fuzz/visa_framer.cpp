// The line framing of a stream that stands in for a message bus (platform/visa/stream.h,
// message_scanner.h): every byte a GPIB-LAN gateway or a serial line brings goes through it, and
// sim::Server frames its clients' bytes with the same scanner. The first byte chooses where the
// rest is cut into feeds, as reads of a socket cut it; the next two what the session is told of
// "#A" blocks: the map's and the driver's order, and a reader's word on the next block (its unit,
// wanted length and most), at the start or before every feed. Whatever the bytes, the cuts and
// what it is told, the framer's chunks hold the bytes in order, less only line feeds dropped
// right after a message that ended at a block's last byte, once an "#A" block's open end is
// settled at the end; the scanner used in place on one growing buffer, as the server uses it, told
// the same at the same bytes, stops within the bytes, never twice in a row without moving on (but
// at an open block end, which stands at the end of the bytes or at a line feed, comma or
// semicolon), and ends the messages the framer ends.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "message_scanner.h"
#include "stream.h"

namespace {

using platform::visa::BlockHint;
using platform::visa::HpOrder;
using platform::visa::MessageScanner;

// What the session is told.
struct Told {
  HpOrder map = HpOrder::either, driver = HpOrder::either;
  bool hinted = false, every_feed = false;
  BlockHint hint;
  // Before feed k.
  bool hint_at(std::size_t k) const { return hinted && (k == 0 || every_feed); }
};

Told told_of(std::uint8_t how, std::uint8_t hint) {
  static constexpr HpOrder kOrders[4] = {HpOrder::either, HpOrder::low_first, HpOrder::high_first, HpOrder::either};
  static constexpr std::uint64_t kWanted[16] = {BlockHint::kNone, 0, 4, 204, 290, 404, 800, 1206,
                                                1604, 1608, 2073, 6408, 8705, 17414, 18438, 52224};
  static constexpr std::uint64_t kMost[4] = {BlockHint::kNone, 32767, 9996, 300};
  static constexpr std::uint64_t kUnit[4] = {1, 4, 6, 8};
  Told t;
  t.map = kOrders[how & 3];
  t.driver = kOrders[(how >> 2) & 3];
  t.hinted = (how >> 4) & 3;
  t.every_feed = ((how >> 4) & 3) >= 2;
  t.hint.wanted = kWanted[hint & 15];
  t.hint.most = kMost[(hint >> 4) & 3];
  t.hint.unit = kUnit[(hint >> 6) & 3];
  return t;
}

// The messages the scanner ends in the bytes, taken as they come in the feeds; *rest: what of a
// message has come after the last one.
std::vector<std::string> scanned(const std::vector<std::string_view>& feeds, bool framed, const Told& told,
                                 std::string* rest) {
  MessageScanner scanner(framed);
  scanner.prefer_hp_order(told.map != HpOrder::either ? told.map : told.driver);
  std::string buf;
  std::vector<std::string> messages;
  std::size_t at = 0, from = 0;
  for (std::size_t k = 0; k <= feeds.size(); ++k) {
    if (k < feeds.size() && framed && told.hint_at(k)) scanner.expect_block(told.hint);
    if (k < feeds.size()) buf.append(feeds[k]);
    // After the last feed nothing more comes: an open block end is settled.
    bool settle = k == feeds.size() && (scanner.undecided() || scanner.fallback_open());
    bool stood = false;  // the last scan did not move on
    while (at < buf.size() || settle) {
      const std::size_t was = at;
      bool lf = false;
      const MessageScanner::Stop stop = settle ? scanner.settle(buf, &at, &lf) : scanner.scan(buf, &at, &lf);
      settle = false;
      if (at < was || at > buf.size()) fuzz::fail("the scanner stopped outside the bytes");
      if (stop == MessageScanner::Stop::undecided) {
        if (at != was && !scanner.undecided()) fuzz::fail("an undecided stop with the block's end not open");
        if (at < buf.size() && buf[at] != '\n' && buf[at] != ',' && buf[at] != ';')
          fuzz::fail("an open block end at a byte that may not follow a block");
        if (k == feeds.size()) {
          settle = true;
          continue;
        }
        break;
      }
      if (at == was && (stood || stop != MessageScanner::Stop::end) && at < buf.size())
        fuzz::fail("the scanner did not move on");
      stood = at == was;
      if ((lf || stop == MessageScanner::Stop::late_lf) && (at == 0 || buf[at - 1] != '\n'))
        fuzz::fail("a line feed stop past a byte other than a line feed");
      if (stop == MessageScanner::Stop::end || stop == MessageScanner::Stop::late_lf) {
        if (scanner.mid_message() || scanner.text_bytes() != 0) fuzz::fail("a message ended, the scanner still in it");
        if (!framed && (!lf || stop == MessageScanner::Stop::late_lf))
          fuzz::fail("unframed, a message ended elsewhere than at a line feed");
      }
      if (stop == MessageScanner::Stop::end) messages.push_back(buf.substr(from, at - from));
      if (stop == MessageScanner::Stop::end || stop == MessageScanner::Stop::late_lf) from = at;
      if (stop == MessageScanner::Stop::header && (scanner.block_length() == 0 || !scanner.in_block()))
        fuzz::fail("a header stop of no block");
    }
  }
  *rest = buf.substr(from);
  return messages;
}

// The framer's messages of the feeds, told `told`; *rest: what of a message came after the last.
std::vector<std::string> framed_messages(const std::vector<std::string_view>& feeds, const Told& told,
                                         std::string_view in, std::string* rest) {
  platform::visa::LineFramer framer;
  framer.set_hp_order(told.map);
  framer.expect_hp_order(told.driver);
  std::string out, cur;
  std::vector<std::string> messages;
  auto take = [&](const std::vector<platform::visa::Chunk>& chunks) {
    for (const platform::visa::Chunk& c : chunks) {
      if (c.bytes.empty() && !c.end) fuzz::fail("an empty chunk that ends nothing");
      out += c.bytes;
      cur += c.bytes;
      if (c.end) messages.push_back(std::exchange(cur, {}));
    }
  };
  for (std::size_t k = 0; k < feeds.size(); ++k) {
    if (told.hint_at(k)) framer.expect_block(told.hint);
    take(framer.feed(feeds[k]));
  }
  take(framer.settle());
  if (framer.undecided()) fuzz::fail("settled, an open block end stayed open");
  // The bytes in order, only line feeds missing.
  std::size_t j = 0;
  for (char ch : in) {
    if (j < out.size() && out[j] == ch) ++j;
    else if (ch != '\n') fuzz::fail("a byte other than a line feed went missing");
  }
  if (j != out.size()) fuzz::fail("the chunks hold bytes that did not come");
  *rest = cur;
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::init_process();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned seed = data[0];
  const Told told = told_of(data[1], data[2]);
  const std::string_view in(reinterpret_cast<const char*>(data + 3), size - 3);
  std::vector<std::string_view> feeds;
  for (std::size_t k = 0, piece = 0; k < in.size(); ++piece) {
    const std::size_t n = std::min<std::size_t>(in.size() - k, 1 + (seed * (piece + 7)) % 97);
    feeds.push_back(in.substr(k, n));
    k += n;
  }
  std::string cur, rest;
  const std::vector<std::string> messages = framed_messages(feeds, told, in, &cur);
  // A reader's word that one reading of the first block fits places that block's end (given
  // again while that message is under way, it is for the next one).
  if (told.hinted && !told.every_feed && in.size() >= 4 && in[0] == '#' && in[1] == 'A') {
    const std::uint64_t lo = static_cast<unsigned char>(in[2]), hi = static_cast<unsigned char>(in[3]);
    const std::uint64_t length = told.hint.pick(lo | hi << 8, hi | lo << 8);
    if (length != BlockHint::kNone && in.size() >= 4 + length &&
        (in.size() == 4 + length || (in[4 + length] != ',' && in[4 + length] != ';'))) {
      const std::size_t got = messages.empty() ? cur.size() : messages[0].size();
      if (got != 4 + length && !(got == 5 + length && in[4 + length] == '\n'))
        fuzz::fail("a block the reader's word placed ended elsewhere");
    }
  }
  if (scanned(feeds, true, told, &rest) != messages || rest != cur) fuzz::fail("the server's framing ends other messages");
  scanned(feeds, false, told, &rest);
  return 0;
}
