#pragma once
// The general error codes of the toolbox layers (-1 .. -998) and their texts.

enum : int {
  GenErrInvalidArgument = -1,  // a null object, name or buffer, or a name the file form cannot hold
  GenErrOutOfMemory = -2,
  GenErrFileNotFound = -3,
  GenErrCannotOpenForRead = -4,  // exists, but cannot be opened (permissions, a directory)
  GenErrReadFailed = -5,
  GenErrFileTooLarge = -6,
  GenErrCannotOpenForWrite = -7,  // the temporary file beside the target cannot be created
  GenErrWriteFailed = -8,         // writing or flushing the temporary file failed (disk full, quota)
  GenErrCannotReplace = -9,       // the temporary file could not be renamed over the target
  GenErrNotRegularFile = -10,     // a FIFO, device or socket in the file's place
};

// The text of a general error code; "Unknown error" for codes it does not know. The text is
// static and must not be freed.
const char* GetGeneralErrorString(int errorCode);

// 1 when the file (or directory) exists, 0 when it does not; *fileSize (when not null) gets its
// size in bytes, or -1 when it does not exist. Windows paths are mapped to the host.
int FileExists(const char* pathName, int* fileSize);

// Seeds the generator of Random; 0 seeds it from the clock.
void SetRandomSeed(unsigned int seed);
// A uniform value in [minimum, maximum); minimum when the range is empty.
double Random(double minimum, double maximum);
