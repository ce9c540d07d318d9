#pragma once
// Binary host files of the kind the instrument drivers keep instrument states in: a few text
// header lines and then the instrument's bytes. These are the run-time engine's Formatting and
// I/O file calls in the forms those files use, byte for byte:
//
//   OpenFile, binary, write, truncate   BinaryFile::create (or ReplacementFile::create)
//   OpenFile, binary, read              BinaryFile::open_read
//   FmtFile "%s<%s\n%s\n..."            BinaryFile::write_line, once a line: the text, then one
//                                       line feed (10), nothing else
//   ScanFile "%s>%s[xt10]..."           BinaryFile::read_line, once a line: the bytes up to the
//                                       next line feed, which is consumed and not kept; the file
//                                       is left on the byte just after it
//   ReadFile / WriteFile (counted)      BinaryFile::read, BinaryFile::write, BinaryFile::skip
//   CloseFile                           BinaryFile::close (or the destructor)
//   DateStr, TimeStr                    utility.h: "MM-DD-YYYY" and "HH:MM:SS" of the clock
//
// No byte is ever translated (no line-end conversion, no locale): what write puts into a file,
// read gives back, NUL bytes included, and a carriage return before a line feed is part of the
// line. Paths are Windows or host paths, mapped as files.h describes (platform::host_path).
// Results are 0 or a negative error: the UtilErr* values of files.h, or the FmtIOErr* below.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "files.h"

enum : int {
  FmtIOErrLineBreak = -21,  // write_line: the text holds a line feed (it would read back as two lines)
  FmtIOErrNotOpen = -22,    // the file is not open (never opened, or closed)
};

namespace platform {

// An open binary file; closed when it goes out of scope. Not copyable, movable.
class BinaryFile {
 public:
  BinaryFile() = default;
  ~BinaryFile();
  BinaryFile(BinaryFile&& other) noexcept;
  BinaryFile& operator=(BinaryFile&& other) noexcept;
  BinaryFile(const BinaryFile&) = delete;
  BinaryFile& operator=(const BinaryFile&) = delete;

  // Opens an existing regular file for reading. 0, or UtilErrNotFound, UtilErrIsDirectory,
  // UtilErrNotRegular (a FIFO, device or socket), UtilErrTooLarge (larger than max_size), ...;
  // why (when not null) gets the reason of a refusal (files.h: open_regular).
  int open_read(std::string_view path, std::string* why = nullptr, std::size_t max_size = kDataFileBound);
  // Creates the file, or empties an existing one, and opens it for writing (a regular file only).
  int create(std::string_view path);
  bool is_open() const { return f_ != nullptr; }

  // Writes exactly the bytes. 0, or an error (UtilErrDiskFull: the disk or the file-size limit is
  // full; UtilErrIO).
  int write(const void* data, std::size_t size);
  int write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
  // The text and one line feed. A text holding a line feed is refused with FmtIOErrLineBreak
  // and nothing is written.
  int write_line(std::string_view text);

  // Reads up to size bytes: the count read (less than size only at the end of the file, 0 there),
  // or a negative error.
  long read(void* data, std::size_t size);
  // Appends up to size bytes to out; the count read or a negative error.
  long read(std::string& out, std::size_t size);
  // Reads and drops up to size bytes: the count dropped (less at the end of the file) or an error.
  long skip(std::size_t size);

  enum class Line {
    ok,           // a whole line, its line feed consumed
    end_of_file,  // the file ended before a line feed; `line` holds what came after the last one
    too_long,     // more than max_length bytes before the line feed; the file is left inside the line
    error,        // the host failed the read
  };
  // One line, up to and without its line feed, into `line` (emptied first).
  Line read_line(std::string& line, std::size_t max_length);

  // Flushes and closes. 0, or the error of the flush (a write that could not be completed).
  // Closing a file that is not open gives 0.
  int close();

 private:
  friend class ReplacementFile;
  std::FILE* f_ = nullptr;
};

// A file replaced whole or not at all: the bytes go to a new file beside the target, and commit()
// puts it in the target's place in one rename. Until then the target keeps its old contents; a
// replacement destroyed (or abandoned) without a commit removes its file and leaves the target
// as it was.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile() { abandon(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Opens the new file for writing beside the file it replaces, first removing the new files of
  // that file's earlier writers that were killed before their commit (processes that have ended
  // on this machine). What is replaced is what files.h's replacement_target finds: through a
  // symbolic link the file it names, in that file's directory, the link kept. 0, or an error:
  // UtilErrNotFound when the target's directory does not exist, UtilErrIsDirectory for a
  // directory, UtilErrNotRegular for a FIFO, device or socket (or a link to one); `why` (when not
  // null) gets the reason as the openers give it ("Not a regular file (a FIFO)").
  int create(std::string_view target, std::string* why = nullptr);
  BinaryFile& file() { return file_; }
  // Flushes the new file to the disk and renames it over the file it replaces (which keeps its
  // permissions). 0 or an error; on an error the new file is removed and the target is left as it
  // was. Something other than a regular file put in the target's place since create is refused
  // as create refuses it.
  int commit();
  // Removes the new file; the target stays as it was.
  void abandon();

 private:
  BinaryFile file_;
  std::string temp_;    // host path of the new file, empty when there is none
  std::string target_;  // host path of the file replaced (a link's file, not the link)
};

}  // namespace platform
