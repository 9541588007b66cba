// deliver and copy end to end: the text reaches the frontmost text field by
// Command-V, and the user's own clipboard comes back afterwards.

#include <climits>
#include <cstdlib>
#include <functional>

#include "clipboard/clipboard.h"
#include "clipboard/tiff_codec.h"
#include "delivery_fixture.h"
#include "support/process.h"

namespace delivery_test {
namespace {

// get_html returns the stored html wrapped in kHtmlPrefix and kHtmlSuffix, so the expectations
// wrap it the same way.
std::string framed(const std::string& html) {
  return std::string(clipboard::kHtmlPrefix) + html + clipboard::kHtmlSuffix;
}

clipboard::Clipboard open_clipboard() { return clipboard::Clipboard::open().value(); }

TEST_F(DeliveryTest, DeliverPastesAndGivesTheUsersClipboardBack) {
  testsupport::TempDir dir;
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir.write_file("notes.txt", "n").c_str(), real), nullptr);
  // Two 4-byte pixels. They are encoded once as TIFF to serve as the user's clipboard, and the
  // restored image is compared byte for byte.
  const clipboard::ImageData image{2, 1, {1, 2, 3, 4, 250, 0, 9, 128}};
  const std::string tiff = clipboard::encode_tiff(image).value();

  struct Case {
    const char* name;
    std::vector<PasteboardItem> users;
    std::function<void(clipboard::Clipboard&)> check;
  };
  // Each case puts a different kind of user clipboard in place before delivering, and its check
  // runs on the clipboard after the restore.
  const std::vector<Case> cases = {
      {"text", {text_item("mine")}, [](auto& c) { EXPECT_EQ(c.get_text().value(), "mine"); }},
      {"html with its plain text",
       {item({{PasteboardType::Html, "<b>mine</b>"}, {PasteboardType::String, "mine"}})},
       [](auto& c) {
         EXPECT_EQ(c.get_html().value(), framed("<b>mine</b>"));
         EXPECT_EQ(c.get_text().value(), "mine");
       }},
      {"html alone", {item({{PasteboardType::Html, "<b>mine</b>"}})},
       [](auto& c) {
         EXPECT_EQ(c.get_html().value(), framed("<b>mine</b>"));
         // After restoring html alone, no plain text appears, so the restore adds no string
         // flavour of its own.
         EXPECT_FALSE(c.get_text().ok());
       }},
      {"image", {item({{PasteboardType::Tiff, tiff}})},
       [&](auto& c) { EXPECT_EQ(c.get_image().value().bytes, image.bytes); }},
      {"file list", {item({{PasteboardType::FileUrl, platform::file_url_with_path(real)}})},
       [&](auto& c) { EXPECT_EQ(c.get_file_list().value(), std::vector<std::string>{real}); }},
  };
  // One session serves every case; the field and the pasteboard are reset per case.
  const uint64_t s = begin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::open_text_field(kApp, "Dear ");
    sim::set_pasteboard_items(c.users);
    const auto start = platform::now();
    // deliver runs on its own thread while this thread serves the run loop, where the keyboard
    // work is done.
    auto outcome = as_request([&] { return out.deliver(s, "Sam, thanks!"); });
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(*outcome, DeliveryOutcome::Inserted);
    EXPECT_EQ(outcome->serialize(), json::Value("inserted"));
    // 60 ms activation, 4 key events settling, then the final 300 ms.
    EXPECT_GE(platform::now() - start, std::chrono::milliseconds(440));
    EXPECT_EQ(scene.field(), "Dear Sam, thanks!");
    // The restore runs on a thread of its own, so the clipboard is read only after every restore
    // thread has ended.
    wait_for_restores();
    auto clip = open_clipboard();
    c.check(clip);
    EXPECT_FALSE(Peer::active_lease(out).has_value());
  }
}

TEST_F(DeliveryTest, TheUserCopyingAfterThePasteWins) {
  sim::set_pasteboard_items({text_item("old")});
  // The user copies right after Command-V went out, before the restore.
  sim::set_keyboard_event_creation_filter([](uint16_t code, bool down) {
    // Copies "newer" when key 55 is released, that is, after the paste keystroke. Returning false
    // lets every event be created.
    if (code == 55 && !down) sim::set_pasteboard_items({text_item("newer")});
    return false;
  });
  const uint64_t s = begin();
  auto outcome = as_request([&] { return out.deliver(s, "hello"); });
  EXPECT_EQ(outcome.value(), DeliveryOutcome::Inserted);
  wait_for_restores();
  EXPECT_EQ(scene.field(), "Dear hello");
  // The restore finds that its text is no longer on the clipboard and leaves the user's newer
  // copy.
  EXPECT_EQ(sim::pasteboard_text(), "newer");
  EXPECT_FALSE(Peer::active_lease(out).has_value());
}

