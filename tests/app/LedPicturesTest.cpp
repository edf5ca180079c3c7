/*
 * Checks the LED picture generator against the committed resources/led bitmaps, byte for byte. It
 * also checks the names and fill indices in lamp order, the OS/2 header and palette, and the 4-bit
 * pixel layout: bottom row first, with the left pixel of each pair in the high nibble. Nibble
 * reads single pixels straight from the file bytes so that the layout is tested independently of
 * LedPixelIndex.
 */
#include "LedPictures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads the whole file as raw bytes; a missing file yields an empty vector, which then fails the
// size check.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint8_t Nibble(const std::vector<std::uint8_t>& file, int x, int rowFromBottom) {
    // Pixels start at byte 74, the offset written in the header. Each row of 15 four-bit pixels
    // takes 7.5 bytes and is padded to 8. For example, x 5 in row 2 from the bottom is byte 74 +
    // 16 + 2 = 92, low nibble because x is odd.
    const std::uint8_t byte = file[74 + 8 * rowFromBottom + x / 2];
    return x % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

} // namespace

// The committed pictures are what the generator writes, byte for byte.
TEST(LedPictures, CommittedFilesMatchTheGenerator) {
    const std::filesystem::path dir = std::filesystem::path(QARNITH2_SOURCE_DIR) / "resources/led";
    for (const TLedPicture& picture : LedPictures) {
        // Names the picture in any failure message, so a mismatch points at its file.
        SCOPED_TRACE(picture.name);
        const std::vector<std::uint8_t> committed =
            ReadFile(dir / (std::string(picture.name) + ".bmp"));
        EXPECT_EQ(committed.size(), LedFileSize);
        EXPECT_EQ(committed, LedBitmapFile(picture.fillIndex));
    }
}

TEST(LedPictures, NamesAndFillColoursInLampOrder) {
    const struct {
        const char* name;
        int fill;
    } expected[] = {{"REDON", 12}, {"REDOFF", 4}, {"GRON", 10}, {"GROFF", 2},
                    {"YWON", 14},  {"YWOFF", 6},  {"BLON", 9},  {"BLOFF", 1}};
    for (std::size_t i = 0; i < LedPictures.size(); ++i) {
        EXPECT_STREQ(LedPictures[i].name, expected[i].name);
        EXPECT_EQ(LedPictures[i].fillIndex, expected[i].fill);
    }
}

TEST(LedPictures, HeaderAndPaletteOfTheOs2Format) {
    const std::vector<std::uint8_t> file = LedBitmapFile(12);
    // 74 bytes before the pixels plus 15 rows of 8 bytes gives 74 + 120 = 194.
    ASSERT_EQ(file.size(), 194u);
    const std::vector<std::uint8_t> header{
        'B', 'M', 26, 0, 0,  0, 7,  0, 7, 0, 74, 0, 0, 0, // file header
        12,  0,   0,  0, 15, 0, 15, 0, 1, 0, 4,  0,       // information header
    };
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 26), header);
    // Blue, green, red per entry: dark blue, light grey, red, white.
    const struct {
        int index;
        std::uint8_t b, g, r;
    } entries[] = {
        {0, 0, 0, 0}, {1, 128, 0, 0}, {8, 204, 204, 204}, {12, 0, 0, 255}, {15, 255, 255, 255}};
    // Each palette entry is 3 bytes in blue, green, red order, starting right after the 26 header
    // bytes; entry 12 starts at 26 + 36 = 62.
    for (const auto& e : entries) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(file[26 + 3 * e.index], e.b);
        EXPECT_EQ(file[26 + 3 * e.index + 1], e.g);
        EXPECT_EQ(file[26 + 3 * e.index + 2], e.r);
    }
}

TEST(LedPictures, PixelsBottomRowFirstLeftPixelInTheHighNibble) {
    const std::vector<std::uint8_t> file = LedBitmapFile(9);
    // (x, row from the top, index as seen on the screen)
    const struct {
        int x, y, index;
    } pixels[] = {
        {0, 0, 8},  {14, 0, 8}, {0, 14, 8}, {14, 14, 8}, // corners
        {5, 0, 0},  {9, 0, 0},  {4, 1, 0},  {0, 5, 0},   // rim
        {14, 9, 0}, {7, 14, 0}, {7, 7, 9},  {5, 1, 9},   // rim, fill
        {4, 3, 15}, {5, 3, 15}, {3, 4, 15}, {3, 5, 15},  // highlight
        {6, 3, 9},  {12, 5, 9},
    };
    for (const auto& p : pixels) {
        SCOPED_TRACE(testing::Message() << "x " << p.x << " y " << p.y);
        // The table counts rows from the top while the file stores the bottom row first, so row y
        // is file row 14 - y. LedPixelIndex must agree with both.
        EXPECT_EQ(Nibble(file, p.x, 14 - p.y), p.index);
        EXPECT_EQ(LedPixelIndex(9, p.x, p.y), p.index);
    }
    // Column 15 is padding past the 15 real pixels and must be zero in every row.
    for (int row = 0; row < 15; ++row) {
        EXPECT_EQ(Nibble(file, 15, row), 0) << "the sixteenth nibble of row " << row;
    }
}
