/*
 * Reads a method's payload pairs into its command using table-driven checks. Each method has a
 * constant key list naming every key and its expected type. read_fields matches each pair to a
 * key, rejects unknown and repeated keys, converts the value into a Field, then checks that the
 * required keys are present. A per-method lambda moves the filled fields into the command struct.
 * Any mismatch returns nullopt, failing the whole request.
 */
#include "bridge/payloads.h"

#include <array>
#include <string_view>

namespace bridge {

namespace {

// The accepted JSON form of a key's value; only OptText may be missing or null.
enum class KeyType { U64, U32, Bool, Text, OptText, Path, TextList, OriginValue };

struct KeySpec {
  std::string_view name;
  KeyType type;
};

bool is_required(KeyType t) { return t != KeyType::OptText; }

// One filled key. An optional text given as null is filled, with no value.
struct Field {
  // Set once a pair for this key has been read; a second pair with the same key then fails.
  bool filled = false;
  // Holds U64 and U32 values; U32 is range-checked when read, so the narrowing cast in the
  // type_delta builder keeps the value.
  uint64_t number = 0;
  bool flag = false;
  std::optional<std::string> text;
  std::vector<std::string> list;
  Origin origin = Origin::Shortcut;
};

std::optional<Origin> origin_from_name(std::string_view s) {
  if (s == "shortcut") return Origin::Shortcut;
  if (s == "tray") return Origin::Tray;
  return std::nullopt;
}

bool read_value(KeyType type, json::BufferedValue& v, Field& f) {
  switch (type) {
    case KeyType::U64:
      if (!v.is<uint64_t>()) return false;
      f.number = v.as<uint64_t>();
      return true;
    case KeyType::U32:
      // Example: 4294967296 fails here, while 4294967295 is accepted.
      if (!v.is<uint64_t>() || v.as<uint64_t>() > UINT32_MAX) return false;
      f.number = v.as<uint64_t>();
      return true;
    case KeyType::Bool:
      if (!v.is<bool>()) return false;
      f.flag = v.as<bool>();
      return true;
    case KeyType::Text:
    case KeyType::Path:
      if (!v.is<std::string>()) return false;
      f.text = std::move(v.as<std::string>());
      return true;
    case KeyType::OptText:
      // Null leaves text empty, the same as a missing key, yet the key still counts as filled, so
      // a repeat fails.
      if (v.is_null()) return true;
      if (!v.is<std::string>()) return false;
      f.text = std::move(v.as<std::string>());
      return true;
    case KeyType::TextList: {
      if (!v.is<json::BufferedArray>()) return false;
      auto& items = v.as<json::BufferedArray>();
      // One non-text item fails the whole list; items already moved are discarded along with the
      // field.
      f.list.reserve(items.size());
      for (auto& item : items) {
        if (!item.is<std::string>()) return false;
        f.list.push_back(std::move(item.as<std::string>()));
      }
      return true;
    }
    case KeyType::OriginValue: {
      auto o = read_origin(v);
      if (!o) return false;
      f.origin = *o;
      return true;
    }
  }
  return false;
}

template <size_t N>
bool read_fields(const std::array<KeySpec, N>& keys, json::BufferedObject& pairs, std::array<Field, N>& fields) {
  for (auto& pair : pairs) {
    size_t i = 0;
    while (i < N && keys[i].name != pair.key) ++i;
    if (i == N) return false;             // a key this method does not know
    if (fields[i].filled) return false;   // a repeated key, whatever its values
    if (!read_value(keys[i].type, pair.value, fields[i])) return false;
    fields[i].filled = true;
  }
  for (size_t i = 0; i < N; ++i) {
    // Required keys are checked only after all pairs are read, so the order of pairs in the line
    // does not matter.
    if (!fields[i].filled && is_required(keys[i].type)) return false;
  }
  return true;
}

// Reads the pairs against `keys` and, when they fit, builds the command.
template <size_t N, class Build>
std::optional<Command> read_with(const std::array<KeySpec, N>& keys, json::BufferedObject& pairs, Build build) {
  std::array<Field, N> fields;
  if (!read_fields(keys, pairs, fields)) return std::nullopt;
  // build runs only after every check passes, so take never meets an empty text for a required
  // key.
  return Command(build(fields));
}

constexpr std::array<KeySpec, 1> kPathKeys{{{"path", KeyType::Path}}};
constexpr std::array<KeySpec, 1> kTokenKeys{{{"token", KeyType::Text}}};
constexpr std::array<KeySpec, 9> kEnqueueKeys{{
    {"backend_url", KeyType::Text},
    {"authorization", KeyType::OptText},
    {"token", KeyType::Text},
    {"name", KeyType::Text},
    {"expected_size", KeyType::U64},
    {"expected_mtime", KeyType::U64},
    {"langs", KeyType::TextList},
    {"voice_id", KeyType::OptText},
    {"preserve_bg", KeyType::Bool},
}};
constexpr std::array<KeySpec, 1> kAcceleratorKeys{{{"accelerator", KeyType::OptText}}};
constexpr std::array<KeySpec, 1> kOriginKeys{{{"origin", KeyType::OriginValue}}};
constexpr std::array<KeySpec, 1> kSessionKeys{{{"session", KeyType::U64}}};
constexpr std::array<KeySpec, 2> kSessionTextKeys{{{"session", KeyType::U64}, {"text", KeyType::Text}}};
constexpr std::array<KeySpec, 3> kTypeDeltaKeys{
    {{"session", KeyType::U64}, {"text", KeyType::Text}, {"backspaces", KeyType::U32}}};

}  // namespace

// Both forms go through origin_from_name, on the string or on the single key. So "tray" and
// {"tray":null} both give Tray, while {"tray":1} or an object with two keys fails.
std::optional<Origin> read_origin(const json::BufferedValue& value) {
  if (value.is<std::string>()) return origin_from_name(value.as<std::string>());
  if (!value.is<json::BufferedObject>()) return std::nullopt;
  const auto& pairs = value.as<json::BufferedObject>();
  if (pairs.size() != 1) return std::nullopt;
  const auto& inner = pairs[0].value;
  bool unit = inner.is_null() || (inner.is<json::BufferedObject>() && inner.as<json::BufferedObject>().empty());
  if (!unit) return std::nullopt;
  return origin_from_name(pairs[0].key);
}

std::optional<Command> read_payload(size_t index, json::BufferedObject&& pairs) {
  // Moves the text out of a required key's field; used only for keys that read_fields guarantees
  // were filled with a string.
  auto take = [](Field& f) { return std::move(*f.text); };
  // Indexes 0 and 6 carry no payload and are answered by the caller; default gives nullopt for
  // them and for any out-of-range index.
  switch (index) {
    case 1:
      return read_with(kPathKeys, pairs, [&](auto& f) { return cmd::WatchRegister{take(f[0])}; });
    case 2:
      return read_with(kTokenKeys, pairs, [&](auto& f) { return cmd::WatchScan{take(f[0])}; });
    case 3:
      return read_with(kTokenKeys, pairs, [&](auto& f) { return cmd::WatchForget{take(f[0])}; });
    case 4:
      return read_with(kEnqueueKeys, pairs, [&](auto& f) {
        // Field positions follow kEnqueueKeys: the two OptText fields (1 and 7) move their
        // optional as is, and the rest are required.
        return cmd::WatchEnqueue{take(f[0]),          std::move(f[1].text), take(f[2]),
                                 take(f[3]),          f[4].number,          f[5].number,
                                 std::move(f[6].list), std::move(f[7].text), f[8].flag};
      });
    case 5:
      return read_with(kAcceleratorKeys, pairs, [&](auto& f) { return cmd::SetShortcut{std::move(f[0].text)}; });
    case 7:
      return read_with(kOriginKeys, pairs, [&](auto& f) { return cmd::Begin{f[0].origin}; });
    case 8:
      return read_with(kSessionKeys, pairs, [&](auto& f) { return cmd::Activate{f[0].number}; });
    case 9:
      return read_with(kSessionKeys, pairs, [&](auto& f) { return cmd::Reject{f[0].number}; });
    case 10:
      return read_with(kSessionTextKeys, pairs, [&](auto& f) { return cmd::Deliver{f[0].number, take(f[1])}; });
    case 11:
      return read_with(kSessionTextKeys, pairs, [&](auto& f) { return cmd::Copy{f[0].number, take(f[1])}; });
    case 12:
      return read_with(kTypeDeltaKeys, pairs, [&](auto& f) {
        return cmd::TypeDelta{f[0].number, take(f[1]), static_cast<uint32_t>(f[2].number)};
      });
    case 13:
      return read_with(kSessionKeys, pairs, [&](auto& f) { return cmd::Finish{f[0].number}; });
    default:
      return std::nullopt;
  }
}

}  // namespace bridge
