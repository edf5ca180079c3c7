#include "CommThrd.h"
#include "CommData.h"
#include "CommEx.h"
#include "DosTestBackend.h"
#include "Modem.h"
#include "ModemSimulator.h"
#include "PtyFarSide.h"
#include "SafetyNet.h"
#include "WinMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kMarker = "\r\n!! User Break !!\r\n";

template <class Pred> bool WaitUntil(Pred pred, int timeoutMs = SafetyNetMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string Text(const TMemoryStream& s) {
    return {s.Bytes().begin(), s.Bytes().end()};
}

// The calls made since the last write, i.e. during the response wait.
std::vector<TDosCall> AfterLastWrite(const std::vector<TDosCall>& calls) {
    std::size_t from = 0;
    for (std::size_t k = 0; k < calls.size(); ++k)
        if (calls[k].kind == TDosCallKind::Write)
            from = k + 1;
    return {calls.begin() + static_cast<long>(from), calls.end()};
}

std::size_t Count(const std::vector<TDosCall>& calls, TDosCallKind kind) {
    std::size_t n = 0;
    for (const TDosCall& c : calls)
        n += c.kind == kind;
    return n;
}

// Runs the command-run thread and collects its one result message.
class RunFixture : public ::testing::Test {
protected:
    void SetUp() override {
        CommexUnitInit();
        CommThrdUnitInit();
    }
    void TearDown() override {
        StopCommThread();
        CommThread.reset();
    }

    void Start(TStream* trace = nullptr) {
        StartCommThread(modem, list, rx, trace, &queue, static_cast<std::int16_t>(WM_MODEMEVENT));
    }
    // Waits for the run's message, then joins the worker.
    TPostedMessage Result(int timeoutMs = SafetyNetMs) {
        TPostedMessage m;
        EXPECT_TRUE(queue.Wait(m, timeoutMs))
            << "gave up after " << timeoutMs / 1000 << " s waiting for the run's result message";
        StopCommThread();
        EXPECT_EQ(m.msg, WM_MODEMEVENT);
        return m;
    }
    TPostedMessage Run(TStream* trace = nullptr, int timeoutMs = SafetyNetMs) {
        Start(trace);
        return Result(timeoutMs);
    }

    TModem modem;
    TCommDataList list;
    TMemoryStream rx;
    TMessageQueue queue;
};

// Against the scripted port.
class ScriptedRun : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        modem.PortName = "COM2";
        modem.Open();
        fake.ClearCalls();
    }
    TDosTestBackend fake;
    TDosBackendScope scope{fake};
};

// Against the simulator on a real pseudo-terminal, with every call recorded.
class SimulatedRun : public RunFixture {
protected:
    void SetUp() override {
        RunFixture::SetUp();
        ASSERT_TRUE(sim.Start());
        setenv("QARNITH2_COM9", sim.SlavePath().c_str(), 1);
        modem.PortName = "COM9";
        modem.Open();
        ASSERT_TRUE(modem.IsOpen());
        rec.ClearCalls();
    }
    void TearDown() override {
        RunFixture::TearDown();
        modem.Close();
        unsetenv("QARNITH2_COM9");
    }

    modemsim::ModemSimulator sim;
    TDosTestBackend rec{&PosixDosBackend()};
    TDosBackendScope scope{rec};
};

} // namespace

// ---- scripted port ----

TEST_F(ScriptedRun, DsrLowEndsTheRunBeforeAnyByteWithEvent11) {
    fake.SetDSR(false);
    list.AddCommand("ATZ");
    list.AddCommandTimeout("", 0);
    const TPostedMessage m = Run();
    EXPECT_EQ(m.mp1, ceNoDSR);
    EXPECT_EQ(m.mp2, 0);
    EXPECT_EQ(fake.Written(), "");
    EXPECT_FALSE(CommBusy);
}

TEST_F(ScriptedRun, CtsLowEndsTheRunWithEvent12After10000Polls) {
    fake.SetCTS(false);
    list.AddCommand("ATZ");
    const TPostedMessage m = Run();
    EXPECT_EQ(m.mp1, ceNoCTS);
    EXPECT_EQ(m.mp2, 0);
    EXPECT_EQ(fake.Written(), "");
    // One DSR test, then the CTS wait of the first byte.
    EXPECT_EQ(fake.CountOf(TDosCallKind::GetModemInput), 1u + 10000);
}

