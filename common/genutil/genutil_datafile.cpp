/*
 * Opens a test program's result file through a file-selection dialog and writes tab-separated
 * pivot-table rows into it. OpenDataFileAppendOption chooses between writing a new file,
 * appending, or overwriting after a whole backup, and reports the choice through *append. The
 * caller then passes the returned stream to PrintPivotTableHeader and PrintPivotTableData, and
 * finally to CloseDataFile, whose NULL result can be assigned back to the stream variable. Neither
 * the header nor a row writes a line end; the caller's text must carry it.
 */
#include "genutil_datafile.h"

#include <chrono>
#include <ctime>
#include <string>

#include "c_locale.h"
#include "clock.h"
#include "files.h"
#include "genutil_popups.h"
#include "paths.h"
#include "userint.h"
#include "utility.h"

namespace {

// Copies the file to its backup and checks that the backup holds all of it.
bool make_backup(const std::string& path, const std::string& backup) {
  // Any nonzero result of CopyFile counts as failure, so the sizes are never compared.
  if (CopyFile(path.c_str(), backup.c_str()) != 0) return false;
  long have = -1, want = -2;
  // Equal byte counts of original and copy count as a whole backup; a failed size query on either
  // file gives false.
  return GetFileSize(path.c_str(), &want) == 0 && GetFileSize(backup.c_str(), &have) == 0 && have == want;
}

// The backup's name: the path with its file name cut at its first dot, then ".bkp".
std::string backup_name(const std::string& path) { return platform::strip_ext(path) + ".bkp"; }

}  // namespace

std::FILE* OpenDataFileAppendOption(char* path, int* append) {
  if (path == nullptr || append == nullptr) return nullptr;
  *append = 0;
  // An empty buffer starts the dialog in the default data directory. The buffer must hold
  // MAX_PATHNAME_LEN characters, since the dialog writes the choice back into it.
  if (path[0] == '\0') platform::copy_text(path, MAX_PATHNAME_LEN, "C:\\DATA");
  // start is a copy because the dialog overwrites path with the chosen name.
  std::string start = path;
  int chosen = FileSelectPopup(start.c_str(), "*.dat", "*.txt;*.dat;*.xls", "Select Output File Name", VAL_OK_LABEL,
                               0, 0, 1, 1, path);
  // Nothing selected or cancelled returns NULL with *append already 0.
  if (chosen <= VAL_NO_FILE_SELECTED) return nullptr;
  std::string file = path;
  // A newly named file is opened with "w"; only the Append button switches to "a".
  const char* mode = "w";
  if (chosen == VAL_EXISTING_FILE_SELECTED) {
    int button = GenericMessagePopup("Info", "Existing File Selected", "Append", "Overwrite", "Cancel", nullptr, 0, 0,
                                     VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_NO_CTRL);
    if (button == VAL_GENERIC_POPUP_BTN1) {
      *append = 1;
      mode = "a";
    } else if (button == VAL_GENERIC_POPUP_BTN2) {
      // The file is truncated only when its backup is whole.
      std::string backup = backup_name(file);
      if (!make_backup(file, backup)) {
        genutil::error_popup("Error in RunProgram: Unable to back up '" + file + "' to '" + backup +
                             "', the file is left as it was\n");
        return nullptr;
      }
    } else {
      // Cancel, or any other popup result, opens nothing and leaves the existing file untouched.
      return nullptr;
    }
  }
  int e = 0;
  std::string why;
  std::FILE* f = platform::open_regular_stream(platform::host_path(file), mode, 0, &e, &why);
  if (f == nullptr) {
    *append = 0;
    genutil::error_popup("Error in RunProgram: Unable to open file '" + file + "'" + platform::refusal_suffix(e, why) +
                         "\n");
  }
  return f;
}

std::FILE* CloseDataFile(std::FILE* file) {
  if (file != nullptr) std::fclose(file);
  return nullptr;
}

void PrintPivotTableHeader(std::FILE* file, const char* text) {
  if (file == nullptr) return;
  std::fputs("Date\tTime\tPart No.\tLot No.\tSerial No.\tTemp\tComment\t", file);
  std::fputs(text ? text : "", file);
}

void PrintPivotTableData(std::FILE* file, const char* partNumber, const char* batchNumber, const char* serialNumber,
                         float temperature, const char* comment, const char* text) {
  if (file == nullptr) return;
  std::time_t t = std::chrono::system_clock::to_time_t(platform::clock::wall_now());
  std::tm tm{};
  localtime_r(&t, &tm);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%m/%d/%y", &tm);
  std::strftime(time, sizeof time, "%H:%M:%S", &tm);
  // Null strings print as empty fields, so every column stays in place.
  auto s = [](const char* v) { return v ? v : ""; };
  // The temperature is rounded to one decimal (23.46 prints as 23.5), and no newline is written,
  // so text must end the line.
  std::fputs(StrPrintfC("%s\t%s\t%s\t%s\t%s\t%.1f\t%s\t%s", date, time, s(partNumber), s(batchNumber), s(serialNumber),
                        static_cast<double>(temperature), s(comment), s(text))
                 .c_str(),
             file);
}
