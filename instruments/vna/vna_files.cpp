// Network-analyzer state files: learn strings, calibration arrays and calibration kits in host
// files (8510, 8722/8753), or on the analyzer's own disk (PNA).
//
// Host files: text lines ended by one line feed, then the analyzer's blocks as it sent them.
//   learn string  description, date, time, the block
//   calibration   a title line, description, the calibration mnemonic, date, time, the type
//                 index, the points, the arrays (each 6 * points + 4 bytes)
//   calibration kit  a title line, the path saved under, "OUTPCALK", date, time, the block
// A save writes a new file beside the old one and puts it in place only when all went well. A
// save keeps, and a recall sends, only blocks that are whole as their headers state them (the
// line feed that ended one may follow it; an "#A" length is taken in either byte order); other
// bytes after the header lines are refused.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "files.h"
#include "formatio.h"
#include "instrument_steps.h"
#include "scpi_opc.h"
#include "text.h"
#include "utility.h"
#include "vna.h"
#include "vna_steps.h"
#include "vna_tables.h"

using platform::BinaryFile;
using platform::ReplacementFile;
using vna::Family;
using vna::Store;

namespace {

// Header lines longer than this are not lines of these files.
constexpr std::size_t kMaxHeaderLine = 4096;
const char kCalTitle[] = "Network analyzer calibration";
const char kKitTitle[] = "Network analyzer calibration kit";

const char* text(const char* s) { return s ? s : ""; }

// Whether b is the whole block at its start, its header included: "#A" and two length bytes
// (either byte order: the analyzers send both), or "#n" and n digits, then the data.
bool block_of_size(std::string_view b, std::size_t size) {
  if (b.size() >= 4 && b[0] == '#' && b[1] == 'A')
    return size >= 4 && vna::ReadALength(static_cast<unsigned char>(b[2]), static_cast<unsigned char>(b[3]))
                            .is(static_cast<long long>(size) - 4);
  if (b.size() >= 2 && b[0] == '#' && b[1] >= '1' && b[1] <= '9') {
    const std::size_t digits = static_cast<std::size_t>(b[1] - '0');
    if (b.size() < 2 + digits) return false;
    auto length = platform::text::parse_int(b.substr(2, digits), 0, 1000000000);
    return length && size == 2 + digits + static_cast<std::size_t>(*length);
  }
  return false;
}

// A block as the analyzer sends it and a save stores it: the block its header states, and at
// most the line feed that ended it. Nothing else is sent back by a recall.
bool whole_block(std::string_view b) {
  return block_of_size(b, b.size()) ||
         (!b.empty() && b.back() == '\n' && block_of_size(b.substr(0, b.size() - 1), b.size() - 1));
}

// One read of at most `count` bytes: false when it failed. *over: END (or the termination
// character) ended it.
bool read_part(ViSession handle, char* into, int count, int* n, bool* over) {
  ViUInt32 got = 0;
  const ViStatus st = viRead(handle, reinterpret_cast<ViPBuf>(into), static_cast<ViUInt32>(count), &got);
  *n = static_cast<int>(got);
  *over = st == VI_SUCCESS || st == VI_SUCCESS_TERM_CHAR;
  return *over || st == VI_SUCCESS_MAX_CNT;
}

// Reads a block of at most `capacity` bytes into bytes: 0, or -1 (a failed read, or a block that
// did not come whole). The session is told first that the block fits the capacity. The header
// comes first: of an "#A" length whose two readings only one fits (1604 or 17414), the block is
// that one, read with a line feed that may follow by count. Otherwise (both fit: 290 or 8705)
// the rest is read up to the capacity, and a line-framed stream ends it by the order it takes
// for the analyzer (platform/visa/README.md).
int read_block(VnaInstrument* vna, int capacity, std::string* bytes) {
  std::vector<char> b(static_cast<std::size_t>(capacity));
  int n = 0;
  bool over = false;
  vna::ExpectBlock(vna->handle, 1, -1, capacity - 4);
  if (!read_part(vna->handle, b.data(), std::min(4, capacity), &n, &over)) return -1;
  if (!over && n < capacity) {
    int want = capacity - n;
    if (n == 4 && b[0] == '#' && b[1] == 'A') {
      const vna::ALength a = vna::ReadALength(static_cast<unsigned char>(b[2]), static_cast<unsigned char>(b[3]));
      auto fits = [want](int length) { return length >= 0 && length <= want; };
      if (fits(a.low_first) != fits(a.high_first))
        want = std::min(want, (fits(a.low_first) ? a.low_first : a.high_first) + 1);
    }
    int more = 0;
    if (!read_part(vna->handle, b.data() + n, want, &more, &over)) return -1;
    n += more;
  }
  const std::string_view got(b.data(), static_cast<std::size_t>(n));
  if (!whole_block(got)) return -1;
  bytes->assign(got);
  return 0;
}

// A calibration array as its save stores it: "#A", the length 6 * points, the data.
bool calibration_array(std::string_view a, int points) {
  return a.size() == 6 * static_cast<std::size_t>(points) + 4 && a[1] == 'A' && block_of_size(a, a.size());
}

// Reads `count` header lines; false when the file ends (or a line is not a line) first.
bool read_header(BinaryFile& file, int count, std::vector<std::string>* lines) {
  for (int k = 0; k < count; ++k) {
    std::string line;
    if (file.read_line(line, kMaxHeaderLine) != BinaryFile::Line::ok) return false;
    lines->push_back(line);
  }
  return true;
}

// The rest of a file, at most `most` bytes: false for a read error, an empty rest or more.
bool read_rest(BinaryFile& file, std::size_t most, std::string* bytes) {
  const long n = file.read(*bytes, most + 1);
  return n > 0 && static_cast<std::size_t>(n) <= most;
}

bool write_lines(BinaryFile& file, const std::vector<std::string>& lines) {
  for (const std::string& l : lines)
    if (file.write_line(l) != 0) return false;
  return true;
}

void give_description(char* description, const std::string& line) {
  if (description) platform::copy_text(description, VNA_DESCRIPTION_LEN, line);
}

// A whole number as "%d" scans it: leading blanks, a sign, digits.
std::optional<int> scanned_int(const char* reply) {
  std::string s = platform::text::trim(text(reply));
  std::size_t end = 0;
  if (end < s.size() && (s[end] == '+' || s[end] == '-')) ++end;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  return platform::text::parse_int32(s.substr(0, end));
}

std::optional<int> header_int(const std::string& line) { return platform::text::parse_int32(platform::text::trim(line)); }

// The PNA keeps the state on its disk: it is told the path.
int on_analyzer_disk(VnaInstrument* vna, const char* command, const char* path, bool store) {
  if (!vna::PathOk(path)) return vna::BadPath();
  if (GpibWrite(vna->handle, func_name, StrPrintfC(command, path).c_str()) != 0) return -1;
  if (store) return ScpiOpComplete(vna->handle) == 0 ? 0 : -1;
  return GpibQuery(vna->handle, func_name, "*OPC?", buf, sizeof buf) == 0 ? 0 : -1;
}

// The common start of the state-file operations: false when the operation returns 0 at once.
bool start(VnaInstrument* vna, const char* label) {
  SetFuncName(label);
  status = 0;
  return gGpib && vna->type != vna::kNoAnalyzer;
}

}  // namespace

