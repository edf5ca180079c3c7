#pragma once

#include "DosCalls.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// A stand-in for the device and sleep services in tests. It records every
// call. Scripted (the default constructor), it plays a serial port whose CTS
// and DSR levels, incoming bytes and failures the test decides, and its
// sleeps return at once unless the test holds them. Built on another backend,
// it forwards every call there and only records, so that a test can count
// polls against a real device. Thread-safe: the worker thread may call it
// while the test reads.
enum class TDosCallKind {
    Open,
    Close,
    Read,
    Write,
    SetModemControl,
    GetModemInput,
    GetInQueueCount,
    OtherIOCtl,
    Sleep,
};

struct TDosCall {
    TDosCallKind kind = TDosCallKind::Sleep;
    APIRET result = NO_ERROR;
    HFILE handle = 0;
    std::string name;                // Open
    ULONG openFlags = 0;             // Open
    ULONG openMode = 0;              // Open
    std::uint8_t onMask = 0;         // SetModemControl
    std::uint8_t offMask = 0;        // SetModemControl
    ULONG count = 0;                 // Read, Write: bytes asked for
    ULONG actual = 0;                // Read, Write: bytes moved
    std::vector<std::uint8_t> bytes; // Read, Write: the bytes moved
    std::uint8_t lines = 0;          // GetModemInput: the byte returned
    ULONG waiting = 0;               // GetInQueueCount: the count returned
    ULONG function = 0;              // OtherIOCtl
    ULONG ms = 0;                    // Sleep
};

class TDosTestBackend : public TDosBackend {
public:
    TDosTestBackend() = default;
    explicit TDosTestBackend(TDosBackend* forwardTo) : forward_(forwardTo) {}
    TDosTestBackend(const TDosTestBackend&) = delete;
    TDosTestBackend& operator=(const TDosTestBackend&) = delete;

    // The script (ignored when forwarding).
    void SetCTS(bool high);
    void SetDSR(bool high);
    void SetOpenError(APIRET error); // NO_ERROR: opens succeed
    void SetReadError(APIRET error);
    void SetWriteError(APIRET error);
    void SetNextHandle(HFILE handle);
    void QueueInput(const std::string& bytes);
    std::size_t PendingInput() const;
    // Called (outside the lock) after every write with the number of writes so
    // far; it may change the script, e.g. drop CTS after the second byte.
    void OnWrite(std::function<void(std::size_t writes)> hook);
    // Called (outside the lock) before every input-queue count with the number
    // of such calls so far, so that input can arrive at a chosen poll.
    void OnQueueCount(std::function<void(std::size_t calls)> hook);
    // Every sleep of ms milliseconds from now on blocks until ReleaseSleeps; a
    // breakable one also ends when its stop is requested. So a test can act
    // while a thread is inside such a sleep.
    void HoldSleepsOf(ULONG ms);
    void ReleaseSleeps();
    std::size_t SleepsHeld() const; // sleeps blocked right now

    // Off: calls are no longer recorded (the hooks still run), so a run of
    // millions of one-byte reads does not fill the memory with its record.
    void SetRecording(bool on);

    // The record.
    std::vector<TDosCall> Calls() const;
    std::vector<TDosCall> CallsOf(TDosCallKind kind) const;
    std::size_t CountOf(TDosCallKind kind) const;
    std::string Written() const; // every byte written, in order
    std::vector<ULONG> Sleeps() const;
    void ClearCalls();

    APIRET Open(const std::string& name, HFILE& handle, ULONG openFlags, ULONG openMode) override;
    APIRET Read(HFILE handle, void* buffer, ULONG count, ULONG& actual) override;
    APIRET Write(HFILE handle, const void* buffer, ULONG count, ULONG& actual) override;
    APIRET Close(HFILE handle) override;
    APIRET DevIOCtl(HFILE handle, ULONG category, ULONG function, void* parm, ULONG parmLen,
                    void* data, ULONG dataLen) override;
    void Sleep(ULONG ms) override;
    void SleepBreakable(ULONG ms, std::stop_token stop) override;

private:
    void Record(const TDosCall& call);
    void RecordSleep(ULONG ms);
    // A scripted sleep: returns at once unless sleeps of ms are held; then
    // waits for the release, or for stop.
    void PassOrHold(ULONG ms, std::stop_token stop);
    bool IsOpenHandle(HFILE handle) const; // with the lock held

    TDosBackend* forward_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<TDosCall> calls_;
    bool recording_ = true;
    bool cts_ = true;
    bool dsr_ = true;
    APIRET openError_ = NO_ERROR;
    APIRET readError_ = NO_ERROR;
    APIRET writeError_ = NO_ERROR;
    HFILE nextHandle_ = 7;
    std::set<HFILE> open_;
    std::deque<std::uint8_t> input_;
    std::size_t writes_ = 0;
    std::size_t queueCounts_ = 0;
    std::function<void(std::size_t)> onWrite_;
    std::function<void(std::size_t)> onQueueCount_;
    ULONG holdMs_ = 0; // 0: no sleep is held
    std::size_t held_ = 0;
    std::condition_variable_any released_;
};
