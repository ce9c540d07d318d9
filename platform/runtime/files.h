#pragma once
// The run-time engine's directory and file calls, on host files.
//
// Windows paths (C:\Data\x, \\server\share\x) go through platform::host_path; host paths and
// relative paths are taken as they stand, relative ones from the process's current directory.
// Fixed-size results are written into buffers of the sizes below and are cut to fit; a path that
// does not fit is refused, never cut.
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "utility.h"

constexpr int MAX_DRIVENAME_LEN = 3;                  // "C:" and the terminator
constexpr int MAX_DIRNAME_LEN = MAX_PATHNAME_LEN;
constexpr int MAX_FILENAME_LEN = MAX_PATHNAME_LEN;

// Results of the file calls.
enum : int {
  UtilErrNotFound = -1,         // a file, directory or path component does not exist; no match
  UtilErrNoSearch = -2,         // GetNextFile before a GetFirstFile
  UtilErrIO = -3,               // any other failure of the host
  UtilErrOutOfMemory = -4,
  UtilErrInvalidPath = -5,      // empty, too long, or a null argument
  UtilErrAccessDenied = -6,
  UtilErrIsDirectory = -7,      // a file operation named a directory
  UtilErrDiskFull = -8,         // the disk, or the process's file-size limit (ulimit -f), is full
  UtilErrAlreadyExists = -9,    // MakeDir: a directory or file of that name exists
  UtilErrSameFile = -10,        // CopyFile: source and target are the same file
  UtilErrNotRegular = -11,      // a FIFO, device or socket where a file belongs
  UtilErrTooLarge = -12,        // a file larger than its reader takes
};

// Current directory (room MAX_PATHNAME_LEN), as a host path.
int GetDir(char currentDirectory[]);
int SetDir(const char directoryName[]);
// Drives are numbered from 0 for A (2 is C). Every letter can be mapped, so there are 26; the
// current drive starts as C. SetDrive fails (-1) for a number outside 0..25 or a drive whose
// host directory does not exist.
int GetDrive(int* currentDriveNumber, int* numberOfDrives);
int SetDrive(int driveNumber);
// Creates the last component of the path; its parent must exist. 0, or UtilErr*.
int MakeDir(const char directoryName[]);

// Drive ("C:", empty for other paths), directory (with its trailing separator) and file name;
// drive, directory and file joined give the path again. A null buffer is skipped.
void SplitPath(const char pathName[], char driveName[], char directoryName[], char fileName[]);
// Directory and file name joined with one separator; UtilErrInvalidPath (and an empty result)
// when the result would not fit in MAX_PATHNAME_LEN.
int MakePathname(const char directoryName[], const char fileName[], char pathName[]);

// Searches the directory of searchPath for names matching its last component (Windows
// wildcards). The flags choose what is listed: normal files, read-only files (no write
// permission), hidden ones (names beginning with '.'), directories; there are no system or
// archive attributes here. Names come in alphabetical order; fileName (room MAX_FILENAME_LEN)
// receives the name alone. 0 while a name is found, UtilErrNotFound when there is none (more).
int GetFirstFile(const char searchPath[], int normal, int readOnly, int system, int hidden, int archive,
                 int directory, char fileName[]);
int GetNextFile(char fileName[]);

// Copies a regular file, replacing the target. The copy is written beside the target and renamed
// over it, so a failed copy leaves no partial target. Copying a file onto itself is refused, and
// so is a source that is a FIFO, device or socket (UtilErrNotRegular). The target is taken as
// platform::replacement_target takes it: through a link the file it names is replaced, and a
// FIFO, device or socket (or a link to one) is refused, UtilErrNotRegular.
int CopyFile(const char sourceFileName[], const char targetFileName[]);
int GetFileSize(const char fileName[], long* fileSize);
// Deletes a file; a directory is refused.
int DeleteFile(const char fileName[]);