TEST_F(ScriptedRun, CtsLostAtTheSecondCommandReportsItsIndex) {
    list.AddCommand("AT");
    list.AddCommand("ATH");
    fake.OnWrite([&](std::size_t writes) {
        if (writes == 3) {
            fake.SetCTS(false);
        }
    });
    // The first command is answered as soon as it has been sent.
    fake.OnQueueCount([&](std::size_t calls) {
        if (calls == 2)
            fake.QueueInput("\r\nOK\r\n");
    });
    const TPostedMessage m = Run();
    EXPECT_EQ(m.mp1, ceNoCTS);
    EXPECT_EQ(m.mp2, 1);
    EXPECT_EQ(fake.Written(), "AT\r");
}

TEST_F(ScriptedRun, ClosedPortEndsWithEvent8AndTouchesNothing) {
    modem.Close();
    fake.ClearCalls();
    list.AddCommand("ATZ");
    TMemoryStream trace;
    const TPostedMessage m = Run(&trace);
    EXPECT_EQ(m.mp1, ceNotOpened);
    EXPECT_EQ(m.mp2, 0);
    EXPECT_TRUE(fake.Calls().empty());
    EXPECT_EQ(trace.Size(), 0u);
}

namespace {

// Input arriving at given input-queue calls of a run (1-based; call 1 is the
// purge at the start of the run, then one call per poll).
struct Arrival {
    std::size_t atCall;
    std::string bytes;
};

struct ArrivalCase {
    const char* name;
    std::vector<std::pair<std::string, std::int16_t>> commands; // text, time-out
    std::vector<Arrival> arrivals;
    TCommEvent event;
    MPARAM index;
    std::size_t endCall; // the input-queue call of the poll that ended the run
};

void PrintTo(const ArrivalCase& c, std::ostream* os) {
    *os << c.name;
}

// The bytes one per poll, from call `from` on, with a quiet poll after each.
std::vector<Arrival> OneBytePerPoll(const std::string& bytes, std::size_t from) {
    std::vector<Arrival> out;
    for (std::size_t k = 0; k < bytes.size(); ++k)
        out.push_back({from + 2 * k, bytes.substr(k, 1)});
    return out;
}

const ArrivalCase kArrivalCases[] = {
    {"EchoAndOkTogether", {{"ATZ", 100}}, {{2, "ATZ\r\r\nOK\r\n"}}, ceOK, 0, 3},
    {"OkThenCrLfAfterAQuietPoll", {{"ATZ", 20}}, {{2, "\r\nOK"}, {4, "\r\n"}}, ceOK, 0, 5},
    {"OneBytePerPollWithAQuietPollBetween",
     {{"ATZ", 100}},
     OneBytePerPoll("\r\nBUSY\r\n", 2),
     ceBUSY,
     0,
     17},
    {"EchoThenTheAnswer",
     {{"ATZ", 20}},
     {{2, "ATZ\r"}, {4, "\r\nNO CARRIER\r\n"}},
     ceNOCARRIER,
     0,
     5},
    {"EchoWithTheAnswersFirstBytesThenTheRest",
     {{"ATZ", 20}},
     {{2, "ATZ\r\r\nCONN"}, {4, "ECT\r\n"}},
     ceCONNECT,
     0,
     5},
    {"AnEarlierCommandsOkIsNotTheNextOnesAnswer",
     {{"AT", 20}, {"ATH", 5}},
     {{2, "\r\nOK\r\n"}},
     ceTimeOut,
     1,
     9},
    {"AnEarlierCommandsCrLfDoesNotFrameTheNextOnesWord",
     {{"AT", 20}, {"ATH", 5}},
     {{2, "\r\nOK\r\n"}, {5, "OK\r\n"}},
     ceTimeOut,
     1,
     9},
    {"OkAndErrTogetherThenOrThenCrLf",
     {{"ATZ", 20}},
     {{2, "\r\nOK\r\n\r\nERR"}, {4, "OR"}, {6, "\r\n"}},
     ceERROR,
     0,
     7},
    {"SplitOkFollowedByMoreBytes", {{"ATZ", 20}}, {{2, "\r\nOK"}, {4, "\r\nxy"}}, ceTimeOut, 0, 22},
    {"OkFollowedByMoreBytes", {{"ATZ", 20}}, {{2, "\r\nOK\r\nxyz"}}, ceTimeOut, 0, 22},
    {"OkFollowedByAWord", {{"ATZ", 20}}, {{2, "\r\nOK\r\n\r\nBUSY\r\n"}}, ceBUSY, 0, 3},
    {"WordAfterAQuietPoll",
     {{"ATZ", 20}},
     {{2, "\r\nOK\r\nxy"}, {5, "\r\nERROR\r\n"}},
     ceERROR,
     0,
     6},
    {"LowerCase", {{"ATZ", 20}}, {{2, "\r\nok\r\n"}}, ceTimeOut, 0, 22},
    {"ConnectWithSpeed", {{"ATZ", 20}}, {{2, "\r\nCONNECT 9600\r\n"}}, ceTimeOut, 0, 22},
    {"NoDialSpaceTone", {{"ATZ", 20}}, {{2, "\r\nNO DIAL TONE\r\n"}}, ceNODIALTONE, 0, 3},
    {"NoDialtone", {{"ATZ", 20}}, {{2, "\r\nNO DIALTONE\r\n"}}, ceNODIALTONE, 0, 3},
    {"GarbageFloodThenVcon",
     {{"ATZ", 20}},
     {{2, std::string(3000, '\xAA')}, {3, "\r\nVCON\r\n"}},
     ceVCON,
     0,
     4},
    {"TimeOutMinus2WithAWordWaiting", {{"ATZ", -2}}, {{2, "\r\nOK\r\n"}}, ceTimeOut, 0, 2},
};

class ArrivalRun : public ScriptedRun, public ::testing::WithParamInterface<ArrivalCase> {};

} // namespace

