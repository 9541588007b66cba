/*
 * Turns failures into text in two ways: text() gives the plain message, and render() gives a
 * structured one-line form that names the kind, quotes strings with debug_quote and, for system
 * errors, also shows the numeric code. Each FatalError is built by one of four factories, which
 * set its form and kind and fill only the field that form reads. System errors store only the
 * errno value; their kind comes from error_kind_from_errno, and their description is looked up
 * again each time it is needed.
 */
#include "common/fatal_error.h"

#include <cerrno>
#include <cstdio>

#include "common/os_error.h"
#include "common/utf.h"

namespace common {

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
// The stringized enumerator becomes the name, so a kind prints as its own identifier, for example
// "NotFound".
#define QDB_KIND(k) \
  case ErrorKind::k: return #k;
    QDB_KIND(NotFound) QDB_KIND(PermissionDenied) QDB_KIND(ConnectionRefused)
    QDB_KIND(ConnectionReset) QDB_KIND(HostUnreachable) QDB_KIND(NetworkUnreachable)
    QDB_KIND(ConnectionAborted) QDB_KIND(NotConnected) QDB_KIND(AddrInUse)
    QDB_KIND(AddrNotAvailable) QDB_KIND(NetworkDown) QDB_KIND(BrokenPipe)
    QDB_KIND(AlreadyExists) QDB_KIND(WouldBlock) QDB_KIND(NotADirectory)
    QDB_KIND(IsADirectory) QDB_KIND(DirectoryNotEmpty) QDB_KIND(ReadOnlyFilesystem)
    QDB_KIND(FilesystemLoop) QDB_KIND(StaleNetworkFileHandle) QDB_KIND(InvalidInput)
    QDB_KIND(InvalidData) QDB_KIND(TimedOut) QDB_KIND(WriteZero) QDB_KIND(StorageFull)
    QDB_KIND(NotSeekable) QDB_KIND(QuotaExceeded) QDB_KIND(FileTooLarge)
    QDB_KIND(ResourceBusy) QDB_KIND(ExecutableFileBusy) QDB_KIND(Deadlock)
    QDB_KIND(CrossesDevices) QDB_KIND(TooManyLinks) QDB_KIND(InvalidFilename)
    QDB_KIND(ArgumentListTooLong) QDB_KIND(Interrupted) QDB_KIND(Unsupported)
    QDB_KIND(UnexpectedEof) QDB_KIND(OutOfMemory) QDB_KIND(Other) QDB_KIND(Uncategorized)
#undef QDB_KIND
  }
  // Reached only by a value outside the listed cases, which gets the same name as Uncategorized.
  return "Uncategorized";
}

// Several codes can share a kind (EPERM and EACCES both become PermissionDenied), and any code not
// listed here becomes Uncategorized.
ErrorKind error_kind_from_errno(int code) {
  switch (code) {
    case EPERM:
    case EACCES: return ErrorKind::PermissionDenied;
    case ENOENT: return ErrorKind::NotFound;
    case EINTR: return ErrorKind::Interrupted;
    case E2BIG: return ErrorKind::ArgumentListTooLong;
    case EAGAIN: return ErrorKind::WouldBlock;
    case ENOMEM: return ErrorKind::OutOfMemory;
    case EBUSY: return ErrorKind::ResourceBusy;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EXDEV: return ErrorKind::CrossesDevices;
    case ENOTDIR: return ErrorKind::NotADirectory;
    case EISDIR: return ErrorKind::IsADirectory;
    case EINVAL: return ErrorKind::InvalidInput;
    case ETXTBSY: return ErrorKind::ExecutableFileBusy;
    case EFBIG: return ErrorKind::FileTooLarge;
    case ENOSPC: return ErrorKind::StorageFull;
    case ESPIPE: return ErrorKind::NotSeekable;
    case EROFS: return ErrorKind::ReadOnlyFilesystem;
    case EMLINK: return ErrorKind::TooManyLinks;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EDEADLK: return ErrorKind::Deadlock;
    case ENAMETOOLONG: return ErrorKind::InvalidFilename;
    case ENOSYS: return ErrorKind::Unsupported;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case ELOOP: return ErrorKind::FilesystemLoop;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case ENETDOWN: return ErrorKind::NetworkDown;
    case ENETUNREACH: return ErrorKind::NetworkUnreachable;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case ENOTCONN: return ErrorKind::NotConnected;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case EHOSTUNREACH: return ErrorKind::HostUnreachable;
    case ESTALE: return ErrorKind::StaleNetworkFileHandle;
    case EDQUOT: return ErrorKind::QuotaExceeded;
    default: return ErrorKind::Uncategorized;
  }
}

