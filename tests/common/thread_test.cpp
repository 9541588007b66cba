// Threads the system refuses to start.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/thread.h"
#include "support/sanitizers.h"

namespace {

TEST(Thread, ARefusedThreadNamesTheSystemsError) {
#ifdef QDB_SANITIZED
  GTEST_SKIP() << "the sanitizers need the address space that this test takes away";
#else
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No room left for another thread's stack: pthread_create fails.
    std::string what = "no failure";
    what.reserve(256);  // so that keeping the message needs no new memory
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = 0;
    ::setrlimit(RLIMIT_AS, &limit);
    try {
      common::spawn_detached([] {});
    } catch (const common::UnexpectedFailure& e) {
      what = e.what();
    }
    (void)!::write(fds[1], what.data(), what.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(got, "failed to spawn thread: Resource temporarily unavailable (os error 11)");
#endif
}

}  // namespace