// A word is recognised on a quiet poll when it ends the input and lies within
// the bytes of this command's wait, however they were split on the way.
TEST_P(ArrivalRun, AWordIsRecognisedWhenItEndsThisWaitsInputAtAQuietPoll) {
    const ArrivalCase& c = GetParam();
    for (const auto& [text, timeout] : c.commands)
        list.AddCommandTimeout(text, timeout);
    fake.OnQueueCount([&fake = fake, arrivals = c.arrivals](std::size_t calls) {
        for (const Arrival& a : arrivals)
            if (calls == a.atCall)
                fake.QueueInput(a.bytes);
    });
    const TPostedMessage m = Run();
    EXPECT_EQ(m.mp1, c.event);
    EXPECT_EQ(m.mp2, c.index);
    EXPECT_EQ(fake.CountOf(TDosCallKind::GetInQueueCount), c.endCall);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ArrivalRun, ::testing::ValuesIn(kArrivalCases),
                         [](const ::testing::TestParamInfo<ArrivalCase>& info) {
                             return std::string(info.param.name);
                         });

namespace {

// A trace sink that counts what it gets and keeps only its end.
class TTailSink : public TStream {
public:
    void Write(const void* data, std::size_t count) override {
        total += count;
        kept_.append(static_cast<const char*>(data), count);
        if (kept_.size() > 4096) // now and then, not for every byte
            kept_.erase(0, kept_.size() - 64);
    }
    std::string Tail() const { return kept_.substr(kept_.size() > 64 ? kept_.size() - 64 : 0); }
    std::size_t total = 0;

private:
    std::string kept_;
};

struct NoisyWaitCase {
    const char* name;
    std::int16_t timeout;
    std::string word; // framed; ends the input after the noise
    TCommEvent event;
};

void PrintTo(const NoisyWaitCase& c, std::ostream* os) {
    *os << c.name;
}

const NoisyWaitCase kNoisyWaitCases[] = {
    {"RingWait", 0, "\r\nRING\r\n", ceRING},
    {"CommandWait", 30000, "\r\nOK\r\n", ceOK},
};

class NoisyWait : public ScriptedRun, public ::testing::WithParamInterface<NoisyWaitCase> {};

} // namespace

