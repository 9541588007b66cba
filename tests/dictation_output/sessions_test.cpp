// Dictation sessions: numbering, de-duplication, the tray target, activate,
// reject, finish and the queries of the active session, with the driven clock.

#include <gtest/gtest.h>

#include <chrono>

#include "dictation_output/dictation_output.h"
#include "dictation_output/lock_order.h"
#include "common/thread.h"
#include "peer.h"
#include "platform/sim_control.h"

namespace dictation_output {
namespace {

namespace sim = platform::sim;
using namespace std::chrono_literals;
using Peer = DictationOutputTestPeer;

// Process id given to the output as its owner. Tests launch an application with this same id to
// make the owner frontmost: a shortcut begin still targets it, while a tray prime clears the
// recorded target.
constexpr uint32_t kOwner = 4242;

// Each test gets a fresh DictationOutput and simulated application list on the driven clock, so
// the 150 ms dedupe window and the 10 s tray-target age can be hit to the nanosecond.
class SessionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sleep account is zeroed so that total_slept in ActivateTarget counts only that test's
    // activation waits.
    sim::reset_applications();
    sim::use_driven_clock();
    sim::reset_sleep_account();
  }
  void TearDown() override {
    // The real clock is restored so that later tests in the process do not run on the driven
    // clock.
    sim::reset_applications();
    sim::use_real_clock();
  }

  // session_target yields an optional pair whose second member is the pid. Both an error (which
  // also fails the test) and a session without a target map to nullopt here.
  std::optional<pid_t> target_pid(uint64_t n) {
    auto t = out.session_target(n);
    EXPECT_TRUE(t.ok()) << t.error();
    if (!t.ok() || !t.value()) return std::nullopt;
    return t.value()->second;
  }

  // Built anew for each test, so session numbering starts at 1 every time.
  DictationOutput out{kOwner};
};

// Trace: begin at 0 gives 1; at 150 ms it still returns 1 because the window is inclusive; at 150
// ms + 1 ns it creates 2 as a candidate. current_session_id reports the candidate, but
// require_session accepts only the active session 1.
TEST_F(SessionsTest, NumbersAndTheDedupeWindow) {
  EXPECT_EQ(out.current_session_id(), std::nullopt);
  EXPECT_EQ(out.begin_session(Origin::Shortcut), 1u);
  sim::advance_clock(150ms);
  EXPECT_EQ(out.begin_session(Origin::Tray), 1u) << "exactly 150 ms is still recent";
  sim::advance_clock(1ns);
  EXPECT_EQ(out.begin_session(Origin::Shortcut), 2u) << "150 ms + 1 ns creates the candidate";
  EXPECT_EQ(out.current_session_id(), 2u);
  EXPECT_TRUE(out.require_session(1).ok());
  EXPECT_EQ(out.require_session(2).error(), "paste:stale dictation session");

  // A recent candidate wins whatever the active session's age.
  sim::advance_clock(50ms);
  // Fifty ms after candidate 2 was created, it is still recent and is returned, even though active
  // session 1 is by now 200 ms old.
  EXPECT_EQ(out.begin_session(Origin::Tray), 2u);
  // A candidate that is not recent is discarded; the active one stays.
  sim::advance_clock(101ms);
  // Candidate 2 is now 151 ms old, so it is dropped and 3 becomes the new candidate. Activating 3
  // then replaces active session 1.
  EXPECT_EQ(out.begin_session(Origin::Tray), 3u);
  EXPECT_EQ(out.activate_session(2).error(), "paste:stale dictation session candidate");
  EXPECT_TRUE(out.activate_session(3).ok());
  EXPECT_EQ(out.current_session_id(), 3u);
  EXPECT_EQ(out.require_session(1).error(), "paste:stale dictation session");
}

