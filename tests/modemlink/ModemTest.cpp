/*
 * Tests TModem against a fake DOS-call backend and against real Unix devices. The fake records
 * each call with its kind, masks, port name, sleeps and bytes written, and the tests compare those
 * records with what each modem method should do. Each test clears the records once the port is
 * open, so it sees only the calls it makes itself. The later tests put a pipe on standard input,
 * route a port name to a device through an environment variable, or drive a pseudo-terminal's far
 * side, so they can check behaviour that only a real line shows.
 */
#include "Modem.h"
#include "DosTestBackend.h"
#include "PtyFarSide.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The on and off masks of one SetModemControl call. The defaulted == lets whole vectors of them be
// compared in EXPECT_EQ.
struct Packet {
    std::uint8_t on;
    std::uint8_t off;
    bool operator==(const Packet&) const = default;
};

// Masks of every SetModemControl call, in the order they were recorded.
std::vector<Packet> Packets(const TDosTestBackend& fake) {
    std::vector<Packet> out;
    for (const TDosCall& c : fake.CallsOf(TDosCallKind::SetModemControl))
        out.push_back({c.onMask, c.offMask});
    return out;
}

// Kind of every recorded call in order, for tests that check a sequence such as the steps of
// Close.
std::vector<TDosCallKind> Kinds(const TDosTestBackend& fake) {
    std::vector<TDosCallKind> out;
    for (const TDosCall& c : fake.Calls())
        out.push_back(c.kind);
    return out;
}

// Members are built in declaration order: the fake, then the scope that installs it, then the
// modem. The modem is therefore destroyed while the fake is still installed.
class ModemTest : public ::testing::Test {
protected:
    // Open tests expect this name in the recorded open call.
    void SetUp() override { modem.PortName = "COM2"; }
    // Clears the calls made by Open itself, such as its modem-control packet, so they don't show
    // up in a test's expectations.
    void OpenPort() {
        modem.Open();
        ASSERT_TRUE(modem.IsOpen());
        fake.ClearCalls();
    }

    TDosTestBackend fake;
    TDosBackendScope scope{fake};
    TModem modem;
};

} // namespace

TEST_F(ModemTest, OpenOpensTheDeviceSharedReadWriteAndRaisesDtr) {
    modem.Open();
    EXPECT_GT(modem.Handle, 0);
    const auto opens = fake.CallsOf(TDosCallKind::Open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, "COM2");
    EXPECT_EQ(opens[0].openFlags, 0x0001u);
    EXPECT_EQ(opens[0].openMode, 0x0042u);
    // Exactly one modem-control call follows a successful open.
    EXPECT_EQ(Packets(fake), (std::vector<Packet>{{0x01, 0xFF}}));
}

// A second Open makes no backend call at all and keeps the handle it had.
TEST_F(ModemTest, OpenOnAnOpenPortDoesNothing) {
    OpenPort();
    const std::int32_t handle = modem.Handle;
    modem.Open();
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_EQ(modem.Handle, handle);
}

// A failed open stores the negated error as Handle. That value does not count as open, so the next
// Open calls the backend again and the open count reaches 2.
TEST_F(ModemTest, FailedOpenLeavesMinusTheErrorAndTheNextOpenTriesAgain) {
    modem.PortName = "COM7";
    fake.SetOpenError(ENOENT);
    try {
        modem.Open();
        FAIL() << "no exception";
    } catch (const ECommNotOpened& e) {
        EXPECT_EQ(e.Message(), "Can not open COM7");
    }
    EXPECT_EQ(modem.Handle, -ENOENT);
    EXPECT_FALSE(modem.IsOpen());
    EXPECT_TRUE(Packets(fake).empty()); // no DTR for a port that did not open

    fake.SetOpenError(NO_ERROR);
    modem.Open();
    EXPECT_TRUE(modem.IsOpen());
    EXPECT_EQ(fake.CountOf(TDosCallKind::Open), 2u);
}

// "Can not open " plus 300 characters would be 313 characters long; the message is cut to 255.
TEST_F(ModemTest, OpenFailureMessageIsCutAt255) {
    modem.PortName = std::string(300, 'X');
    fake.SetOpenError(ENOENT);
    try {
        modem.Open();
        FAIL() << "no exception";
    } catch (const ECommNotOpened& e) {
        EXPECT_EQ(e.Message().size(), 255u);
    }
}

