#pragma once
// The run-time engine's directory and file calls, on host files.
//
// Windows paths (C:\Data\x, \\server\share\x) go through platform::host_path; host paths and
// relative paths are taken as they stand, relative ones from the process's current directory.
// Fixed-size results are written into buffers of the sizes below and are cut to fit; a path that
// does not fit is refused, never cut.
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
  UtilErrDiskFull = -8,
  UtilErrAlreadyExists = -9,    // MakeDir: a directory or file of that name exists
  UtilErrSameFile = -10,        // CopyFile: source and target are the same file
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
// over it, so a failed copy leaves no partial target. Copying a file onto itself is refused.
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
// through host_path; a path that does not exist yet is judged by its existing parents.
bool path_within(std::string_view path, std::string_view root);

// The UtilErr* value of an errno value (0 for 0).
int util_error(int errno_value);

// The names GetFirstFile would list, all at once.
std::vector<std::string> list_files(std::string_view searchPath, bool normal, bool readOnly, bool hidden,
                                    bool directories);

}  // namespace platform
