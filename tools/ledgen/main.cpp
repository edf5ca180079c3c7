// Writes the eight lamp pictures NAME.bmp into the directory given.
#include "LedPictures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ledgen <output directory>\n";
        return 2;
    }
    // Nothing creates this directory. If it is missing, the first open fails and the program stops
    // there.
    const std::filesystem::path dir = argv[1];
    for (const TLedPicture& picture : LedPictures) {
        const std::vector<std::uint8_t> bytes = LedBitmapFile(picture.fillIndex);
        const std::filesystem::path file = dir / (std::string(picture.name) + ".bmp");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Checked after the write, so this catches both a failed open and a failed write. Pictures
        // written earlier stay on disk.
        if (!out) {
            std::cerr << "ledgen: cannot write " << file << "\n";
            return 1;
        }
    }
    return 0;
}