// Once candidate 2 has been activated, it is the active session. A begin 100 ms later finds it
// recent and returns it without creating a new candidate.
TEST_F(SessionsTest, RecentActiveSessionKeepsTheDiscardedCandidateDiscarded) {
  ASSERT_EQ(out.begin_session(Origin::Tray), 1u);
  sim::advance_clock(200ms);
  ASSERT_EQ(out.begin_session(Origin::Tray), 2u);  // candidate
  ASSERT_TRUE(out.activate_session(2).ok());       // 2 active, 1 gone
  sim::advance_clock(100ms);
  ASSERT_EQ(out.begin_session(Origin::Tray), 2u);  // 2 is recent (100 ms)
  EXPECT_EQ(out.current_session_id(), 2u);
}

TEST_F(SessionsTest, CandidateWithoutActiveSession) {
  ASSERT_EQ(out.begin_session(Origin::Tray), 1u);
  sim::advance_clock(1s);
  ASSERT_EQ(out.begin_session(Origin::Tray), 2u);
  // Rejecting only affects a candidate; passing the active id changes nothing.
  out.reject_session_candidate(1);  // the active one: nothing happens
  EXPECT_TRUE(out.require_session(1).ok());
  out.finish_session(1);
  EXPECT_EQ(out.current_session_id(), 2u) << "the candidate stays a candidate";
  EXPECT_EQ(out.require_session(2).error(), "paste:stale dictation session");
  // Now nothing is active, so a non-recent begin makes session 3 active directly and drops
  // candidate 2 without activation.
  sim::advance_clock(1s);
  EXPECT_EQ(out.begin_session(Origin::Tray), 3u);
  EXPECT_TRUE(out.require_session(3).ok()) << "the new session is active, the candidate discarded";
  EXPECT_EQ(out.current_session_id(), 3u);
  out.finish_session(2);  // no such session any more
  out.finish_session(3);
  EXPECT_EQ(out.current_session_id(), std::nullopt);
}

// A shortcut begin records the frontmost application's pid as the target. With nothing frontmost,
// the session has no target and is clipboard-only.
TEST_F(SessionsTest, ShortcutCapturesTheFrontmostApplication) {
  auto editor = sim::launch_application(100, "editor");
  auto owner = sim::launch_application(kOwner, "owner");
  sim::set_frontmost(editor);
  ASSERT_EQ(out.begin_session(Origin::Shortcut), 1u);
  EXPECT_EQ(target_pid(1), 100);
  EXPECT_FALSE(*out.session_is_clipboard_only(1));
  out.finish_session(1);

  sim::set_frontmost(owner);  // the owner is not excluded here
  sim::advance_clock(1s);
  ASSERT_EQ(out.begin_session(Origin::Shortcut), 2u);
  EXPECT_EQ(target_pid(2), kOwner);
  out.finish_session(2);

  sim::set_frontmost(std::nullopt);
  sim::advance_clock(1s);
  ASSERT_EQ(out.begin_session(Origin::Shortcut), 3u);
  EXPECT_EQ(target_pid(3), std::nullopt);
  EXPECT_TRUE(*out.session_is_clipboard_only(3));
}

// prime_tray_target records the frontmost application at prime time. A tray begin up to 10 s later
// (inclusive) uses that record even though another application is frontmost by then, and the
// record is consumed by that begin.
TEST_F(SessionsTest, TrayTargetAge) {
  auto editor = sim::launch_application(100, "editor");
  auto browser = sim::launch_application(200, "browser");
  sim::set_frontmost(editor);
  out.prime_tray_target();
  sim::set_frontmost(browser);
  sim::advance_clock(10s);
  ASSERT_EQ(out.begin_session(Origin::Tray), 1u);
  EXPECT_EQ(target_pid(1), 100) << "a tray target exactly 10 s old is used";
  out.finish_session(1);

  // The tray target was taken out: the next tray begin has no target.
  sim::advance_clock(1s);
  ASSERT_EQ(out.begin_session(Origin::Tray), 2u);
  EXPECT_EQ(target_pid(2), std::nullopt);
  EXPECT_TRUE(*out.session_is_clipboard_only(2));
  out.finish_session(2);

  // Older than 10 s: not used.
  sim::set_frontmost(editor);
  out.prime_tray_target();
  // One nanosecond past the 10 s limit, the primed target is discarded and the session has none.
  sim::advance_clock(10s + 1ns);
  ASSERT_EQ(out.begin_session(Origin::Tray), 3u);
  EXPECT_EQ(target_pid(3), std::nullopt);
  out.finish_session(3);

  // A shortcut begin takes the tray target out and uses the frontmost app.
  out.prime_tray_target();
  sim::set_frontmost(browser);
  sim::advance_clock(1s);
  // The shortcut begin targets frontmost pid 200 and also drops the target primed just before.
  // Tray session 5 therefore finds no target.
  ASSERT_EQ(out.begin_session(Origin::Shortcut), 4u);
  EXPECT_EQ(target_pid(4), 200);
  out.finish_session(4);
  sim::advance_clock(1s);
  ASSERT_EQ(out.begin_session(Origin::Tray), 5u);
  EXPECT_EQ(target_pid(5), std::nullopt);
}

