#pragma once
// The failures of the process as a whole: each ends the process with one
// "Error: " line on standard error and exit status 1.

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"

namespace common {

enum class ErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
  Uncategorized,
};

const char* error_kind_name(ErrorKind kind);
ErrorKind error_kind_from_errno(int code);

// Position of a JSON reading failure, carried by errors made from one.
struct JsonPosition {
  std::string message;
  uint64_t line = 0;
  uint64_t column = 0;
};

class FatalError {
 public:
  // A kind and a message of our own ("Owner PID required").
  static FatalError message(ErrorKind kind, std::string text);
  // A message error that wraps a JSON reader failure with its position.
  static FatalError json(ErrorKind kind, JsonPosition position);
  // An operating-system error number (errno) as a failed call returned it.
  static FatalError system(int code);
  // A fixed error of the input/output layer ("failed to write whole buffer").
  static FatalError simple(ErrorKind kind, std::string text);

  ErrorKind kind() const { return kind_; }
  // The message, the JSON message, the fixed text, or the system's description.
  std::string text() const;
  std::optional<int> os_code() const;
  const std::optional<JsonPosition>& json_position() const { return json_; }

  // One-line debugging rendering: names the kind and the message, and for a
  // system error its number, kind and description. Quotes, backslashes and
  // unprintable characters are escaped, so the line never breaks.
  std::string render() const;

 private:
  enum class Form { Message, Json, System, Simple };
  FatalError(Form form, ErrorKind kind) : form_(form), kind_(kind) {}
  Form form_;
  ErrorKind kind_;
  std::string text_;
  int code_ = 0;
  std::optional<JsonPosition> json_;
};

// What `main` returns: success or one fatal error.
using ProcessResult = Result<void, FatalError>;

// Quotes `text` on one line: NUL, tab, CR, LF, '"' and '\\' as \0 \t \r \n \" \\,
// other controls and invisible formatting characters as \u{..}, and bytes
// that are not UTF-8 as \x...
std::string debug_quote(const std::string& text);

}  // namespace common
