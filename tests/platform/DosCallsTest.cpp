/*
 * Tests the OS/2-style Dos* calls on POSIX: how COM names map to device paths through
 * QARNITH2_COMn environment variables, how DosOpen accepts only a terminal, and how reads, writes
 * and async IOCTLs behave on a pseudo-terminal driven by a modem simulator. A scripted
 * TDosTestBackend, routed to by TDosBackendScope, checks that calls are recorded and forwarded,
 * and that handles of zero and below reach no backend at all. The helpers poll and wrap the IOCTLs
 * because reads never block and bytes from the far side arrive asynchronously.
 */
#include "DosCalls.h"
#include "DosTestBackend.h"
#include "ModemSimulator.h"
#include "PtyFarSide.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <termios.h>

namespace {

// Open only a port that exists, read-write and shared; every DosOpen here passes these, and the
// backend test checks that they arrive unchanged.
constexpr ULONG kOpenFlags = OPEN_ACTION_OPEN_IF_EXISTS;
constexpr ULONG kOpenMode = OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE;

// Sets or clears an environment variable for the life of the scope.
class TEnv {
public:
    // Any earlier value is saved before the change so that the destructor can put it back; a null
    // value unsets the variable rather than setting it to empty.
    TEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            had_ = true;
            old_ = old;
        }
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the exact earlier state: a variable that did not exist before is removed again, not
    // left set to an empty string.
    ~TEnv() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    // Tells an earlier empty value apart from no variable at all, since old_ alone is empty in
    // both cases.
    bool had_ = false;
};

// Checks pred first and then every 2 ms; it returns false only once the deadline (10 s by default)
// has passed with pred still false.
template <class Pred> bool WaitUntil(Pred pred, int timeoutMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Returns the lines byte whether or not the call succeeded; callers that need to know whether it
// did pass rc.
std::uint8_t ModemLines(HFILE h, APIRET* rc = nullptr) {
    std::uint8_t lines = 0xEE;
    const APIRET r =
        DosDevIOCtl(h, IOCTL_ASYNC, ASYNC_GETMODEMINPUT, nullptr, 0, nullptr, &lines, 1, nullptr);
    if (rc != nullptr)
        *rc = r;
    return lines;
}

// The call fills two 16-bit words and only the first, the count of bytes waiting, is used; a
// failing call counts as nothing waiting, which the closed-handle tests rely on.
std::uint16_t Waiting(HFILE h) {
    std::uint16_t q[2] = {0, 0};
    if (DosDevIOCtl(h, IOCTL_ASYNC, ASYNC_GETINQUECOUNT, nullptr, 0, nullptr, q, 4, nullptr) != 0)
        return 0;
    return q[0];
}

// Each poll drains everything available one byte at a time, because DosRead reports n == 0 instead
// of blocking. The result is whatever arrived, so a string shorter than want means the 10 s wait
// ran out.
std::string ReadAll(HFILE h, std::size_t want) {
    std::string out;
    WaitUntil([&] {
        char c = 0;
        ULONG n = 0;
        while (DosRead(h, &c, 1, &n) == NO_ERROR && n == 1)
            out += c;
        return out.size() >= want;
    });
    return out;
}

} // namespace

// Without a variable, COMn maps to /dev/ttyS(n-1): com3 gives /dev/ttyS2 and COM255 gives
// /dev/ttyS254, and lowercase works. A set variable wins, as COM2 shows. An empty result means no
// device: COM0 without its variable, numbers above 255, leading zeros, trailing characters or
// another name.
TEST(ComDevicePath, MapsComNamesToDevices) {
    TEnv e1("QARNITH2_COM1", nullptr);
    TEnv e2("QARNITH2_COM2", "/tmp/some-bridge");
    TEnv e0("QARNITH2_COM0", nullptr);
    TEnv e255("QARNITH2_COM255", nullptr);
    struct Case {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"COM2", "/tmp/some-bridge"},
        {"com3", "/dev/ttyS2"},
        {"COM255", "/dev/ttyS254"},
        {"COM0", ""},
        {"COM256", ""},
        {"COM02", ""},
        {"COM", ""},
        {"LPT1", ""},
        {"COM1x", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComDevicePath(c.name), c.path) << c.name;
}

