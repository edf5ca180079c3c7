// A modem that stalls the line, by sending XOFF or by no longer reading what
// it is sent: a run is still stopped at once.
#include "CommEx.h"
#include "DosTestBackend.h"
#include "Globals.h"
#include "GlobalsTestSupport.h"
#include "PtyFarSide.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>

using namespace globals_test;

namespace {

enum class TStall { Xoff, NotReading };

void PrintTo(TStall stall, std::ostream* os) {
    *os << (stall == TStall::Xoff ? "Xoff" : "NotReading");
}

std::string StallName(const ::testing::TestParamInfo<TStall>& info) {
    return ::testing::PrintToString(info.param);
}

class ModemPortStallRun : public ::testing::TestWithParam<TStall> {
protected:
    void SetUp() override {
        ASSERT_TRUE(far_.Ok());
        ::setenv("QARNITH2_COM7", far_.SlavePath().c_str(), 1);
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
        ::unsetenv("QARNITH2_COM7");
    }

    TempDir dir_;
    TPtyFarSide far_;
    TMessageQueue queue_;
};

} // namespace

TEST_P(ModemPortStallRun, StopCommEndsTheRunAtOnce) {
    // Watches the real calls without changing them.
    TDosTestBackend watch(&PosixDosBackend());
    TDosBackendScope scope(watch);

    // The long commands go out one after another without waiting for an
    // answer; for a full line they are more than it could make room for in
    // the meantime, while after an XOFF they must fit into the line unread.
    // The last one waits without limit.
    CommandList->Clear();
    if (GetParam() == TStall::Xoff)
        CommandList->AddCommand("ATZ");
    const int longCommands = GetParam() == TStall::Xoff ? 3 : 40;
    for (int i = 0; i < longCommands; ++i)
        CommandList->AddCommandTimeout("AT" + std::string(240, 'S'), -1);
    CommandList->AddCommandTimeout("ATA", 0);
    std::string sent;
    for (std::int32_t i = 0; i < CommandList->Count(); ++i) {
        const auto& bytes = CommandList->Get(i).Data.Bytes();
        sent.append(bytes.begin(), bytes.end());
    }

    if (GetParam() == TStall::NotReading) {
        ASSERT_TRUE(far_.FillOutput());
    }
    RunCommands(*CommandList, &queue_, static_cast<std::int16_t>(WM_MODEMEVENT));
    if (GetParam() == TStall::Xoff) {
        ASSERT_TRUE(far_.WaitForReceived("ATZ\r"));
        // The XOFF comes with the answer, ahead of the long commands.
        ASSERT_TRUE(far_.Send(std::string(1, TPtyFarSide::XOFF) + "\r\nOK\r\n"));
    }

    if (GetParam() == TStall::Xoff) {
        // Every byte of the run has been handed to the line.
        EXPECT_TRUE(TPtyFarSide::WaitFor(
            [&] { return watch.CountOf(TDosCallKind::Write) >= sent.size(); }));
    } else {
        // The run waits for room that does not come.
        EXPECT_TRUE(TPtyFarSide::WaitFor([&] {
            std::size_t noRoom = 0;
            for (const TDosCall& c : watch.CallsOf(TDosCallKind::Write))
                noRoom += c.result == static_cast<APIRET>(EAGAIN);
            return noRoom >= 2;
        }));
    }
    EXPECT_TRUE(EndsByItself(far_, [] { StopComm(); }));
    EXPECT_FALSE(CommBusy);
    TPostedMessage m;
    ASSERT_TRUE(queue_.TryTake(m));
    EXPECT_EQ(m.mp1, ceUserBreak);
    // The command in progress: after an XOFF the last one, on a full line the
    // one whose byte was waiting for room.
    std::size_t went = 0;
    for (const TDosCall& c : watch.CallsOf(TDosCallKind::Write))
        went += c.actual;
    std::int32_t inProgress = 0;
    for (std::size_t upTo = 0; inProgress < CommandList->Count() - 1; ++inProgress) {
        upTo += CommandList->Get(inProgress).Data.Size();
        if (went < upTo)
            break;
    }
    EXPECT_EQ(m.mp2, inProgress);
    // An XOFF holds nothing back.
    if (GetParam() == TStall::Xoff) {
        EXPECT_TRUE(far_.WaitForReceived(sent));
    }
}

INSTANTIATE_TEST_SUITE_P(Stalls, ModemPortStallRun,
                         ::testing::Values(TStall::Xoff, TStall::NotReading), StallName);
