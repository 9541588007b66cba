// Saving the user's clipboard as a snapshot and writing it back.

#include <gtest/gtest.h>

#include "clipboard/damaged_tiffs.h"
#include "dictation_output/clipboard_access.h"
#include "platform/desktop_control.h"
#include "support/process.h"

namespace {

using dictation_output::ClipboardSnapshot;
using dictation_output::restore_clipboard;
using platform::PasteboardItem;
using platform::PasteboardType;
namespace sim = platform::sim;

// Builds one pasteboard item that carries one flavour for each listed pair, set in the order
// given.
PasteboardItem item(std::initializer_list<std::pair<PasteboardType, std::string>> flavours) {
  PasteboardItem i;
  for (const auto& [type, bytes] : flavours) i.set(type, bytes);
  return i;
}

// Resets the simulated desktop before and after each test, so pasteboard items, refused writes and
// pasteboard availability set by one test never reach the next.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset_desktop_io(); }
  void TearDown() override { sim::reset_desktop_io(); }

  // Replaces the simulated pasteboard with `items`, opens the clipboard and snapshots it. EXPECT
  // is used rather than ASSERT because gtest's ASSERT cannot return from a function that returns a
  // value.
  ClipboardSnapshot snapshot_of(std::vector<PasteboardItem> items) {
    sim::set_pasteboard_items(std::move(items));
    auto c = dictation_output::open_clipboard();
    EXPECT_TRUE(c.ok());
    return dictation_output::take_clipboard_snapshot(c.value());
  }
};

// The cases go down the order of rules: file URLs win over an HTML item, HTML over a string or an
// image, an image over a string, a string when the image cannot be decoded, and Empty when there
// are no items.
TEST_F(SnapshotTest, TheFirstApplicableRuleGivesTheSnapshot) {
  testsupport::TempDir dir;
  std::string file = dir.write_file("f.txt", "x");
  char real[PATH_MAX];
  // The snapshot reports the resolved path, so the file URL is built from the resolved form too.
  ASSERT_NE(::realpath(file.c_str(), real), nullptr);
  clipboard::ImageData image{1, 1, {1, 2, 3, 4}};
  std::string tiff;
  {
    auto c = dictation_output::open_clipboard();
    ASSERT_TRUE(c->set_image(image).ok());
    tiff = *sim::pasteboard_items().at(0).data_for(PasteboardType::Tiff);
  }

  auto files = snapshot_of({item({{PasteboardType::FileUrl, platform::file_url_with_path(real)},
                                  {PasteboardType::String, "f.txt"}}),
                            item({{PasteboardType::Html, "<p>x</p>"}})});
  ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot::Files>(files.content));
  EXPECT_EQ(std::get<ClipboardSnapshot::Files>(files.content).paths, std::vector<std::string>{real});

  // An empty HTML flavour is still kept as HTML, with the string flavour beside it as its
  // alternative text.
  auto html = std::get<ClipboardSnapshot::Html>(
      snapshot_of({item({{PasteboardType::Html, ""}, {PasteboardType::String, "plain"}})}).content);
  EXPECT_EQ(html.html, "");
  EXPECT_EQ(html.alt_text, "plain");
  // With no string flavour, alt_text stays nullopt, and the TIFF beside the HTML does not take
  // over.
  auto html_only = std::get<ClipboardSnapshot::Html>(snapshot_of({item({{PasteboardType::Html, "<i>"}, {PasteboardType::Tiff, tiff}})}).content);
  EXPECT_EQ(html_only.alt_text, std::nullopt);

  auto img = snapshot_of({item({{PasteboardType::Tiff, tiff}, {PasteboardType::String, "t"}})});
  ASSERT_TRUE(std::holds_alternative<ClipboardSnapshot::Image>(img.content));
  EXPECT_EQ(std::get<ClipboardSnapshot::Image>(img.content).image.bytes, image.bytes);

  // An image that cannot be decoded is not kept; the plain text is.
  auto text = snapshot_of({item({{PasteboardType::Tiff, "garbage"}, {PasteboardType::String, ""}})});
  // An empty string still counts as text, so the snapshot is Text holding "" rather than Empty.
  EXPECT_EQ(std::get<ClipboardSnapshot::Text>(text.content).text, "");

  EXPECT_TRUE(std::holds_alternative<ClipboardSnapshot::Empty>(snapshot_of({}).content));
}

// A damaged image is no picture: the snapshot keeps the text beside it, and
// restoring it brings that text back.
TEST_F(SnapshotTest, ADamagedImageGivesWayToTheTextBesideIt) {
  for (const cliptest::DamagedTiff& c : cliptest::damaged_tiffs()) {
    SCOPED_TRACE(c.name);
    auto snapshot = snapshot_of({item({{PasteboardType::Tiff, c.tiff}, {PasteboardType::String, "hello"}})});
    const auto* text = std::get_if<ClipboardSnapshot::Text>(&snapshot.content);
    // The loop continues instead of asserting, so the remaining damaged files are still checked.
    if (text == nullptr) {
      ADD_FAILURE() << "not kept as text";
      continue;
    }
    EXPECT_EQ(text->text, "hello");
    // Other text is put on the pasteboard first, so finding "hello" afterwards shows that the
    // restore wrote it.
    sim::set_pasteboard_items({item({{PasteboardType::String, "dictated"}})});
    auto clipboard = dictation_output::open_clipboard();
    ASSERT_TRUE(restore_clipboard(*clipboard, snapshot).ok());
    EXPECT_EQ(sim::pasteboard_text(), "hello");
  }
}

TEST_F(SnapshotTest, RestoringWritesEachKindBackAndReportsFailuresByKind) {
  auto c = dictation_output::open_clipboard();
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(restore_clipboard(*c, {ClipboardSnapshot::Html{"<b>x</b>", "x"}}).ok());
  EXPECT_EQ(c->get_text().value(), "x");
  ASSERT_TRUE(restore_clipboard(*c, {ClipboardSnapshot::Text{"t"}}).ok());
  EXPECT_EQ(sim::pasteboard_text(), "t");
  ASSERT_TRUE(restore_clipboard(*c, {ClipboardSnapshot::Empty{}}).ok());
  EXPECT_EQ(sim::pasteboard_text(), "t");  // Empty leaves what is there

  // Each failure message starts with a prefix naming the kind of snapshot; rfind with position 0
  // returns 0 only when the text starts with that prefix.
  EXPECT_EQ(restore_clipboard(*c, {ClipboardSnapshot::Files{{"/no/such/file"}}}).error().rfind("clipboard:file-list restore failed: ", 0), 0u);
  // From here every write is refused, so the text, HTML and image restores each fail under their
  // own prefix.
  sim::set_pasteboard_refuses_writes(true);
  EXPECT_EQ(restore_clipboard(*c, {ClipboardSnapshot::Text{"t"}}).error(),
            "clipboard:write failed: Unknown error while interacting with the clipboard: "
            "NSPasteboard#writeObjects: returned false");
  EXPECT_EQ(restore_clipboard(*c, {ClipboardSnapshot::Html{"h", std::nullopt}}).error().rfind("clipboard:HTML restore failed: ", 0), 0u);
  EXPECT_EQ(restore_clipboard(*c, {ClipboardSnapshot::Image{{1, 1, {0, 0, 0, 0}}}}).error().rfind("clipboard:image restore failed: ", 0), 0u);

  // With no general pasteboard, opening the clipboard itself fails, at init.
  sim::set_general_pasteboard_available(false);
  EXPECT_EQ(dictation_output::open_clipboard().error(),
            "clipboard:init failed: The selected clipboard is not supported with the current system configuration.");
}

}  // namespace
