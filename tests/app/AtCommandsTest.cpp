/*
 * Checks the AT command texts built by the AtCommands functions: reset and dial strings, voice
 * mode and volume commands per modem type, touch tones, the hook flash and phone number filtering.
 * Each test either compares a returned string or adds commands to a TCommDataList and reads back
 * each entry's bytes and timeout through Sent.
 */
#include "AtCommands.h"

#include <gtest/gtest.h>

namespace {

// Entry i's bytes as a string, so that EXPECT_EQ can compare them with a literal; i must be below
// list.Count().
std::string Sent(const TCommDataList& list, int i) {
    const auto& b = list.Get(i).Data.Bytes();
    return std::string(b.begin(), b.end());
}

// The first and third strings match but the second differs, so the results show which index
// ResetCommandText picked.
const std::array<std::string, 3> StartInitStrings = {"&F1", "Z", "&F1"};

} // namespace

TEST(AtCommands, ResetAndDialTexts) {
    EXPECT_EQ(ResetCommandText(0, StartInitStrings), "ATH&F1");
    EXPECT_EQ(ResetCommandText(1, StartInitStrings), "ATHZ");
    EXPECT_EQ(ResetCommandText(2, StartInitStrings), "ATH&F1");
    EXPECT_EQ(ResetCommandText(0, {"", "", ""}), "ATH");

    EXPECT_EQ(DialCommandText("X4", "DT", "123"), "ATX4DT123;");
    EXPECT_EQ(DialCommandText("X3", "DP", "123"), "ATX3DP123;");
    // 6 characters before the number and the ';' after it fit in 255 up to 248 digits.
    const std::string fits(248, '5'), tooLong(249, '5');
    EXPECT_EQ(DialCommandText("X4", "DT", fits), "ATX4DT" + fits + ";");
    // With 249 digits the text with ';' would reach 256 characters (6 + 249 + 1), so the ';' is
    // left off.
    EXPECT_EQ(DialCommandText("X4", "DT", tooLong), "ATX4DT" + tooLong);
}

TEST(AtCommands, VoiceModePerModemType) {
    TCommDataList list;
    AddVoiceModeCommandTo(list, 0);
    AddVoiceModeCommandTo(list, 1);
    AddVoiceModeCommandTo(list, 2);
    EXPECT_EQ(Sent(list, 0), "AT#CLS=8#VLS=6A\r");
    EXPECT_EQ(list.Get(0).Timeout, 30000);
    EXPECT_EQ(Sent(list, 1), "ATH1#VCL=1#VPH\r");
    // Modem type 1 is the only one here whose voice command gets a timeout of -1 rather than
    // 30000.
    EXPECT_EQ(list.Get(1).Timeout, -1);
    EXPECT_EQ(Sent(list, 2), "AT#CLS=8#VLS=6A\r");
}

TEST(AtCommands, VolumeTexts) {
    struct Case {
        int modem, speaker, mic;
        bool muted;
        const char* expected; // nullptr: no command
    } const cases[] = {
        {0, -15, 3, false, "AT#SPK=1,15,3\r"},     {0, -15, 3, true, "AT#SPK=0,15,3\r"},
        {0, 0, 0, false, "AT#SPK=1,0,0\r"},        {2, 128, 200, false, "AT#VGR=128#VGT=200\r"},
        {2, 128, 200, true, "AT#VGR=128#VGT=0\r"}, {1, 5, 5, false, nullptr},
    };
    // A negative speaker value comes out as its magnitude. Muting zeroes the first field for type
    // 0 and the transmit gain for type 2. Type 1 adds no command.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modem << " " << c.speaker << " " << c.muted);
        TCommDataList list;
        AddVolumeCommandTo(list, c.modem, c.speaker, c.mic, c.muted);
        if (c.expected == nullptr) {
            EXPECT_EQ(list.Count(), 0);
        } else {
            ASSERT_EQ(list.Count(), 1);
            EXPECT_EQ(Sent(list, 0), c.expected);
            EXPECT_EQ(list.Get(0).Timeout, 30000);
        }
    }
}

TEST(AtCommands, TouchToneAndHookFlash) {
    EXPECT_EQ(TouchToneCommandText('5', 2), "AT#VTS={5,2}");
    // A ',' tone is written as it stands, giving two commas before the duration.
    EXPECT_EQ(TouchToneCommandText(',', 2), "AT#VTS={,,2}");
    EXPECT_EQ(TouchToneCommandText('#', 10), "AT#VTS={#,10}");
    TCommDataList list;
    list.AddCommand(HookFlashCommandText);
    EXPECT_EQ(Sent(list, 0), "ATX3D!\r\r");
}

TEST(AtCommands, FilterPhoneNumber) {
    struct {
        std::string text;
        std::string expected;
    } const cases[] = {
        {"+49 (0)30/123-45,6*7#", "4903012345,6*7#"},
        {"abc def", ""},
        {std::string(300, '1'), std::string(255, '1')},
        // Only the first 255 bytes are looked at: a pasted text of 200
        // letters and 100 digits keeps 55 digits.
        {std::string(200, 'x') + std::string(100, '7'), std::string(55, '7')},
        {std::string(255, 'x') + "123", ""},
    };
    // A number starting after byte 255, as in the last case, leaves an empty result.
    for (const auto& c : cases)
        EXPECT_EQ(FilterPhoneNumber(c.text), c.expected) << c.text;
}