int SaveLearnStringToFile(VnaInstrument* vna, const char* path, const char* description) {
  if (!start(vna, "SaveLearnStringToFile:")) return 0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || f->files.learn == Store::none) return vna::CannotTalk();
  const vna::Files& files = f->files;
  if (files.learn == Store::analyzer_disk) return on_analyzer_disk(vna, "MMEM:STOR:CSAR \"%s\"", path, true);
  const char* p = text(path);
  ReplacementFile out;
  std::string why;
  if (const int e = out.create(p, &why); e != 0)
    return vna::VnaError(
        StrPrintfC("%s unable to open file '%s'%s.\n", func_name, p, platform::refusal_suffix(e, why).c_str()));
  const std::string write_failed =
      StrPrintfC("%s unable to write %s Learn String to file - '%s'.\n", func_name, files.target, p);
  if (!write_lines(out.file(), {text(description), DateStr(), TimeStr()})) return vna::VnaError(write_failed);
  if (GpibWrite(vna->handle, func_name, "FORM1;OUTPLEAS;") != 0)
    return vna::VnaError(StrPrintfC("%s Error writing command 'FORM1;OUTPLEAS;' to %s\n", func_name, files.target));
  std::string block;
  if (read_block(vna, VNA_MAX_BLOCK, &block) != 0)
    return vna::VnaError(StrPrintfC("%s Error reading Learn String from %s\n", func_name, files.target));
  if (out.file().write(block) != 0 || out.commit() != 0) return vna::VnaError(write_failed);
  return 0;
}

