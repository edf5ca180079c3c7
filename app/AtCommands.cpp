/*
 * Builds the text commands the dialer sends to the modem and queues the voice-mode and volume
 * commands onto a TCommDataList, picking the text by modem index 0, 1 or 2. The texts that are
 * returned pass through CutShortString.
 */
#include "AtCommands.h"

#include "ShortString.h"

#include <cstdio>

std::string ResetCommandText(std::int32_t modemIndex,
                             const std::array<std::string, 3>& initStrings) {
    // at() throws std::out_of_range for an index outside 0..2, so a bad index never reads past the
    // array.
    return CutShortString("ATH" + initStrings.at(static_cast<std::size_t>(modemIndex)));
}

std::string DialCommandText(const std::string& dialToneCmd, const std::string& dialCmd,
                            const std::string& number) {
    return CutShortString("AT" + dialToneCmd + dialCmd + number + ";");
}

void AddVoiceModeCommandTo(TCommDataList& list, std::int32_t modemIndex) {
    // Type 1 queues its command through AddCommandTimeout with -1. Every other index, including
    // any value outside 0..2, gets the plain AddCommand text.
    if (modemIndex == 1)
        list.AddCommandTimeout("ATH1#VCL=1#VPH", -1);
    else
        list.AddCommand("AT#CLS=8#VLS=6A");
}

std::int16_t AbsSmallInt(std::int16_t x) {
    // Stays 16-bit like the field it comes from: -32768 has no positive twin.
    return x > 0 ? x : static_cast<std::int16_t>(-x);
}

void AddVolumeCommandTo(TCommDataList& list, std::int32_t modemIndex, std::int32_t speaker,
                        std::int32_t mic, bool muted) {
    char text[256];
    if (modemIndex == 0) {
        // The volumes are narrowed to 16 bits and made positive. For example, speaker -500 and mic
        // -20, unmuted, give "AT#SPK=1,500,20", and muting only turns the first field into 0.
        std::snprintf(text, sizeof text, "AT#SPK=%d,%d,%d", muted ? 0 : 1,
                      AbsSmallInt(static_cast<std::int16_t>(speaker)),
                      AbsSmallInt(static_cast<std::int16_t>(mic)));
        list.AddCommand(text);
    } else if (modemIndex == 2) {
        // Type 2 sends the speaker value as it stands and replaces mic with 0 when muted. Type 1
        // matches neither branch and queues nothing.
        std::snprintf(text, sizeof text, "AT#VGR=%d#VGT=%d", speaker, muted ? 0 : mic);
        list.AddCommand(text);
    }
}

std::string TouchToneCommandText(char key, std::int16_t duration) {
    // The duration is written in decimal, so key '5' with duration 2 gives "AT#VTS={5,2}".
    return CutShortString("AT#VTS={" + std::string(1, key) + "," + std::to_string(duration) + "}");
}

std::string FilterPhoneNumber(const std::string& s) {
    // The text is cut to a short string first: only its first 255 bytes count.
    std::string out;
    // Everything else is dropped, so "(555) 123-4567,,#" becomes "5551234567,,#".
    for (char c : CutShortString(s))
        if ((c >= '0' && c <= '9') || c == '*' || c == '#' || c == ',')
            out += c;
    return out;
}