namespace platform {

// Windows wildcard match, without regard to case: '*' any run of characters, '?' one character;
// a pattern ending in ".*" also matches a name without a dot (run1.* matches run1).
bool wildcard_match(std::string_view pattern, std::string_view name);

struct PathParts {
  std::string drive;  // "C:" or empty
  std::string dir;    // up to and including the last separator
  std::string file;   // the last component
};
PathParts split_path(std::string_view path);
// dir and file joined with one separator ('\\', or '/' when dir uses slashes).
std::string make_pathname(std::string_view dir, std::string_view file);
// The path with its last component cut at that component's first dot (C:\my.dir\run.1.dat:
// C:\my.dir\run); a component without a dot stays whole.
std::string strip_ext(std::string_view path);

// Whether the path names a directory or a regular file (through host_path).
bool is_directory(std::string_view path);
bool is_file(std::string_view path);
// Whether path lies inside root (or is root), after resolving links and "..". Both are mapped
// through host_path; a path that does not exist yet is judged by its existing parents, and a
// link that names no file yet by the file it names.
bool path_within(std::string_view path, std::string_view root);

// The UtilErr* value of an errno value (0 for 0).
int util_error(int errno_value);

// ---- opening files that must be regular files
//
// Every file the programs and the library read (and the logs they append to) is opened through
// these: a directory, FIFO, device or socket in a file's place is refused without being waited on
// or read (a FIFO is opened non-blocking, and the opened descriptor is checked again, so a swap
// after the check changes nothing), and a file larger than its reader's bound is refused. They
// take host paths (map Windows paths with host_path first). `why`, when not null, receives the
// reason of a refusal in the words of the host's error texts: "Not a regular file (a FIFO)",
// "File too large (more than 4 MiB, the most such a file may hold)", "Is a directory", "No such
// file or directory", ...

// The bound of text files read whole: parameter files, operator-action scripts, bench options,
// resource maps, panel files, cal-factor, ENR and device files.
constexpr std::size_t kTextFileBound = std::size_t{4} << 20;
// The bound of station ini files and of instrument state, learn-string and calibration files.
constexpr std::size_t kDataFileBound = std::size_t{64} << 20;

// Opens a regular file with open(2) flags (O_RDONLY; O_WRONLY | O_CREAT | O_APPEND; ...;
// O_CLOEXEC is added). A file larger than max_size is refused (0: no bound). The descriptor, or a
// negative UtilErr*: UtilErrNotRegular, UtilErrIsDirectory, UtilErrTooLarge, UtilErrNotFound, ...
int open_regular(const std::string& host, int flags, std::size_t max_size = 0, std::string* why = nullptr);
// The same as a stdio stream, with fopen's modes ("r", "rb", "w", "a", "r+", ...); null on a
// refusal, with *error (when not null) the UtilErr* value.
std::FILE* open_regular_stream(const std::string& host, const char* mode, std::size_t max_size = 0,
                               int* error = nullptr, std::string* why = nullptr);
// Reads a regular file whole into text: 0, or a negative UtilErr* (UtilErrTooLarge when it holds
// more than max_size bytes, or grows past them while it is read; 0: no bound).
int read_regular_file(const std::string& host, std::size_t max_size, std::string& text, std::string* why = nullptr);
// The reason the openers above give for a FIFO, device or socket in a file's place ("Not a
// regular file (a FIFO)"), for a caller that has the file's type already.
std::string not_regular_text(std::filesystem::file_type type);
// ": " and the reason for the refusals only these calls make (a FIFO, device or socket; a file
// past its bound), "" for the others: for a message whose text is fixed for the usual failures.
std::string refusal_suffix(int error, const std::string& why);

// ---- replacing files
//
// A writer that replaces a file whole (the copy's target, an ini file, an instrument's state file,
// a screen image) writes its new file in the directory of the file it replaces and renames it
// over that file. What it replaces is found here, from the host path it was given:
// - a regular file, or nothing yet (in a directory that exists): that path;
// - a symbolic link: the file it names, through a chain of links, so that the file is replaced
//   and the link stays a link; a link that names nothing yet names the file that is created, as
//   an open for writing through it would create it (its directory must exist);
// - a directory, or a link to one: UtilErrIsDirectory;
// - a FIFO, device or socket, or a link to one: UtilErrNotRegular, as the openers refuse it;
// - a loop of links (or a chain of more than 40): UtilErrIO, "Too many levels of symbolic links";
// - a directory of the path that does not exist: UtilErrNotFound.
// 0 with *target the host path to rename over, or the error; `why` as the openers give it.
int replacement_target(const std::string& host, std::string& target, std::string* why = nullptr);

// The names GetFirstFile would list, all at once.
std::vector<std::string> list_files(std::string_view searchPath, bool normal, bool readOnly, bool hidden,
                                    bool directories);

}  // namespace platform