// Close pauses 100 ms, sends one modem-control packet, pauses 100 ms again and closes, then sets
// Handle to -1. A second Close sees -1 and makes no call.
TEST_F(ModemTest, CloseOfAnOpenPortPausesDropsDtrPausesAndCloses) {
    OpenPort();
    modem.Close();
    EXPECT_EQ(Kinds(fake),
              (std::vector<TDosCallKind>{TDosCallKind::Sleep, TDosCallKind::SetModemControl,
                                         TDosCallKind::Sleep, TDosCallKind::Close}));
    EXPECT_EQ(fake.Sleeps(), (std::vector<ULONG>{100, 100}));
    EXPECT_EQ(Packets(fake), (std::vector<Packet>{{0x00, 0xFE}}));
    EXPECT_EQ(modem.Handle, -1);

    fake.ClearCalls();
    modem.Close();
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_EQ(modem.Handle, -1);
}

// Handles 0, -2 and -1 all count as not open. Close makes no call for any of them and leaves the
// handle as it was.
TEST_F(ModemTest, CloseOfAPortThatIsNotOpenDoesNothing) {
    for (const std::int32_t handle : {0, -2, -1}) {
        modem.Handle = handle;
        modem.Close();
        EXPECT_TRUE(fake.Calls().empty()) << handle;
        EXPECT_EQ(modem.Handle, handle);
    }
}

// Each failed CTS test is followed by a 1 ms sleep. With CTS high, the first test succeeds and no
// sleep happens. With tries of 0 or less, ECommNoCTS is raised without any test. With CTS low and
// 4 tries, there are 4 tests and 4 sleeps, then the raise.
TEST_F(ModemTest, WaitCTS) {
    struct Case {
        const char* name;
        std::int16_t tries;
        bool cts;
        bool raises;
        std::size_t tests;
        std::size_t sleeps;
    } cases[] = {
        {"CTS high", 10000, true, false, 1, 0},
        {"Tries 0", 0, true, true, 0, 0},
        {"Tries negative", -5, true, true, 0, 0},
        {"CTS low", 4, false, true, 4, 4},
    };
    OpenPort();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.ClearCalls();
        fake.SetCTS(c.cts);
        bool raised = false;
        try {
            modem.WaitCTS(c.tries);
        } catch (const ECommNoCTS& e) {
            raised = true;
            EXPECT_EQ(e.Message(), "");
        }
        EXPECT_EQ(raised, c.raises);
        // WaitCTS sends this one modem-control packet in every case, even when it tests nothing.
        EXPECT_EQ(Packets(fake), (std::vector<Packet>{{0x03, 0xFF}}));
        EXPECT_EQ(fake.CountOf(TDosCallKind::GetModemInput), c.tests);
        EXPECT_EQ(fake.Sleeps(), std::vector<ULONG>(c.sleeps, 1));
    }
}