int RecallLearnStringFromFile(VnaInstrument* vna, const char* path, char* description) {
  if (!start(vna, "RecallLearnStringFromFile:")) return 0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || f->files.learn == Store::none) return vna::CannotTalk();
  const vna::Files& files = f->files;
  if (files.learn == Store::analyzer_disk) {
    give_description(description, "");
    return on_analyzer_disk(vna, "MMEM:LOAD:CSAR \"%s\"", path, false);
  }
  const char* p = text(path);
  BinaryFile in;
  std::string why;
  if (const int e = in.open_read(p, &why); e != 0)
    return vna::VnaError(
        StrPrintfC("%s unable to open file '%s'%s.\n", func_name, p, platform::refusal_suffix(e, why).c_str()));
  std::vector<std::string> header;
  if (!read_header(in, 3, &header))
    return vna::VnaError(StrPrintfC("%s error reading header data from file '%s'.\n", func_name, p));
  give_description(description, header[0]);
  std::string block;
  if (!read_rest(in, VNA_MAX_BLOCK, &block) || !whole_block(block))
    return vna::VnaError(StrPrintfC("%s error reading learnstring data from file '%s'.\n", func_name, p));
  if (GpibWrite(vna->handle, func_name, files.learn_load) != 0)
    return vna::VnaError(
        StrPrintfC("%s Error writing command '%s' to %s\n", func_name, files.learn_load_name, files.target));
  const std::string bytes = files.learn_wrapped ? "INPULEAS" + block + ";CONT" : block;
  if (vna::WriteBytes(vna->handle, bytes) != 0)
    return vna::VnaError(StrPrintfC("%s Error writing binary learn string to %s\n", func_name, files.target));
  if (files.learn_wrapped && GpibQuery(vna->handle, func_name, "OPC?;WAIT;", buf, sizeof buf) != 0) return -1;
  return 0;
}

int SaveBinaryCalToFile(VnaInstrument* vna, const char* path, const char* description) {
  if (!start(vna, "SaveBinaryCalToFile:")) return 0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || f->files.cal != Store::host) return 0;
  const vna::CalType* type = nullptr;
  int index = 0;
  for (const vna::CalType& c : vna::kCalTypes) {
    if (GpibQuery(vna->handle, func_name, StrPrintfC("%s?", c.mnemonic).c_str(), buf, sizeof buf) != 0) return -1;
    auto on = scanned_int(buf);
    if (!on) return -1;
    if (*on != 0) {
      type = &c;
      break;
    }
    ++index;
  }
  if (!type) return vna::VnaError("SaveBinaryCalToFile:\nNo calibration present.");
  if (GpibQuery(vna->handle, func_name, "POIN?;", buf, sizeof buf) != 0) return -1;
  const double reported = std::round(vna::ReplyNumber(buf));
  if (!(reported >= 1 && reported <= VNA_MAX_CAL_POINTS))
    return vna::VnaError(StrPrintfC("SaveBinaryCalToFile: the analyzer reports %g points.\n", reported));
  const int points = static_cast<int>(reported);
  if (GpibWrite(vna->handle, func_name, "FORM1") != 0) return -1;
  const char* p = text(path);
  ReplacementFile out;
  std::string why;
  if (const int e = out.create(p, &why); e != 0)
    return vna::VnaError(StrPrintfC("SaveBinaryCalToFile: unable to open file '%s'%s.\n", p,
                                    platform::refusal_suffix(e, why).c_str()));
  const std::string write_failed = StrPrintfC("SaveBinaryCalFile: unable to write to file '%s'.\n", p);
  if (!write_lines(out.file(), {kCalTitle, text(description), type->mnemonic, DateStr(), TimeStr(),
                                std::to_string(index), std::to_string(points), std::to_string(type->arrays)}))
    return vna::VnaError(write_failed);
  const int size = 6 * points + 4;
  for (int k = 1; k <= type->arrays; ++k) {
    if (GpibWrite(vna->handle, func_name, StrPrintfC("OUTPCALC%02d", k).c_str()) != 0) return -1;
    std::vector<char> array(static_cast<std::size_t>(size));
    int n = 0;
    vna::ExpectBlock(vna->handle, 6, size - 4);
    if (GpibReadBinInt(vna->handle, func_name, array.data(), size, &n) != 0 || n != size ||
        !calibration_array(std::string_view(array.data(), array.size()), points))
      return vna::VnaError(
          StrPrintfC("SaveBinaryCalToFile: error reading calibration array %d of %d from the "
                     "analyzer.\n",
                     k, type->arrays));
    if (out.file().write(array.data(), array.size()) != 0) return vna::VnaError(write_failed);
  }
  if (out.commit() != 0) return vna::VnaError(write_failed);
  return 0;
}

