#pragma once

#include "CommData.h"
#include "Modem.h"
#include "Streams.h"
#include "WinMessages.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The result message of a command run: mp1 the event, mp2 the command index.
constexpr ULONG WM_MODEMEVENT = WM_USER + 100;

// True while a run is active.
extern std::atomic<bool> CommBusy;

class TCommThread;
// The worker last started; kept joinable so that a stop can wait for it.
extern std::unique_ptr<TCommThread> CommThread;

// Starts a run of Commands unless one is active (then the request is dropped).
void StartCommThread(TModem& modem, TCommDataList& commands, TMemoryStream& rxBuf, TStream* trace,
                     HWND window, std::int16_t msg);

// Requests the active run to stop and waits until its worker has ended (it
// has posted its result by then). Returns at once when no run is active.
void StopCommThread();

void CommThrdUnitInit();
