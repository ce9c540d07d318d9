/*
 * Moves a test run's data files into the production directory and a per-part-number archive.
 * run_transfer looks up four directories from the data-directory settings, makes the local log
 * directories, opens the day's log, and asks the operator for header files. For each header it
 * reads the part number, makes the archive directory, and copies each file of the run to both
 * destinations under a numeric prefix, checking each copy's size. A source file is deleted only
 * after both copies succeed. The Log, FileList and Progress wrappers release their resources on
 * every early return.
 */
#include "genutil_transfer.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "c_locale.h"
#include "files.h"
#include "genutil_station.h"
#include "genutil_text.h"
#include "paths.h"
#include "toolbox.h"
#include "userint.h"
#include "utility.h"

namespace {

// The drive number compared with GetDrive's current drive and passed to SetDrive.
constexpr int kDriveC = 2;
// Part numbers may have up to 39 characters; a 40th character before the ';' makes
// read_part_number report too_long.
constexpr std::size_t kPartNumberMax = 39;

void popup(const char* title, const std::string& text) { MessagePopup(title, text.c_str()); }

// The day's log; every line is flushed as it is written.
class Log {
 public:
  // The refusal's reason, for a log that is no regular file, goes to *why.
  bool open(const std::string& path, std::string* why) {
    int e = 0;
    std::string reason;
    // Opened for appending, so earlier runs of the same day stay in the file; a path that is not a
    // regular file is refused, and the reason is put into *why.
    f_ = platform::open_regular_stream(platform::host_path(path), "a", 0, &e, &reason);
    if (!f_) *why = platform::refusal_suffix(e, reason);
    return f_ != nullptr;
  }
  void put(const std::string& text) {
    if (!f_) return;
    std::fputs(text.c_str(), f_);
    // Each line is flushed so that it is on disk even when the run later stops on an error.
    std::fflush(f_);
  }
  void close() {
    if (f_) std::fclose(f_);
    f_ = nullptr;
  }
  ~Log() { close(); }

 private:
  std::FILE* f_ = nullptr;
};

// The selection dialog's list, freed as the dialog allocated it.
struct FileList {
  int count = 0;
  char** paths = nullptr;
  // Runs on every return path of run_transfer, including the early -1 returns after the selection.
  ~FileList() {
    if (!paths) return;
    for (int k = 0; k < count; ++k) std::free(paths[k]);
    std::free(paths);
  }
};

class Progress {
 public:
  explicit Progress(int panel) : panel_(panel) {}
  void update(int percent) {
    // A panel number of 0 or below means no dialog exists; discard sets it to 0, so the destructor
    // never discards a dialog twice.
    if (panel_ > 0) UpdateProgressDialog(panel_, percent, 0);
  }
  void discard() {
    if (panel_ > 0) DiscardProgressDialog(panel_);
    panel_ = 0;
  }
  ~Progress() { discard(); }

