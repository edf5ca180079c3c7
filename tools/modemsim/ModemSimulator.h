#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace modemsim {

// One piece of an answer: a pause, then bytes.
struct Piece {
    int pauseMs = 0;
    std::string bytes;
};

// What the modem sends back for a command, piece by piece. Empty: silence.
using Answer = std::vector<Piece>;

// CR LF word CR LF, at once.
Answer Word(const std::string& word);
Answer Silence();
// Bytes as they are (garbage, partial words, floods).
Answer Raw(const std::string& bytes);

// How a rule's text is compared with a command (the line without its CR).
enum class Match { Prefix, Exact };

// A modem on the master side of a pseudo-terminal. The dialer opens the
// slave side (SlavePath) as its serial port. The simulator echoes each byte
// it receives (unless echo is off), carries out a non-empty command line once
// its CR has arrived and answers it by the first rule that matches (OK when
// none does), can send RING on demand or by a timer, and keeps every byte it
// received. Like a real modem, it takes a while to flash the hook (a dial
// string with "!"), and while it carries out a command, from the CR until
// the last byte of the answer, it neither echoes nor takes in what arrives.
// All operations are thread-safe; the modem runs on a thread of its own.
class ModemSimulator {
public:
    ModemSimulator();
    ~ModemSimulator();
    ModemSimulator(const ModemSimulator&) = delete;
    ModemSimulator& operator=(const ModemSimulator&) = delete;

    // Opens the pseudo-terminal and starts the modem. False when no
    // pseudo-terminal could be had.
    bool Start();
    // Stops the modem and closes the pseudo-terminal; the slave side then
    // reads as a vanished device. Also done by the destructor.
    void Stop();
    bool Running() const;
    std::string SlavePath() const;

    void SetEcho(bool on);
    // How long a hook flash takes before its answer (500 ms unless set).
    void SetFlashMs(int ms);
    // On: bytes that arrive while a command is carried out are echoed after
    // its answer and taken in as usual, as a careless modem does. The second
    // CR of the dialer's "ATX3D!" CR CR then follows the OK, which hides it.
    void SetEchoAfterAnswer(bool on);
    // Rules are tried in the order they were set; setting a rule for the same
    // text and match again replaces its answer.
    void SetRule(const std::string& text, Answer answer, Match match = Match::Prefix);
    void SetRule(std::function<bool(const std::string& command)> predicate, Answer answer);
    void ClearRules();
    // The answer to a command no rule matches (OK unless set).
    void SetDefaultAnswer(Answer answer);
    // Sends every answer to a command one byte at a time, pauseMs apart, as a
    // slow line or a chunking adapter delivers it (0: as the rule says).
    void SetSplitAnswers(int pauseMs);

    // Unsolicited output: CR LF RING CR LF now, or every intervalMs (0: off).
    void SendRing();
    void SetRingEvery(int intervalMs);
    void SendRaw(const std::string& bytes);

    // Every byte received so far, and the command lines (without CR).
    std::string Received() const;
    std::vector<std::string> Commands() const;
    void ClearReceived();
    // Waits until the received bytes contain `bytes` (from the start of the
    // record); false after timeoutMs.
    bool WaitForReceived(const std::string& bytes, int timeoutMs) const;
    // Waits until everything queued for sending has been written to the line.
    bool WaitForSent(int timeoutMs) const;
    // Called on the modem's thread for every command line.
    void SetCommandLog(std::function<void(const std::string& command)> log);

private:
    struct Rule {
        std::function<bool(const std::string&)> predicate;
        std::string text;
        Match match = Match::Prefix;
        bool byText = false;
        Answer answer;
    };
    struct Pending {
        std::chrono::steady_clock::time_point due;
        std::string bytes;
    };
    using Clock = std::chrono::steady_clock;

    void Run();
    void Wake();
    void HandleInput(const char* data, std::size_t n);      // with the lock held
    void Queue(const Answer& answer, Clock::time_point at); // with the lock held
    void FlushDue();                                        // with the lock held

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::thread thread_;
    int master_ = -1;
    int slaveKeeper_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    bool stop_ = false;
    bool blocked_ = false;
    bool running_ = false;
    std::string slavePath_;
    bool echo_ = true;
    int flashMs_ = 500;
    bool echoAfterAnswer_ = false;
    // The command being carried out ends when the last piece of its answer is due.
    Clock::time_point busyUntil_{};
    std::vector<Rule> rules_;
    Answer defaultAnswer_;
    int splitMs_ = 0;
    std::vector<Pending> pending_;
    Clock::time_point lastDue_{};
    int ringEveryMs_ = 0;
    Clock::time_point nextRing_{};
    std::string received_;
    std::string line_;
    std::vector<std::string> commands_;
    std::function<void(const std::string&)> log_;
};

} // namespace modemsim
