/*
 * Parses and serialises URL hosts. parse_host chooses the route by form: bracketed text goes to
 * the IPv6 parser, opaque hosts are checked for forbidden code points and C0-encoded, and other
 * hosts are percent-decoded, converted to ASCII, checked for forbidden domain code points and,
 * when the last label looks numeric, required to be a valid IPv4 address. The parsers return
 * nullopt on failure, and the serialisers produce the text that parse_host returns.
 */
#include "url/host.h"

#include <idn2.h>

#include <cstdlib>
#include <vector>

#include "common/utf.h"
#include "url/encoding.h"

namespace url {
namespace {

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  // Adds C0 controls, '%' and DEL to the host set.
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always returns at least one part: "" gives one empty part, and "a." gives "a" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser. Values are saturated above 2^32 so that any length of
// digits stays in range of the checks that follow.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" or "0X" selects hex and a leading "0" octal, so "0x7f" gives 127 and "010" gives 8; a
  // bare "0" stays decimal, and "0x" alone yields 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : s) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    // A digit beyond the radix, such as '8' in octal or 'a' in decimal, fails the number.
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > (uint64_t{1} << 33)) value = uint64_t{1} << 33;
  }
  return value;
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  // One trailing empty label is dropped ("1.2.3.4." ends in "4"); an input that is only "" is not
  // a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && c >= '0' && c <= '9';
    if (digits) return true;
  }
  // Non-decimal forms such as "0x1" also count; "b" fails because 'b' exceeds radix 10.
  return parse_ipv4_number(last).has_value();
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  // Only one trailing empty part is removed, so a second trailing dot leaves an empty part that
  // fails.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes left over: with two numbers it may use three bytes, so
  // "127.1" puts 127 in the top byte and 1 in the low bytes, giving 127.0.0.1.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  // Each leading number goes into its own byte, counted from the top.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::optional<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  // Reading past the end yields a value that is not a hex digit, a dot or a colon.
  auto at = [&](size_t i) -> char32_t { return i < in.size() ? in[i] : 0xFFFFFFFF; };
  auto hexval = [](char32_t c) -> unsigned {
    return is_ascii_digit(c) ? c - '0' : (ascii_lower(c) - 'a' + 10);
  };
  // A leading "::" marks compression before the first piece; a single leading ':' fails.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // Only one "::" is allowed.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // At most four hex digits form a piece; a fifth digit then reaches the final else and fails.
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + hexval(at(p));
      ++p, ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // An embedded IPv4 tail is read again from the start of the digits just consumed, and it
      // needs room for two pieces.
      p -= length;
      if (piece > 6) return std::nullopt;
      unsigned numbers_seen = 0;
      while (p < in.size()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          unsigned n = at(p) - '0';
          if (!ipv4_piece) ipv4_piece = n;
          else if (*ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = *ipv4_piece * 10 + n;
          // Each decimal number must be at most 255 and may not have a leading zero.
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A ':' that ends the input fails.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after the "::" to the end: for "::1" the 1 read into piece 1 swaps
    // with piece 7, giving 0:0:0:0:0:0:0:1.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i) out += '.';
  }
  return out;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& a) {
  // First longest run of at least two zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) best = i, best_len = j - i;
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    // The run's start writes "::" at index 0 and ":" elsewhere (the previous piece already ended
    // with ':'), and the rest of the run is skipped. Example: 1:0:0:2:0:0:0:3 becomes
    // "1:0:0:2::3".
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    uint16_t v = a[i];
    do {
      piece.insert(piece.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  bool punycode_label = false;
  for (std::string_view label : split_dots(domain)) {
    // Any label starting "xn--" in any case sends even an all-ASCII name through libidn2 instead
    // of the lowering shortcut.
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' &&
        label[3] == '-')
      punycode_label = true;
  }
  if (is_ascii(domain) && !punycode_label) {
    std::string out(domain);
    for (char& c : out) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return out;
  }
  std::string input(domain);
  char* output = nullptr;
  // libidn2 allocates the output, which is copied and then released with idn2_free.
  int rc = idn2_to_ascii_8z(input.c_str(), &output, IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return std::nullopt;
  std::string result(output);
  idn2_free(output);
  // An empty conversion counts as failure.
  if (result.empty()) return std::nullopt;
  return result;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here because its last character is not ']'.
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(common::utf8_to_scalars(input.substr(1, input.size() - 2)));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) {
    std::u32string cps = common::utf8_to_scalars(input);
    std::string out;
    for (char32_t c : cps) {
      // '%' is exempt so existing escapes pass through; every other code point is encoded with the
      // C0 set.
      if (c != '%' && is_forbidden_host_code_point(c)) return std::nullopt;
      percent_encode_append(out, c, EncodeSet::C0Control);
    }
    return out;
  }
  if (input.empty()) return std::nullopt;
  // Percent-decoded bytes are read as UTF-8 with invalid sequences replaced.
  std::string domain = common::scalars_to_utf8(common::utf8_to_scalars(percent_decode(input)));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char32_t c : common::utf8_to_scalars(*ascii))
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return serialize_ipv4(*v4);
  }
  return ascii;
}

}  // namespace url
