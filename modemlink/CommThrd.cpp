#include "CommThrd.h"

#include "CommEx.h"
#include "DosCalls.h"

#include <algorithm>
#include <cstring>

#include <sys/prctl.h>

std::atomic<bool> CommBusy{false};
std::unique_ptr<TCommThread> CommThread;

TCommThread::TCommThread(TModem& modem, TCommDataList& commands, TMemoryStream& rxBuf, HWND window,
                         std::int16_t msg, TStream* trace)
    : Modem(modem), Commands(commands), RxBuf(rxBuf), Trace(trace), Window(window), Msg(msg) {
    CommBusy = true;
    RxBuf.Clear();
}

TCommThread::~TCommThread() {
    // Never leave a worker running on objects that may go away after us.
    Terminate();
    Join();
}

namespace {

// The polls ask for 1 ms sleeps; the default slack of 50 us stretches each of
// them by that much again and again. A failure leaves the default, which
// only makes the polls a little longer.
void UseFineTimers() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

// More than the longest response word.
constexpr std::size_t TailKeep = 64;

} // namespace

void TCommThread::Resume() {
    if (!worker_.joinable())
        worker_ = std::thread([this] {
            UseFineTimers();
            ThreadBody();
        });
}

void TCommThread::Terminate() {
    terminated_ = true;
    pause_.request_stop();
}

bool TCommThread::Terminated() const {
    return terminated_;
}

void TCommThread::Join() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
}

bool TCommThread::Joinable() const {
    return worker_.joinable();
}

void TCommThread::CheckBreak() {
    if (!terminated_)
        return;
    if (Trace != nullptr)
        Trace->Write(UserBreakMarker, std::strlen(UserBreakMarker));
    throw ECommUserBreak(UserBreakMarker);
}

void TCommThread::SendData(const TMemoryStream& data) {
    if (!Modem.ModemInput(static_cast<std::uint8_t>(DSRMask)))
        throw ECommNoDSR();
    const std::vector<std::uint8_t>& bytes = data.Bytes();
    const std::size_t n = bytes.size();
    for (std::size_t k = 0; k < n; ++k) {
        Modem.WaitCTS(10000);
        const std::uint8_t c = bytes[k];
        CheckBreak();
        // A port with no room yet is waited for as CTS is, and a stop still
        // ends that wait at once.
        Modem.WriteChar(c, 10000, [this] { CheckBreak(); });
        // Traced also when the write failed: the trace shows what was sent.
        if (Trace != nullptr)
            Trace->WriteByte(c);
    }
}

void TCommThread::MatchResponseTail(int i) {
    const std::string& word = ResponseText[static_cast<std::size_t>(i)];
    const std::vector<std::uint8_t>& rx = RxBuf.Bytes();
    const std::size_t len = static_cast<std::size_t>(ResponseLen[static_cast<std::size_t>(i)]);
    if (len > rx.size() || len > word.size())
        return;
    for (std::size_t k = len; k > 0; --k)
        if (rx[rx.size() - len + k - 1] != static_cast<std::uint8_t>(word[k - 1]))
            return;
    ResponseClass[static_cast<std::size_t>(i)]();
}

void TCommThread::Receive(std::uint8_t c) {
    // A quarter goes at a time, so the move of the rest is paid once per
    // 16 KiB read, not for every byte; the newest 48 KiB always stay, far
    // more than the longest response word.
    if (RxBuf.Size() >= RxKeep)
        RxBuf.DiscardFront(RxKeep / 4);
    RxBuf.WriteByte(c);
    ++received_;
    if (Trace != nullptr)
        Trace->WriteByte(c);
}

void TCommThread::ReadResponse(std::int16_t timeout) {
    if (timeout == -1)
        throw ECommOK("OK");
    std::int32_t polls = 0;
    // A word may have come in pieces over several polls, so it may begin
    // anywhere in this wait's bytes; never in those of an earlier command.
    // Counted in bytes read, since RxBuf drops its oldest ones.
    const std::size_t begin = received_;
    std::size_t last = begin;
    do {
        CheckBreak();
        if (timeout > 0)
            ++polls;
        else
            DosSleepBreakable(100, pause_.get_token()); // a stop need not sit it out
        DosSleep(1);
        const std::uint16_t n = Modem.InQueueCount();
        if (n > 0) {
            // Bytes are only collected here; they are looked at on the next quiet poll.
            for (std::uint16_t k = 0; k < n; ++k)
                Receive(Modem.ReadChar());
        } else if (received_ > last) {
            // Only a quiet poll after new bytes looks: without them the tail
            // is the one already looked at.
            const std::size_t ours = received_ - begin;
            for (int i = 0; i < ResponseCount; ++i) {
                if (static_cast<std::size_t>(ResponseLen[static_cast<std::size_t>(i)]) > ours)
                    break;
                MatchResponseTail(i);
            }
            last = received_;
        }
    } while (polls <= timeout);
    throw ECommTimeOut("Timeout");
}