// Ten megabytes of noise, words in it but never at its end, reach the wait
// in 1 MiB pieces with a quiet poll after each; then a word ends the input.
// The wait keeps no more than RxKeep bytes at any poll, still recognises the
// word, traces every byte and counts every byte as the command's.
TEST_P(NoisyWait, KeepsABoundedTailAndStillRecognisesTheWordThatEndsTheNoise) {
    const NoisyWaitCase& c = GetParam();
    std::string piece;
    while (piece.size() < (1u << 20) - 15)
        piece += "\r\nOK\r\n\r\nRING\r\n~";
    constexpr int kPieces = 10;
    const std::size_t noise = kPieces * piece.size();
    list.AddCommandTimeout("", c.timeout);
    fake.SetRecording(false); // ten million reads
    std::size_t maxSize = 0;
    std::size_t maxCapacity = 0;
    int queued = 0;
    bool quietSeen = false;
    // Runs on the worker, between its polls, so it may look at rx.
    fake.OnQueueCount([&](std::size_t calls) {
        maxSize = std::max(maxSize, rx.Size());
        maxCapacity = std::max(maxCapacity, rx.Bytes().capacity());
        if (calls == 1 || fake.PendingInput() > 0 || queued > kPieces)
            return;
        if (!quietSeen) { // this poll finds nothing: the noise so far is looked at
            quietSeen = true;
            return;
        }
        quietSeen = false;
        fake.QueueInput(queued < kPieces ? piece : c.word);
        ++queued;
    });
    TTailSink trace;
    // Ten million reads take a sanitizer build a while; this only ends a
    // wait that a fault made endless.
    const TPostedMessage m = Run(&trace, 240000);
    EXPECT_EQ(m.mp1, c.event);
    EXPECT_EQ(m.mp2, 0);
    EXPECT_EQ(queued, kPieces + 1);
    EXPECT_LE(maxSize, RxKeep);
    EXPECT_LE(rx.Size(), RxKeep);
    // The buffer's memory too, whatever the vector's growth rule.
    EXPECT_LE(maxCapacity, 2 * RxKeep);
    EXPECT_GE(rx.Size(), c.word.size());
    EXPECT_EQ(Text(rx).substr(rx.Size() - c.word.size()), c.word);
    EXPECT_EQ(trace.total, noise + c.word.size());
    const std::string tail = trace.Tail();
    ASSERT_GE(tail.size(), c.word.size());
    EXPECT_EQ(tail.substr(tail.size() - c.word.size()), c.word);
    if (c.event == ceOK) {
        EXPECT_EQ(static_cast<std::size_t>(list.Get(0).ResponseLength), noise + c.word.size());
    }
}

