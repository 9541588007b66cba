// The lease around pastes: which snapshot is kept, which restore may act.

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "delivery_fixture.h"
#include "support/process.h"

namespace delivery_test {
namespace {

// Each staging raises the generation by one. A restore that names an older generation does
// nothing, and only the latest one brings "mine" back and clears the lease.
TEST_F(DeliveryTest, ASecondPasteKeepsTheFirstSnapshotAndOnlyTheLatestRestoreActs) {
  sim::set_pasteboard_items({text_item("mine")});
  const uint64_t s = begin();
  const uint64_t g1 = out.stage_clipboard(s, "one").value();
  const uint64_t g2 = out.stage_clipboard(s, "two").value();  // "one" still there: reuse
  EXPECT_EQ(g2, g1 + 1);
  out.restore_if_current(s, g1, "one");  // overtaken: nothing happens
  EXPECT_EQ(sim::pasteboard_text(), "two");
  ASSERT_TRUE(Peer::active_lease(out).has_value());
  out.restore_if_current(s, g2, "two");
  EXPECT_EQ(sim::pasteboard_text(), "mine");
  EXPECT_FALSE(Peer::active_lease(out).has_value());
}

// Html the user copied between two stagings replaces the snapshot, and the lease's text and
// generation follow the newest staging.
TEST_F(DeliveryTest, WhatTheUserCopiesBetweenPastesIsSavedInstead) {
  sim::set_pasteboard_items({text_item("mine")});
  const uint64_t s = begin();
  ASSERT_TRUE(out.stage_clipboard(s, "one").ok());
  sim::set_pasteboard_items({item({{PasteboardType::Html, "<p>theirs</p>"}})});
  const uint64_t g = out.stage_clipboard(s, "two").value();
  auto lease = Peer::active_lease(out).value();
  ASSERT_TRUE(std::holds_alternative<dictation_output::ClipboardSnapshot::Html>(lease.snapshot.content));
  EXPECT_EQ(lease.text, "two");
  EXPECT_EQ(lease.generation, g);

  // The user copying the very text we staged counts as our staging.
  sim::set_pasteboard_items({text_item("two")});
  ASSERT_TRUE(out.stage_clipboard(s, "three").ok());
  EXPECT_TRUE(std::holds_alternative<dictation_output::ClipboardSnapshot::Html>(
      Peer::active_lease(out)->snapshot.content));
}

// The file behind the saved file URL is deleted, so the restore's write fails and the lease stays
// for the finishing session.
TEST_F(DeliveryTest, AFailedRestoreKeepsTheLeaseForTheFinishedSessionRestore) {
  testsupport::TempDir dir;
  char real[PATH_MAX];
  std::string path = dir.write_file("gone.txt", "x");
  ASSERT_NE(::realpath(path.c_str(), real), nullptr);
  sim::set_pasteboard_items({item({{PasteboardType::FileUrl, platform::file_url_with_path(real)}})});
  const uint64_t s = begin();
  const uint64_t g = out.stage_clipboard(s, "dictated").value();
  ASSERT_EQ(::unlink(real), 0);
  out.restore_if_current(s, g, "dictated");  // no file left to restore
  EXPECT_EQ(sim::pasteboard_text(), std::nullopt);
  ASSERT_TRUE(Peer::active_lease(out).has_value());

  // The failed write emptied the clipboard, so the finished restore no
  // longer sees our text there and gives up.
  out.finish_session(s);
  wait_for_restores();
  EXPECT_TRUE(sim::pasteboard_items().empty());
}

// With nothing on the clipboard to start with, the restore leaves the dictated text and clears the
// lease.
TEST_F(DeliveryTest, AnEmptySnapshotRestoresNothingAndClearsTheLease) {
  const uint64_t s = begin();
  const uint64_t g = out.stage_clipboard(s, "dictated").value();
  out.restore_if_current(s, g, "dictated");
  EXPECT_EQ(sim::pasteboard_text(), "dictated");
  EXPECT_FALSE(Peer::active_lease(out).has_value());
}

// The latch needs both the staged generation and the staged text. Once it succeeds, the generation
// rises, the lease is dropped and the session only copies.
TEST_F(DeliveryTest, TheLatchKeepsStagedTextOnlyWhileNothingMoved) {
  sim::set_pasteboard_items({text_item("mine")});
  const uint64_t s = begin();
  const uint64_t g = out.stage_clipboard(s, "dictated").value();
  EXPECT_EQ(out.latch_staged_copy_only(s, g + 1, "dictated").error(), "paste:stale staged clipboard");
  EXPECT_EQ(out.latch_staged_copy_only(s, g, "dictate").error(), "paste:stale staged clipboard");
  ASSERT_TRUE(Peer::active_lease(out).has_value());

  ASSERT_TRUE(out.latch_staged_copy_only(s, g, "dictated").ok());
  EXPECT_EQ(Peer::clipboard_generation(out), g + 1);
  EXPECT_FALSE(Peer::active_lease(out).has_value());
  EXPECT_EQ(sim::pasteboard_text(), "dictated");
  EXPECT_EQ(out.type_delta(s, "x", 0).error(), "preflight:dictation session is clipboard-only");
}

// Activating the second session hands over the first session's lease, and a restore thread brings
// "mine" back.
TEST_F(DeliveryTest, ActivatingTheCandidateHandsTheReplacedSessionsLeaseOver) {
  sim::set_pasteboard_items({text_item("mine")});
  const uint64_t first = begin();
  ASSERT_TRUE(out.stage_clipboard(first, "dictated").ok());
  sim::advance_clock(std::chrono::seconds(1));
  const uint64_t second = begin();
  ASSERT_TRUE(out.activate_session(second).ok());
  wait_for_restores();
  EXPECT_EQ(sim::pasteboard_text(), "mine");
}

}  // namespace
}  // namespace delivery_test
