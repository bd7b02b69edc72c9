/*
 * Maps a DOS error code, such as IoErr() or the res2 of a packet gives, to a short English text
 * through a single switch that keeps no state.
 */
#include "platform/dos_errors.h"

// The texts are string literals: they last as long as the program, and the caller must neither
// free nor change them. Looking one up leaves IoErr() as it was.
const char* dos_error_text(LONG code) {
    switch (code) {
    case ERROR_NO_FREE_STORE: return "not enough memory available";
    case ERROR_TASK_TABLE_FULL: return "process table full";
    case ERROR_BAD_TEMPLATE: return "bad template";
    case ERROR_BAD_NUMBER: return "bad number";
    case ERROR_REQUIRED_ARG_MISSING: return "required argument missing";
    case ERROR_KEY_NEEDS_ARG: return "value after keyword missing";
    case ERROR_TOO_MANY_ARGS: return "wrong number of arguments";
    case ERROR_UNMATCHED_QUOTES: return "unmatched quotes";
    // Not only for command lines: make_bstr sets this code for a text of more than 255 characters,
    // so an overlong file name gets this message too.
    case ERROR_LINE_TOO_LONG: return "argument line invalid or too long";
    case ERROR_FILE_NOT_OBJECT: return "file is not executable";
    case ERROR_OBJECT_IN_USE: return "object is in use";
    case ERROR_OBJECT_EXISTS: return "object already exists";
    case ERROR_DIR_NOT_FOUND: return "directory not found";
    case ERROR_OBJECT_NOT_FOUND: return "object not found";
    case ERROR_BAD_STREAM_NAME: return "invalid window description";
    case ERROR_OBJECT_TOO_LARGE: return "object too large";
    case ERROR_ACTION_NOT_KNOWN: return "packet request type unknown";
    case ERROR_INVALID_COMPONENT_NAME: return "object name invalid";
    case ERROR_INVALID_LOCK: return "invalid object lock";
    case ERROR_OBJECT_WRONG_TYPE: return "object is not of required type";
    case ERROR_DISK_NOT_VALIDATED: return "disk not validated";
    case ERROR_DISK_WRITE_PROTECTED: return "disk is write-protected";
    case ERROR_RENAME_ACROSS_DEVICES: return "rename across devices attempted";
    case ERROR_DIRECTORY_NOT_EMPTY: return "directory not empty";
    case ERROR_TOO_MANY_LEVELS: return "too many levels";
    case ERROR_DEVICE_NOT_MOUNTED: return "device (or volume) is not mounted";
    case ERROR_SEEK_ERROR: return "seek failure";
    case ERROR_COMMENT_TOO_BIG: return "comment is too long";
    case ERROR_DISK_FULL: return "disk is full";
    case ERROR_DELETE_PROTECTED: return "object is protected from deletion";
    case ERROR_WRITE_PROTECTED: return "file is write protected";
    case ERROR_READ_PROTECTED: return "file is read protected";
    case ERROR_NOT_A_DOS_DISK: return "not a valid DOS disk";
    case ERROR_NO_DISK: return "no disk in drive";
    // The ordinary end of an ExNext scan, so a caller listing a directory should stop quietly on
    // this code instead of printing it.
    case ERROR_NO_MORE_ENTRIES: return "no more entries in directory";
    case ERROR_IS_SOFT_LINK: return "object is soft link";
    case ERROR_OBJECT_LINKED: return "object is linked";
    case ERROR_BAD_HUNK: return "bad loadfile hunk";
    case ERROR_NOT_IMPLEMENTED: return "function not implemented";
    case ERROR_RECORD_NOT_LOCKED: return "record not locked";
    case ERROR_LOCK_COLLISION: return "lock collision";
    case ERROR_LOCK_TIMEOUT: return "lock timeout";
    case ERROR_UNLOCK_ERROR: return "unlock error";
    case ERROR_BREAK: return "***Break";
    // Codes without a case of their own end here. The result is still a string and not nullptr, so
    // callers can print it without testing the pointer.
    default: return "";
    }
}
