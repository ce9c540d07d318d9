#include "toolbox.h"

const char* GetGeneralErrorString(int errorCode) {
  switch (errorCode) {
    case 0: return "No error";
    case GenErrInvalidArgument: return "Invalid argument";
    case GenErrOutOfMemory: return "Out of memory";
    case GenErrFileNotFound: return "File not found";
    case GenErrCannotOpenForRead: return "Could not open file for reading";
    case GenErrReadFailed: return "Error reading file";
    case GenErrFileTooLarge: return "File too large";
    case GenErrCannotOpenForWrite: return "Could not create file for writing";
    case GenErrWriteFailed: return "Error writing file";
    case GenErrCannotReplace: return "Could not replace file";
    default: return "Unknown error";
  }
}
