/*
 * Keeps an initialisation file in memory as sections of tag/value items, and reads and writes it
 * as text on disk. IniObject stores sections and items in insertion order and matches names
 * without regard to case. parse turns text into sections, and render turns them back into text,
 * sorting only when the object was created with sorting on. Ini_ReadFromFile parses into a
 * separate object and merges that into a copy, so a failed read leaves the caller's object
 * unchanged. Ini_WriteToFile passes the rendered text to replace_file, which writes a temporary
 * file beside the target and renames it over the target.
 */
#include "inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "paths.h"
#include "text.h"

namespace {

// Station files are a few kilobytes; anything far larger is not an initialisation file.
constexpr std::size_t kMaxFileSize = platform::kDataFileBound;

struct Item {
  std::string tag;
  std::string value;
  bool plain = false;  // written unquoted (integers, and unquoted values read from a file)
};

struct Section {
  std::string name;
  std::vector<Item> items;
};

using platform::text::iequal;

// Compares lowered copies, giving a case-insensitive order for sorted output.
bool iless(const std::string& a, const std::string& b) { return platform::text::lower(a) < platform::text::lower(b); }

// The blanks around sections, tags and values: space and tab only (a form feed or vertical tab
// is part of a value).
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Returns a view into the same storage with only spaces and tabs removed from both ends.
std::string_view strip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Returns -1 for a character that is not a hex digit, so callers test for >= 0 before using the
// value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a quoted value; s starts after the opening quote. Stops at the closing quote, or at
// the end when there is none.
std::string unquote(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t k = 0;
  // Text after the closing quote is ignored, so "a" junk decodes to a.
  while (k < s.size()) {
    char c = s[k];
    if (c == '"') break;
    // A backslash that is the last character is kept as it is.
    if (c != '\\' || k + 1 == s.size()) {
      out += c;
      ++k;
      continue;
    }
    char e = s[k + 1];
    k += 2;
    switch (e) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '\'': out += '\''; break;
      case '?': out += '?'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      // Takes at most two hex digits, so \x41B gives A followed by B; with no hex digit at all, \x
      // is kept literally.
      case 'x': {
        int v = 0, n = 0;
        while (n < 2 && k < s.size() && hex_digit(s[k]) >= 0) v = v * 16 + hex_digit(s[k++]), ++n;
        if (n == 0) {
          out += "\\x";
        } else {
          out += static_cast<char>(v);
        }
        break;
      }
      default:
        // Takes up to three octal digits and keeps the low eight bits, so \101 gives A and \777
        // (511) gives byte 0xFF.
        if (e >= '0' && e <= '7') {
          int v = e - '0', n = 1;
          while (n < 3 && k < s.size() && s[k] >= '0' && s[k] <= '7') v = v * 8 + (s[k++] - '0'), ++n;
          out += static_cast<char>(v & 0xff);
        } else {
          out += '\\';
          out += e;
        }
    }
  }
  return out;
}

