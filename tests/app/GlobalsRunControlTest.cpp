/*
 * Checks run control in the globals unit against a simulated modem: starting command runs,
 * stopping them, closing the port and applying settings, both during a run and with none active.
 * Each test starts the unit with its program path in a fresh temporary directory. COM7 is routed
 * through an environment variable to the simulator's slave device, and the settings, port name and
 * modem all point at COM7. Results arrive as WM_MODEMEVENT messages in a local queue, whose first
 * parameter carries the outcome code.
 */
#include "CommEx.h"
#include "Globals.h"
#include "GlobalsTestSupport.h"
#include "ModemSimulator.h"
#include "SafetyNet.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace globals_test;

namespace {

// The message id narrowed to 16 bits, in the form RunCommands is given it; NextMessage still
// compares each posted id against WM_MODEMEVENT itself.
const auto ModemEventMsg = static_cast<std::int16_t>(WM_MODEMEVENT);

class RunControl : public ::testing::Test {
protected:
    void SetUp() override {
        CommexUnitInit();
        CommThrdUnitInit();
        // The program path lies inside the temporary directory, so the profile that
        // GlobalsUnitInit creates beside it lands there too.
        std::string program = dir_.File("qarnith2");
        char* argv[] = {program.data(), nullptr};
        GlobalsUnitInit(1, argv);
        ASSERT_TRUE(sim_.Start());
        // The route needs the simulator's slave path, which is only read after a successful start.
        Route(7, sim_.SlavePath());
        // The configured port, the derived name and the modem's own port name are set directly to
        // COM7, so no profile has to be loaded or applied first.
        SettingsBlock.ComPort = 7;
        ComPortName = "COM7";
        GlobalModem->PortName = "COM7";
    }

    void TearDown() override {
        // Stopping comes first because CloseModem leaves the port of an active run open; only then
        // can the modem be closed and the globals freed.
        StopComm();
        CloseModem();
        FreeGlobals();
    }

    static void Route(int n, const std::string& device) {
        ::setenv(("QARNITH2_COM" + std::to_string(n)).c_str(), device.c_str(), 1);
    }

    // One empty command without a time limit: the ring wait.
    void StartRingWait() {
        // A time limit of 0 means the run waits until it is stopped. CommBusy proves the worker
        // started, and a failed ASSERT here only leaves this helper, not the test.
        CommandList->Clear();
        CommandList->AddCommandTimeout("", 0);
        RunCommands(*CommandList, &queue_, ModemEventMsg);
        ASSERT_TRUE(CommBusy);
    }

    TPostedMessage NextMessage() {
        TPostedMessage m;
        // Blocks for at most SafetyNetMs, so a missing result records a failure instead of hanging
        // the test.
        EXPECT_TRUE(queue_.Wait(m, SafetyNetMs))
            << "gave up after " << SafetyNetMs / 1000 << " s waiting for the run's result message";
        EXPECT_EQ(m.msg, WM_MODEMEVENT);
        return m;
    }

    TempDir dir_;
    modemsim::ModemSimulator sim_;
    TMessageQueue queue_;
};

} // namespace

TEST_F(RunControl, StopWithoutARunChangesNothing) {
    // With no run active, nothing is posted and the port stays closed.
    StopComm();
    EXPECT_FALSE(CommBusy);
    EXPECT_FALSE(GlobalModem->IsOpen());
    TPostedMessage m;
    EXPECT_FALSE(queue_.TryTake(m));
}

TEST_F(RunControl, StopDuringARingWaitReturnsOnceTheWorkerHasEnded) {
    StartRingWait();
    // StopComm returns only after the worker has ended, so CommBusy is already false and a
    // non-waiting take finds the result.
    StopComm();
    EXPECT_FALSE(CommBusy);
    // The worker posts its result before it ends, so the message is there.
    TPostedMessage m;
    ASSERT_TRUE(queue_.TryTake(m));
    EXPECT_EQ(m.mp1, ceUserBreak);
    EXPECT_EQ(m.mp2, 0);
    // Stopping again finds nothing to stop and posts nothing.
    StopComm();
    EXPECT_FALSE(queue_.TryTake(m));
}

TEST_F(RunControl, AStopIsFollowedAtOnceByARebuildAndANewRun) {
    StartRingWait();
    // The break result of the stopped run comes before the new run's ceOK. The simulator sees only
    // ATZ, because the empty ring-wait command sends nothing.
    StopComm();
    CommandList->Clear();
    CommandList->AddCommand("ATZ");
    RunCommands(*CommandList, &queue_, ModemEventMsg);
    EXPECT_EQ(NextMessage().mp1, ceUserBreak);
    const TPostedMessage second = NextMessage();
    EXPECT_EQ(second.mp1, ceOK);
    EXPECT_EQ(second.mp2, 0);
    EXPECT_EQ(sim_.Commands(), std::vector<std::string>{"ATZ"});
}

