// The URL parser against the WHATWG URL test data: every case, failures and
// each component.
#include <gtest/gtest.h>

#include <set>

#include "json/reader.h"
#include "support/process.h"
#include "url/url.h"
#include "watch_folder_core/upload_rules.h"

namespace {

// Scans the object's pairs in order and returns the first one whose key matches, or nullptr when
// none does; the pointer points into the parsed document, so it stays valid only while that
// document lives.
const json::BufferedValue* member(const json::BufferedValue& object, std::string_view key) {
  for (const auto& pair : object.as<json::BufferedObject>())
    if (pair.key == key) return &pair.value;
  return nullptr;
}

// An absent key and a non-string value, such as null, both give an empty string, so a component
// the data leaves out compares equal to an empty parsed component.
std::string text(const json::BufferedValue& object, std::string_view key) {
  const json::BufferedValue* v = member(object, key);
  return v && v->is<std::string>() ? v->as<std::string>() : std::string();
}

// Cases where libidn2 decides differently from UTS #46 as the URL standard uses
// it: libidn2 applies the IDNA2008 code point table after the UTS #46 mapping,
// and IDNA2008 disallows symbols such as U+2603 SNOWMAN, which UTS #46 keeps
// ("xn--n3h").
const std::set<std::string> kIdnaDifferences = {
    "https://%e2%98%83",
    "ftp://%e2%98%83",
};

}  // namespace

// Entries that are not objects are skipped. A case's base must itself parse. Cases marked as
// failures are checked only for refusal, and the rest are checked component by component.
TEST(UrlConformance, WhatwgTestData) {
  std::string data = testsupport::read_file(testsupport::test_data_dir() + "/urltestdata.json");
  auto doc = json::read(data);
  ASSERT_TRUE(doc.ok());
  size_t checked = 0;
  for (const json::BufferedValue& c : doc->as<json::BufferedArray>()) {
    if (!c.is<json::BufferedObject>()) continue;  // comments
    std::string input = text(c, "input");
    // Skipped before the counter, so these cases never count toward the minimum below.
    if (kIdnaDifferences.count(input)) continue;
    const json::BufferedValue* base_value = member(c, "base");
    std::optional<url::Url> base;
    if (base_value && base_value->is<std::string>()) {
      auto b = url::parse(base_value->as<std::string>());
      ASSERT_TRUE(b.ok()) << "base " << base_value->as<std::string>();
      base = *b;
    }
    auto r = url::parse(input, base ? &*base : nullptr);
    const json::BufferedValue* failure = member(c, "failure");
    // Only a literal true counts as an expected failure; a missing, false or non-boolean "failure"
    // means the input must parse.
    bool should_fail = failure && failure->is<bool>() && failure->as<bool>();
    SCOPED_TRACE("input <" + input + "> base <" + (base ? base->href() : "") + ">");
    ++checked;
    // ASSERT stops the whole test at the first mismatch, and SCOPED_TRACE above names the input
    // and base that caused it.
    ASSERT_EQ(r.ok(), !should_fail);
    if (should_fail) continue;
    const url::Url& u = r.value();
    EXPECT_EQ(u.href(), text(c, "href"));
    EXPECT_EQ(u.scheme + ":", text(c, "protocol"));
    EXPECT_EQ(u.username, text(c, "username"));
    EXPECT_EQ(u.password, text(c, "password"));
    EXPECT_EQ(u.host_and_port(), text(c, "host"));
    EXPECT_EQ(u.host.value_or(""), text(c, "hostname"));
    EXPECT_EQ(u.port ? std::to_string(*u.port) : "", text(c, "port"));
    EXPECT_EQ(u.pathname(), text(c, "pathname"));
    EXPECT_EQ(u.query && !u.query->empty() ? "?" + *u.query : "", text(c, "search"));
    EXPECT_EQ(u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "", text(c, "hash"));
    // Whatever parses without a host over http or https is refused as a backend.
    if (!u.is_special() || u.scheme == "file") {
      EXPECT_FALSE(watch_folder_core::upload_url(input).has_value());
    }
  }
  // At least 801 cases must reach the parser, so a truncated data file or a loop that skips most
  // cases fails here.
  EXPECT_GT(checked, 800u);
}

// upload_url replaces any given path with /batch/enqueue and serialises the result, lowercasing
// the scheme and host, dropping a default port, normalising IPv4 and IPv6 hosts, converting the
// host with IDNA and trimming surrounding whitespace.
TEST(UrlParser, PathReplacementAndSerialisation) {
  struct Case {
    const char* input;
    const char* href;
  } cases[] = {
      {"HTTPS://Example.COM:443", "https://example.com/batch/enqueue"},
      {"http://127.1:8080/", "http://127.0.0.1:8080/batch/enqueue"},
      {"http://[0:0::1]:80", "http://[::1]/batch/enqueue"},
      {"https://b\xc3\xbc" "cher.example/", "https://xn--bcher-kva.example/batch/enqueue"},
      {"  http://host/\t", "http://host/batch/enqueue"},
  };
  for (const Case& c : cases) {
    auto u = watch_folder_core::upload_url(c.input);
    ASSERT_TRUE(u.has_value()) << c.input;
    EXPECT_EQ(u->href(), c.href);
  }
  auto u = url::parse("http://h/a/b").value();
  // "/x/../y z?" resolves to "/y z?", and then the space and the '?' are percent-encoded so the
  // '?' cannot start a query: "/y%20z%3F".
  url::set_pathname(u, "/x/../y z?");
  EXPECT_EQ(u.href(), "http://h/y%20z%3F");
}
