#pragma once

#include "CommData.h"
#include "Modem.h"
#include "Streams.h"
#include "WinMessages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

// The result message of a command run: mp1 the event, mp2 the command index.
constexpr ULONG WM_MODEMEVENT = WM_USER + 100;

// True while a run is active.
extern std::atomic<bool> CommBusy;

// One command run on a worker thread of its own: sends the commands in
// order, waits for each framed response word and posts one result message.
// The worker is joinable; whoever owns the object joins it (the destructor
// requests a stop and joins too).
class TCommThread {
public:
    // Creates the run suspended; CommBusy becomes true and RxBuf is emptied.
    TCommThread(TModem& modem, TCommDataList& commands, TMemoryStream& rxBuf, HWND window,
                std::int16_t msg, TStream* trace);
    ~TCommThread();
    TCommThread(const TCommThread&) = delete;
    TCommThread& operator=(const TCommThread&) = delete;

    void Resume();           // starts the worker
    void Terminate();        // requests a stop and cuts a pause short; any thread
    bool Terminated() const; // the stop request
    void Join();             // waits for the worker; harmless when it was never started
    bool Joinable() const;

    // Raises ECommUserBreak (after tracing the marker) once a stop is requested.
    void CheckBreak();
    // Sends one command's bytes: DSR test, then per byte CTS wait, stop check, write, trace.
    void SendData(const TMemoryStream& data);
    // Waits for the response of one command; always ends by raising.
    void ReadResponse(std::int16_t timeout);
    // Raises ResponseClass[i] when the received bytes end with ResponseText[i].
    void MatchResponseTail(int i);
    // The worker's body: runs the list and posts the result.
    void ThreadBody();

    TModem& Modem;
    TCommDataList& Commands;
    TMemoryStream& RxBuf;
    TStream* Trace;
    HWND Window;
    std::int16_t Msg;

    // After the worker has ended: the run was stopped while the modem still
    // carried out a command it had sent (no answer yet), that command's
    // bytes, and what the run had read of its answer so far (its last bytes).
    bool LeftUnanswered() const { return unanswered_; }
    const std::string& UnansweredCommand() const { return unansweredCommand_; }
    const std::string& UnansweredTail() const { return unansweredTail_; }
    void ForgetUnanswered();

private:
    void RunList(std::int32_t& i);
    // One byte read from the modem: kept in RxBuf (within RxKeep), counted
    // and traced.
    void Receive(std::uint8_t c);

    // Bytes read during this run, also those RxBuf no longer keeps: the
    // positions that mark a wait's new bytes and each ResponseLength.
    std::size_t received_ = 0;

    // From a command's last byte until its wait ends other than by a stop.
    bool unanswered_ = false;
    std::size_t answerFrom_ = 0;
    std::string unansweredCommand_;
    std::string unansweredTail_;

    std::atomic<bool> terminated_{false};
    // Raised with terminated_; ends the pause of a wait without limit at once.
    std::stop_source pause_;
    std::thread worker_;
};

// The most a run keeps of what it reads. A response word is only ever
// matched at the very end of the input, so the latest bytes are all a wait
// needs; a noisy line during a ring wait (which has no time-out) or a
// flooding modem would otherwise grow the buffer without limit. The trace
// still gets every byte.
inline constexpr std::size_t RxKeep = 64 * 1024;

// The worker last started; kept joinable so that a stop can wait for it.
extern std::unique_ptr<TCommThread> CommThread;

// The marker a stopped run leaves in the trace (20 bytes).
inline constexpr char UserBreakMarker[] = "\r\n!! User Break !!\r\n";

// Starts a run of Commands unless one is active (then the request is dropped).
void StartCommThread(TModem& modem, TCommDataList& commands, TMemoryStream& rxBuf, TStream* trace,
                     HWND window, std::int16_t msg);

// Requests the active run to stop and waits until its worker has ended (it
// has posted its result by then). Also joins a worker that has already
// finished; returns at once when there is none. CommBusy is false afterwards.
void StopCommThread();

// What the run stopped last left with the modem: a command it had sent in
// full whose answer had not come, and what had come of that answer. A modem
// abandons most commands at the first byte it receives, but lets go what
// arrives while it flashes the hook, so a hang-up may have to wait for it.
struct TStoppedCommand {
    std::string command; // its bytes as sent
    std::string tail;    // the last bytes read of its answer
};

// Takes what the run stopped last left unanswered, once: afterwards that run
// holds nothing. False when it left nothing. Only while no run is active.
bool TakeStoppedCommand(TStoppedCommand& stopped);

// Reads what the port holds now onto tail (its last bytes are kept) and says
// whether tail holds a response word other than RING, that is, whether the
// modem has answered. Never waits. Raises when the port fails to read.
bool ReadStoppedAnswer(TModem& modem, std::string& tail);

void CommThrdUnitInit();
