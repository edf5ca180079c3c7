// The built program against a modem that stalls the line, by sending XOFF or
// by no longer reading what it is sent: closing the window still ends it.
#include "PtyFarSide.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

enum class TStall { Xoff, NotReading };

void PrintTo(TStall stall, std::ostream* os) {
    *os << (stall == TStall::Xoff ? "Xoff" : "NotReading");
}

std::string StallName(const ::testing::TestParamInfo<TStall>& info) {
    return ::testing::PrintToString(info.param);
}

// True once process pid handles signal itself rather than dying of it.
bool Catches(pid_t pid, int signal) {
    std::istringstream status(Slurp("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// True once someone has put the line into raw mode.
bool LineIsRaw(int fd) {
    termios t{};
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) == 0;
}

class ModemPortStallProgram : public ::testing::TestWithParam<TStall> {
protected:
    void SetUp() override {
        ASSERT_TRUE(far_.Ok());
        ::setenv("QARNITH2_COM7", far_.SlavePath().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override { ::unsetenv("QARNITH2_COM7"); }

    TempDir dir_;
    TPtyFarSide far_;
};

} // namespace

TEST_P(ModemPortStallProgram, SigtermStillEndsTheProgramWithZero) {
    const std::string program = dir_.File("qarnith2");
    std::filesystem::create_symlink(QARNITH2_EXE, program);
    // Without the ring wait the port is closed after the start, and the
    // shutdown's hang-up opens it again to write the reset command.
    Spit(dir_.File("qarnith2.INI"), "[Settings]\nExists=1\nComPort=7\nModemType=0\n");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    EXPECT_TRUE(
        TPtyFarSide::WaitFor([&] { return LineIsRaw(far_.OwnSlave()) && Catches(pid, SIGTERM); }));
    if (GetParam() == TStall::Xoff)
        EXPECT_TRUE(far_.SendXoff());
    else
        EXPECT_TRUE(far_.FillOutput());

    ::kill(pid, SIGTERM);
    int status = 0;
    const bool ended =
        TPtyFarSide::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    EXPECT_TRUE(ended);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return;
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // After an XOFF the hang-up still reaches the modem.
    if (GetParam() == TStall::Xoff) {
        EXPECT_TRUE(far_.WaitForReceived("ATH&F1\r"));
    }
}

INSTANTIATE_TEST_SUITE_P(Stalls, ModemPortStallProgram,
                         ::testing::Values(TStall::Xoff, TStall::NotReading), StallName);
