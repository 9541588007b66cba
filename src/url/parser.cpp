// The basic URL parser: a state machine over the input's code points, as the
// URL standard writes it. Validation errors that are not failures are ignored;
// only the failures matter to callers.
#include <cstddef>

#include "common/utf.h"
#include "url/encoding.h"
#include "url/host.h"
#include "url/url.h"

namespace url {
namespace {

// Above any Unicode scalar value, so it never equals an input code point.
constexpr char32_t kEof = 0xFFFFFFFF;

// One state per step of the basic URL parser; run() starts in SchemeStart or in the override
// state.
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
  RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
  Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

// Exactly two code points: an ASCII letter, then ':', or '|' when not normalized.
bool is_windows_drive_letter(std::u32string_view s, bool normalized) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool is_windows_drive_letter(std::string_view s, bool normalized) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || (!normalized && s[1] == '|'));
}

// "C:", "C:/x" and "C:?q" qualify; "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2), false)) return false;
  if (s.size() == 2) return true;
  char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The percent-encoded dot matches in either case because path segments are compared after
// encoding.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

// A file URL's sole drive-letter segment such as "C:" is never removed.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_windows_drive_letter(url.path[0], true)) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Holds one parse: the code points, an optional base, the Url being built and the cursor. A state
// steps back with --p_ so the loop's next turn reads the same code point in the new state; p_ is
// signed because it can reach -1.
class Parser {
 public:
  Parser(std::u32string input, const Url* base, Url url, std::optional<State> override_state)
      : in_(std::move(input)), base_(base), url_(std::move(url)), override_(override_state) {}

  bool run();
  Url take() { return std::move(url_); }

 private:
  // Out-of-range positions, including -1 and the end, read as kEof.
  char32_t at(ptrdiff_t i) const { return i >= 0 && static_cast<size_t>(i) < in_.size() ? in_[i] : kEof; }
  std::u32string_view rest_after() const {  // the code points after the current one
    size_t from = static_cast<size_t>(p_ + 1);
    return from <= in_.size() ? std::u32string_view(in_).substr(from) : std::u32string_view();
  }
  // Used to test for a Windows drive letter starting at the current code point.
  std::u32string_view from_here() const {
    size_t from = static_cast<size_t>(p_);
    return from <= in_.size() ? std::u32string_view(in_).substr(from) : std::u32string_view();
  }
  bool special() const { return is_special_scheme(url_.scheme); }
  // At "?" an empty query begins, at "#" an empty fragment: true when `c` was
  // one of them and `state` now names that state.
  bool start_query_or_fragment(char32_t c, State& state) {
    if (c == '?') {
      url_.query = "";
      state = State::Query;
      return true;
    }
    if (c == '#') {
      url_.fragment = "";
      state = State::Fragment;
      return true;
    }
    return false;
  }

  std::u32string in_;
  const Url* base_;
  Url url_;
  std::optional<State> override_;
  ptrdiff_t p_ = 0;
  std::string buffer_;
  // at_sign_seen_ and password_token_seen_ persist across the '@' segments of one authority;
  // inside_brackets_ keeps IPv6 colons from starting the port.
  bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
};