// COM0 has no default device, yet its variable still maps it.
TEST(ComDevicePath, ComZeroMapsOnlyThroughItsVariable) {
    TEnv e0("QARNITH2_COM0", "/dev/null");
    EXPECT_EQ(ComDevicePath("COM0"), "/dev/null");
}

// A name with no mapping and a mapped path that does not exist both fail with the errno value
// ENOENT as the APIRET, and the handle keeps its sentinel 12345.
TEST(PosixDosCalls, NamesThatMapToNothingOrToMissingDevicesFailToOpen) {
    TEnv e7("QARNITH2_COM7", "/nonexistent/qarnith2-port");
    struct Case {
        const char* name;
        APIRET error;
    } cases[] = {{"COM7", ENOENT}, {"COM0", ENOENT}, {"PRN", ENOENT}};
    for (const Case& c : cases) {
        HFILE h = 12345;
        ULONG action = 0;
        EXPECT_EQ(DosOpen(c.name, &h, &action, 0, 0, kOpenFlags, kOpenMode, nullptr), c.error)
            << c.name;
        EXPECT_EQ(h, 12345) << c.name;
    }
}

// Each test gets a started simulator with no echo and silence as its default answer, its pty slave
// mapped to COM9 and opened; TearDown closes the handle only if the open produced one.
class PtyDosCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Start());
        sim.SetEcho(false);
        sim.SetDefaultAnswer(modemsim::Silence());
        // Kept as a member so that the mapping outlasts SetUp; it is held by pointer because the
        // path is known only after the simulator starts.
        env = std::make_unique<TEnv>("QARNITH2_COM9", sim.SlavePath().c_str());
        ULONG action = 0;
        ASSERT_EQ(DosOpen("COM9", &handle, &action, 0, 0, kOpenFlags, kOpenMode, nullptr),
                  NO_ERROR);
        ASSERT_GT(handle, 0);
    }
    void TearDown() override {
        if (handle > 0)
            DosClose(handle);
    }

    modemsim::ModemSimulator sim;
    std::unique_ptr<TEnv> env;
    HFILE handle = 0;
};

TEST_F(PtyDosCalls, LineIsRawInBothDirections) {
    // CR stays CR, LF stays LF, 8-bit bytes pass, nothing is echoed back.
    const std::string fromModem = "\r\nOK\r\n\x80\xFF\x03";
    sim.SendRaw(fromModem);
    EXPECT_EQ(ReadAll(handle, fromModem.size()), fromModem);

    const std::string toModem = "AT\r\n\x11\x13\xFE";
    // Written one byte at a time, including 0x11 and 0x13, which must pass through as plain data.
    for (char c : toModem) {
        ULONG n = 0;
        ASSERT_EQ(DosWrite(handle, &c, 1, &n), NO_ERROR);
        EXPECT_EQ(n, 1u);
    }
    ASSERT_TRUE(sim.WaitForReceived(toModem, 10000));
    EXPECT_EQ(sim.Received(), toModem);
    // Nothing the port sent has come back into its own input queue.
    EXPECT_EQ(Waiting(handle), 0);
}

TEST_F(PtyDosCalls, ReadsNeverBlock) {
    char c = 0;
    // n starts at 99, so the test sees the call set it to 0; NO_ERROR with zero bytes is the
    // result when no data is waiting.
    ULONG n = 99;
    EXPECT_EQ(DosRead(handle, &c, 1, &n), NO_ERROR);
    EXPECT_EQ(n, 0u);
}

TEST_F(PtyDosCalls, InputQueueCountsWaitingBytes) {
    sim.SendRaw("12345");
    // This is polled because the bytes cross the pty asynchronously.
    EXPECT_TRUE(WaitUntil([&] { return Waiting(handle) == 5; }));
}

TEST_F(PtyDosCalls, WithoutModemLinesCtsAndDsrReadHighWhileOpen) {
    APIRET rc = 1;
    const std::uint8_t lines = ModemLines(handle, &rc);
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_EQ(lines & (MODEMINPUT_CTS | MODEMINPUT_DSR), MODEMINPUT_CTS | MODEMINPUT_DSR);
    // Setting DTR and RTS has no line to act on; the call must not disturb the port.
    std::uint8_t parm[2] = {0x03, 0xFF};
    std::uint8_t err[2] = {9, 9};
    // The return code is ignored here; the test asserts only that a later byte still gets through.
    DosDevIOCtl(handle, IOCTL_ASYNC, ASYNC_SETMODEMCTRL, parm, 2, nullptr, err, 2, nullptr);
    sim.SendRaw("x");
    EXPECT_EQ(ReadAll(handle, 1), "x");
}