FatalError FatalError::message(ErrorKind kind, std::string text) {
  FatalError e(Form::Message, kind);
  e.text_ = std::move(text);
  return e;
}

FatalError FatalError::json(ErrorKind kind, JsonPosition position) {
  FatalError e(Form::Json, kind);
  e.json_ = std::move(position);
  return e;
}

// Only the code is kept, so text() and render() ask os_error_description again on every call.
FatalError FatalError::system(int code) {
  FatalError e(Form::System, error_kind_from_errno(code));
  e.code_ = code;
  return e;
}

FatalError FatalError::simple(ErrorKind kind, std::string text) {
  FatalError e(Form::Simple, kind);
  e.text_ = std::move(text);
  return e;
}

std::string FatalError::text() const {
  switch (form_) {
    case Form::System: return os_error_description(code_);
    // Gives only the message; the line and column appear only in render().
    case Form::Json: return json_->message;
    default: return text_;
  }
}

// Empty for every form but System, even when the kind came from an OS failure.
std::optional<int> FatalError::os_code() const {
  if (form_ == Form::System) return code_;
  return std::nullopt;
}

namespace {

// Characters shown as \u{...}: controls and the invisible ones that would hide
// in an error line or break it (soft hyphen, combining marks, zero-width and
// direction marks, line and paragraph separators, byte-order mark).
bool shown_escaped(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x300 && cp <= 0x36F) ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

}  // namespace

std::string debug_quote(const std::string& text) {
  std::string out = "\"";
  char buf[16];
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const Utf8Step step = utf8_step(std::string_view(text).substr(i));
    i += step.length;
    // Every byte of an invalid step is escaped on its own, so a lone byte 0xFF becomes \xff.
    if (!step.valid) {
      // Bytes that are not UTF-8 are written as \x and their value.
      for (size_t k = start; k < i; ++k) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[k]));
        out += buf;
      }
      continue;
    }
    switch (step.code_point) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (shown_escaped(step.code_point)) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(step.code_point));
      out += buf;
    } else {
      // Any other valid character is copied as its original UTF-8 bytes, so the output stays valid
      // UTF-8.
      out.append(text, start, i - start);
    }
  }
  out += '"';
  return out;
}

// For example, the Message form with kind NotFound and text a"b renders as Custom { kind:
// NotFound, error: "a\"b" }.
std::string FatalError::render() const {
  const std::string kind = error_kind_name(kind_);
  switch (form_) {
    case Form::Message:
      return "Custom { kind: " + kind + ", error: " + debug_quote(text_) + " }";
    case Form::Json:
      // Json output puts the quoted message first, then the line and column as decimal numbers.
      return "Custom { kind: " + kind + ", error: Error(" + debug_quote(json_->message) +
             ", line: " + std::to_string(json_->line) +
             ", column: " + std::to_string(json_->column) + ") }";
    case Form::System:
      return "Os { code: " + std::to_string(code_) + ", kind: " + kind +
             ", message: " + debug_quote(os_error_description(code_)) + " }";
    case Form::Simple:
      return "Error { kind: " + kind + ", message: " + debug_quote(text_) + " }";
  }
  // Reached only when form_ holds a value outside the four forms handled above.
  return "";
}

}  // namespace common
