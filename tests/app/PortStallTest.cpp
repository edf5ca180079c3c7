// A modem that stalls the line, by sending XOFF or by no longer reading what
// it is sent: a run is still stopped at once, and the program still ends
// when its window closes.
#include "CommEx.h"
#include "DosTestBackend.h"
#include "Globals.h"
#include "GlobalsTestSupport.h"
#include "PtyFarSide.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace globals_test;

namespace {

enum class TStall { Xoff, NotReading };

std::string StallName(const ::testing::TestParamInfo<TStall>& info) {
    return info.param == TStall::Xoff ? "Xoff" : "NotReading";
}

// The line as the modem leaves it: XOFF (with one byte after it, so that the
// test can see when the line has dealt with it), or full.
void Stall(TPtyFarSide& far, TStall stall) {
    if (stall == TStall::NotReading) {
        ASSERT_TRUE(far.FillOutput());
        return;
    }
    ASSERT_TRUE(far.Send(std::string(1, TPtyFarSide::XOFF) + "!"));
    // Input is handled in order: once the byte after it can be read, the XOFF
    // has been taken, as data or as a stop.
    ASSERT_TRUE(TPtyFarSide::WaitFor([&] { return far.InputWaiting() > 0; }));
}

class PortStallBase : public ::testing::TestWithParam<TStall> {
protected:
    void SetUp() override {
        ASSERT_TRUE(far_.Ok());
        ::setenv("QARNITH2_COM7", far_.SlavePath().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QARNITH2_COM7"); }

    TempDir dir_;
    TPtyFarSide far_;
};

class ModemPortStallRun : public PortStallBase {
protected:
    void SetUp() override {
        PortStallBase::SetUp();
        CommexUnitInit();
        CommThrdUnitInit();
        std::string program = dir_.File("qarnith2");
        char* argv[] = {program.data(), nullptr};
        GlobalsUnitInit(1, argv);
        ComPortName = "COM7";
        GlobalModem->PortName = "COM7";
    }
    void TearDown() override {
        EndsByItself(far_, [] {
            StopComm();
            CloseModem();
        });
        FreeGlobals();
        PortStallBase::TearDown();
    }

    TMessageQueue queue_;
};

} // namespace

TEST_P(ModemPortStallRun, StopCommEndsTheRunAtOnce) {
    // Watches the real calls without changing them.
    TDosTestBackend watch(&PosixDosBackend());
    TDosBackendScope scope(watch);

    // The long commands go out one after another without waiting for an
    // answer; together they are more than the line could make room for in
    // the meantime. The last one waits without limit.
    CommandList->Clear();
    if (GetParam() == TStall::Xoff)
        CommandList->AddCommand("ATZ");
    for (int i = 0; i < 40; ++i)
        CommandList->AddCommandTimeout("AT" + std::string(240, 'S'), -1);
    CommandList->AddCommandTimeout("ATA", 0);
    std::string sent;
    for (std::int32_t i = 0; i < CommandList->Count(); ++i) {
        const auto& bytes = CommandList->Get(i).Data.Bytes();
        sent.append(bytes.begin(), bytes.end());
    }

    if (GetParam() == TStall::NotReading)
        Stall(far_, GetParam());
    RunCommands(*CommandList, &queue_, static_cast<std::int16_t>(WM_MODEMEVENT));
    if (GetParam() == TStall::Xoff) {
        ASSERT_TRUE(far_.WaitForReceived("ATZ\r"));
        // The XOFF comes with the answer, ahead of the long commands.
        ASSERT_TRUE(far_.Send(std::string(1, TPtyFarSide::XOFF) + "\r\nOK\r\n"));
    }

    // Every byte of the run has been handed to the line.
    EXPECT_TRUE(TPtyFarSide::WaitFor(
        [&] { return watch.CountOf(TDosCallKind::Write) >= sent.size(); }));
    EXPECT_TRUE(EndsByItself(far_, [] { StopComm(); }));
    EXPECT_FALSE(CommBusy);
    TPostedMessage m;
    ASSERT_TRUE(queue_.TryTake(m));
    EXPECT_EQ(m.mp1, ceUserBreak);
    EXPECT_EQ(m.mp2, CommandList->Count() - 1);
    // An XOFF holds nothing back.
    if (GetParam() == TStall::Xoff) {
        EXPECT_TRUE(far_.WaitForReceived(sent));
    }
}

INSTANTIATE_TEST_SUITE_P(Stalls, ModemPortStallRun,
                         ::testing::Values(TStall::Xoff, TStall::NotReading), StallName);

namespace {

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

using ModemPortStallProgram = PortStallBase;

} // namespace

TEST_P(ModemPortStallProgram, SigtermStillEndsTheProgramWithZero) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
    EXPECT_TRUE(TPtyFarSide::WaitFor(
        [&] { return LineIsRaw(far_.OwnSlave()) && Catches(pid, SIGTERM); }));
    Stall(far_, GetParam());

    ::kill(pid, SIGTERM);
    int status = 0;
    const bool ended = TPtyFarSide::WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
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
