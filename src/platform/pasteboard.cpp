/*
 * Simulates one shared desktop pasteboard: every Pasteboard handed out by `general_pasteboard`
 * reads and writes the same mutex-guarded item list. Each write, clear, test replacement or reset
 * raises a change count. Items hold typed flavours, which are looked up by type in insertion
 * order. File URLs are turned into paths and back by percent-encoding every byte outside a fixed
 * set.
 */
#include "platform/pasteboard.h"

#include <mutex>

#include "common/hex.h"
#include "platform/desktop_control.h"

namespace platform {

// A linear search of the flavours that returns the first one of the type, or null when the item
// has none.
const std::string* PasteboardItem::data_for(PasteboardType type) const {
  for (const auto& [t, bytes] : flavours) {
    if (t == type) return &bytes;
  }
  return nullptr;
}

// Replaces the bytes of an existing flavour in place, keeping its position, or appends a new
// flavour, so `set` never adds a second flavour of the same type.
void PasteboardItem::set(PasteboardType type, std::string bytes) {
  for (auto& [t, b] : flavours) {
    if (t == type) {
      b = std::move(bytes);
      return;
    }
  }
  flavours.emplace_back(type, std::move(bytes));
}

namespace {

// The one simulated pasteboard of the desktop, with its test switches.
struct PasteboardState {
  std::mutex m;
  std::vector<PasteboardItem> items;
  int64_t change_count = 0;
  bool available = true;
  bool refuse_writes = false;
};

PasteboardState& state() {
  static PasteboardState s;
  return s;
}

class SimulatedPasteboard final : public Pasteboard {
 public:
  int64_t clear_contents() override {
    auto& s = state();
    std::lock_guard lk(s.m);
    s.items.clear();
    // Returns the change count after the clear; for example, 5 before gives 6.
    return ++s.change_count;
  }

  bool write_objects(const std::vector<PasteboardObject>& objects) override {
    auto& s = state();
    std::lock_guard lk(s.m);
    if (s.refuse_writes) return false;
    // Each object becomes its own item, appended after any existing ones. The count rises once per
    // successful call, even for an empty list.
    for (const auto& object : objects) {
      PasteboardItem item;
      if (auto* str = std::get_if<PasteboardString>(&object)) {
        item.set(PasteboardType::String, str->text);
      } else if (auto* image = std::get_if<PasteboardImage>(&object)) {
        item.set(PasteboardType::Tiff, image->tiff);
      } else if (auto* url = std::get_if<PasteboardUrl>(&object)) {
        item.set(PasteboardType::FileUrl, url->url);
        // A file URL also reads back as its URL string, as on the real system.
        item.set(PasteboardType::String, url->url);
      }
      s.items.push_back(std::move(item));
    }
    ++s.change_count;
    return true;
  }

  bool set_string_for_type(const std::string& text, PasteboardType type) override {
    auto& s = state();
    std::lock_guard lk(s.m);
    if (s.refuse_writes) return false;
    // The string goes into the first item, which is created when the pasteboard is empty; the
    // other items stay as they are.
    if (s.items.empty()) s.items.emplace_back();
    s.items.front().set(type, text);
    ++s.change_count;
    return true;
  }

  std::vector<PasteboardItem> pasteboard_items() override {
    auto& s = state();
    std::lock_guard lk(s.m);
    return s.items;
  }

  std::optional<std::string> string_for_type(PasteboardType type) override {
    return data_for_type(type);
  }

  std::optional<std::string> data_for_type(PasteboardType type) override {
    auto& s = state();
    std::lock_guard lk(s.m);
    for (const auto& item : s.items) {
      if (const std::string* bytes = item.data_for(type)) return *bytes;
    }
    return std::nullopt;
  }

  std::vector<std::string> read_file_urls() override {
    auto& s = state();
    std::lock_guard lk(s.m);
    std::vector<std::string> urls;
    for (const auto& item : s.items) {
      // Items without a file-URL flavour are skipped, so the result can be shorter than the item
      // list.
      if (const std::string* url = item.data_for(PasteboardType::FileUrl)) urls.push_back(*url);
    }
    return urls;
  }
};

bool is_unreserved_path_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/' || c == '!' || c == '$' || c == '&' ||
         c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' || c == ',' || c == ';' ||
         c == '=' || c == ':' || c == '@';
}

}  // namespace

std::shared_ptr<Pasteboard> general_pasteboard() {
  auto& s = state();
  {
    std::lock_guard lk(s.m);
    if (!s.available) return nullptr;
  }
  // Each call makes a new object, but all of them share the one state above.
  return std::make_shared<SimulatedPasteboard>();
}

std::string file_url_with_path(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (is_unreserved_path_byte(c)) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 15]);
    }
  }
  return url;
}

std::optional<std::string> path_of_file_url(const std::string& url) {
  const std::string prefix = "file://";
  // Only the exact lower-case prefix is accepted.
  if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string path;
  for (size_t i = prefix.size(); i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size()) {
      int hi = common::hex_digit_value(url[i + 1]);
      int lo = common::hex_digit_value(url[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (url[i] == '%') {
      return std::nullopt;
    } else {
      path.push_back(url[i]);
    }
  }
  if (path.empty() || path.front() != '/') return std::nullopt;
  return path;
}

namespace sim {

void set_general_pasteboard_available(bool available) {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.available = available;
}

void set_pasteboard_refuses_writes(bool refuse) {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.refuse_writes = refuse;
}

void set_pasteboard_items(std::vector<PasteboardItem> items) {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.items = std::move(items);
  ++s.change_count;
}

std::vector<PasteboardItem> pasteboard_items() {
  auto& s = state();
  std::lock_guard lk(s.m);
  return s.items;
}

std::optional<std::string> pasteboard_text() {
  auto& s = state();
  std::lock_guard lk(s.m);
  for (const auto& item : s.items) {
    if (const std::string* text = item.data_for(PasteboardType::String)) return *text;
  }
  return std::nullopt;
}

void reset_pasteboard() {
  auto& s = state();
  std::lock_guard lk(s.m);
  s.items.clear();
  s.available = true;
  s.refuse_writes = false;
  // Raises the change count instead of zeroing it, so the count keeps rising across resets.
  ++s.change_count;
}

}  // namespace sim

}  // namespace platform
