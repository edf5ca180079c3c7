#include "LedPictures.h"

#include <cstring>

const std::array<TLedPicture, 8> LedPictures{{
    {"REDON", 12},
    {"REDOFF", 4},
    {"GRON", 10},
    {"GROFF", 2},
    {"YWON", 14},
    {"YWOFF", 6},
    {"BLON", 9},
    {"BLOFF", 1},
}};

namespace {

// The 16-colour standard palette as (R, G, B); the file stores it as B, G, R.
constexpr std::uint8_t Palette[16][3] = {
    {0, 0, 0},     {0, 0, 128},     {0, 128, 0},     {0, 128, 128},   {128, 0, 0}, {128, 0, 128},
    {128, 128, 0}, {128, 128, 128}, {204, 204, 204}, {0, 0, 255},     {0, 255, 0}, {0, 255, 255},
    {255, 0, 0},   {255, 0, 255},   {255, 255, 0},   {255, 255, 255},
};

// The lamp as seen on the screen, top row first: 8 light grey, 0 black rim,
// W white highlight, F the disc colour.
constexpr const char* Rows[LedSide] = {
    "888880000088888", //
    "88800FFFFF00888", //
    "880FFFFFFFFF088", //
    "80FFWWFFFFFFF08", //
    "80FWFFFFFFFFF08", //
    "0FFWFFFFFFFFFF0", //
    "0FFFFFFFFFFFFF0", //
    "0FFFFFFFFFFFFF0", //
    "0FFFFFFFFFFFFF0", //
    "0FFFFFFFFFFFFF0", //
    "80FFFFFFFFFFF08", //
    "80FFFFFFFFFFF08", //
    "880FFFFFFFFF088", //
    "88800FFFFF00888", //
    "888880000088888", //
};

void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    Put16(out, at, static_cast<std::uint16_t>(value & 0xFFFF));
    Put16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}

constexpr std::size_t PaletteOffset = 26;
constexpr std::size_t PixelOffset = 74;
constexpr std::size_t RowBytes = 8;

} // namespace

std::uint8_t LedPixelIndex(std::uint8_t fillIndex, int x, int y) {
    switch (Rows[y][x]) {
    case '8':
        return 8;
    case '0':
        return 0;
    case 'W':
        return 15;
    default:
        return fillIndex;
    }
}

std::vector<std::uint8_t> LedBitmapFile(std::uint8_t fillIndex) {
    std::vector<std::uint8_t> out(LedFileSize, 0);
    // File header: type, the size of both headers, hotspot, offset of the pixels.
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, 26);
    Put16(out, 6, 7);
    Put16(out, 8, 7);
    Put32(out, 10, PixelOffset);
    // The 12-byte information header of OS/2 1.x.
    Put32(out, 14, 12);
    Put16(out, 18, LedSide);
    Put16(out, 20, LedSide);
    Put16(out, 22, 1);
    Put16(out, 24, 4);
    for (std::size_t i = 0; i < 16; ++i) {
        out[PaletteOffset + 3 * i] = Palette[i][2];
        out[PaletteOffset + 3 * i + 1] = Palette[i][1];
        out[PaletteOffset + 3 * i + 2] = Palette[i][0];
    }
    // Bottom row first; two pixels a byte, the left one in the high nibble.
    for (int row = 0; row < LedSide; ++row) {
        const int y = LedSide - 1 - row;
        std::uint8_t* line = &out[PixelOffset + RowBytes * static_cast<std::size_t>(row)];
        for (int x = 0; x < LedSide; ++x) {
            const std::uint8_t index = LedPixelIndex(fillIndex, x, y);
            line[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
        }
    }
    return out;
}