TEST_F(RunControl, RunCommandsOpensAClosedPortAndKeepsAnOpenOne) {
    EXPECT_FALSE(GlobalModem->IsOpen());
    CommandList->AddCommand("AT");
    RunCommands(*CommandList, &queue_, ModemEventMsg);
    EXPECT_TRUE(GlobalModem->IsOpen());
    EXPECT_EQ(NextMessage().mp1, ceOK);
    // An unchanged handle after the second run shows the open port was reused rather than
    // reopened.
    const std::int32_t handle = GlobalModem->Handle;

    RunCommands(*CommandList, &queue_, ModemEventMsg);
    EXPECT_EQ(NextMessage().mp1, ceOK);
    EXPECT_EQ(GlobalModem->Handle, handle);
    EXPECT_EQ(sim_.Commands(), (std::vector<std::string>{"AT", "AT"}));
}

TEST_F(RunControl, RunCommandsOnAPortThatCannotBeOpened) {
    // COM201 is routed to a path that does not exist. RunCommands throws at once, starts no worker
    // and posts nothing within 300 ms.
    Route(201, dir_.File("no-such-device"));
    GlobalModem->PortName = "COM201";
    CommandList->AddCommand("AT");
    try {
        RunCommands(*CommandList, &queue_, ModemEventMsg);
        FAIL() << "no ECommNotOpened";
    } catch (const ECommNotOpened& e) {
        EXPECT_EQ(e.Message(), "Can not open COM201");
    }
    EXPECT_FALSE(CommBusy);
    EXPECT_FALSE(GlobalModem->IsOpen());
    TPostedMessage m;
    EXPECT_FALSE(queue_.Wait(m, 300));
}

TEST_F(RunControl, ASecondRunWhileOneIsActiveIsDropped) {
    StartRingWait();
    TCommDataList other;
    other.AddCommand("ATZ");
    // This run is dropped because one is already busy: only the ring wait's break result arrives,
    // and the simulator receives no command.
    RunCommands(other, &queue_, ModemEventMsg);
    StopComm();
    EXPECT_EQ(NextMessage().mp1, ceUserBreak);
    TPostedMessage m;
    EXPECT_FALSE(queue_.Wait(m, 300));
    EXPECT_TRUE(sim_.Commands().empty());
}

TEST_F(RunControl, CloseModemLeavesThePortOfAnActiveRunOpen) {
    StartRingWait();
    CloseModem();
    EXPECT_TRUE(GlobalModem->IsOpen());
    StopComm();
    EXPECT_EQ(NextMessage().mp1, ceUserBreak);
    CloseModem();
    EXPECT_FALSE(GlobalModem->IsOpen());
}

TEST_F(RunControl, ApplyDuringARingWaitChangesTheNameButNotThePort) {
    StartRingWait();
    const std::int32_t handle = GlobalModem->Handle;
    SettingsBlock.ComPort = 9;
    SettingsBlock.ToneDialing = false;
    // During a run, apply updates the derived name (COM9) and the pulse dial string (DP) but
    // leaves the open COM7 port and its handle alone.
    ApplySettings();
    EXPECT_EQ(ComPortName, "COM9");
    EXPECT_EQ(DialCmd, "DP");
    EXPECT_EQ(GlobalModem->PortName, "COM7");
    EXPECT_EQ(GlobalModem->Handle, handle);
    EXPECT_TRUE(CommBusy);
    StopComm();
    EXPECT_EQ(NextMessage().mp1, ceUserBreak);

    // The next apply without a run moves the port to the new name.
    modemsim::ModemSimulator other;
    ASSERT_TRUE(other.Start());
    // A second simulator behind COM9 lets the later apply open the new port.
    Route(9, other.SlavePath());
    ApplySettings();
    EXPECT_EQ(GlobalModem->PortName, "COM9");
    EXPECT_TRUE(GlobalModem->IsOpen());
}

TEST_F(RunControl, TwoRunsEmptyTheReceiveBufferAndAppendToTheTrace) {
    // Restarts the unit with LOG so the trace is on. The new modem starts with an empty port name,
    // so COM7 is set again.
    FreeGlobals();
    std::string program = dir_.File("qarnith2");
    char log[] = "LOG";
    char* argv[] = {program.data(), log, nullptr};
    GlobalsUnitInit(2, argv);
    ASSERT_NE(TraceStream, nullptr);
    GlobalModem->PortName = "COM7";
    // With echo off, the receive buffer holds only the modem's reply, so both runs should leave
    // the same size.
    sim_.SetEcho(false);

    CommandList->AddCommand("AT");
    RunCommands(*CommandList, &queue_, ModemEventMsg);
    EXPECT_EQ(NextMessage().mp1, ceOK);
    const std::size_t first = RxBuffer->Size();
    EXPECT_GT(first, 0u);
    RunCommands(*CommandList, &queue_, ModemEventMsg);
    EXPECT_EQ(NextMessage().mp1, ceOK);
    // The same size after the second run shows each run empties the buffer first instead of
    // appending.
    EXPECT_EQ(RxBuffer->Size(), first);
    const std::string once =
        "AT\r" + std::string(RxBuffer->Bytes().begin(), RxBuffer->Bytes().end());
    // Each run traces its command "AT\r" and then the reply, and the second run appends to the
    // file, giving the text twice.
    EXPECT_EQ(Slurp(dir_.File("qarnith2.log")), once + once);
}
