// The clipboard library against the simulated general pasteboard.

#include "clipboard/clipboard.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>

#include "clipboard/tiff_codec.h"
#include "platform/desktop_control.h"
#include "support/process.h"

namespace {

using platform::PasteboardItem;
using platform::PasteboardType;
namespace sim = platform::sim;

// Each test starts and ends with the simulated desktop reset, so availability, refused writes and
// items set by one test never reach the next.
class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { sim::reset_desktop_io(); }
  void TearDown() override { sim::reset_desktop_io(); }

  // Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a helper that
  // returns a value.
  clipboard::Clipboard open() {
    auto c = clipboard::Clipboard::open();
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
  }
};

// Builds one pasteboard item holding each given type with its bytes.
PasteboardItem item(std::initializer_list<std::pair<PasteboardType, std::string>> flavours) {
  PasteboardItem i;
  for (const auto& [type, bytes] : flavours) i.set(type, bytes);
  return i;
}

TEST_F(ClipboardTest, OpenFailsWithoutAGeneralPasteboard) {
  sim::set_general_pasteboard_available(false);
  auto c = clipboard::Clipboard::open();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "The selected clipboard is not supported with the current system configuration.");
}

// On an empty pasteboard every read fails; afterwards each read scans items in order for its own
// type.
TEST_F(ClipboardTest, ReadsTakeTheFirstItemWithTheFlavourAndFailWithoutOne) {
  auto c = open();
  EXPECT_FALSE(c.get_text().ok());
  EXPECT_FALSE(c.get_html().ok());
  EXPECT_FALSE(c.get_image().ok());
  EXPECT_FALSE(c.get_file_list().ok());

  // The text read skips the first item, which has only HTML, and returns "first" rather than the
  // third item's "second"; the HTML read returns the first item's HTML rather than the third's.
  sim::set_pasteboard_items({item({{PasteboardType::Html, "<b>x</b>"}}),
                             item({{PasteboardType::String, "first"}}),
                             item({{PasteboardType::String, "second"}, {PasteboardType::Html, "<i>y</i>"}})});
  EXPECT_EQ(c.get_text().value(), "first");
  EXPECT_EQ(c.get_html().value(), "<b>x</b>");
}

TEST_F(ClipboardTest, TextWriteReplacesEverythingAndARefusedWriteLeavesItEmpty) {
  auto c = open();
  // Two items of different types are in place, so the check below shows the write replaced both
  // with one single-type item.
  sim::set_pasteboard_items({item({{PasteboardType::Html, "h"}}), item({{PasteboardType::String, "s"}})});
  ASSERT_TRUE(c.set_text("dictated").ok());
  auto items = sim::pasteboard_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].flavours.size(), 1u);
  EXPECT_EQ(c.get_text().value(), "dictated");
  ASSERT_TRUE(c.set_text("").ok());
  EXPECT_EQ(c.get_text().value(), "");

  // A refused write still leaves the pasteboard empty, not holding the earlier "" text.
  sim::set_pasteboard_refuses_writes(true);
  auto refused = c.set_text("x");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Unknown error while interacting with the clipboard: NSPasteboard#writeObjects: returned false");
  EXPECT_TRUE(sim::pasteboard_items().empty());
}

// The fragment is wrapped in a fixed document with a UTF-8 meta tag; the plain text is stored only
// when one is passed.
TEST_F(ClipboardTest, HtmlIsFramedAndCarriesItsAlternativeOnlyWhenGiven) {
  auto c = open();
  const std::string framed =
      "<html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>"
      "<body><b>bold</b></body></html>";
  ASSERT_TRUE(c.set_html("<b>bold</b>", std::string_view("bold")).ok());
  EXPECT_EQ(c.get_html().value(), framed);
  EXPECT_EQ(c.get_text().value(), "bold");

  ASSERT_TRUE(c.set_html("<b>bold</b>", std::nullopt).ok());
  EXPECT_EQ(c.get_html().value(), framed);
  // With no alternative, reading text fails, which also shows the earlier "bold" text was
  // replaced.
  EXPECT_FALSE(c.get_text().ok());

  sim::set_pasteboard_refuses_writes(true);
  EXPECT_FALSE(c.set_html("<b>bold</b>", std::string_view("bold")).ok());
  EXPECT_TRUE(sim::pasteboard_items().empty());
}

// 3 × 2 pixels at 4 bytes each give 24 bytes; some alphas are 0, 4, 17 or 128, so any alpha
// premultiplication would change the colours.
clipboard::ImageData sample_image() {
  clipboard::ImageData image;
  image.width = 3;
  image.height = 2;
  // Partly transparent pixels whose colours must come back unchanged.
  image.bytes = {255, 0,   0,  255, 0,   255, 0,   128, 10, 20, 30, 0,
                 1,   2,   3,  4,   200, 100, 50,  255, 9,  99, 199, 17};
  return image;
}