// Begin 1 is still within 150 ms, so it returns the existing session and leaves the primed target
// untouched. The next, non-recent tray begin consumes that target.
TEST_F(SessionsTest, RecentBeginLeavesTheTrayTargetInPlace) {
  auto editor = sim::launch_application(100, "editor");
  ASSERT_EQ(out.begin_session(Origin::Tray), 1u);
  sim::set_frontmost(editor);
  out.prime_tray_target();
  ASSERT_EQ(out.begin_session(Origin::Tray), 1u);  // recent: nothing taken
  out.finish_session(1);
  sim::advance_clock(1s);
  ASSERT_EQ(out.begin_session(Origin::Tray), 2u);
  EXPECT_EQ(target_pid(2), 100);
}

// A prime taken while the owner is frontmost records nothing and releases the handle held by the
// earlier record.
TEST_F(SessionsTest, PrimeWhileTheOwnerIsFrontmostClearsTheTrayTarget) {
  auto editor = sim::launch_application(100, "editor");
  auto owner = sim::launch_application(kOwner, "owner");
  sim::set_frontmost(editor);
  out.prime_tray_target();
  sim::set_frontmost(owner);
  out.prime_tray_target();
  EXPECT_EQ(sim::outstanding_handles(editor), 1) << "the recorded handle was released";
  ASSERT_EQ(out.begin_session(Origin::Tray), 1u);
  EXPECT_EQ(target_pid(1), std::nullopt);
}

// Each session with a target holds one handle. Trace: two sessions give base+2; activating 2
// releases session 1's handle (base+1); rejecting 3 releases its own; the target query holds an
// extra handle until t leaves scope; finishing 2 returns to base.
TEST_F(SessionsTest, HandlesAreReleasedWhenSessionsLeave) {
  auto editor = sim::launch_application(100, "editor");
  sim::set_frontmost(editor);
  const long base = sim::outstanding_handles(editor);
  ASSERT_EQ(out.begin_session(Origin::Shortcut), 1u);
  sim::advance_clock(1s);
  ASSERT_EQ(out.begin_session(Origin::Shortcut), 2u);
  EXPECT_EQ(sim::outstanding_handles(editor), base + 2);
  ASSERT_TRUE(out.activate_session(2).ok());  // replaces 1
  EXPECT_EQ(sim::outstanding_handles(editor), base + 1);
  sim::advance_clock(1s);
  ASSERT_EQ(out.begin_session(Origin::Shortcut), 3u);
  out.reject_session_candidate(3);
  EXPECT_EQ(sim::outstanding_handles(editor), base + 1);
  {
    auto t = out.session_target(2);
    ASSERT_TRUE(t.ok() && t.value());
    EXPECT_EQ(sim::outstanding_handles(editor), base + 2) << "the query gives a reference of its own";
  }
  out.finish_session(2);
  EXPECT_EQ(sim::outstanding_handles(editor), base);
}