 private:
  int panel_;
};

// MakeDir: -1 .. -8 fail; 0 made, -9 and below: there already.
bool made(int result) { return result == 0 || result <= UtilErrAlreadyExists; }

// A part number that can name a directory inside the archive: no separator (a drive's colon
// counts as one), no control character, not "." or "..".
bool directory_name(const std::string& name) {
  // "A+B #7" passes; "C:x", "a/b" and ".." are refused, so the archive target cannot leave the
  // archive directory by its name.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '\\' || c == '/' || c == ':' || std::iscntrl(static_cast<unsigned char>(c))) return false;
  return true;
}

// The run's search pattern: the selected file's name up to its first dot, with any extension.
std::string run_pattern(const platform::PathParts& parts) {
  // Drive "C:", dir "\Data\" and file "lot5.run1.hdp" give "C:\Data\lot5.*".
  return parts.drive + parts.dir + platform::strip_ext(parts.file) + ".*";
}

// The day's log directory C:\Data\log\DATE, made as far as it is missing.
bool make_log_directory(const std::string& date) {
  const std::string day = "C:\\Data\\log\\" + date;
  // Parents are made before children; an already existing level counts as made, and the final
  // is_directory check catches a plain file in the way.
  for (const std::string& dir : {std::string("C:\\Data"), std::string("C:\\Data\\log"), day})
    if (!made(MakeDir(dir.c_str()))) return false;
  return platform::is_directory(day);
}

enum class Header { ok, unreadable, no_part_number, no_data, too_long };

// The header's text up to its first ';', cleaned with trimws (at most the field is read, so any
// size of header file will do). A header that is a FIFO, device or socket is unreadable, with
// ": " and the reason in *why (refusal_suffix).
Header read_part_number(const std::string& path, std::string& part, std::string* why) {
  part.clear();
  int e = 0;
  std::string reason;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(
      platform::open_regular_stream(platform::host_path(path), "rb", 0, &e, &reason), std::fclose);
  if (!f) {
    *why = platform::refusal_suffix(e, reason);
    return Header::unreadable;
  }
  std::string raw;
  int c = std::fgetc(f.get());
  // A header that starts with ';' has no part number at all; a field of blanks only, such as "
  // ;", is instead reported as no_data after trimming.
  if (c == ';') return Header::no_part_number;
  for (; c != EOF && c != ';'; c = std::fgetc(f.get())) {
    // The length is checked before appending, so exactly 39 characters are accepted, and reading
    // never goes past the 40th.
    if (raw.size() == kPartNumberMax) return Header::too_long;
    raw += static_cast<char>(c);
  }
  std::vector<char> text(raw.begin(), raw.end());
  text.push_back('\0');
  trimws(text.data());
  part = text.data();  // a NUL in the field ends it
  return part.empty() ? Header::no_data : Header::ok;
}

std::vector<std::string> find_files(const std::string& pattern) {
  std::vector<std::string> names;
  char name[MAX_FILENAME_LEN];
  // The search continues while GetFirstFile or GetNextFile returns 0, collecting bare file names
  // without their directory.
  for (int r = GetFirstFile(pattern.c_str(), 1, 0, 0, 0, 0, 0, name); r == 0; r = GetNextFile(name))
    names.emplace_back(name);
  return names;
}

int run_transfer(const char* fileSpec) {
  // 1. The directories; each look-up's static text is overwritten by the next.
  static const char* const sections[] = {"Local_source_dir", "Production_data_dir", "Local_log_dir", "Remote_archive"};
  std::string dirs[4];
  for (int k = 0; k < 4; ++k) {
    // All four look-ups share one static buffer, so each value is copied into dirs before the next
    // call.
    const char* v = FindDataFileDirectory(sections[k]);
    if (!v) return -1;
    dirs[k] = v;
  }
  const std::string& local = dirs[0];
  const std::string& production = dirs[1];
  const std::string& logdir = dirs[2];
  const std::string& archive = dirs[3];

  // 2, 3. Full paths are used throughout, so the current directory stays as it is; drive C.
  int drive = 0, drives = 0;
  GetDrive(&drive, &drives);
  if (drives < 2) {
    popup("Error", "TransferDataFiles: No 'C' drive on this computer");
    return -1;
  }
  // The drive is changed only when C is not already current.
  if (drive != kDriveC && SetDrive(kDriveC) != 0) {
    popup("Error", "TransferDataFiles: Can't set drive to 'C'");
    return -1;
  }

  // 4. The log directories: local data, its log directory, the day's directory.
  std::string date = DateStr();
  std::string logpath = StrPrintfC("%s\\%s", local.c_str(), logdir.c_str());
  std::string daypath = StrPrintfC("%s\\%s\\%s", local.c_str(), logdir.c_str(), date.c_str());
  struct Step {
    const std::string& dir;
    std::string not_made, not_entered;
  } steps[] = {
      {local, StrPrintfC("TransferDataFiles: Could not create '%s'\n", local.c_str()),
       StrPrintfC("TransferDataFiles: Cannot set directory to %s", local.c_str())},
      {logpath, StrPrintfC("TransferDataFiles: Could not create '%s\\%s'\n", local.c_str(), logdir.c_str()),
       StrPrintfC("TransferDataFiles: Cannot set dir to %s", logpath.c_str())},
      {daypath,
       StrPrintfC("TransferDataFiles: Could not create '%s\\%s\\%s'\n", local.c_str(), logdir.c_str(), date.c_str()),
       StrPrintfC("TransferDataFiles: Cannot set to %s", daypath.c_str())},
  };
  // MakeDir also reports success when the name already exists, and that name may be a file, so
  // each step is checked again with is_directory.
  for (const auto& s : steps) {
    if (!made(MakeDir(s.dir.c_str()))) {
      popup("Error", s.not_made);
      return -1;
    }
    if (!platform::is_directory(s.dir)) {
      popup("Error", s.not_entered);
      return -1;
    }
  }

  // 5. The day's log: a fixed path, whatever the directories above.
  std::string logfile = StrPrintfC("C:\\Data\\log\\%s\\datalog.txt", date.c_str());
  Log log;
  std::string refused;
  // The log's own directory is made separately because the log path is fixed under C:\Data\log,
  // whatever Local_source_dir says.
  if (!make_log_directory(date) || !log.open(logfile, &refused)) {
    popup("Error", StrPrintfC("TransferDataFiles: Can't open log file: %s%s\n", logfile.c_str(), refused.c_str()));
    return -1;
  }
  log.put("************************************************************\n");
  log.put(StrPrintfC("Start DataLoad process - %s - %s\n", date.c_str(), TimeStr()));

  // 6. The operator's choice.
  FileList selected;
  int r = MultiFileSelectPopup("C:\\Data", fileSpec, "*.hdp;*.hdc", "select files", 1, 1, 1, &selected.count,
                               &selected.paths);
  if (r < 0) {
    popup("Error", "TransferDataFiles: Error selecting files to load\n");
    log.put("Error selecting files to load\n");
    return -1;
  }
  // Cancelling, or choosing nothing, is a normal end and returns 0 rather than -1.
  if (r == 0 || selected.count <= 0 || !selected.paths) {
    log.put("No files selected to load, exiting...\n");
    return 0;
  }
  log.put("File(s) selected to load:\n");
  for (int k = 0; k < selected.count; ++k) log.put(StrPrintfC("%s\n", selected.paths[k]));

  // 7.
  Progress progress(CreateProgressDialog("Completion Status", "Percent Complete", 0, 2, "__Cancel"));
  // With 3 headers the step is 33, so the bar reads 33, 66 and 99; with more than 100 headers the
  // step is 0.
  int step = 100 / selected.count;

  // 8. One run a selected header.
  for (int k = 0; k < selected.count; ++k) {
    std::string header = selected.paths[k];
    SetRandomSeed(0);
    // One prefix per header, so every file of one run gets the same prefix.
    int prefix = static_cast<int>(Random(0.0, 9999.0));
    platform::PathParts parts = platform::split_path(header);
    std::string dir = parts.drive + parts.dir;

    std::string part, refused_header;
    Header h = read_part_number(header, part, &refused_header);
    // A header that cannot supply a part number skips its run only; the loop goes on with the next
    // header.
    if (h != Header::ok) {
      const char* title = "Warning";
      std::string why;
      switch (h) {
        case Header::unreadable:
          title = "Error";
          why = StrPrintfC("TransferDataFiles: Can't open header file: %s%s, unable to archive data\n", header.c_str(),
                           refused_header.c_str());
          break;
        case Header::no_part_number:
          why = StrPrintfC("TransferDataFiles: Can't read part number from header file: %s, unable to archive data\n",
                           header.c_str());
          break;
        case Header::too_long:
          why = StrPrintfC(
              "TransferDataFiles: Part number in header file: %s is longer than %zu characters, unable to "
              "archive data\n",
              header.c_str(), kPartNumberMax);
          break;
        default:
          why = StrPrintfC("TransferDataFiles: Can't read data from header file: %s, unable to archive data\n",
                           header.c_str());
          break;
      }
      log.put(why);
      popup(title, why);
      continue;
    }
    if (!directory_name(part)) {
      std::string why = StrPrintfC(
          "TransferDataFiles: Part number '%s' in header file: %s cannot name a directory, "
          "unable to archive data\n",
          part.c_str(), header.c_str());
      log.put(why);
      popup("Warning", why);
      continue;
    }

    std::string target = StrPrintfC("%s\\%s", archive.c_str(), part.c_str());
    // After the part number has been checked, path_within still confirms that the made directory
    // resolves inside the archive.
    if (!made(MakeDir(target.c_str())) || !platform::is_directory(target) || !platform::path_within(target, archive)) {
      std::string why = StrPrintfC("TransferDataFiles: Could not create '%s\\%s'\n", archive.c_str(), part.c_str());
      log.put(why);
      popup("Warning", why);
      continue;
    }

    std::string pattern = run_pattern(parts);
    std::vector<std::string> names = find_files(pattern);
    if (names.empty()) {
      log.put(StrPrintfC("No matching files for - '%s'\n", pattern.c_str()));
      continue;
    }

    for (const std::string& name : names) {
      std::string source = platform::make_pathname(dir, name);
      std::string fresh = StrPrintfC("%d_%s", prefix, name.c_str());
      std::string dbcopy = platform::make_pathname(production, fresh);
      std::string arcopy = platform::make_pathname(target, fresh);
      // A name that maps outside its directory, or a copy that would replace a file, leaves
      // the source in place.
      if (name.find_first_of("\\/") != std::string::npos || !platform::is_file(source) ||
          !platform::path_within(dbcopy, production) || !platform::path_within(arcopy, target)) {
        std::string why = StrPrintfC("TransferDataFiles: '%s' is not a plain file name, '%s' is left in place\n",
                                     name.c_str(), source.c_str());
        log.put(why);
        popup("Warning", why);
        continue;
      }
      // Both destinations are checked before the first copy, so a name collision never leaves a
      // copy in one place only.
      const std::string* existing = FileExists(dbcopy.c_str(), nullptr)   ? &dbcopy
                                    : FileExists(arcopy.c_str(), nullptr) ? &arcopy
                                                                          : nullptr;
      if (existing) {
        std::string why = StrPrintfC("TransferDataFiles: '%s' already exists, '%s' is left in place\n",
                                     existing->c_str(), source.c_str());
        log.put(why);
        popup("Warning", why);
        continue;
      }

      // Both sizes start at -1, so a failed GetFileSize shows as -1 in the log line.
      long size = -1, copied = -1;
      // Any copy or size failure stops the whole transfer with -1; the progress dialog is
      // discarded first so the error popup is not hidden behind it.
      if (CopyFile(source.c_str(), dbcopy.c_str()) != 0) {
        progress.discard();
        popup("Error", "TransferDataFiles: Could not copy file to database");
        log.put(StrPrintfC("Could not copy '%s' to '%s'\n", source.c_str(), dbcopy.c_str()));
        return -1;
      }
      if (GetFileSize(source.c_str(), &size) != 0 || GetFileSize(dbcopy.c_str(), &copied) != 0 || size != copied) {
        progress.discard();
        popup("Error", "TransferDataFiles: File transfer to database incomplete");
        log.put(StrPrintfC("Incomplete transfer of '%s' to database, only %ld of %ld bytes transferred\n",
                           source.c_str(), copied, size));
        return -1;
      }
      log.put(StrPrintfC("'%s' copied to '%s' - %ld bytes\n", source.c_str(), dbcopy.c_str(), size));

      if (CopyFile(source.c_str(), arcopy.c_str()) != 0) {
        progress.discard();
        popup("Error", "TransferDataFiles: Could not copy file to archive");
        log.put(StrPrintfC("Could not copy '%s' to '%s'\n", source.c_str(), arcopy.c_str()));
        return -1;
      }
      // copied is reset so the database copy's size cannot pass for the archive copy's; size still
      // holds the source size read before.
      copied = -1;
      if (GetFileSize(arcopy.c_str(), &copied) != 0 || size != copied) {
        progress.discard();
        popup("Error", "TransferDataFiles: File transfer to archive incomplete");
        log.put(StrPrintfC("Incomplete transfer of '%s' to archive, only %ld of %ld bytes transferred\n",
                           source.c_str(), copied, size));
        return -1;
      }
      log.put(StrPrintfC("'%s' copied to '%s'\n", source.c_str(), arcopy.c_str()));

      // A failed delete is only logged; both copies already exist, so the run goes on.
      if (DeleteFile(source.c_str()) != 0) log.put(StrPrintfC("Could not delete '%s'\n", source.c_str()));
    }
    // Headers skipped with continue do not advance the bar.
    progress.update((k + 1) * step);
    Delay(1.0);
  }

  // 9.
  progress.discard();
  log.put("End dataload routine\n");
  // The log is closed before the final popup, so the day's log is complete while the operator
  // reads it.
  log.close();
  popup("Done", "End dataload routine");
  return 0;
}

}  // namespace

// Proposes "*.hd*" in the selection dialog.
int TransferDataFiles() { return run_transfer("*.hd*"); }

// Proposes "*.mdb" in the selection dialog.
int TransferDataFilesNew() { return run_transfer("*.mdb"); }