// With the simulator stopped, the lines read low and the call reports an error. Yet the queue
// count is above zero, so a caller goes on to read, and that read either fails or returns nothing.
TEST_F(PtyDosCalls, VanishedDeviceReadsLowAndItsReadsFail) {
    sim.Stop();
    APIRET rc = 0;
    EXPECT_EQ(ModemLines(handle, &rc) & (MODEMINPUT_CTS | MODEMINPUT_DSR), 0);
    EXPECT_NE(rc, NO_ERROR);
    // The reader is sent to read, and the read reports nothing.
    EXPECT_GT(Waiting(handle), 0);
    char c = 0;
    ULONG n = 0;
    const APIRET r = DosRead(handle, &c, 1, &n);
    EXPECT_TRUE(r != NO_ERROR || n == 0);
}

// The handle is closed before it is queried, so the lines read low with an error code and nothing
// is counted as waiting.
TEST(PosixDosCalls, ClosedHandleReadsLinesLowAndNothingWaiting) {
    HFILE h = 0;
    {
        modemsim::ModemSimulator sim;
        ASSERT_TRUE(sim.Start());
        TEnv env("QARNITH2_COM9", sim.SlavePath().c_str());
        ULONG action = 0;
        ASSERT_EQ(DosOpen("COM9", &h, &action, 0, 0, kOpenFlags, kOpenMode, nullptr), NO_ERROR);
        EXPECT_EQ(DosClose(h), NO_ERROR);
    }
    APIRET rc = 0;
    EXPECT_EQ(ModemLines(h, &rc) & (MODEMINPUT_CTS | MODEMINPUT_DSR), 0);
    EXPECT_NE(rc, NO_ERROR);
    EXPECT_EQ(Waiting(h), 0);
}

// While the scope lives, the Dos* calls go to the fake. With "AB" queued and DSR cleared, the
// lines read as CTS alone, two bytes wait, and after DosClose the lines read 0. The recorded open,
// the write, the sleep and the close are then checked.
TEST(DosTestBackend, RecordsCallsAndPlaysTheScript) {
    TDosTestBackend fake;
    TDosBackendScope scope(fake);
    fake.QueueInput("AB");
    fake.SetDSR(false);
    HFILE h = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("COM3", &h, &action, 0, 0, kOpenFlags, kOpenMode, nullptr), NO_ERROR);
    EXPECT_EQ(ModemLines(h), MODEMINPUT_CTS);
    EXPECT_EQ(Waiting(h), 2);
    EXPECT_EQ(ReadAll(h, 2), "AB");
    ULONG n = 0;
    DosWrite(h, "Z", 1, &n);
    DosSleep(100);
    DosClose(h);
    EXPECT_EQ(ModemLines(h), 0); // no longer open

    const auto opens = fake.CallsOf(TDosCallKind::Open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].name, "COM3");
    EXPECT_EQ(opens[0].openFlags, kOpenFlags);
    EXPECT_EQ(opens[0].openMode, kOpenMode);
    EXPECT_EQ(fake.Written(), "Z");
    EXPECT_EQ(fake.Sleeps(), std::vector<ULONG>{100});
    EXPECT_EQ(fake.CountOf(TDosCallKind::Close), 1u);
}

// The outer backend records each call and passes it to the inner one, which serves it: the inner
// backend's queued "Q" shows up as 1 waiting in the outer record, and the one sleep is logged by
// both.
TEST(DosTestBackend, ForwardsToAnotherBackendAndRecords) {
    TDosTestBackend inner;
    TDosTestBackend outer(&inner);
    TDosBackendScope scope(outer);
    inner.QueueInput("Q");
    HFILE h = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("COM4", &h, &action, 0, 0, kOpenFlags, kOpenMode, nullptr), NO_ERROR);
    EXPECT_EQ(Waiting(h), 1);
    DosSleep(1);
    const auto counts = outer.CallsOf(TDosCallKind::GetInQueueCount);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0].waiting, 1u);
    EXPECT_EQ(inner.Sleeps(), std::vector<ULONG>{1});
    EXPECT_EQ(outer.Sleeps(), std::vector<ULONG>{1});
}

