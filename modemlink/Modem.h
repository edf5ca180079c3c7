#pragma once

#include "CommEx.h"

#include <cstdint>
#include <functional>
#include <string>

// Masks of the modem-input byte.
constexpr std::uint32_t CTSMask = 0x10;
constexpr std::uint32_t DSRMask = 0x20;

// The serial port. Handle: 0 never opened, > 0 open, -1 closed, other
// negative values minus the OS error of the last failed open. Not
// thread-safe: during a run only the worker touches it.
class TModem {
public:
    std::int32_t Handle = 0;
    std::string PortName;

    void Open();  // ECommNotOpened "Can not open " + PortName
    void Close(); // 100 ms, DTR off, 100 ms, close; Handle := -1
    bool IsOpen() const { return Handle > 0; }
    void RaiseDTRRTS();
    void RaiseDTR();
    void DropDTR();
    bool ModemInput(std::uint8_t mask);
    std::uint16_t InQueueCount();
    void WaitCTS(std::int16_t tries); // ECommNoCTS
    void PurgeInput();
    std::uint8_t ReadChar(); // ECommReadError "Read error"
    // Writes c. A port with no room for it now is tried again after 1 ms,
    // up to tries writes in all, as WaitCTS polls CTS: ECommNoCTS when room
    // never comes. betweenTries runs after each such pause; a stop check may
    // throw from it. Any other failure of the write is not examined.
    void WriteChar(std::uint8_t c, std::int16_t tries,
                   const std::function<void()>& betweenTries = {});
    void SendString(const std::string& s); // Exception "Modem not ready : ..."
};

void ModemUnitInit();