TEST_F(DeliveryTest, AFailingPasteKeystrokeLeavesTheTextOnTheClipboardSilently) {
  sim::set_pasteboard_items({text_item("mine")});
  // Returning true for key 55 going down stops that event from being created, so the paste never
  // goes out and deliver reports Copied.
  sim::set_keyboard_event_creation_filter([](uint16_t code, bool down) { return code == 55 && down; });
  const uint64_t s = begin();
  auto outcome = as_request([&] { return out.deliver(s, "dictated"); });
  EXPECT_EQ(outcome.value(), DeliveryOutcome::Copied);
  wait_for_restores();
  // The dictated text stays and the user's "mine" is not brought back.
  EXPECT_EQ(sim::pasteboard_text(), "dictated");
  EXPECT_EQ(scene.field(), "Dear ");
  EXPECT_FALSE(Peer::active_lease(out).has_value());

  // The session is clipboard-only from now on.
  sim::set_keyboard_event_creation_filter(nullptr);
  // Even with the filter removed, the session goes on only copying, and live typing is refused.
  EXPECT_EQ(as_request([&] { return out.deliver(s, "more"); }).value(), DeliveryOutcome::Copied);
  EXPECT_EQ(sim::pasteboard_text(), "more");
  EXPECT_EQ(as_request([&] { return out.type_delta(s, "x", 0); }).error(),
            "preflight:dictation session is clipboard-only");
}

