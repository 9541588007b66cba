#pragma once
// The checks and choices an upload makes before anything is sent: which entry
// names may be opened, the file part's content type, which backend URLs are
// acceptable, loopback hosts, and header-value validity. Pure functions.

#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace watch_folder_core {

// The path that replaces the backend base URL's path.
inline constexpr std::string_view UPLOAD_PATH = "/batch/enqueue";

// False for "", ".", "..", names with "/" or "\", and names with a control
// character (U+0000..U+001F, U+007F..U+009F). `name` is UTF-8.
bool validate_entry_name(std::string_view name);

// Content type chosen by the extension after the last dot (ASCII case-folded);
// "application/octet-stream" when there is none or it is not a video type.
std::string_view upload_mime_type(std::string_view name);

// The upload URL for a backend base URL: an http or https URL with a host, no
// user name, password, query or fragment, and a root or empty path, with its
// path set to UPLOAD_PATH; nullopt for any other text.
std::optional<url::Url> upload_url(std::string_view backend_url);

// True for "localhost" (any case), an IPv4 address 127.x.y.z and the IPv6
// address ::1, after every leading "[" and trailing "]" is removed from the
// host text as the URL parser writes it.
bool is_loopback_host(std::string_view host);

// True when every byte may stand in an HTTP header value: a horizontal tab,
// or a byte from 0x20 up other than DEL.
bool is_valid_header_value(std::string_view value);

}  // namespace watch_folder_core
