/*
 * Checks TCommDataList. Each added command is kept in order with a carriage return appended,
 * unless the command is empty. A command added without a time-out gets 30000, and every command
 * starts with a ResponseLength of 0. Get outside the list throws EListError, and Clear empties the
 * list.
 */
#include "CommData.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// Copies the stored bytes of one entry into a string, so a comparison shows the appended carriage
// return exactly.
std::string Bytes(const TCommData& c) {
    return std::string(c.Data.Bytes().begin(), c.Data.Bytes().end());
}

} // namespace

TEST(CommDataList, AddedCommandsHoldTheirBytesAndTimeouts) {
    // All cases go into one list, so a case's position in the table is also its Get index.
    // "ATX3D!\r" still gets a second CR, while the empty ring-wait command gets none.
    struct Case {
        const char* name;
        std::string cmd;
        bool withTimeout;
        std::int16_t timeout;
        std::string bytes;
        std::int16_t storedTimeout;
    } const cases[] = {
        {"voice mode", "AT#CLS=8#VLS=6A", false, 0, "AT#CLS=8#VLS=6A\r", 30000},
        {"ring wait", "", true, 0, "", 0},
        {"already ends in CR", "ATX3D!\r", false, 0, "ATX3D!\r\r", 30000},
        {"no wait", "ATH1#VCL=1#VPH", true, -1, "ATH1#VCL=1#VPH\r", -1},
        {"upper limit", "A", true, SHRT_MAX, "A\r", 32767},
        {"lower limit", "A", true, SHRT_MIN, "A\r", -32768},
    };
    TCommDataList list;
    for (const auto& c : cases) {
        if (c.withTimeout)
            list.AddCommandTimeout(c.cmd, c.timeout);
        else
            list.AddCommand(c.cmd);
    }
    // Asserted rather than expected, since the loop below indexes cases by the list's count.
    ASSERT_EQ(list.Count(), static_cast<std::int32_t>(std::size(cases)));
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(Bytes(list.Get(i)), cases[i].bytes); // also checks the order
        EXPECT_EQ(list.Get(i).Timeout, cases[i].storedTimeout);
        EXPECT_EQ(list.Get(i).ResponseLength, 0);
    }
}

TEST(CommDataList, GetOutsideTheListIsAnIndexError) {
    TCommDataList list;
    EXPECT_THROW(list.Get(0), EListError);
    list.AddCommand("AT");
    EXPECT_NO_THROW(list.Get(0));
    EXPECT_THROW(list.Get(1), EListError);
    EXPECT_THROW(list.Get(-1), EListError);
    // The object thrown for Get(5) also names its class as "EListError" through ClassName.
    try {
        list.Get(5);
    } catch (const Exception& e) {
        EXPECT_STREQ(e.ClassName(), "EListError");
    }
}

TEST(CommDataList, ClearEmptiesTheList) {
    TCommDataList list;
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    list.AddCommand("ATH&F1");
    list.AddItem();
    EXPECT_EQ(list.Count(), 2);
    // AddItem gives an entry the same default time-out of 30000 as AddCommand.
    EXPECT_EQ(list.Get(1).Timeout, 30000);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}
