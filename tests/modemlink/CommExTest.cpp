/*
 * Checks the modem exception layer. CommEventOf maps an exception object to a TCommEvent by its
 * exact class, and CommEventMessage formats an event with its port and line. The response word
 * tables must agree with their raising functions. TModemResponseHandlers is a per-event table of
 * callbacks: Assign fills it from an event bit set, Fire calls one entry, and ClearAll empties it.
 * The fixture tests call CommexUnitInit first.
 */
#include "CommEx.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

class CommEx : public ::testing::Test {
protected:
    void SetUp() override { CommexUnitInit(); }
};

// A subclass of ECommOK, used to show that a subclass maps to ceUnknown and not ceOK.
DECLARE_EXCEPTION_CLASS(ECommSubOK, ECommOK)

struct EventOfCase {
    const char* name;
    // Held as std::exception so the table can mix standard and Exception types; a null pointer
    // stands for no exception.
    std::shared_ptr<std::exception> e;
    TCommEvent expected;
    const char* className;
};

} // namespace

TEST_F(CommEx, CommEventOfMatchesTheExactClassOnly) {
    const EventOfCase cases[] = {
        {"none", nullptr, ceUnknown, nullptr},
        {"plain std", std::make_shared<std::runtime_error>("x"), ceUnknown, nullptr},
        {"plain Exception", std::make_shared<Exception>("x"), ceUnknown, "Exception"},
        {"base class", std::make_shared<ECommException>(), ceUnknown, "ECommException"},
        {"subclass of OK", std::make_shared<ECommSubOK>(), ceUnknown, "ECommSubOK"},
        {"OK", std::make_shared<ECommOK>(), ceOK, "ECommOK"},
        {"VCON", std::make_shared<ECommVCON>(), ceVCON, "ECommVCON"},
        {"RING", std::make_shared<ECommRING>(), ceRING, "ECommRING"},
        {"BUSY", std::make_shared<ECommBUSY>(), ceBUSY, "ECommBUSY"},
        {"ERROR", std::make_shared<ECommERROR>(), ceERROR, "ECommERROR"},
        {"CONNECT", std::make_shared<ECommCONNECT>(), ceCONNECT, "ECommCONNECT"},
        {"NO CARRIER", std::make_shared<ECommNOCARRIER>(), ceNOCARRIER, "ECommNOCARRIER"},
        {"NO DIALTONE", std::make_shared<ECommNODIALTONE>(), ceNODIALTONE, "ECommNODIALTONE"},
        {"not opened", std::make_shared<ECommNotOpened>("m"), ceNotOpened, "ECommNotOpened"},
        {"read error", std::make_shared<ECommReadError>(), ceReadError, "ECommReadError"},
        {"time-out", std::make_shared<ECommTimeOut>(), ceTimeOut, "ECommTimeOut"},
        {"no DSR", std::make_shared<ECommNoDSR>(), ceNoDSR, "ECommNoDSR"},
        {"no CTS", std::make_shared<ECommNoCTS>(), ceNoCTS, "ECommNoCTS"},
        {"user break", std::make_shared<ECommUserBreak>(), ceUserBreak, "ECommUserBreak"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Null, a non-Exception type, the ECommException base and any subclass all give ceUnknown.
        EXPECT_EQ(CommEventOf(c.e.get()), c.expected);
        if (c.className) {
            // className is set only for Exception-derived entries, so this reference cast cannot
            // throw std::bad_cast here.
            EXPECT_STREQ(dynamic_cast<Exception&>(*c.e).ClassName(), c.className);
        }
    }
}

TEST_F(CommEx, CommEventMessage) {
    // A 255-character port name pushes the message past 255 characters, and the BUSY case shows
    // the result is cut to its first 255. OK and VCON messages carry no port or line, unlike the
    // others.
    const std::string longPort(255, 'P');
    struct Case {
        TCommEvent event;
        std::string com;
        std::int16_t line;
        std::string expected;
    } const cases[] = {
        {ceOK, "COM2", 3, "OK"},
        {ceVCON, "COM2", 3, "VCON"},
        {ceTimeOut, "COM2", 3, "Timeout [COM : COM2] [LINE : 3]"},
        {ceUnknown, "COM1", 1, "Unkwown Error [COM : COM1] [LINE : 1]"},
        {ceNoDSR, "COM9", -32768, "Modem Does Not Respond [COM : COM9] [LINE : -32768]"},
        {ceBUSY, longPort, 2, ("BUSY [COM : " + longPort).substr(0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(CommEventMessage(c.event, c.com, c.line), c.expected);
    }
}

TEST_F(CommEx, ResponseTables) {
    // Each word is framed by CR LF on both sides, so its length is the text plus 4. For example,
    // entry 0, which raises ceOK, is 6 bytes long.
    const std::int16_t lengths[] = {6, 8, 8, 8, 9, 11, 14, 15, 16};
    for (int i = 0; i < ResponseCount; ++i) {
        SCOPED_TRACE(i);
        const std::string& word = ResponseText[i];
        EXPECT_EQ(ResponseLen[i], lengths[i]);
        EXPECT_EQ(static_cast<std::size_t>(ResponseLen[i]), word.size());
        EXPECT_EQ(word.substr(0, 2), "\r\n");
        EXPECT_EQ(word.substr(word.size() - 2), "\r\n");
        if (i > 0) {
            // The table must be ordered by non-decreasing length.
            EXPECT_LE(ResponseLen[i - 1], ResponseLen[i]);
        }
        // No word may be the tail of another, or two could match at once.
        for (int j = 0; j < ResponseCount; ++j) {
            // Skips the entry itself and any shorter entry, which cannot end with this word.
            if (j == i || ResponseText[j].size() < word.size())
                continue;
            EXPECT_NE(ResponseText[j].substr(ResponseText[j].size() - word.size()), word)
                << "entry " << i << " is the tail of entry " << j;
        }
    }
}

TEST_F(CommEx, ResponseClassesRaiseTheirEvents) {
    // The last two entries raise the same event, so two words map to ceNODIALTONE.
    const TCommEvent events[] = {ceOK,      ceVCON,      ceRING,       ceBUSY,      ceERROR,
                                 ceCONNECT, ceNOCARRIER, ceNODIALTONE, ceNODIALTONE};
    for (int i = 0; i < ResponseCount; ++i) {
        SCOPED_TRACE(i);
        try {
            // Each ResponseClass entry is a callable that must throw; returning normally is a
            // failure.
            ResponseClass[i]();
            ADD_FAILURE() << "did not raise";
        } catch (const Exception& e) {
            EXPECT_EQ(CommEventOf(&e), events[i]);
            EXPECT_EQ(e.Message(), "");
        }
    }
}

namespace {

// Records every (event, line) call. Handler captures this, so the Recorder must outlive any table
// holding its handler.
struct Recorder {
    std::vector<std::pair<TCommEvent, std::int16_t>> calls;
    TCommEventHandler Handler() {
        return [this](TCommEvent e, std::int16_t l) { calls.emplace_back(e, l); };
    }
};

} // namespace

TEST(ModemResponseHandlers, AssignOnAnEmptyAndOnAFilledTable) {
    Recorder success, other, old;
    const TCommEventSet okSet = EventBit(ceOK) | EventBit(ceVCON);

    TModemResponseHandlers empty;
    // Events in the set get the first handler and the rest get the second. With NoHandler as the
    // second, the check below only holds if ceOK and ceVCON are the two lowest event numbers.
    empty.Assign(okSet, success.Handler(), NoHandler);
    for (TCommEvent e = 0; e < CommEventCount; ++e)
        EXPECT_EQ(static_cast<bool>(empty.Entries[e]), e <= ceVCON) << e;

    TModemResponseHandlers filled;
    // An empty set gives every entry the second handler.
    filled.Assign(0, NoHandler, old.Handler());
    // On a filled table, NoHandler as the second argument leaves the entries outside the set as
    // they were.
    filled.Assign(okSet, success.Handler(), NoHandler);
    for (TCommEvent e = 0; e < CommEventCount; ++e)
        filled.Fire(e, 1);
    EXPECT_EQ(success.calls.size(), 2u);
    // 13 is CommEventCount, 15, minus the two events now routed to success.
    EXPECT_EQ(old.calls.size(), 13u);

    // An empty handler for the set empties those entries; bits past 14 do nothing.
    filled.Assign(okSet | 0xFFFF8000u, NoHandler, other.Handler());
    EXPECT_FALSE(filled.Entries[ceOK]);
    EXPECT_FALSE(filled.Entries[ceVCON]);
    filled.Fire(ceRING, 4);
    ASSERT_EQ(other.calls.size(), 1u);

    filled.ClearAll();
    for (const auto& entry : filled.Entries)
        EXPECT_FALSE(entry);
}

TEST(ModemResponseHandlers, FirePassesItsArgumentsUnchangedAndIgnoresEmptyEntries) {
    Recorder r;
    TModemResponseHandlers table;
    // Firing an empty entry neither calls anything nor throws.
    table.Fire(ceRING, 1); // empty: nothing
    table.Assign(EventBit(ceUnknown), r.Handler(), NoHandler);
    table.Fire(ceUnknown, -7);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0], std::make_pair(TCommEvent{ceUnknown}, std::int16_t{-7}));
}

TEST(ModemResponseHandlers, AHandlerMayRefillTheTableWhileItRuns) {
    TModemResponseHandlers table;
    Recorder next;
    int firstCalls = 0;
    // Like the ring handler re-arming: clear and refill from inside Fire. The
    // lambda owns state that dies when its entry is overwritten.
    auto marker = std::make_shared<int>(41);
    // The handler clears and refills the table, including its own entry, while Fire is running it.
    // It only keeps working because Fire calls a copy, which keeps the captured marker alive.
    table.Assign(
        EventBit(ceRING),
        [&, marker](TCommEvent, std::int16_t) {
            table.ClearAll();
            table.Assign(EventBit(ceRING), next.Handler(), NoHandler);
            ++*marker; // still alive: Fire called a copy
            ++firstCalls;
        },
        NoHandler);
    table.Fire(ceRING, 1);
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(*marker, 42);
    table.Fire(ceRING, 2);
    // The second Fire reaches only the replacement handler.
    EXPECT_EQ(firstCalls, 1);
    ASSERT_EQ(next.calls.size(), 1u);
    EXPECT_EQ(next.calls[0].second, 2);
}

TEST(ModemResponseHandlers, ExceptionsFromAHandlerPassThrough) {
    TModemResponseHandlers table;
    table.Assign(
        EventBit(ceERROR), [](TCommEvent, std::int16_t) { throw Exception("ERROR"); }, NoHandler);
    // Fire does not catch what a handler throws.
    EXPECT_THROW(table.Fire(ceERROR, 2), Exception);
}