// A regular file, /dev/null and /dev/zero fail with ENOTTY and a directory with EISDIR. The FIFO
// has no writer, so an open that waited for one would hang the test. On failure the handle keeps
// its sentinel.
TEST(PosixDosCalls, OnlyATerminalOpensAsAPort) {
    TempDir dir;
    Spit(dir.File("file"), "AT\r");
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0) << std::strerror(errno);
    TPtyFarSide far;
    ASSERT_TRUE(far.Ok());
    struct Case {
        const char* name;
        std::string path;
        APIRET error; // NO_ERROR: opens
    } cases[] = {
        {"regular file", dir.File("file"), ENOTTY},
        {"directory", dir.Path(), EISDIR},
        {"/dev/null", "/dev/null", ENOTTY},
        {"/dev/zero", "/dev/zero", ENOTTY},
        // Nobody at the other end: the open must not wait for a writer.
        {"FIFO", dir.File("fifo"), ENOTTY},
        {"pseudo-terminal", far.SlavePath(), NO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEnv env("QARNITH2_COM9", c.path.c_str());
        HFILE h = 12345;
        ULONG action = 0;
        EXPECT_EQ(DosOpen("COM9", &h, &action, 0, 0, kOpenFlags, kOpenMode, nullptr), c.error);
        if (c.error == NO_ERROR) {
            EXPECT_GT(h, 0);
            EXPECT_EQ(DosClose(h), NO_ERROR);
        } else {
            EXPECT_EQ(h, 12345);
        }
    }
}

TEST(PosixDosCalls, SoftwareFlowControlIsOffAndHardwareFlowControlStaysAsConfigured) {
    for (const bool rtscts : {false, true}) {
        SCOPED_TRACE(rtscts ? "CRTSCTS on" : "CRTSCTS off");
        TPtyFarSide far;
        ASSERT_TRUE(far.Ok());
        termios before{};
        // The flags are set through the far side's own slave descriptor before DosOpen, so they
        // are configuration the port already had.
        ASSERT_EQ(tcgetattr(far.OwnSlave(), &before), 0);
        before.c_iflag |= IXON | IXOFF | IXANY;
        if (rtscts)
            before.c_cflag |= CRTSCTS;
        else
            before.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        ASSERT_EQ(tcsetattr(far.OwnSlave(), TCSANOW, &before), 0);
        TEnv env("QARNITH2_COM9", far.SlavePath().c_str());
        HFILE h = 0;
        ULONG action = 0;
        ASSERT_EQ(DosOpen("COM9", &h, &action, 0, 0, kOpenFlags, kOpenMode, nullptr), NO_ERROR);

        termios after{};
        // The handle goes straight to tcgetattr, so here it is used as a file descriptor.
        ASSERT_EQ(tcgetattr(h, &after), 0);
        EXPECT_EQ(after.c_iflag & (IXON | IXOFF | IXANY), 0u);
        EXPECT_EQ((after.c_cflag & CRTSCTS) != 0, rtscts);

        // The modem's XOFF is a byte like any other, and output goes on after it.
        ASSERT_TRUE(far.Send(std::string(1, TPtyFarSide::XOFF)));
        EXPECT_EQ(ReadAll(h, 1), std::string(1, TPtyFarSide::XOFF));
        APIRET rc = 1;
        ULONG n = 0;
        EXPECT_TRUE(EndsByItself(far, [&] { rc = DosWrite(h, "A", 1, &n); }));
        EXPECT_EQ(rc, NO_ERROR);
        EXPECT_EQ(n, 1u);
        EXPECT_TRUE(far.WaitForReceived("A"));
        DosClose(h);
    }
}