int RecallBinaryCalFromFile(VnaInstrument* vna, const char* path, char* description) {
  if (!start(vna, "RecallBinaryCalFromFile:")) return 0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || f->files.cal == Store::none) return vna::CannotTalk();
  if (f->files.cal == Store::analyzer_disk) {
    give_description(description, "");
    return on_analyzer_disk(vna, "MMEM:LOAD:CSAR \"%s\"", path, false);
  }
  if (GpibWrite(vna->handle, func_name, "FORM1") != 0) return -1;
  const char* p = text(path);
  BinaryFile in;
  std::string why;
  if (const int e = in.open_read(p, &why); e != 0)
    return vna::VnaError(StrPrintfC("RecallBinaryCalFromFile: unable to open file '%s'%s.\n", p,
                                    platform::refusal_suffix(e, why).c_str()));
  std::vector<std::string> header;
  std::optional<int> index, points, arrays;
  if (read_header(in, 8, &header)) {
    index = header_int(header[5]);
    points = header_int(header[6]);
    arrays = header_int(header[7]);
  }
  // The points bound the read of every array; the arrays must be the type's.
  if (!index || !points || !arrays || *index < 0 || *index > 5 || *points < 1 || *points > VNA_MAX_CAL_POINTS ||
      *arrays != vna::kCalTypes[*index].arrays)
    return vna::VnaError("RecallBinaryCalFromFile: unable to read header info.\n");
  give_description(description, header[1]);
  // Every array is read and looked at before the analyzer is told to take any.
  const std::size_t size = 6 * static_cast<std::size_t>(*points) + 4;
  std::vector<std::string> stored(static_cast<std::size_t>(*arrays));
  for (std::string& array : stored)
    if (in.read(array, size) != static_cast<long>(size) || !calibration_array(array, *points))
      return vna::VnaError("RecallBinaryCalFromFile: unable to read calibration arrays.\n");
  if (GpibWrite(vna->handle, func_name,
                StrPrintfC("HOLD;FORM1;POIN%d;%s", *points, vna::kCalTypes[*index].mnemonic).c_str()) != 0)
    return -1;
  for (int k = 1; k <= *arrays; ++k) {
    const std::string bytes = StrPrintfC("INPUCALC%02d", k) + stored[static_cast<std::size_t>(k - 1)];
    int count = 0;
    if (GpibWriteBinChar(vna->handle, "RecallBinaryCalFromFile", bytes.data(), static_cast<int>(bytes.size()),
                         &count) != 0)
      return vna::VnaError("RecallBinaryCalFromFile: error writing cal to ANA.\n");
  }
  if (GpibWrite(vna->handle, func_name, "SAVC;CONT") != 0) return -1;
  Delay(0.1);
  if (GpibQuery(vna->handle, func_name, "OPC?;WAIT;", buf, sizeof buf) != 0) return -1;
  return 0;
}

int SaveCalKitToFile(VnaInstrument* vna, const char* path) {
  if (!start(vna, "SaveCalKitToFile:")) return 0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || f->files.kit != Store::host) return 0;
  const char* p = text(path);
  ReplacementFile out;
  std::string why;
  if (const int e = out.create(p, &why); e != 0)
    return vna::VnaError(StrPrintfC("SaveCalKitToFile(): unable to open file '%s'%s.\n", p,
                                    platform::refusal_suffix(e, why).c_str()));
  const std::string write_failed = StrPrintfC("SaveCalKitToFile(): unable to write to file '%s'.\n", p);
  if (!write_lines(out.file(), {kKitTitle, p, "OUTPCALK", DateStr(), TimeStr()})) return vna::VnaError(write_failed);
  if (GpibWrite(vna->handle, func_name, "OUTPCALK") != 0) return -1;
  std::string block;
  if (read_block(vna, VNA_MAX_BLOCK, &block) != 0)
    return vna::VnaError("SaveCalKitToFile(): error getting binary cal kit data.\n");
  if (out.file().write(block) != 0 || out.commit() != 0) return vna::VnaError(write_failed);
  return 0;
}

int RecallCalKitFromFile(VnaInstrument* vna, const char* path, char* description) {
  if (!start(vna, "RecallCalKitFromFile:")) return 0;
  const Family* f = vna::FamilyOf(vna);
  if (!f || f->files.kit != Store::host) return 0;
  const char* p = text(path);
  BinaryFile in;
  std::string why;
  if (const int e = in.open_read(p, &why); e != 0)
    return vna::VnaError(StrPrintfC("RecallCalKitFromFile(): unable to open file '%s'%s.\n", p,
                                    platform::refusal_suffix(e, why).c_str()));
  std::vector<std::string> header;
  if (!read_header(in, 5, &header))
    return vna::VnaError(StrPrintfC("RecallCalKitFromFile(): error getting header data '%s'.\n", p));
  give_description(description, header[1]);
  std::string block;
  if (!read_rest(in, VNA_MAX_BLOCK, &block) || !whole_block(block))
    return vna::VnaError(StrPrintfC("RecallCalKitFromFile(): error getting binary cal kit data '%s'.\n", p));
  if (GpibWrite(vna->handle, func_name, "FORM1;") != 0) return -1;
  if (vna::WriteBytes(vna->handle, "INPUCALK" + block + ";CONT") != 0) return -1;
  in.close();
  if (GpibQuery(vna->handle, func_name, "OPC?;WAIT;", buf, sizeof buf) != 0) return -1;
  if (GpibWrite(vna->handle, func_name, "SAVEUSEK;KITD;") != 0) return -1;
  return 0;
}
