#pragma once
// The URL standard's host parser and serialiser: IPv6 literals, IPv4 in every
// number form, domains through UTS #46 domain-to-ASCII (libidn2), opaque hosts
// of non-special schemes. Pure functions; thread-safe.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url {

// Parses `input` (UTF-8, already free of tab and newline) as a host and returns
// its serialisation ("example.com", "10.0.0.1", "[::1]", an opaque host), or
// nullopt when it is not a valid host. `is_opaque` is true for non-special schemes.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

// The IPv4 parser: nullopt when `input` is not an IPv4 address in any of the
// standard's forms ("127.1", "0x7f.0.0.1", "017700000001", ...).
std::optional<uint32_t> parse_ipv4(std::string_view input);
// The IPv6 parser for the text between the brackets.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::u32string_view input);

std::string serialize_ipv4(uint32_t address);
// Without brackets, with the first longest run of two or more zero pieces compressed.
std::string serialize_ipv6(const std::array<uint16_t, 8>& address);

// Domain to ASCII (not strict): ASCII names are lowered; others go through UTS #46
// ToASCII (non-transitional, CheckBidi, CheckJoiners, no STD3 rules). nullopt on failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace url