INSTANTIATE_TEST_SUITE_P(TenMegabytes, NoisyWait, ::testing::ValuesIn(kNoisyWaitCases),
                         [](const ::testing::TestParamInfo<NoisyWaitCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ScriptedRun, StartWhileARunIsActiveIsDropped) {
    list.AddCommandTimeout("", 0);
    Start();
    TCommThread* running = CommThread.get();
    ASSERT_TRUE(WaitUntil([&] { return fake.CountOf(TDosCallKind::GetInQueueCount) > 2; }));
    TCommDataList other;
    other.AddCommand("ATZ");
    TMemoryStream otherRx;
    otherRx.WriteByte('x');
    StartCommThread(modem, other, otherRx, nullptr, &queue,
                    static_cast<std::int16_t>(WM_MODEMEVENT));
    EXPECT_EQ(CommThread.get(), running);
    EXPECT_EQ(otherRx.Size(), 1u);
    EXPECT_TRUE(CommBusy);
    StopCommThread();
    EXPECT_FALSE(CommBusy);
    EXPECT_FALSE(CommThread->Joinable());
    TPostedMessage m;
    ASSERT_TRUE(queue.TryTake(m));
    EXPECT_EQ(m.mp1, ceUserBreak);
    // The worker has been joined: no second message can follow.
    EXPECT_FALSE(queue.TryTake(m));
    EXPECT_EQ(fake.Written(), "");
}

TEST_F(ScriptedRun, AStopEndsThePauseOfAWaitWithoutLimitAtOnce) {
    list.AddCommandTimeout("", 0);
    // Three polls pass freely; the pause of the fourth is held open until the
    // test releases it, so only the stop itself can end it early.
    fake.OnQueueCount([&fake = fake](std::size_t calls) {
        if (calls == 4)
            fake.HoldSleepsOf(100);
    });
    Start();
    ASSERT_TRUE(WaitUntil([&] { return fake.SleepsHeld() == 1; }));
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper([&] {
        StopCommThread();
        stopped.set_value();
    });
    const bool returned =
        done.wait_for(std::chrono::milliseconds(SafetyNetMs)) == std::future_status::ready;
    // Released only now: a stop that returned above did so inside the pause.
    // A worker that sits out its pause goes on from here, so a failure ends.
    fake.ReleaseSleeps();
    stopper.join();
    EXPECT_TRUE(returned) << "the stop waited for the pause";
    TPostedMessage m;
    ASSERT_TRUE(queue.TryTake(m));
    EXPECT_EQ(m.mp1, ceUserBreak);
    EXPECT_EQ(m.mp2, 0);
    // Every pause asked for its full 100 ms, the stopped one too.
    EXPECT_EQ(fake.Sleeps(), (std::vector<ULONG>{100, 1, 100, 1, 100, 1, 100, 1}));
}

TEST_F(ScriptedRun, StopWhileCtsIsLowEndsWithNoCts) {
    fake.SetCTS(false);
    list.AddCommand("ATZ");
    Start();
    ASSERT_TRUE(WaitUntil([&] { return fake.CountOf(TDosCallKind::GetModemInput) > 10; }));
    StopCommThread();
    TPostedMessage m;
    ASSERT_TRUE(queue.TryTake(m));
    EXPECT_EQ(m.mp1, ceNoCTS);
}

namespace {

// The port has no room for a byte, as a driver whose write buffers are all
// taken: from the write attempt `from` on (1-based), `attempts` attempts in a
// row answer EAGAIN; with attempts 0 there is never room again.
void NoRoomFrom(TDosTestBackend& fake, std::size_t from, std::size_t attempts) {
    if (from <= 1)
        fake.SetWriteError(EAGAIN);
    fake.OnWrite([&fake, from, attempts](std::size_t writes) {
        if (writes + 1 == from)
            fake.SetWriteError(EAGAIN);
        if (attempts > 0 && writes + 1 == from + attempts)
            fake.SetWriteError(NO_ERROR);
    });
}

const std::string kDial = "ATX4DT0123456789;";

struct NoRoomCase {
    const char* name;
    std::size_t attempts; // in a row from the 17th byte on; 0: room never comes
    TCommEvent event;
    std::string line;   // what the line gets
    std::size_t writes; // write attempts
    std::size_t sleeps; // 1 ms sleeps: those waiting for room, then the polls
};

void PrintTo(const NoRoomCase& c, std::ostream* os) {
    *os << c.name;
}

const NoRoomCase kNoRoomCases[] = {
    {"Once", 1, ceOK, kDial + "\r", 18 + 1, 1 + 2},
    {"TenTimesInARow", 10, ceOK, kDial + "\r", 18 + 10, 10 + 2},
    {"ForGood", 0, ceNoCTS, kDial.substr(0, 16), 16 + 10000, 10000},
};

class NoRoomRun : public ScriptedRun, public ::testing::WithParamInterface<NoRoomCase> {};

} // namespace

// A byte the port cannot take at once waits for room as for CTS, within the
// same 10000 tries, and fails as a CTS that never comes; the line and the
// trace get the same bytes either way.
TEST_P(NoRoomRun, AByteWithNoRoomWaitsForItWithinTheCtsBound) {
    const NoRoomCase& c = GetParam();
    list.AddCommand(kDial);
    // The modem answers by the first poll after the purge.
    fake.OnQueueCount([&fake = fake](std::size_t calls) {
        if (calls == 2)
            fake.QueueInput("\r\nOK\r\n");
    });
    NoRoomFrom(fake, 17, c.attempts);
    TMemoryStream trace;
    const TPostedMessage m = Run(&trace);
    EXPECT_EQ(m.mp1, c.event);
    EXPECT_EQ(m.mp2, 0);
    EXPECT_EQ(fake.Written(), c.line);
    EXPECT_EQ(Text(trace), c.line + (c.event == ceOK ? "\r\nOK\r\n" : ""));
    EXPECT_EQ(fake.CountOf(TDosCallKind::Write), c.writes);
    EXPECT_EQ(fake.Sleeps(), std::vector<ULONG>(c.sleeps, 1));
}

INSTANTIATE_TEST_SUITE_P(Stalls, NoRoomRun, ::testing::ValuesIn(kNoRoomCases),
                         [](const ::testing::TestParamInfo<NoRoomCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ScriptedRun, AStopEndsAWaitForRoomAtOnce) {
    list.AddCommand(kDial);
    NoRoomFrom(fake, 5, 0);
    // The first sleep waiting for room is held open, so that the stop
    // request is there when it ends.
    fake.HoldSleepsOf(1);
    TMemoryStream trace;
    Start(&trace);
    ASSERT_TRUE(WaitUntil([&] { return fake.SleepsHeld() == 1; }));
    CommThread->Terminate();
    fake.ReleaseSleeps();
    const TPostedMessage m = Result();
    EXPECT_EQ(m.mp1, ceUserBreak);
    EXPECT_EQ(m.mp2, 0);
    EXPECT_EQ(fake.Written(), "ATX4");
    EXPECT_EQ(Text(trace), "ATX4" + kMarker);
    EXPECT_EQ(fake.CountOf(TDosCallKind::Write), 4u + 1);
}

// ---- simulator on a pseudo-terminal ----

TEST_F(SimulatedRun, OkVconOkRecordsEachCommandsResponseLength) {
    sim.SetRule("AT#CLS=8", modemsim::Word("VCON"));
    list.AddCommand("ATZ");
    list.AddCommand("AT#CLS=8");
    list.AddCommand("AT#VLS=6");
    TMemoryStream trace;
    const TPostedMessage m = Run(&trace);
    EXPECT_EQ(m.mp1, ceOK);
    EXPECT_EQ(m.mp2, 2);
    // The echo of each command plus its framed word.
    EXPECT_EQ(list.Get(0).ResponseLength, 4 + 6);
    EXPECT_EQ(list.Get(1).ResponseLength, 9 + 8);
    EXPECT_EQ(list.Get(2).ResponseLength, 9 + 6);
    EXPECT_EQ(Text(rx), "ATZ\r\r\nOK\r\nAT#CLS=8\r\r\nVCON\r\nAT#VLS=6\r\r\nOK\r\n");
    EXPECT_EQ(Text(trace), "ATZ\rATZ\r\r\nOK\r\nAT#CLS=8\rAT#CLS=8\r\r\nVCON\r\n"
                           "AT#VLS=6\rAT#VLS=6\r\r\nOK\r\n");
    EXPECT_EQ(sim.Received(), "ATZ\rAT#CLS=8\rAT#VLS=6\r");
}

TEST_F(SimulatedRun, EachResponseWordEndsTheRunWithItsEvent) {
    struct Case {
        const char* answer;
        TCommEvent event;
    } cases[] = {
        {"OK", ceOK},
        {"VCON", ceVCON},
        {"RING", ceRING},
        {"BUSY", ceBUSY},
        {"ERROR", ceERROR},
        {"CONNECT", ceCONNECT},
        {"NO CARRIER", ceNOCARRIER},
        {"NO DIALTONE", ceNODIALTONE},
        {"NO DIAL TONE", ceNODIALTONE},
    };
    // Whole, and one byte at a time with pauses long enough for quiet polls.
    for (const int splitMs : {0, 3}) {
        sim.SetSplitAnswers(splitMs);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.answer) + ", split " + std::to_string(splitMs));
            sim.SetRule("ATD", modemsim::Word(c.answer));
            list.Clear();
            list.AddCommand("ATZ");
            list.AddCommand("ATDT123");
            const TPostedMessage m = Run();
            EXPECT_EQ(m.mp1, c.event);
            EXPECT_EQ(m.mp2, 1);
        }
    }
}