void TCommThread::RunList(std::int32_t& i) {
    i = 0;
    if (!Modem.IsOpen())
        throw ECommNotOpened("COM port not opened");
    Modem.PurgeInput();
    CheckBreak();
    std::size_t start = received_;
    const std::int32_t lastIndex = Commands.Count() - 1;
    for (i = 0; i <= lastIndex; ++i) {
        try {
            CheckBreak();
            SendData(Commands.Get(i).Data);
            // From its CR on the modem carries the command out until it answers.
            const std::vector<std::uint8_t>& sent = Commands.Get(i).Data.Bytes();
            unanswered_ = !sent.empty() && Commands.Get(i).Timeout != -1;
            if (unanswered_)
                unansweredCommand_.assign(sent.begin(), sent.end());
            answerFrom_ = received_;
            CheckBreak();
            ReadResponse(Commands.Get(i).Timeout);
        } catch (const ECommException& e) {
            const TCommEvent event = CommEventOf(&e);
            if (event != ceUserBreak) {
                unanswered_ = false;
            } else if (unanswered_) {
                // What came of the answer before the stop; RxBuf keeps the newest.
                const std::vector<std::uint8_t>& rx = RxBuf.Bytes();
                const std::size_t n = std::min({received_ - answerFrom_, rx.size(), TailKeep});
                unansweredTail_.assign(rx.end() - static_cast<std::ptrdiff_t>(n), rx.end());
            }
            if (event != ceOK && event != ceVCON)
                throw;
            Commands.Get(i).ResponseLength = static_cast<std::int32_t>(received_ - start);
            start = received_;
            if (i == Commands.Count() - 1)
                throw;
        }
    }
    throw Exception("Unknown Error");
}

void TCommThread::ThreadBody() {
    try {
        std::int32_t i = 0;
        try {
            // Cleared on every way out, before the result is posted, so the
            // receiver of the message may start the next run at once.
            struct TClearBusy {
                ~TClearBusy() { CommBusy = false; }
            } clearBusy;
            RunList(i);
        } catch (const Exception& e) {
            // From here on nothing shared is touched.
            WinPostMsg(Window, static_cast<ULONG>(static_cast<std::int32_t>(Msg)), CommEventOf(&e),
                       i);
        }
    } catch (...) {
        // A fault of the run-time itself ends the worker without a message.
    }
}

void StartCommThread(TModem& modem, TCommDataList& commands, TMemoryStream& rxBuf, TStream* trace,
                     HWND window, std::int16_t msg) {
    if (CommBusy)
        return;
    // The previous worker has cleared CommBusy, so it is done with the shared
    // objects; wait for it to return before it is replaced.
    if (CommThread)
        CommThread->Join();
    rxBuf.Clear();
    CommThread = std::make_unique<TCommThread>(modem, commands, rxBuf, window, msg, trace);
    CommThread->Resume();
}

void StopCommThread() {
    if (CommThread) {
        CommThread->Terminate();
        CommThread->Join();
    }
    CommBusy = false;
}

void TCommThread::ForgetUnanswered() {
    unanswered_ = false;
    unansweredCommand_.clear();
    unansweredTail_.clear();
}

namespace {

// Anywhere, not only at the end: a modem that echoes after its answer (the
// flash's second CR) has answered all the same. RING is no answer to a
// command; the modem sends it by itself.
bool HoldsResponseWord(const std::string& bytes) {
    for (int i = 0; i < ResponseCount; ++i) {
        if (i == ceRING)
            continue;
        const std::string& word = ResponseText[static_cast<std::size_t>(i)];
        const std::size_t len = static_cast<std::size_t>(ResponseLen[static_cast<std::size_t>(i)]);
        if (len <= word.size() && bytes.find(word.data(), 0, len) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

bool TakeStoppedCommand(TStoppedCommand& stopped) {
    if (CommBusy || !CommThread || !CommThread->LeftUnanswered())
        return false;
    stopped.command = CommThread->UnansweredCommand();
    stopped.tail = CommThread->UnansweredTail();
    CommThread->ForgetUnanswered();
    return true;
}

bool ReadStoppedAnswer(TModem& modem, std::string& tail) {
    for (std::uint16_t n = modem.InQueueCount(); n > 0; --n)
        tail += static_cast<char>(modem.ReadChar());
    if (tail.size() > TailKeep)
        tail.erase(0, tail.size() - TailKeep);
    return HoldsResponseWord(tail);
}

void CommThrdUnitInit() {
    CommBusy = false;
}