// The far side's output is filled, then up to 10000 one-byte writes run until one fails. That
// failure must be EAGAIN with n at 0: a byte the line cannot take at once is a failed write, not a
// wait.
TEST(PosixDosCalls, AByteTheLineCannotTakeAtOnceIsAFailedWrite) {
    TPtyFarSide far;
    ASSERT_TRUE(far.Ok());
    TEnv env("QARNITH2_COM9", far.SlavePath().c_str());
    HFILE h = 0;
    ULONG action = 0;
    ASSERT_EQ(DosOpen("COM9", &h, &action, 0, 0, kOpenFlags, kOpenMode, nullptr), NO_ERROR);
    ASSERT_TRUE(far.FillOutput());
    // Should the kernel still make a little room, the bytes after it fail.
    APIRET rc = NO_ERROR;
    ULONG n = 0;
    EXPECT_TRUE(EndsByItself(far, [&] {
        for (int i = 0; i < 10000 && rc == NO_ERROR; ++i)
            rc = DosWrite(h, "A", 1, &n);
    }));
    EXPECT_EQ(rc, static_cast<APIRET>(EAGAIN));
    EXPECT_EQ(n, 0u);
    DosClose(h);
}

TEST(DosCalls, HandlesOfZeroAndBelowAreNotOpenAndNoCallReachesTheBackend) {
    TDosTestBackend fake;
    TDosBackendScope scope(fake);
    const APIRET notOpen = EBADF;
    // Handles 0, -1 and -ENOENT each get EBADF from every call, with counts zeroed. n is reset to
    // 99 before the write so that each call's zeroing is seen on its own.
    for (const HFILE h : {0, -1, -ENOENT}) {
        SCOPED_TRACE(h);
        char c = 'A';
        ULONG n = 99;
        EXPECT_EQ(DosRead(h, &c, 1, &n), notOpen);
        EXPECT_EQ(n, 0u);
        n = 99;
        EXPECT_EQ(DosWrite(h, &c, 1, &n), notOpen);
        EXPECT_EQ(n, 0u);
        std::uint8_t parm[2] = {0x03, 0xFF};
        std::uint8_t err[2] = {0, 0};
        EXPECT_EQ(
            DosDevIOCtl(h, IOCTL_ASYNC, ASYNC_SETMODEMCTRL, parm, 2, nullptr, err, 2, nullptr),
            notOpen);
        APIRET rc = NO_ERROR;
        ModemLines(h, &rc);
        EXPECT_EQ(rc, notOpen);
        EXPECT_EQ(Waiting(h), 0);
        EXPECT_EQ(DosClose(h), notOpen);
    }
    // An empty call list shows that the handle is rejected before any backend is called.
    EXPECT_TRUE(fake.Calls().empty());
}

TEST(PosixDosSleep, ASleepLastsWhatItAskedForWhateverCameBefore) {
    // A sleep can only oversleep, so lower bounds are all that is asserted.
    // The one allowance is the previous same-length sleep's lateness, of
    // which at most 1 ms is taken off.
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        ULONG before; // the sleep ahead of the work
        int workUs;   // busy time between the two sleeps
        ULONG ms;     // the sleep measured
        double atLeastMs;
    } cases[] = {
        {"100 ms after 100 ms and 60 ms of work", 100, 60000, 100, 99.0},
        {"100 ms after 100 ms and 99 ms of work", 100, 99000, 100, 99.0},
        {"100 ms right after 100 ms", 100, 0, 100, 99.0},
        {"100 ms after 1 ms and 60 ms of work", 1, 60000, 100, 99.0},
        {"100 ms right after 1 ms", 1, 0, 100, 99.0},
        {"10 ms after 10 ms and 5 ms of work", 10, 5000, 10, 9.0},
    };
    // Installs the real POSIX backend, so actual sleeping is measured.
    TDosBackendScope scope(PosixDosBackend());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DosSleep(c.before);
        // Busy rather than asleep: the work of a caller between its sleeps.
        const auto workEnd = Clock::now() + std::chrono::microseconds(c.workUs);
        while (Clock::now() < workEnd) {
        }
        const auto start = Clock::now();
        DosSleep(c.ms);
        const double slept =
            std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // For example, "100 ms after 100 ms and 99 ms of work" must still sleep at least 99 ms, so
        // no more than 1 ms of the earlier sleep's lateness is taken off.
        EXPECT_GE(slept, c.atLeastMs);
    }
}
