// The modem simulator as the dialer meets it: the slave side of its
// pseudo-terminal, opened raw, written and read with plain system calls.

#include "ModemSimulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Waits are on what arrives; this only ends one that a fault made endless.
constexpr int kGivingUpMs = 30000;
using Clock = std::chrono::steady_clock;

class SimulatorLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Start());
        fd = ::open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(fd, &t), 0);
        ::cfmakeraw(&t);
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    }
    void TearDown() override {
        if (fd >= 0)
            ::close(fd);
        sim.Stop();
    }

    // One write, so the bytes reach the modem together.
    void Send(const std::string& bytes) {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `got` holds n bytes; false when they never come.
    bool ReadUpTo(std::size_t n) {
        const auto end = Clock::now() + std::chrono::milliseconds(kGivingUpMs);
        while (got.size() < n) {
            if (Clock::now() > end)
                return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            // No more than asked for: what follows is the next check's.
            char buffer[256];
            const ssize_t k = ::read(fd, buffer, std::min(sizeof buffer, n - got.size()));
            if (k > 0)
                got.append(buffer, static_cast<std::size_t>(k));
        }
        return true;
    }

    modemsim::ModemSimulator sim;
    int fd = -1;
    std::string got; // every byte read from the modem
};

struct BusyCase {
    const char* name;
    bool echoAfterAnswer;
    std::string sent;        // in one write
    std::string untilAnswer; // what is read up to the end of the answer
    std::string rest;        // then, after "AT" CR is sent
    std::vector<std::string> commands;
    int atLeastMs; // the answer takes this long at least
};

void PrintTo(const BusyCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kOk = "\r\nOK\r\n";

const BusyCase kBusyCases[] = {
    {"FlashSecondCrIsLetGo",
     false,
     "ATX3D!\r\r",
     "ATX3D!\r" + kOk,
     "AT\r" + kOk,
     {"ATX3D!", "AT"},
     500},
    {"FlashSecondCrEchoedAfterTheOk",
     true,
     "ATX3D!\r\r",
     "ATX3D!\r" + kOk,
     "\rAT\r" + kOk,
     {"ATX3D!", "AT"},
     500},
    {"BytesDuringASlowAnswerAreLetGo",
     false,
     "ATA\rxyz",
     "ATA\r" + kOk,
     "AT\r" + kOk,
     {"ATA", "AT"},
     1000},
    {"BytesDuringASlowAnswerFollowIt",
     true,
     "ATA\rxyz",
     "ATA\r" + kOk,
     "xyzAT\r" + kOk,
     {"ATA", "xyzAT"},
     1000},
};

class BusyModem : public SimulatorLine, public ::testing::WithParamInterface<BusyCase> {};

} // namespace

// While the modem carries out a command, what arrives is neither echoed nor
// taken in; with the careless modem's option it is echoed after the answer
// and becomes part of the next line. The answer comes only after the flash
// (or the rule's pause) has taken its time.
TEST_P(BusyModem, BytesArrivingWhileACommandIsCarriedOut) {
    const BusyCase& c = GetParam();
    sim.SetEchoAfterAnswer(c.echoAfterAnswer);
    sim.SetRule("ATA", {modemsim::Piece{1000, kOk}});
    const auto start = Clock::now();
    Send(c.sent);
    ASSERT_TRUE(ReadUpTo(c.untilAnswer.size())) << got;
    const auto took = Clock::now() - start;
    EXPECT_EQ(got, c.untilAnswer);
    EXPECT_GE(took, std::chrono::milliseconds(c.atLeastMs));
    // Whatever the modem still had to say about the first line comes before
    // the answer to the next.
    Send("AT\r");
    ASSERT_TRUE(ReadUpTo(c.untilAnswer.size() + c.rest.size())) << got;
    EXPECT_EQ(got, c.untilAnswer + c.rest);
    EXPECT_EQ(sim.Commands(), c.commands);
    EXPECT_EQ(sim.Received(), c.sent + "AT\r");
}

INSTANTIATE_TEST_SUITE_P(Modes, BusyModem, ::testing::ValuesIn(kBusyCases),
                         [](const ::testing::TestParamInfo<BusyCase>& info) {
                             return std::string(info.param.name);
                         });

// A command is carried out once its CR has arrived, not before.
TEST_F(SimulatorLine, ALineInPiecesIsCarriedOutAtItsCr) {
    Send("AT");
    ASSERT_TRUE(ReadUpTo(2));
    // The echo leaves as the bytes are taken in, so by now they have been.
    EXPECT_TRUE(sim.Commands().empty());
    Send("Z\r");
    ASSERT_TRUE(ReadUpTo(4 + kOk.size())) << got;
    EXPECT_EQ(got, "ATZ\r" + kOk);
    EXPECT_EQ(sim.Commands(), std::vector<std::string>{"ATZ"});
}

// The flash's time is the modem's to set; 0 answers at once.
TEST_F(SimulatorLine, FlashTimeCanBeSet) {
    sim.SetFlashMs(0);
    Send("ATX3D!\r");
    ASSERT_TRUE(ReadUpTo(7 + kOk.size())) << got;
    EXPECT_EQ(got, "ATX3D!\r" + kOk);
    sim.SetFlashMs(700);
    const auto start = Clock::now();
    Send("ATDT1!2\r");
    ASSERT_TRUE(ReadUpTo(2 * (7 + kOk.size()) + 1)) << got;
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_EQ(got, "ATX3D!\r" + kOk + "ATDT1!2\r" + kOk);
}

namespace {

// What the program wrote to standard error, and how it ended.
struct ProgramRun {
    std::string err;
    int status = -1;
};

ProgramRun RunProgram(std::vector<std::string> args) {
    ProgramRun run;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(MODEMSIM_EXE)};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(MODEMSIM_EXE, argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    char buffer[4096];
    ssize_t k;
    while ((k = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        run.err.append(buffer, static_cast<std::size_t>(k));
    ::close(pipeFds[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

struct BadCommandLine {
    const char* name;
    std::vector<std::string> args;
    std::string firstLine; // names what was wrong
};

void PrintTo(const BadCommandLine& c, std::ostream* os) {
    *os << c.name;
}

const BadCommandLine kBadCommandLines[] = {
    {"UnknownOption",
     {"--com", "2", "--rign-every", "30"},
     "modemsim: unknown option '--rign-every'"},
    {"ValueMissing", {"--no-echo", "--ring-every"}, "modemsim: --ring-every needs a value"},
    {"AnswerWithoutWord", {"--answer", "ATX"}, "modemsim: --answer wants TEXT=WORD, not 'ATX'"},
    {"PortOutOfRange", {"--com", "300"}, "modemsim: --com must be 0 to 255, not 300"},
};

class ModemsimCommandLine : public ::testing::TestWithParam<BadCommandLine> {};

} // namespace

// A wrong argument is named before the usage, and the program ends at once
// without opening a pseudo-terminal.
TEST_P(ModemsimCommandLine, NamesTheWrongArgumentThenPrintsTheUsage) {
    const BadCommandLine& c = GetParam();
    const ProgramRun run = RunProgram(c.args);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 2);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.firstLine) << run.err;
    EXPECT_NE(run.err.find("\nusage: "), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ModemsimCommandLine, ::testing::ValuesIn(kBadCommandLines),
                         [](const ::testing::TestParamInfo<BadCommandLine>& info) {
                             return std::string(info.param.name);
                         });