// DSR is checked before anything is written, so even empty text fails when DSR is low. A closed
// port makes no call and raises nothing. The "sent" case shows that control bytes pass through
// unchanged. Every failure is a plain Exception whose message says why.
TEST_F(ModemTest, SendString) {
    struct Case {
        const char* name;
        bool open;
        bool dsr;
        APIRET writeError;
        std::string text;
        std::string written;
        const char* failure; // nullptr: none
    } cases[] = {
        {"closed port", false, true, NO_ERROR, "ATH", "", nullptr},
        {"empty text", true, true, NO_ERROR, "", "", nullptr},
        {"empty text, DSR low", true, false, NO_ERROR, "", "", "Modem not ready : No DSR"},
        {"DSR low", true, false, NO_ERROR, "ATH", "", "Modem not ready : No DSR"},
        {"write fails", true, true, EIO, "ATH", "", "Modem not ready : Cannot write"},
        {"sent", true, true, NO_ERROR, "\x10\x03\r", "\x10\x03\r", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Handle 0 counts as not open, so the closed case makes no call and each open case's
        // OpenPort really opens the port again.
        modem.Handle = 0;
        if (c.open)
            OpenPort();
        fake.ClearCalls();
        fake.SetDSR(c.dsr);
        fake.SetWriteError(c.writeError);
        std::string failure = "(none)";
        try {
            modem.SendString(c.text);
        } catch (const Exception& e) {
            EXPECT_STREQ(e.ClassName(), "Exception");
            failure = e.Message();
        }
        EXPECT_EQ(failure, c.failure != nullptr ? c.failure : "(none)");
        EXPECT_EQ(fake.Written(), c.written);
        if (!c.open) {
            EXPECT_TRUE(fake.Calls().empty());
        }
    }
}

// The callback drops CTS once two bytes are written. The third byte then polls CTS 100 times,
// sleeping 1 ms after each poll, and fails with an empty reason after the colon.
TEST_F(ModemTest, SendStringStopsAfter100PollsWhenCtsIsLostAfterTheSecondByte) {
    OpenPort();
    fake.OnWrite([&](std::size_t writes) {
        if (writes == 2)
            fake.SetCTS(false);
    });
    std::string failure;
    try {
        modem.SendString("ATZ\r");
    } catch (const Exception& e) {
        failure = e.Message();
    }
    EXPECT_EQ(failure, "Modem not ready : ");
    EXPECT_EQ(fake.Written(), "AT");
    // One test each for the first two bytes, then 100 failed ones for the third.
    EXPECT_EQ(fake.CountOf(TDosCallKind::GetModemInput), 1u + 1 + 1 + 100);
    EXPECT_EQ(fake.Sleeps(), std::vector<ULONG>(100, 1));
}

// The callback runs after each write with the running count. Once two writes are done, later
// writes return EAGAIN until write 2 + attempts, when room returns. For example, with 5 attempts,
// writes 3 to 7 fail, 8 sends "Z" and 9 sends "\r": 9 writes in all. With room never coming,
// SendString gives up after 100 failed writes, the same bound as for CTS.
TEST(ModemNoRoom, SendStringWaitsForRoomWithinItsCtsBound) {
    struct Case {
        const char* name;
        std::size_t attempts; // in a row from the third byte on; 0: room never comes
        const char* failure;  // nullptr: none
        std::string written;
        std::size_t writes; // write attempts
    } cases[] = {
        {"no room once", 1, nullptr, "ATZ\r", 4 + 1},
        {"no room five times in a row", 5, nullptr, "ATZ\r", 4 + 5},
        {"no room for good", 0, "Modem not ready : ", "AT", 2 + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh backend and scope, so counts start at zero, and the backend is
        // declared before the modem so it outlives it.
        TDosTestBackend fake;
        TDosBackendScope scope(fake);
        TModem modem;
        modem.PortName = "COM2";
        modem.Open();
        fake.ClearCalls();
        fake.OnWrite([&fake, attempts = c.attempts](std::size_t writes) {
            if (writes == 2)
                fake.SetWriteError(EAGAIN);
            if (attempts > 0 && writes == 2 + attempts)
                fake.SetWriteError(NO_ERROR);
        });
        std::string failure = "(none)";
        try {
            modem.SendString("ATZ\r");
        } catch (const Exception& e) {
            EXPECT_STREQ(e.ClassName(), "Exception");
            failure = e.Message();
        }
        EXPECT_EQ(failure, c.failure != nullptr ? c.failure : "(none)");
        EXPECT_EQ(fake.Written(), c.written);
        EXPECT_EQ(fake.CountOf(TDosCallKind::Write), c.writes);
        // CTS is high: every sleep is one of the wait for room.
        EXPECT_EQ(fake.Sleeps(), std::vector<ULONG>(c.writes - c.written.size(), 1));
    }
}

// PurgeInput asks for the queue count once and then reads exactly that many bytes, one per call.
// An empty queue leads to no read.
TEST_F(ModemTest, PurgeInputReadsWhatWasWaitingOneByteAtATime) {
    struct Case {
        std::string waiting;
        std::size_t reads;
    } cases[] = {{"", 0}, {"\r\nOK\r\n", 6}};
    OpenPort();
    for (const Case& c : cases) {
        fake.ClearCalls();
        fake.QueueInput(c.waiting);
        modem.PurgeInput();
        const auto reads = fake.CallsOf(TDosCallKind::Read);
        EXPECT_EQ(reads.size(), c.reads);
        for (const TDosCall& r : reads)
            EXPECT_EQ(r.count, 1u);
        EXPECT_EQ(fake.CountOf(TDosCallKind::GetInQueueCount), 1u);
        EXPECT_EQ(fake.PendingInput(), 0u);
    }
}

// A modem that was never opened reports an empty queue and both lines low without asking the
// backend.
TEST_F(ModemTest, PortThatIsNotOpenReportsNothingWaitingAndLinesLow) {
    EXPECT_EQ(modem.InQueueCount(), 0);
    EXPECT_FALSE(modem.ModemInput(static_cast<std::uint8_t>(DSRMask)));
    EXPECT_FALSE(modem.ModemInput(static_cast<std::uint8_t>(CTSMask)));
}

// Once the single queued byte is read, the next read finds nothing and raises ECommReadError.
TEST_F(ModemTest, ReadCharReturnsTheByteOrRaisesReadError) {
    OpenPort();
    fake.QueueInput("K");
    EXPECT_EQ(modem.ReadChar(), 'K');
    try {
        modem.ReadChar();
        FAIL() << "no exception";
    } catch (const ECommReadError& e) {
        EXPECT_EQ(e.Message(), "Read error");
    }
}

// A write error other than no room is dropped: one attempt, no pause and no exception, even with
// many tries allowed.
TEST_F(ModemTest, WriteCharIgnoresAFailedWrite) {
    OpenPort();
    fake.SetWriteError(EIO);
    EXPECT_NO_THROW(modem.WriteChar('A', 10000));
    EXPECT_EQ(fake.CountOf(TDosCallKind::Write), 1u);
    EXPECT_TRUE(fake.Sleeps().empty());
}

// With no room, every write is followed by a 1 ms sleep and then the betweenTries callback. After
// the given number of tries, ECommNoCTS is raised with an empty message, and tries of 0 or less
// raise it with no write at all. An exception thrown by the callback leaves WriteChar as it is,
// here after the first write.
TEST_F(ModemTest, WriteCharWaitsForRoomAsWaitCtsPolls) {
    struct Case {
        const char* name;
        std::int16_t tries;
        bool stopAtFirstPause; // betweenTries throws
        const char* raises;    // class name; nullptr: none
        std::size_t writes;
    } cases[] = {
        {"no room for 4 tries", 4, false, "ECommNoCTS", 4},
        {"tries 0", 0, false, "ECommNoCTS", 0},
        {"tries negative", -5, false, "ECommNoCTS", 0},
        {"stopped", 10000, true, "ECommUserBreak", 1},
    };
    OpenPort();
    fake.SetWriteError(EAGAIN);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.ClearCalls();
        std::size_t between = 0;
        std::string raised = "(none)";
        try {
            modem.WriteChar('A', c.tries, [&] {
                ++between;
                if (c.stopAtFirstPause)
                    throw ECommUserBreak("stop");
            });
        } catch (const Exception& e) {
            raised = e.ClassName();
            EXPECT_EQ(e.Message(), c.stopAtFirstPause ? "stop" : "");
        }
        EXPECT_EQ(raised, c.raises != nullptr ? c.raises : "(none)");
        EXPECT_EQ(fake.CountOf(TDosCallKind::Write), c.writes);
        EXPECT_EQ(fake.Written(), "");
        // A pause of 1 ms after each write that found no room, then the check.
        EXPECT_EQ(fake.Sleeps(), std::vector<ULONG>(c.writes, 1));
        EXPECT_EQ(between, c.writes);
    }
}

namespace {

// Puts a pipe holding bytes on standard input for the life of the scope.
class TStdinPipe {
public:
    // If pipe fails, every descriptor stays -1, Ok is false and the destructor does nothing.
    // Otherwise the read end is made non-blocking, the bytes are written, the old standard input
    // is saved and the read end is put on descriptor 0.
    explicit TStdinPipe(const std::string& bytes) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
        // A read that reaches the pipe must not wait for more.
        ::fcntl(readEnd_, F_SETFL, O_NONBLOCK);
        ok_ = ::write(writeEnd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        saved_ = ::dup(0);
        ok_ = ok_ && saved_ >= 0 && ::dup2(readEnd_, 0) == 0;
    }
    // Standard input is restored before the pipe ends are closed.
    ~TStdinPipe() {
        if (saved_ >= 0) {
            ::dup2(saved_, 0);
            ::close(saved_);
        }
        if (readEnd_ >= 0)
            ::close(readEnd_);
        if (writeEnd_ >= 0)
            ::close(writeEnd_);
    }
    TStdinPipe(const TStdinPipe&) = delete;
    TStdinPipe& operator=(const TStdinPipe&) = delete;

    bool Ok() const { return ok_; }
    // Unread bytes in the pipe; -1 if the ioctl fails and leaves n untouched.
    int Waiting() const {
        int n = -1;
        ::ioctl(readEnd_, FIONREAD, &n);
        return n;
    }

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
    int saved_ = -1;
    bool ok_ = false;
};

// Routes a port name to a device for the life of the scope.
class TRoute {
public:
    // Sets QARNITH2_COM<port> to the device path, overwriting any value, and removes it on
    // destruction. For example, port 9 gives QARNITH2_COM9.
    TRoute(int port, const std::string& device) : name_("QARNITH2_COM" + std::to_string(port)) {
        ::setenv(name_.c_str(), device.c_str(), 1);
    }
    ~TRoute() { ::unsetenv(name_.c_str()); }
    TRoute(const TRoute&) = delete;
    TRoute& operator=(const TRoute&) = delete;

private:
    std::string name_;
};

} // namespace

// Handle 0 is the descriptor number of standard input. Any read through it would drain the pipe,
// so the waiting count must still equal all 8 bytes after each round of calls.
TEST(ModemNotOpen, APortThatIsNotOpenLeavesStandardInputAlone) {
    const std::string ring = "\r\nRING\r\n";
    TStdinPipe stdinPipe(ring);
    ASSERT_TRUE(stdinPipe.Ok());
    for (const std::int32_t handle : {0, -1, -ENOTTY}) {
        SCOPED_TRACE(handle);
        TModem modem;
        modem.PortName = "COM9";
        modem.Handle = handle;
        EXPECT_FALSE(modem.IsOpen());
        EXPECT_EQ(modem.InQueueCount(), 0);
        EXPECT_FALSE(modem.ModemInput(static_cast<std::uint8_t>(DSRMask | CTSMask)));
        modem.PurgeInput();
        EXPECT_THROW(modem.ReadChar(), ECommReadError);
        modem.WriteChar('A', 10000);
        modem.RaiseDTRRTS();
        modem.DropDTR();
        EXPECT_NO_THROW(modem.SendString("ATH\r"));
        modem.Close();
        EXPECT_EQ(modem.Handle, handle);
        EXPECT_EQ(stdinPipe.Waiting(), static_cast<int>(ring.size()));
    }
}

// /dev/null opens but is not a terminal, so Open fails with the same message as a missing port and
// stores -ENOTTY. Close afterwards must accept that handle.
TEST(ModemOnALine, AnythingButATerminalIsRefusedWithTheUsualMessage) {
    TRoute route(8, "/dev/null");
    TModem modem;
    modem.PortName = "COM8";
    try {
        modem.Open();
        FAIL() << "no exception";
    } catch (const ECommNotOpened& e) {
        EXPECT_EQ(e.Message(), "Can not open COM8");
    }
    EXPECT_EQ(modem.Handle, -ENOTTY);
    modem.Close();
}

// EndsByItself checks that the writes return on their own. When the modem is not reading, 10000
// bytes exceed the room the full line has, so both WriteChar with 100 tries and SendString run out
// of tries.
TEST(ModemOnALine, AStalledLineNeverHoldsTheWriterUp) {
    struct Case {
        const char* name;
        bool xoff;           // else: the modem stops reading until the line is full
        std::size_t length;  // of the text; a full line gets more than it could make room for
        const char* failure; // of SendString; nullptr: none, the text arrives
        const char* writeCharRaises; // class name; nullptr: none
    } cases[] = {
        {"XOFF from the modem", true, 100, nullptr, nullptr},
        // No room ever comes: both give up after their tries, as for CTS.
        {"modem not reading", false, 10000, "Modem not ready : ", "ECommNoCTS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPtyFarSide far;
        ASSERT_TRUE(far.Ok());
        TRoute route(9, far.SlavePath());
        TModem modem;
        modem.PortName = "COM9";
        modem.Open();
        ASSERT_TRUE(modem.IsOpen());
        if (c.xoff) {
            ASSERT_TRUE(far.SendXoff());
        } else {
            ASSERT_TRUE(far.FillOutput());
        }
        const std::string text = std::string(c.length, 'A') + "\r";
        std::string failure = "(none)";
        std::string raised = "(none)";
        EXPECT_TRUE(EndsByItself(far, [&] {
            try {
                modem.WriteChar('W', 100);
            } catch (const Exception& e) {
                raised = e.ClassName();
            }
            try {
                modem.SendString(text);
            } catch (const Exception& e) {
                failure = e.Message();
            }
        }));
        EXPECT_EQ(failure, c.failure != nullptr ? c.failure : "(none)");
        EXPECT_EQ(raised, c.writeCharRaises != nullptr ? c.writeCharRaises : "(none)");
        if (c.failure == nullptr) {
            EXPECT_TRUE(far.WaitForReceived("W" + text));
        }
        // Close also runs under EndsByItself, so a stalled line cannot hold it up either; its
        // outcome is not otherwise checked.
        EndsByItself(far, [&] { modem.Close(); });
    }
}
