// One command run on the scripted port per input: arbitrary modem output
// arriving at chosen polls, time-outs, CTS and DSR dropping and coming back,
// read failures, a port with no room to write for a while, a trace that
// fails, and stops from the worker's own polls or from the main thread at
// any moment. Whatever happens, the run must end
// and post exactly one result message, with an event and a command index in
// range, after CommBusy has been cleared; it must send nothing but the
// commands' bytes in order.
//
// Scripted time passes at once, and every run is cut short by a stop after
// a fixed number of polls, so that a wait without limit ends too.

#include "CommData.h"
#include "CommEx.h"
#include "CommThrd.h"
#include "DosTestBackend.h"
#include "Modem.h"
#include "Streams.h"
#include "WinMessages.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <string>
#include <vector>

namespace {

// Polls after which the run is stopped from inside: far more than any
// scripted event needs, few enough to keep an input quick.
constexpr std::size_t PollBudget = 400;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "commrun: %s\n", what);
        std::abort();
    }
}

enum class Action : std::uint8_t {
    Input,
    CtsLow,
    CtsHigh,
    DsrLow,
    DsrHigh,
    ReadError,
    ReadOk,
    Stop,
    NoRoom,
    Room,
    kMaxValue = Room,
};

struct Event {
    bool onWrite; // else on the input-queue count
    std::size_t at;
    Action action;
    std::string bytes;
};

// A trace that fails at a chosen byte, as a full disk would.
class FailingTrace : public TStream {
public:
    explicit FailingTrace(std::size_t failAt) : failAt_(failAt) {}
    void Write(const void* data, std::size_t count) override {
        if (written_ + count > failAt_) {
            throw Exception("Write error");
        }
        memory_.Write(data, count);
        written_ += count;
    }
    const TMemoryStream& Memory() const { return memory_; }

private:
    std::size_t failAt_;
    std::size_t written_ = 0;
    TMemoryStream memory_;
};

// The scripted port, of whose record only the bytes sent are kept: a CTS or
// write-room wait is 10000 polls, and a record of every poll would grow by
// tens of thousands of calls in such a wait.
class TQuickBackend : public TDosTestBackend {
public:
    TQuickBackend() { SetRecording(false); }
    APIRET Write(HFILE handle, const void* buffer, ULONG count, ULONG& actual) override {
        const APIRET rc = TDosTestBackend::Write(handle, buffer, count, actual);
        sent_.append(static_cast<const char*>(buffer), actual);
        return rc;
    }
    // Read once the worker has been joined.
    const std::string& Sent() const { return sent_; }

private:
    std::string sent_;
};