TEST_F(SimulatedRun, BadInputEndsByTheRunsOwnRules) {
    std::string flood;
    for (int k = 0; k < 6000; ++k)
        flood += static_cast<char>("\n\x01OKAT\xFF\x7F"[k % 8]);
    struct Case {
        const char* name;
        modemsim::Answer answer;
        std::int16_t timeout;
        TCommEvent event;
    } cases[] = {
        {"flood, then OK", {{0, flood}, {0, "\r\nOK\r\n"}}, 30000, ceOK},
        {"flood only", {{0, flood}}, 50, ceTimeOut},
        {"partial word", {{0, "\r\nNO CARR"}}, 50, ceTimeOut},
        {"word with a speed", {{0, "\r\nCONNECT 9600\r\n"}}, 50, ceTimeOut},
        {"OK then more bytes", {{0, "\r\nOK\r\n\x13"}}, 50, ceTimeOut},
        {"OK then another word", {{0, "\r\nOK\r\n\r\nBUSY\r\n"}}, 30000, ceBUSY},
        {"garbage, a pause, a word", {{0, "\r\nCONN"}, {50, "\r\nCONNECT\r\n"}}, 30000, ceCONNECT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.SetRule("ATX", c.answer);
        list.Clear();
        list.AddCommandTimeout("ATX", c.timeout);
        const TPostedMessage m = Run();
        EXPECT_EQ(m.mp1, c.event);
        EXPECT_EQ(m.mp2, 0);
    }
}

TEST_F(SimulatedRun, SilentModemTimeOut5MakesSixPollsThenEvent10) {
    sim.SetDefaultAnswer(modemsim::Silence());
    list.AddCommandTimeout("AT", 5);
    const TPostedMessage m = Run();
    EXPECT_EQ(m.mp1, ceTimeOut);
    EXPECT_EQ(m.mp2, 0);
    const auto wait = AfterLastWrite(rec.Calls());
    EXPECT_EQ(Count(wait, TDosCallKind::GetInQueueCount), 6u);
    std::vector<ULONG> sleeps;
    for (const TDosCall& c : wait)
        if (c.kind == TDosCallKind::Sleep)
            sleeps.push_back(c.ms);
    EXPECT_EQ(sleeps, std::vector<ULONG>(6, 1));
}

TEST_F(SimulatedRun, TimeOutMinus2MakesOnePollAndNeverRecognises) {
    list.AddCommandTimeout("AT", -2);
    const TPostedMessage m = Run();
    EXPECT_EQ(m.mp1, ceTimeOut);
    const auto wait = AfterLastWrite(rec.Calls());
    EXPECT_EQ(Count(wait, TDosCallKind::GetInQueueCount), 1u);
    std::vector<ULONG> sleeps;
    for (const TDosCall& c : wait)
        if (c.kind == TDosCallKind::Sleep)
            sleeps.push_back(c.ms);
    EXPECT_EQ(sleeps, (std::vector<ULONG>{100, 1}));
}

TEST_F(SimulatedRun, TimeOutMinus1GoesOnAtOnceAndTheNextWaitReadsItsAnswer) {
    sim.SetRule("ATA", modemsim::Silence());
    list.AddCommandTimeout("ATA", -1);
    list.AddCommand("AT");
    const TPostedMessage m = Run();
    EXPECT_EQ(m.mp1, ceOK);
    EXPECT_EQ(m.mp2, 1);
    EXPECT_EQ(list.Get(0).ResponseLength, 0);
    // Both echoes and the one OK belong to the second command's wait.
    EXPECT_EQ(list.Get(1).ResponseLength, 4 + 3 + 6);
}

TEST_F(SimulatedRun, TimeOutMinus1AsTheLastCommandEndsWithOkWithoutReading) {
    list.AddCommandTimeout("AT#VLS=0", -1);
    const TPostedMessage m = Run();
    EXPECT_EQ(m.mp1, ceOK);
    EXPECT_EQ(m.mp2, 0);
    EXPECT_EQ(list.Get(0).ResponseLength, 0);
    EXPECT_EQ(rx.Size(), 0u);
    EXPECT_TRUE(sim.WaitForReceived("AT#VLS=0\r", SafetyNetMs));
    EXPECT_EQ(rec.CountOf(TDosCallKind::GetInQueueCount), 1u); // the purge only
}

TEST_F(SimulatedRun, EmptyListAndClosedPort) {
    const TPostedMessage empty = Run();
    EXPECT_EQ(empty.mp1, ceUnknown);
    EXPECT_EQ(empty.mp2, 0);
    EXPECT_EQ(rec.CountOf(TDosCallKind::Write), 0u);
    EXPECT_EQ(rec.CountOf(TDosCallKind::GetInQueueCount), 1u); // purged all the same

    modem.Close();
    rec.ClearCalls();
    list.AddCommand("ATZ");
    const TPostedMessage closed = Run();
    EXPECT_EQ(closed.mp1, ceNotOpened);
    EXPECT_EQ(closed.mp2, 0);
    EXPECT_TRUE(rec.Calls().empty());
}

TEST_F(SimulatedRun, StopDuringAResponseWait) {
    for (const std::int16_t timeout : {std::int16_t{30000}, std::int16_t{0}}) {
        SCOPED_TRACE(timeout);
        sim.SetRule("ATH", modemsim::Silence());
        list.Clear();
        list.AddCommand("AT");
        list.AddCommandTimeout("ATH", timeout);
        TMemoryStream trace;
        Start(&trace);
        ASSERT_TRUE(sim.WaitForReceived("ATH\r", SafetyNetMs));
        StopCommThread();
        EXPECT_FALSE(CommBusy);
        EXPECT_FALSE(CommThread->Joinable());
        TPostedMessage m;
        ASSERT_TRUE(queue.TryTake(m));
        EXPECT_EQ(m.mp1, ceUserBreak);
        EXPECT_EQ(m.mp2, 1);
        EXPECT_FALSE(queue.TryTake(m));
        const std::string t = Text(trace);
        ASSERT_GE(t.size(), kMarker.size());
        EXPECT_EQ(t.substr(t.size() - kMarker.size()), kMarker);
        EXPECT_EQ(t.find(kMarker), t.size() - kMarker.size());
        EXPECT_EQ(t.rfind("AT\rAT\r\r\nOK\r\nATH\r", 0), 0u);
        sim.ClearReceived();
    }
}

TEST_F(SimulatedRun, TwoRunsInARowShareTheTrace) {
    TMemoryStream trace;
    list.AddCommand("ATZ");
    EXPECT_EQ(Run(&trace).mp1, ceOK);
    sim.SendRaw("stale"); // waiting before the next run: purged, not traced
    ASSERT_TRUE(sim.WaitForSent(SafetyNetMs));
    ASSERT_TRUE(WaitUntil([&] { return modem.InQueueCount() == 5; }));
    list.Clear();
    list.AddCommand("ATH");
    // The second start joins the first worker before it replaces it.
    EXPECT_EQ(Run(&trace).mp1, ceOK);
    EXPECT_EQ(Text(trace), "ATZ\rATZ\r\r\nOK\r\nATH\rATH\r\r\nOK\r\n");
    EXPECT_EQ(Text(rx), "ATH\r\r\nOK\r\n");
}

TEST_F(SimulatedRun, RingWaitEndsWithAnUnsolicitedRing) {
    list.AddCommandTimeout("", 0);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return rec.CountOf(TDosCallKind::GetInQueueCount) > 1; }));
    sim.SendRing();
    const TPostedMessage m = Result();
    EXPECT_EQ(m.mp1, ceRING);
    EXPECT_EQ(m.mp2, 0);
    EXPECT_EQ(rec.CountOf(TDosCallKind::Write), 0u);
}

