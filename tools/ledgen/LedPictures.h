#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The eight lamp pictures: 15 x 15 pixel, 16-colour OS/2 1.x bitmap files of
// 194 bytes that differ only in the fill colour of the disc.
struct TLedPicture {
    const char* name;       // the file's name without ".bmp", upper case
    std::uint8_t fillIndex; // palette index of the disc
};

// In lamp order: index = 2 x colour + (0 lit, 1 dark), red, green, yellow, blue.
extern const std::array<TLedPicture, 8> LedPictures;

constexpr std::size_t LedFileSize = 194;
constexpr int LedSide = 15;

// The palette index of the pixel at (x, y), y counted from the top row.
std::uint8_t LedPixelIndex(std::uint8_t fillIndex, int x, int y);

// The complete file for the disc colour fillIndex.
std::vector<std::uint8_t> LedBitmapFile(std::uint8_t fillIndex);