bool EndsWith(const std::vector<std::uint8_t>& bytes, const std::string& tail) {
    return bytes.size() >= tail.size() &&
           std::memcmp(bytes.data() + bytes.size() - tail.size(), tail.data(), tail.size()) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CommexUnitInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    CommThrdUnitInit();

    TQuickBackend fake;
    TDosBackendScope scope{fake};
    TModem modem;
    modem.PortName = "COM2";
    const bool portOpen = input.ConsumeIntegralInRange(0, 15) != 0;
    if (portOpen) {
        modem.Open();
    }

    TCommDataList list;
    std::string sendable; // every command's bytes, in order
    const int commands = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < commands; ++i) {
        // Time-outs: a few polls, OK at once (-1), one long poll (-2 and
        // below), or without limit (0).
        const auto timeout = static_cast<std::int16_t>(input.ConsumeIntegralInRange(-3, 40));
        const std::string text = input.ConsumeRandomLengthString(12);
        if (input.ConsumeBool()) {
            list.AddCommandTimeout(text, timeout);
        } else {
            TCommData& item = list.AddItem(); // raw bytes, no CR added
            item.Data.Write(text.data(), text.size());
            item.Timeout = timeout;
        }
        const auto& bytes = list.Get(i).Data.Bytes();
        sendable.append(bytes.begin(), bytes.end());
    }

    const int traceKind = input.ConsumeIntegralInRange(0, 2);
    TMemoryStream memoryTrace;
    FailingTrace failingTrace(input.ConsumeIntegralInRange<std::size_t>(0, 64));
    TStream* trace = traceKind == 1   ? static_cast<TStream*>(&memoryTrace)
                     : traceKind == 2 ? &failingTrace
                                      : nullptr;

    std::vector<Event> events;
    const int eventCount = input.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < eventCount; ++i) {
        Event e;
        e.onWrite = input.ConsumeBool();
        e.at = input.ConsumeIntegralInRange<std::size_t>(1, e.onWrite ? 40 : 120);
        e.action = input.ConsumeEnum<Action>();
        if (e.action == Action::Input) {
            e.bytes = input.ConsumeRandomLengthString(40);
        }
        events.push_back(std::move(e));
    }
    const bool stopFromMain = input.ConsumeIntegralInRange(0, 7) == 0;
    // Modem output waiting before the run, which the purge discards.
    fake.QueueInput(input.ConsumeRemainingBytesAsString());

    const auto play = [&](bool onWrite, std::size_t count) {
        for (const Event& e : events) {
            if (e.onWrite != onWrite || e.at != count) {
                continue;
            }
            switch (e.action) {
            case Action::Input:
                fake.QueueInput(e.bytes);
                break;
            case Action::CtsLow:
                fake.SetCTS(false);
                break;
            case Action::CtsHigh:
                fake.SetCTS(true);
                break;
            case Action::DsrLow:
                fake.SetDSR(false);
                break;
            case Action::DsrHigh:
                fake.SetDSR(true);
                break;
            case Action::ReadError:
                fake.SetReadError(EIO);
                break;
            case Action::ReadOk:
                fake.SetReadError(NO_ERROR);
                break;
            case Action::Stop:
                CommThread->Terminate();
                break;
            case Action::NoRoom:
                fake.SetWriteError(EAGAIN);
                break;
            case Action::Room:
                fake.SetWriteError(NO_ERROR);
                break;
            }
        }
    };
    // The hooks run on the worker, which CommThread names by then.
    fake.OnWrite([&](std::size_t writes) { play(true, writes); });
    fake.OnQueueCount([&](std::size_t calls) {
        play(false, calls);
        if (calls > PollBudget) {
            CommThread->Terminate();
        }
    });

    TMemoryStream rx;
    TMessageQueue queue;
    StartCommThread(modem, list, rx, trace, &queue, static_cast<std::int16_t>(WM_MODEMEVENT));
    Check(CommThread != nullptr, "no run started");
    if (stopFromMain) {
        StopCommThread();
    } else {
        CommThread->Join(); // the run ends by itself
    }
    Check(!CommBusy, "CommBusy still set after the run");

    TPostedMessage m;
    Check(queue.TryTake(m), "no result message");
    TPostedMessage second;
    Check(!queue.TryTake(second), "more than one result message");
    Check(m.msg == WM_MODEMEVENT, "another message number");
    Check(m.mp1 >= ceOK && m.mp1 <= ceUnknown, "an event out of range");
    Check(m.mp2 >= 0 && m.mp2 < std::max(commands, 1), "a command index out of range");
    if (!portOpen) {
        Check(m.mp1 == ceNotOpened && m.mp2 == 0, "a closed port is not event 8 at index 0");
        Check(fake.Sent().empty(), "bytes sent on a closed port");
    }
    if (m.mp1 == ceOK || m.mp1 == ceVCON) {
        Check(m.mp2 == commands - 1, "a run ended OK before its last command");
    }
    if (m.mp1 == ceUserBreak && traceKind == 1) {
        Check(EndsWith(memoryTrace.Bytes(), UserBreakMarker), "a stop left no marker");
    }
    const std::string written = fake.Sent();
    Check(sendable.compare(0, written.size(), written) == 0,
          "sent bytes that are not the commands'");

    StopCommThread();
    CommThread.reset();
    return 0;
}