TEST_F(SimulatedRun, VanishingDeviceEndsTheRunWithReadErrorThenNoDsr) {
    list.AddCommandTimeout("", 0);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return rec.CountOf(TDosCallKind::GetInQueueCount) > 1; }));
    sim.Stop();
    const TPostedMessage m = Result();
    EXPECT_EQ(m.mp1, ceReadError);
    list.Clear();
    list.AddCommand("ATZ");
    const TPostedMessage next = Run();
    EXPECT_EQ(next.mp1, ceNoDSR);
    EXPECT_EQ(next.mp2, 0);
}

// ---- a line whose far side stops reading ----

TEST(FarSideRun, CommandsHeldUpByAFullLineArriveWholeOnceTheModemReadsAgain) {
    CommexUnitInit();
    CommThrdUnitInit();
    TPtyFarSide far;
    ASSERT_TRUE(far.Ok());
    setenv("QARNITH2_COM9", far.SlavePath().c_str(), 1);
    TDosTestBackend watch(&PosixDosBackend());
    TDosBackendScope scope(watch);
    TModem modem;
    modem.PortName = "COM9";
    modem.Open();
    ASSERT_TRUE(modem.IsOpen());
    ASSERT_TRUE(far.FillOutput());

    // Long commands that go out one after another, far more than the little
    // room the kernel may still find, then one that waits for the answer.
    TCommDataList list;
    std::string command;
    for (int i = 0; i < 20; ++i) {
        list.AddCommandTimeout("AT" + std::string(240, 'S'), -1);
        command += "AT" + std::string(240, 'S') + "\r";
    }
    list.AddCommand("ATZ");
    command += "ATZ";
    TMemoryStream rx;
    TMemoryStream trace;
    TMessageQueue queue;
    StartCommThread(modem, list, rx, &trace, &queue, static_cast<std::int16_t>(WM_MODEMEVENT));
    const auto noRoom = [&] {
        for (const TDosCall& c : watch.CallsOf(TDosCallKind::Write))
            if (c.result == static_cast<APIRET>(EAGAIN))
                return true;
        return false;
    };
    EXPECT_TRUE(TPtyFarSide::WaitFor(noRoom));
    // The modem reads again: what it gets after the filling is the commands.
    EXPECT_TRUE(far.WaitForReceived(command + "\r"));
    EXPECT_TRUE(far.Send("\r\nOK\r\n"));
    TPostedMessage m;
    EXPECT_TRUE(queue.Wait(m, SafetyNetMs))
        << "gave up after " << SafetyNetMs / 1000 << " s waiting for the run's result message";
    EndsByItself(far, [] { StopCommThread(); });
    CommThread.reset();
    EXPECT_EQ(m.mp1, ceOK);
    EXPECT_EQ(m.mp2, 20);
    std::string received = far.Received();
    received.erase(0, received.find_first_not_of('x'));
    EXPECT_EQ(received, command + "\r");
    EXPECT_EQ(Text(trace), command + "\r" + "\r\nOK\r\n");
    EndsByItself(far, [&] { modem.Close(); });
    unsetenv("QARNITH2_COM9");
}
