#include "common/fatal_error.h"

#include <cerrno>
#include <cstdio>

#include "common/os_error.h"
#include "common/utf.h"

namespace common {

const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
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
  return "Uncategorized";
}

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
    case Form::Json: return json_->message;
    default: return text_;
  }
}

std::optional<int> FatalError::os_code() const {
  if (form_ == Form::System) return code_;
  return std::nullopt;
}

std::string debug_quote(const std::string& text) {
  std::string out = "\"";
  auto escape = [&](uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
    out += buf;
  };
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            escape(c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Multi-byte characters pass through, except the C1 controls and the
    // line and paragraph separators, which could break the line; a byte that
    // is not UTF-8 is written as \x followed by its value.
    Utf8Step step = utf8_step(std::string_view(text).substr(i));
    if (!step.valid) {
      for (size_t k = 0; k < step.length; ++k) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i + k]));
        out += buf;
      }
    } else if ((step.code_point >= 0x80 && step.code_point <= 0x9f) || step.code_point == 0x2028 ||
               step.code_point == 0x2029) {
      escape(step.code_point);
    } else {
      out.append(text, i, step.length);
    }
    i += step.length;
  }
  out += '"';
  return out;
}

std::string FatalError::render() const {
  const std::string kind = error_kind_name(kind_);
  switch (form_) {
    case Form::Message:
      return "Custom { kind: " + kind + ", error: " + debug_quote(text_) + " }";
    case Form::Json:
      return "Custom { kind: " + kind + ", error: Error(" + debug_quote(json_->message) +
             ", line: " + std::to_string(json_->line) +
             ", column: " + std::to_string(json_->column) + ") }";
    case Form::System:
      return "Os { code: " + std::to_string(code_) + ", kind: " + kind +
             ", message: " + debug_quote(os_error_description(code_)) + " }";
    case Form::Simple:
      return "Error { kind: " + kind + ", message: " + debug_quote(text_) + " }";
  }
  return "";
}

}  // namespace common
