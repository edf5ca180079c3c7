#pragma once

#include <cstddef>
#include <string>

// Texts the program stores hold at most 255 characters; what lies beyond is cut.
constexpr std::size_t MaxShortString = 255;

inline std::string CutShortString(std::string s) {
    if (s.size() > MaxShortString)
        s.resize(MaxShortString);
    return s;
}