// With the state lock broken, queries report it as poisoned, current_session_id reads as none, and
// finish and prime do nothing. Begin still numbers onward, to 2.
TEST_F(SessionsTest, BrokenStateLock) {
  ASSERT_EQ(out.begin_session(Origin::Tray), 1u);
  Peer::break_lock(Peer::state(out));
  EXPECT_EQ(out.current_session_id(), std::nullopt);
  EXPECT_EQ(out.activate_session(1).error(), "paste:output state lock poisoned");
  EXPECT_EQ(out.require_session(1).error(), "paste:output state lock poisoned");
  EXPECT_EQ(out.session_target(1).error(), "paste:output state lock poisoned");
  EXPECT_EQ(out.session_is_clipboard_only(1).error(), "paste:output state lock poisoned");
  out.finish_session(1);  // does nothing
  out.prime_tray_target();
  sim::advance_clock(1s);
  EXPECT_EQ(out.begin_session(Origin::Tray), 2u) << "begin goes on regardless";
}

// Only activate needs the operation lock here. Reject and finish still change state, so after
// candidate 2 is rejected and 1 finished, no session remains.
TEST_F(SessionsTest, BrokenOperationLock) {
  ASSERT_EQ(out.begin_session(Origin::Tray), 1u);
  sim::advance_clock(1s);
  ASSERT_EQ(out.begin_session(Origin::Tray), 2u);
  Peer::break_lock(Peer::operation(out));
  EXPECT_EQ(out.activate_session(2).error(), "paste:output operation lock poisoned");
  out.reject_session_candidate(2);  // goes on
  EXPECT_EQ(out.current_session_id(), 1u);
  out.finish_session(1);  // goes on
  EXPECT_EQ(out.current_session_id(), std::nullopt);
}

// activate_target checks that the application still has the expected pid before asking for
// activation. A refusal fails without waiting; an accepted request waits 60 ms and then checks
// that the application is active. total_slept is cumulative, so 60 then 120 ms, and three requests
// were made.
TEST_F(SessionsTest, ActivateTarget) {
  auto editor = sim::launch_application(100, "editor");
  auto other = sim::launch_application(300, "other");
  sim::set_frontmost(other);

  sim::set_process_identifier(editor, 101);  // quit and replaced
  EXPECT_FALSE(activate_target(editor, 100));
  EXPECT_EQ(sim::activation_requests(editor), 0) << "no activation asked for";
  EXPECT_EQ(sim::total_slept(), 0ns);
  sim::set_process_identifier(editor, 100);

  sim::set_activation(editor, sim::Activation::kRefused);
  EXPECT_FALSE(activate_target(editor, 100));
  EXPECT_EQ(sim::total_slept(), 0ns);

  sim::set_activation(editor, sim::Activation::kAcceptedWithoutEffect);
  EXPECT_FALSE(activate_target(editor, 100));
  EXPECT_EQ(sim::total_slept(), 60ms);

  sim::set_activation(editor, sim::Activation::kTakesEffect);
  EXPECT_TRUE(activate_target(editor, 100));
  EXPECT_EQ(sim::total_slept(), 120ms);
  EXPECT_TRUE(editor.is_active());
  EXPECT_EQ(sim::activation_requests(editor), 3);
}

// ForbidOperationLock makes any attempt to take the operation lock throw UnexpectedFailure. finish
// needs that lock; begin does not. Holding the state lock, marked with StateLockMark, likewise
// forbids reject from taking the operation lock, and the refused attempt does not leave that lock
// broken.
TEST_F(SessionsTest, LockOrderIsEnforced) {
  {
    ForbidOperationLock forbid;
    EXPECT_THROW(out.finish_session(1), common::UnexpectedFailure);
    EXPECT_EQ(out.begin_session(Origin::Tray), 1u) << "begin takes the state lock only";
  }
  {
    common::BreakableGuard g(Peer::state(out));
    StateLockMark mark;
    EXPECT_TRUE(this_thread_holds_state_lock());
    EXPECT_THROW(out.reject_session_candidate(1), common::UnexpectedFailure);
  }
  EXPECT_FALSE(this_thread_holds_state_lock());
  EXPECT_FALSE(Peer::operation(out).is_broken());
}

}  // namespace
}  // namespace dictation_output
