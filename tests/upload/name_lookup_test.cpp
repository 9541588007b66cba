// Name lookups shared between uploads and bounded in number, on resolvers
// that the tests control.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "watch_folder_core/name_lookup.h"

using watch_folder_core::LookupFailure;
using watch_folder_core::NameLookups;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Made afresh for every answer: a lookup thread may still be answering while
// the test process ends.
std::vector<std::string> some_addresses() { return {"192.0.2.7", "2001:db8::7"}; }

// A resolver that answers a name only once the test releases it, and counts
// its calls. Names that begin with "bad" have no address; the others have
// some_addresses(). Everything is released when it goes, so that no lookup thread
// is left waiting.
class GatedResolver {
 public:
  ~GatedResolver() {
    std::lock_guard lock(s_->m);
    s_->all_released = true;
    s_->cv.notify_all();
  }

  NameLookups::Resolver resolver() const {
    return [s = s_](const std::string& name) -> std::optional<std::vector<std::string>> {
      std::unique_lock lock(s->m);
      ++s->calls[name];
      s->cv.notify_all();
      s->cv.wait(lock, [&] { return s->all_released || s->released.count(name); });
      if (name.rfind("bad", 0) == 0) return std::nullopt;
      return some_addresses();
    };
  }

  void release(const std::string& name) {
    std::lock_guard lock(s_->m);
    s_->released.insert(name);
    s_->cv.notify_all();
  }

  int calls(const std::string& name) {
    std::lock_guard lock(s_->m);
    return s_->calls[name];
  }

  // True once the resolver has been called `n` times for `name` (within seconds).
  bool called(const std::string& name, int n) {
    std::unique_lock lock(s_->m);
    return s_->cv.wait_for(lock, 10s, [&] { return s_->calls[name] >= n; });
  }

 private:
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, int> calls;
    std::set<std::string> released;
    bool all_released = false;
  };
  std::shared_ptr<Shared> s_ = std::make_shared<Shared>();
};

}  // namespace

// A caller that gives up at its deadline leaves the lookup running; callers
// that come meanwhile join it rather than start another, and each waits only
// until its own deadline. Everyone waiting gets the one answer; after that the
// next caller starts a fresh lookup.
TEST(NameLookups, OneLookupPerNameSharedByItsWaiters) {
  GatedResolver gate;
  NameLookups lookups(gate.resolver(), 4);
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    auto r = lookups.addresses("a.test", start + 30ms);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), LookupFailure::TimedOut);
    EXPECT_GE(Clock::now() - start, 30ms);
    EXPECT_LT(Clock::now() - start, 2s);
  }
  ASSERT_TRUE(gate.called("a.test", 1));

  constexpr int kWaiters = 4;
  std::vector<std::optional<std::vector<std::string>>> got(kWaiters);
  std::atomic<int> ready{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i)
    waiters.emplace_back([&, i] {
      ++ready;
      auto r = lookups.addresses("a.test", Clock::now() + 10s);
      if (r.ok()) got[i] = *r;
    });
  while (ready < kWaiters) std::this_thread::yield();
  std::this_thread::sleep_for(200ms);  // the waiters reach their wait
  gate.release("a.test");
  for (auto& w : waiters) w.join();
  for (const auto& found : got) EXPECT_EQ(found, some_addresses());
  EXPECT_EQ(gate.calls("a.test"), 1);

  auto again = lookups.addresses("a.test", Clock::now() + 10s);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(gate.calls("a.test"), 2);
}

// A name without an address fails every caller of that lookup, and the failure
// is not kept either.
TEST(NameLookups, AFailedLookupIsReportedAndForgotten) {
  GatedResolver gate;
  gate.release("bad.test");
  NameLookups lookups(gate.resolver(), 4);
  for (int i = 1; i <= 2; ++i) {
    auto r = lookups.addresses("bad.test", Clock::now() + 10s);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), LookupFailure::NotFound);
    EXPECT_EQ(gate.calls("bad.test"), i);
  }
}

// While as many lookups run as may, a new name waits for a place, no longer
// than its deadline, and its lookup starts once a place is free.
TEST(NameLookups, AtMostSoManyLookupsAtOnce) {
  GatedResolver gate;
  NameLookups lookups(gate.resolver(), 2);
  for (const char* name : {"a.test", "b.test"}) {
    auto r = lookups.addresses(name, Clock::now());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), LookupFailure::TimedOut);
    ASSERT_TRUE(gate.called(name, 1));
  }
  const auto start = Clock::now();
  auto refused = lookups.addresses("c.test", start + 50ms);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), LookupFailure::TimedOut);
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_EQ(gate.calls("c.test"), 0);

  std::optional<std::vector<std::string>> got;
  std::thread waiter([&] {
    auto r = lookups.addresses("c.test", Clock::now() + 10s);
    if (r.ok()) got = *r;
  });
  gate.release("c.test");
  EXPECT_EQ(gate.calls("c.test"), 0);
  gate.release("a.test");
  waiter.join();
  EXPECT_EQ(got, some_addresses());
  EXPECT_EQ(gate.calls("c.test"), 1);
}

// What libcurl is handed: the addresses of a domain for the port it connects
// to, IPv6 in brackets; nothing, and no lookup, for a host it connects to
// without one.
TEST(NameLookups, CurlResolveEntries) {
  std::atomic<int> calls{0};
  NameLookups lookups(
      [&calls](const std::string& name) -> std::optional<std::vector<std::string>> {
        ++calls;
        if (name == "bad.test") return std::nullopt;
        return some_addresses();
      },
      4);
  struct Case {
    std::string url;
    std::optional<std::string> entry;
  } cases[] = {
      {"https://backend.test/", "backend.test:443:192.0.2.7,[2001:db8::7]"},
      {"http://Backend.test/", "backend.test:80:192.0.2.7,[2001:db8::7]"},
      {"https://backend.test:8443/", "backend.test:8443:192.0.2.7,[2001:db8::7]"},
      // libcurl answers "localhost" and the names under it itself, but looks up this one.
      {"http://localhost.:81/", "localhost.:81:192.0.2.7,[2001:db8::7]"},
      {"http://127.0.0.1:81/", std::nullopt},
      {"http://0x7f.1:81/", std::nullopt},
      {"http://[::1]:81/", std::nullopt},
      {"http://LOCALHOST:81/", std::nullopt},
      {"http://api.localhost:81/", std::nullopt},
  };
  for (const Case& c : cases) {
    const int before = calls;
    auto entry = lookups.curl_resolve_entry(url::parse(c.url).value(), Clock::now() + 10s);
    ASSERT_TRUE(entry.ok()) << c.url;
    EXPECT_EQ(*entry, c.entry) << c.url;
    EXPECT_EQ(calls - before, c.entry ? 1 : 0) << c.url;
  }
  auto failed = lookups.curl_resolve_entry(url::parse("http://bad.test/").value(), Clock::now() + 10s);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), LookupFailure::NotFound);
}