TEST_F(ClipboardTest, ImagesTravelAsTiffAndComeBackExactly) {
  auto c = open();
  ASSERT_TRUE(c.set_image(sample_image()).ok());
  auto items = sim::pasteboard_items();
  auto tiff = items.at(0).data_for(PasteboardType::Tiff);
  ASSERT_NE(tiff, nullptr);
  // "II" is the TIFF marker for little-endian byte order.
  EXPECT_EQ(tiff->substr(0, 2), "II");
  auto back = c.get_image();
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->width, 3u);
  EXPECT_EQ(back->height, 2u);
  EXPECT_EQ(back->bytes, sample_image().bytes);

  clipboard::ImageData wrong = sample_image();
  // 23 bytes no longer match 3 × 2 × 4, so the write is refused.
  wrong.bytes.pop_back();
  EXPECT_FALSE(c.set_image(wrong).ok());
}

// A TIFF written by another program: 8-bit RGB without alpha, two strips.
std::string rgb_tiff(uint32_t width, uint32_t height) {
  // The file is read back before the function returns, while the temporary folder still exists.
  testsupport::TempDir dir;
  std::string path = dir / "rgb.tif";
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  std::vector<uint8_t> row(width * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Pixel (x, y) gets red x, green y and blue 7, so a decoded pixel shows its own position.
      row[x * 3] = static_cast<uint8_t>(x), row[x * 3 + 1] = static_cast<uint8_t>(y), row[x * 3 + 2] = 7;
    }
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  return testsupport::read_file(path);
}

// A little-endian TIFF whose header claims `width` × `height` RGBA pixels but
// whose strip holds only a few bytes.
std::string oversized_tiff(uint32_t width, uint32_t height) {
  // The header gives the byte order and then the offset 8 of the one directory that follows it.
  std::string out = std::string("II*\0", 4);
  auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
  auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  u32(8);
  // Each triple is a tag, a field type and one value; type 3 values take two bytes plus two zero
  // bytes, others four.
  const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>> entries = {
      {256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, 1}, {262, 3, 2},
      {273, 4, 200},   {277, 3, 4},      {278, 4, 1}, {279, 4, 16}, {338, 3, 2}};
  u16(static_cast<uint16_t>(entries.size()));
  for (const auto& [tag, type, value] : entries) {
    u16(tag), u16(type), u32(1);
    if (type == 3) u16(static_cast<uint16_t>(value)), u16(0); else u32(value);
  }
  // The directory ends at 8 + 2 + 10 × 12 + 4 = 134; the 0x7f padding then fills the data up to
  // 216 bytes.
  u32(0);
  out.resize(216, '\x7f');
  return out;
}

TEST_F(ClipboardTest, ImageDecodingAcceptsOtherTiffsAndRefusesHugeOnesBeforeAllocating) {
  auto rgb = clipboard::decode_tiff(rgb_tiff(5, 4));
  ASSERT_TRUE(rgb.ok()) << rgb.error();
  // 5 × 4 pixels × 4 bytes = 80; pixel (1, 1) starts at (1 × 5 + 1) × 4 = 24, and the missing
  // alpha comes back as 255.
  ASSERT_EQ(rgb->bytes.size(), 5u * 4 * 4);
  EXPECT_EQ(std::vector<uint8_t>(rgb->bytes.begin() + 4 * 6, rgb->bytes.begin() + 4 * 7),
            (std::vector<uint8_t>{1, 1, 7, 255}));  // pixel (1, 1)

  // 8192 × 16385 RGBA pixels need 536,903,680 bytes, just over the bound.
  auto huge = clipboard::decode_tiff(oversized_tiff(8192, 16385));
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().find("536903680"), std::string::npos) << huge.error();
  EXPECT_FALSE(clipboard::decode_tiff("not a tiff").ok());

  // The same bound holds when the oversized TIFF is read through the pasteboard.
  sim::set_pasteboard_items({item({{PasteboardType::Tiff, oversized_tiff(65535, 65535)}})});
  EXPECT_FALSE(open().get_image().ok());
}

TEST_F(ClipboardTest, FileListsHoldCanonicalExistingUtf8PathsInOrder) {
  testsupport::TempDir dir;
  std::string a = dir.write_file("a b%.txt", "a");
  std::string b = dir.write_file("b.txt", "b");
  std::string bad = dir.write_file("bad\xff", "x");
  ASSERT_EQ(::symlink(b.c_str(), (dir / "link").c_str()), 0);
  // The temporary folder is resolved first because the stored paths are canonical.
  char real[PATH_MAX];
  ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
  const std::string root = real;

  auto c = open();
  // The link resolves to b.txt, the missing file and the non-UTF-8 name are dropped, and "/./"
  // collapses; the kept paths stay in the given order.
  ASSERT_TRUE(c.set_file_list({dir / "link", dir / "missing", bad, dir.path() + "/./" + "a b%.txt"}).ok());
  EXPECT_EQ(c.get_file_list().value(), (std::vector<std::string>{root + "/b.txt", root + "/a b%.txt"}));
  // Each kept path becomes its own pasteboard item.
  EXPECT_EQ(sim::pasteboard_items().size(), 2u);

  // A list in which no path survives is refused, and the pasteboard is left empty.
  EXPECT_FALSE(c.set_file_list({dir / "missing", bad}).ok());
  EXPECT_TRUE(sim::pasteboard_items().empty());
  EXPECT_FALSE(c.get_file_list().ok());
}

}  // namespace