// Named escapes are used for backslash, quote, newline, carriage return and tab. Other control
// bytes and 0x7F always become \x with two uppercase digits, so unquote reads them back exactly
// even when the next character is a hex letter: 0x01 followed by A becomes \x01A. Bytes of 0x80
// and above are copied raw.
std::string quote(std::string_view s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\x";
          out += digits[u >> 4];
          out += digits[u & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// An unquoted value survives a write and a read unchanged only when it has no control
// characters, no blanks at either end and does not start with a quote.
bool plain_safe(std::string_view v) {
  // An empty value is written as "tag = " and is read back as an empty unquoted value.
  if (v.empty()) return true;
  if (v.front() == '"' || is_blank(v.front()) || is_blank(v.back())) return false;
  return std::none_of(v.begin(), v.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Refuses leading or trailing blanks, because parse would strip them and the name would come back
// changed.
bool valid_section(std::string_view s) { return !has_line_break(s) && strip_blanks(s).size() == s.size(); }

// Refuses any tag that parse would read differently: one starting with '[', ';' or '#' would
// become a header or comment, and "a=b" would come back as tag a.
bool valid_tag(std::string_view t) {
  if (t.empty() || has_line_break(t) || strip_blanks(t).size() != t.size()) return false;
  if (t.find('=') != std::string_view::npos) return false;
  return t.front() != '[' && t.front() != ';' && t.front() != '#';
}

}  // namespace

// sorted only changes what render writes; the stored order stays the insertion order.
struct IniObject {
  bool sorted = false;
  std::vector<Section> sections;

  Section* find(std::string_view name) {
    for (auto& s : sections)
      if (iequal(s.name, name)) return &s;
    return nullptr;
  }
  // Returns the existing section or appends a new one. The append can reallocate sections and
  // invalidate every Section pointer taken earlier.
  Section& section(std::string_view name) {
    if (Section* s = find(name)) return *s;
    sections.push_back(Section{std::string(name), {}});
    return sections.back();
  }
  static Item* find_item(Section& s, std::string_view tag) {
    for (auto& i : s.items)
      if (iequal(i.tag, tag)) return &i;
    return nullptr;
  }
  // An existing item takes the new value.
  void put(std::string_view sec, std::string_view tag, std::string value, bool plain) {
    Section& s = section(sec);
    if (Item* i = find_item(s, tag)) {
      i->value = std::move(value);
      i->plain = plain;
      return;
    }
    s.items.push_back(Item{std::string(tag), std::move(value), plain});
  }

  void parse(std::string_view text) {
    // A leading byte-order mark is dropped so that the first line parses normally.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Section* current = nullptr;  // points into sections; re-taken after each header
    while (!text.empty()) {
      std::size_t nl = text.find('\n');
      std::string_view line = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      line = strip_blanks(line);
      // A line counts as a comment only when ';' or '#' comes first after the blanks; the same
      // character inside a value is kept.
      if (line.empty() || line.front() == ';' || line.front() == '#') continue;
      if (line.front() == '[') {
        // rfind lets a name contain ']', so [a]b] names a]b; text after the last ']' is ignored,
        // and a line with no ']' is skipped.
        std::size_t close = line.rfind(']');
        if (close == std::string_view::npos) continue;
        current = &section(strip_blanks(line.substr(1, close - 1)));
        continue;
      }
      std::size_t eq = line.find('=');
      // Lines without '=' and items before the first header are dropped. Splitting at the first
      // '=' lets the value itself contain '='.
      if (eq == std::string_view::npos || current == nullptr) continue;
      std::string_view tag = strip_blanks(line.substr(0, eq));
      if (tag.empty() || find_item(*current, tag)) continue;  // the first of equal tags counts
      std::string_view raw = strip_blanks(line.substr(eq + 1));
      // Only a value that starts with a quote is decoded; any other value is kept raw and marked
      // plain.
      bool quoted = !raw.empty() && raw.front() == '"';
      current->items.push_back(
          Item{std::string(tag), quoted ? unquote(raw.substr(1)) : std::string(raw), !quoted});
    }
  }

  // Sorts pointers with stable_sort, so the stored order stays untouched and names that differ
  // only in case keep their insertion order. Sections are separated by a blank line, and every
  // line ends in CRLF.
  std::string render() const {
    std::vector<const Section*> secs;
    for (const auto& s : sections) secs.push_back(&s);
    if (sorted)
      std::stable_sort(secs.begin(), secs.end(),
                       [](const Section* a, const Section* b) { return iless(a->name, b->name); });
    std::string out;
    bool first = true;
    for (const Section* s : secs) {
      if (!first) out += "\r\n";
      first = false;
      out += '[';
      out += s->name;
      out += "]\r\n";
      std::vector<const Item*> items;
      for (const auto& i : s->items) items.push_back(&i);
      if (sorted)
        std::stable_sort(items.begin(), items.end(),
                         [](const Item* a, const Item* b) { return iless(a->tag, b->tag); });
      for (const Item* i : items) {
        out += i->tag;
        out += " = ";
        // A plain value is checked again before it is written unquoted. For example, a form feed
        // read from a file stays in an unquoted value and would not survive a bare write, so it
        // gets quoted.
        out += (i->plain && plain_safe(i->value)) ? i->value : quote(i->value);
        out += "\r\n";
      }
    }
    return out;
  }
};

namespace {

// Owns a descriptor and closes it on destruction; release hands it back so the caller can check
// the result of close.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// Maps the platform file-reading codes to the Gen error codes; any code not listed becomes
// GenErrCannotOpenForRead.
int read_file(const std::string& path, std::string& text) {
  switch (platform::read_regular_file(path, kMaxFileSize, text)) {
    case 0: return 0;
    case UtilErrNotFound: return GenErrFileNotFound;
    case UtilErrNotRegular: return GenErrNotRegularFile;
    case UtilErrTooLarge: return GenErrFileTooLarge;
    case UtilErrOutOfMemory: return GenErrOutOfMemory;
    case UtilErrIO: return GenErrReadFailed;
    default: return GenErrCannotOpenForRead;
  }
}

// Repeats after short writes and retries on EINTR; any other error fails.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Together with the process id, gives each temporary-file attempt a new name.
std::atomic<unsigned> temp_counter{0};

int replace_file(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  // A path ending in a separator has no file name, so it is refused before anything is created.
  if (fs::path(path).filename().empty()) return GenErrInvalidArgument;
  // Through a link the file it names is replaced; a FIFO, device or socket is refused.
  std::string replaced;
  switch (platform::replacement_target(path, replaced)) {
    case 0: break;
    case UtilErrNotRegular: return GenErrNotRegularFile;
    case UtilErrIsDirectory: return GenErrCannotReplace;
    default: return GenErrCannotOpenForWrite;
  }
  fs::path target(replaced);
  fs::path dir = target.parent_path();
  // The temporary file sits in the same directory as the replaced file, so the rename does not
  // cross to another filesystem.
  std::string base = (dir.empty() ? fs::path(".") : dir).string() + "/." + target.filename().string() + ".tmp";

  std::string temp;
  int raw = -1;
  // O_EXCL makes the create fail when the name already exists. Only that case is retried, with a
  // fresh counter value, up to 100 times.
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = base + std::to_string(::getpid()) + "." + std::to_string(temp_counter++);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) break;
  }
  if (raw < 0) return GenErrCannotOpenForWrite;
  Fd fd(raw);

  // The replacement keeps the permissions of the file it replaces.
  struct stat st {};
  // When stat fails, as it does for a file that does not exist yet, the mode from open (0666 less
  // the umask) stays.
  if (::stat(replaced.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd.get(), st.st_mode & 07777);

  // fsync runs before the rename, so the contents are on disk before the name points at them.
  bool ok = write_all(fd.get(), text) && ::fsync(fd.get()) == 0;
  // The descriptor is closed even after a failed write, and a failing close also counts as a
  // failed write.
  ok = (::close(fd.release()) == 0) && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return GenErrWriteFailed;
  }
  // What was put in its place while the file was written is judged again.
  std::string now;
  // The target is resolved again right before the rename; if it now resolves elsewhere or is no
  // longer acceptable, the temporary file is removed.
  const int again = platform::replacement_target(replaced, now);
  if (again != 0 || now != replaced) {
    ::unlink(temp.c_str());
    return again == UtilErrNotRegular ? GenErrNotRegularFile : GenErrCannotReplace;
  }
  if (::rename(temp.c_str(), replaced.c_str()) != 0) {
    ::unlink(temp.c_str());
    return GenErrCannotReplace;
  }
  // Syncs the directory so the rename itself is stored; a failure here is ignored and the call
  // still returns 0.
  Fd d(::open((dir.empty() ? fs::path(".") : dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
  return 0;
}

}  // namespace

// Returns null when allocation fails instead of throwing.
IniText Ini_New(int automaticSorting) {
  IniText ini = new (std::nothrow) IniObject;
  if (ini) ini->sorted = automaticSorting != 0;
  return ini;
}

void Ini_Dispose(IniText ini) { delete ini; }

int Ini_ReadFromFile(IniText ini, const char* path) {
  if (!ini || !path || !*path) return GenErrInvalidArgument;
  try {
    std::string text;
    if (int err = read_file(platform::host_path(path), text); err < 0) return err;
    IniObject file;
    file.parse(text);
    // The merge works on a copy, so bad_alloc partway through leaves ini as it was.
    IniObject merged = *ini;
    for (auto& s : file.sections) {
      merged.section(s.name);  // an empty section is kept too
      // A tag that already exists takes the file's value and plain flag; a new tag is appended
      // after the existing ones.
      for (auto& i : s.items) merged.put(s.name, i.tag, std::move(i.value), i.plain);
    }
    *ini = std::move(merged);
    return 0;
  } catch (const std::bad_alloc&) {
    return GenErrOutOfMemory;
  }
}

int Ini_WriteToFile(IniText ini, const char* path) {
  if (!ini || !path || !*path) return GenErrInvalidArgument;
  try {
    return replace_file(platform::host_path(path), ini->render());
  } catch (const std::bad_alloc&) {
    return GenErrOutOfMemory;
  }
}

int Ini_GetStringIntoBuffer(IniText ini, const char* section, const char* tag, char* buffer,
                            std::size_t size) {
  // The buffer is emptied first, so a missing section or tag leaves an empty string behind.
  if (buffer && size > 0) buffer[0] = '\0';
  if (!ini || !section || !tag || !buffer || size == 0) return GenErrInvalidArgument;
  Section* s = ini->find(section);
  if (!s) return 0;
  Item* i = IniObject::find_item(*s, tag);
  if (!i) return 0;
  // Copies at most size - 1 bytes and always terminates, so with size 4 the value "hello" becomes
  // "hel"; truncation still returns 1.
  std::size_t n = std::min(i->value.size(), size - 1);
  std::memcpy(buffer, i->value.data(), n);
  buffer[n] = '\0';
  return 1;
}

int Ini_PutString(IniText ini, const char* section, const char* tag, const char* value) {
  if (!ini || !section || !tag || !value) return GenErrInvalidArgument;
  if (!valid_section(section) || !valid_tag(tag)) return GenErrInvalidArgument;
  try {
    // Put as not plain, so render always writes this value quoted.
    ini->put(section, tag, value, false);
    return 0;
  } catch (const std::bad_alloc&) {
    return GenErrOutOfMemory;
  }
}

int Ini_PutInt(IniText ini, const char* section, const char* tag, int value) {
  if (!ini || !section || !tag) return GenErrInvalidArgument;
  if (!valid_section(section) || !valid_tag(tag)) return GenErrInvalidArgument;
  try {
    // Put as plain; to_string output has no blanks or control characters, so -5 is written as "tag
    // = -5".
    ini->put(section, tag, std::to_string(value), true);
    return 0;
  } catch (const std::bad_alloc&) {
    return GenErrOutOfMemory;
  }
}