// Each setup returns a session whose target cannot receive a paste, so deliver copies without
// posting a single event.
TEST_F(DeliveryTest, WithoutAnActivatableTargetTheTextIsCopied) {
  struct Case {
    const char* name;
    std::function<uint64_t()> setup;  // gives the session
  };
  const std::vector<Case> cases = {
      {"activation refused",
       [&] {
         uint64_t s = begin();
         sim::set_activation(scene.app, sim::Activation::kRefused);
         return s;
       }},
      {"focus lost to another application",
       [&] {
         uint64_t s = begin();
         // Another application is frontmost, and activating the target is accepted but changes
         // nothing.
         sim::set_frontmost(sim::launch_application(9000));
         sim::set_activation(scene.app, sim::Activation::kAcceptedWithoutEffect);
         return s;
       }},
      {"no target", [&] { return out.begin_session(Origin::Tray); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::set_frontmost(scene.app);
    sim::set_activation(scene.app, sim::Activation::kTakesEffect);
    sim::set_pasteboard_items({text_item("mine")});
    sim::advance_clock(std::chrono::seconds(1));
    const uint64_t s = c.setup();
    // s - 1 is the previous case's session only because each setup begins exactly one session.
    out.finish_session(s - 1);  // the previous case's session
    EXPECT_EQ(as_request([&] { return out.deliver(s, "dictated"); }).value(), DeliveryOutcome::Copied);
    EXPECT_EQ(sim::pasteboard_text(), "dictated");
    EXPECT_EQ(scene.field(), "Dear ");
    EXPECT_TRUE(sim::posted_events().empty());
    EXPECT_FALSE(Peer::active_lease(out).has_value());
    out.finish_session(s);
  }
}

// copy_for_session drops the pending lease. The empty text it copied stays even after the session
// finishes, and "mine" never returns.
TEST_F(DeliveryTest, CopyLeavesTheTextAndGivesUpAPendingRestore) {
  sim::set_pasteboard_items({text_item("mine")});
  const uint64_t s = begin();
  // Staging takes a lease holding a snapshot of "mine", as a paste does.
  ASSERT_TRUE(out.stage_clipboard(s, "staged").ok());  // as a paste would
  ASSERT_TRUE(Peer::active_lease(out).has_value());
  auto copied = as_request([&] { return out.copy_for_session(s, ""); });
  EXPECT_EQ(copied.value(), DeliveryOutcome::Copied);
  EXPECT_EQ(copied->serialize(), json::Value("copied"));
  EXPECT_EQ(sim::pasteboard_text(), "");
  EXPECT_FALSE(Peer::active_lease(out).has_value());
  out.finish_session(s);
  wait_for_restores();
  EXPECT_EQ(sim::pasteboard_text(), "");
}

TEST_F(DeliveryTest, FinishingASessionGivesItsClipboardBackAfterTheRestoreDelay) {
  sim::set_pasteboard_items({text_item("mine")});
  const uint64_t s = begin();
  ASSERT_TRUE(out.stage_clipboard(s, "staged").ok());
  sim::advance_clock(std::chrono::milliseconds(100));
  sim::reset_sleep_account();
  out.finish_session(s);
  wait_for_restores();
  EXPECT_EQ(sim::pasteboard_text(), "mine");
  // The wait counts from the staging: 100 ms had already passed, so 200 ms remain of a 300 ms
  // delay.
  EXPECT_EQ(sim::total_slept(), std::chrono::milliseconds(200));

  // Long after the staging, no wait at all.
  const uint64_t s2 = [&] { sim::advance_clock(std::chrono::seconds(1)); return begin(); }();
  ASSERT_TRUE(out.stage_clipboard(s2, "again").ok());
  sim::advance_clock(std::chrono::seconds(1));
  sim::reset_sleep_account();
  out.finish_session(s2);
  wait_for_restores();
  EXPECT_EQ(sim::pasteboard_text(), "mine");
  // A second after staging the delay has already run out, so the restore sleeps 0 ms.
  EXPECT_EQ(sim::total_slept(), std::chrono::milliseconds(0));
}

TEST_F(DeliveryTest, RefusalsBeforeAnyWork) {
  sim::set_pasteboard_items({text_item("mine")});
  const uint64_t active = begin();
  sim::advance_clock(std::chrono::seconds(1));
  const uint64_t candidate = begin();
  ASSERT_NE(active, candidate);

  // The active session delivering empty text reports Inserted, yet no event is posted and the
  // clipboard is untouched.
  EXPECT_EQ(out.deliver(active, "").value(), DeliveryOutcome::Inserted);
  // The second begin made a candidate, not the active session, so every method refuses it as
  // stale.
  EXPECT_EQ(out.deliver(candidate, "x").error(), "paste:stale dictation session");
  EXPECT_EQ(out.copy_for_session(candidate, "x").error(), "paste:stale dictation session");
  EXPECT_EQ(out.type_delta(candidate, "x", 0).error(), "preflight:stale dictation session before live typing");
  EXPECT_TRUE(sim::posted_events().empty());
  EXPECT_EQ(sim::pasteboard_text(), "mine");

  // The pasteboard's refusal comes back as the error text, and the clipboard generation stays 0
  // because nothing was staged.
  sim::set_pasteboard_refuses_writes(true);
  EXPECT_EQ(as_request([&] { return out.deliver(active, "x"); }).error(),
            "clipboard:write failed: Unknown error while interacting with the clipboard: "
            "NSPasteboard#writeObjects: returned false");
  EXPECT_EQ(Peer::clipboard_generation(out), 0u);
  sim::set_pasteboard_refuses_writes(false);

  // With the operation lock poisoned, deliver and type_delta report under paste and
  // copy_for_session under clipboard.
  Peer::break_lock(Peer::operation(out));
  EXPECT_EQ(out.deliver(active, "x").error(), "paste:output operation lock poisoned");
  EXPECT_EQ(out.type_delta(active, "x", 0).error(), "paste:output operation lock poisoned");
  EXPECT_EQ(out.copy_for_session(active, "x").error(), "clipboard:output operation lock poisoned");
}

// With the state lock poisoned, the clipboard methods report under clipboard and deliver under
// paste.
TEST_F(DeliveryTest, ABrokenStateLockStopsTheClipboardWork) {
  const uint64_t s = begin();
  Peer::break_lock(Peer::state(out));
  EXPECT_EQ(out.stage_clipboard(s, "x").error(), "clipboard:output state lock poisoned");
  EXPECT_EQ(out.copy_only(s, "x").error(), "clipboard:output state lock poisoned");
  EXPECT_EQ(out.latch_staged_copy_only(s, 0, "x").error(), "clipboard:output state lock poisoned");
  EXPECT_EQ(out.deliver(s, "x").error(), "paste:output state lock poisoned");
}

}  // namespace
}  // namespace delivery_test