bool Parser::run() {
  State state = override_ ? *override_ : State::SchemeStart;
  for (;; ++p_) {
    // The end of input is itself visited once as kEof, so each state gets to see end of input.
    char32_t c = at(p_);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_.push_back(static_cast<char>(ascii_lower(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          // With no letter first, the whole input is read again as schemeless.
          --p_;
        }
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(static_cast<char>(ascii_lower(c)));
        } else if (c == ':') {
          url_.scheme = buffer_;
          buffer_.clear();
          if (url_.scheme == "file") {
            state = State::File;
          } else if (special() && base_ && base_->scheme == url_.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p_ + 1) == '/') {
            state = State::PathOrAuthority;
            ++p_;
          } else {
            url_.opaque_path = true;
            // Other schemes get an opaque path held in one segment.
            url_.path.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          buffer_.clear();
          state = State::NoScheme;
          // No ':' found, so parsing starts over at the first code point as schemeless input; the
          // loop's ++p_ brings -1 to 0.
          p_ = -1;
        }
        break;

      case State::NoScheme:
        // A relative reference needs a base, and against a base with an opaque path only a
        // fragment such as "#x" is allowed.
        if (!base_ || (base_->opaque_path && c != '#')) return false;
        if (base_->opaque_path && c == '#') {
          url_.scheme = base_->scheme;
          url_.path = base_->path;
          url_.opaque_path = true;
          url_.query = base_->query;
          url_.fragment = "";
          state = State::Fragment;
        } else if (base_->scheme != "file") {
          state = State::Relative;
          --p_;
        } else {
          state = State::File;
          --p_;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // "//" after a matching special scheme opens a new authority; anything else resolves
        // against the base.
        if (c == '/' && at(p_ + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::Relative;
          --p_;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::Relative:
        url_.scheme = base_->scheme;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          url_.path = base_->path;
          url_.query = base_->query;
          if (!start_query_or_fragment(c, state) && c != kEof) {
            url_.query.reset();
            shorten_path(url_);
            state = State::Path;
            --p_;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A path after a single slash keeps the base's authority but not its path.
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          state = State::Path;
          --p_;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        // Consumes "//" when both are present; otherwise the code point is read again in the next
        // state, which skips any run of slashes and backslashes.
        if (c == '/' && at(p_ + 1) == '/') ++p_;
        else --p_;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p_;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char32_t b : common::utf8_to_scalars(buffer_)) {
            // Only the first ':' across all of the userinfo splits username from password.
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            percent_encode_append(password_token_seen_ ? url_.password : url_.username, b,
                                  EncodeSet::Userinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen_ && buffer_.empty()) return false;
          // Rewinds to just before the buffered text, counted in code points rather than bytes, so
          // the Host state reads it again; each '@' has already cleared the userinfo from the
          // buffer.
          p_ -= static_cast<ptrdiff_t>(common::utf8_to_scalars(buffer_).size()) + 1;
          buffer_.clear();
          state = State::Host;
        } else {
          common::utf8_append(buffer_, c);
        }
        break;

      case State::Host:
        // A ':' inside brackets belongs to an IPv6 literal, not the port separator.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return false;
          auto host = parse_host(buffer_, !special());
          if (!host) return false;
          url_.host = std::move(*host);
          buffer_.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p_;
          if (special() && buffer_.empty()) return false;
          auto host = parse_host(buffer_, !special());
          if (!host) return false;
          url_.host = std::move(*host);
          buffer_.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          common::utf8_append(buffer_, c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer_.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer_.empty()) {
            uint32_t port = 0;
            for (char d : buffer_) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Checked after each digit, so the value fails as soon as it passes 65535 and never
              // wraps.
              if (port > 65535) return false;
            }
            auto def = default_port(url_.scheme);
            if (def && *def == port) url_.port.reset();
            else url_.port = static_cast<uint16_t>(port);
            buffer_.clear();
          }
          state = State::PathStart;
          --p_;
        } else {
          // Any other code point in the port fails the URL.
          return false;
        }
        break;

      case State::File:
        url_.scheme = "file";
        url_.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (!start_query_or_fragment(c, state) && c != kEof) {
            url_.query.reset();
            // A relative path starting with a drive letter replaces the base path instead of
            // extending it.
            if (!starts_with_windows_drive_letter(from_here())) shorten_path(url_);
            else url_.path.clear();
            state = State::Path;
            --p_;
          }
        } else {
          state = State::Path;
          --p_;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            // A path such as "/x" against a base whose first segment is a drive letter keeps that
            // drive letter as its own first segment.
            if (!starts_with_windows_drive_letter(from_here()) && !base_->path.empty() &&
                is_windows_drive_letter(base_->path[0], true))
              url_.path.push_back(base_->path[0]);
          }
          state = State::Path;
          --p_;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (!override_ && is_windows_drive_letter(buffer_, false)) {
            state = State::Path;  // the buffer is the path's first segment
          } else if (buffer_.empty()) {
            url_.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer_, false);
            if (!host) return false;
            // "localhost" is stored as the empty host.
            if (*host == "localhost") host = "";
            url_.host = std::move(*host);
            buffer_.clear();
            state = State::PathStart;
          }
        } else {
          common::utf8_append(buffer_, c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          // A leading slash or backslash is consumed; any other code point starts the first
          // segment.
          if (c != '/' && c != '\\') --p_;
        } else if (!override_ && start_query_or_fragment(c, state)) {
          // the query or fragment has begun
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p_;
        } else if (override_ && !url_.host) {
          url_.path.emplace_back();
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special() && c == '\\') || (!override_ && (c == '?' || c == '#'))) {
          bool slash = c == '/' || (special() && c == '\\');
          // ".." removes the last segment, and at the end of the path it leaves an empty one so
          // the result ends in '/': "/a/b/../c" gives segments a and c, and "/a/.." gives "/".
          if (is_double_dot(buffer_)) {
            shorten_path(url_);
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot(buffer_) && !slash) {
            url_.path.emplace_back();
          } else if (!is_single_dot(buffer_)) {
            // The first segment "C|" of a file path is normalized to "C:".
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_, false))
              buffer_[1] = ':';
            url_.path.push_back(buffer_);
          }
          buffer_.clear();
          // Opens the query or fragment when the segment ended at '?' or '#'.
          start_query_or_fragment(c, state);
        } else {
          // With an override, '?' and '#' reach here and are percent-encoded as path characters.
          percent_encode_append(buffer_, c, EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (start_query_or_fragment(c, state)) break;
        if (c == ' ') {
          char32_t next = at(p_ + 1);
          // A space directly before '?' or '#' is written as "%20"; anywhere else it stays a
          // literal space.
          url_.path[0] += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          percent_encode_append(url_.path[0], c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#') {
          url_.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          // Special schemes also encode "'" in the query.
          percent_encode_append(*url_.query, c, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
        }
        break;

      case State::Fragment:
        if (c != kEof) percent_encode_append(*url_.fragment, c, EncodeSet::Fragment);
        break;
    }
    // The end-of-input turn has run, so the parse is complete.
    if (p_ >= static_cast<ptrdiff_t>(in_.size())) break;
  }
  return true;
}

std::u32string prepare_input(std::string_view input, bool strip_controls) {
  std::u32string cps = common::utf8_to_scalars(input);
  size_t begin = 0, end = cps.size();
  // Only parse trims leading and trailing C0 controls and spaces; tabs and newlines are removed
  // everywhere in both modes.
  if (strip_controls) {
    while (begin < end && cps[begin] <= 0x20) ++begin;
    while (end > begin && cps[end - 1] <= 0x20) --end;
  }
  std::u32string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (cps[i] != '\t' && cps[i] != '\n' && cps[i] != '\r') out.push_back(cps[i]);
  return out;
}

}  // namespace

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<uint16_t> default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::pathname() const {
  if (opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::host_and_port() const {
  if (!host) return "";
  return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::href(bool exclude_fragment) const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host_and_port();
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment && !exclude_fragment) out += "#" + *fragment;
  return out;
}

common::Result<Url> parse(std::string_view input, const Url* base) {
  // Every failure becomes the one message "invalid URL".
  Parser parser(prepare_input(input, true), base, Url{}, std::nullopt);
  if (!parser.run()) return common::err("invalid URL");
  return parser.take();
}

void set_pathname(Url& url, std::string_view pathname) {
  if (url.opaque_path) return;
  // The parse runs on a copy with the path cleared, so a failed parse leaves url unchanged; an
  // opaque path is never replaced.
  Url copy = url;
  copy.path.clear();
  Parser parser(prepare_input(pathname, false), nullptr, std::move(copy), State::PathStart);
  if (parser.run()) url = parser.take();
}

}  // namespace url
