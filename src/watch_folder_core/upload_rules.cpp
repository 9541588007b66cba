/*
 * Pure checks for uploads. Entry names are checked scalar by scalar, and the content type comes
 * from a case-folded extension. The backend base URL is reparsed and restricted before its path
 * becomes UPLOAD_PATH. Loopback hosts are recognised by name, by IPv6 value or by an IPv4 dotted
 * quad.
 */
#include "watch_folder_core/upload_rules.h"

#include "common/utf.h"
#include "url/host.h"

namespace watch_folder_core {

bool validate_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Works on decoded scalars, so each character is judged once; C1 controls U+0080..U+009F are two
  // bytes in UTF-8.
  for (char32_t c : common::utf8_to_scalars(name)) {
    if (c == '/' || c == '\\') return false;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

std::string_view upload_mime_type(std::string_view name) {
  constexpr std::string_view kDefault = "application/octet-stream";
  size_t dot = name.rfind('.');
  // dot == 0 is a name such as ".mp4" with nothing before the dot, which gets the default type.
  if (dot == std::string_view::npos || dot == 0) return kDefault;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (ext == "mp4" || ext == "m4v") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "mkv") return "video/x-matroska";
  if (ext == "avi") return "video/x-msvideo";
  if (ext == "mpg" || ext == "mpeg") return "video/mpeg";
  if (ext == "wmv") return "video/x-ms-wmv";
  if (ext == "webm") return "video/webm";
  return kDefault;
}

std::optional<url::Url> upload_url(std::string_view backend_url) {
  auto parsed = url::parse(backend_url);
  if (!parsed) return std::nullopt;
  url::Url u = std::move(parsed).value();
  if (u.scheme != "https" && u.scheme != "http") return std::nullopt;
  if (!u.host || u.host->empty()) return std::nullopt;
  if (!u.username.empty() || !u.password.empty()) return std::nullopt;
  if (u.query || u.fragment) return std::nullopt;
  std::string path = u.pathname();
  if (!path.empty() && path != "/") return std::nullopt;
  url::set_pathname(u, UPLOAD_PATH);
  return u;
}

bool is_loopback_host(std::string_view host) {
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  std::string lower(host);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (lower == "localhost") return true;
  // The brackets are already stripped, so "[::1]" reaches here as "::1".
  if (auto v6 = url::parse_ipv6(common::utf8_to_scalars(host))) {
    return *v6 == std::array<uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
  }
  // A dotted quad of plain decimal numbers, as the URL parser writes IPv4 hosts.
  int parts = 0;
  size_t i = 0;
  unsigned first = 0;
  while (i <= host.size()) {
    size_t j = i;
    unsigned value = 0;
    while (j < host.size() && host[j] >= '0' && host[j] <= '9' && j - i < 3) value = value * 10 + (host[j++] - '0');
    if (j == i || value > 255 || (j - i > 1 && host[i] == '0')) return false;
    if (parts == 0) first = value;
    ++parts;
    if (j == host.size()) break;
    if (host[j] != '.' || parts == 4) return false;
    i = j + 1;
  }
  return parts == 4 && first == 127;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c == 0x7F)) return false;
  return true;
}

}  // namespace watch_folder_core
