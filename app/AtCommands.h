#pragma once

#include "CommData.h"

#include <array>
#include <cstdint>
#include <string>

// The texts the dialer sends to the modem, per modem type (0 Rockwell,
// 1 Cirrus Logic, 2 US Robotics). Every text is cut at 255 characters.

// "ATH" + the type's initialisation string.
std::string ResetCommandText(std::int32_t modemIndex,
                             const std::array<std::string, 3>& initStrings);

// "AT" + dial-tone option + dial mode + number + ";".
std::string DialCommandText(const std::string& dialToneCmd, const std::string& dialCmd,
                            const std::string& number);

// Rockwell and US Robotics wait for the answer; Cirrus Logic's is not read.
void AddVoiceModeCommandTo(TCommDataList& list, std::int32_t modemIndex);

// Nothing for Cirrus Logic, which has no volume command.
void AddVolumeCommandTo(TCommDataList& list, std::int32_t modemIndex, std::int32_t speaker,
                        std::int32_t mic, bool muted);

// "AT#VTS={key,duration}" (Rockwell and US Robotics only).
std::string TouchToneCommandText(char key, std::int16_t duration);

// Ends in CR already; the list adds a second one.
inline const std::string HookFlashCommandText = "ATX3D!\r";

// The bytes Cirrus Logic needs to leave voice mode.
inline const std::string DleEtxCr = "\x10\x03\r";

// The hidden Test button's fake ring.
inline const std::string TestRingText = "\r\nRING\r\n";

std::int16_t AbsSmallInt(std::int16_t x);

// Keeps digits, '*', '#' and ',' in their order.
std::string FilterPhoneNumber(const std::string& s);
