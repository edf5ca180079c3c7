#pragma once

#include "CommData.h"
#include "CommThrd.h"
#include "IniFile.h"
#include "Modem.h"
#include "Streams.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The dialer's persistent settings, copied as a whole by the settings dialog.
struct TSettingsBlock {
    std::uint8_t ComPort = 2;
    std::uint8_t ModemType = 0; // 0 Rockwell, 1 Cirrus Logic, 2 US Robotics
    bool ToneDialing = true;
    bool WaitDialTone = true;
    std::int16_t WTop = -5000; // -5000: never saved
    std::int16_t WLeft = -5000;
    std::uint8_t WViewMode = 0;
    std::string WFontName = "System Proportional";
    std::int16_t WFontSize = 10;
    std::int16_t SVolume = -500; // -500: never saved
    std::int16_t MVolume = -500;
    std::int16_t DTMFDuration = 2;
    bool SRing = false;
    bool SAnswer = false;
};

extern TSettingsBlock SettingsBlock;
extern std::array<std::string, 3> InitStrings;
extern const std::array<std::string, 3> ModemNames;

// Derived by ApplySettings.
extern std::string ComPortName;
extern std::int32_t ModemIndex;
extern std::string DialCmd;
extern std::string DialToneCmd;

// The shared objects of the command runs.
extern std::unique_ptr<TModem> GlobalModem;
extern std::unique_ptr<TCommDataList> CommandList;
extern std::unique_ptr<TMemoryStream> RxBuffer;
extern std::unique_ptr<TStream> TraceStream; // null without a trace

// Start-up values.
extern std::string AppDir; // ends in "/"
extern bool TraceEnabled;
extern std::string TraceFileName;
extern std::unique_ptr<TIniFile> SettingsIni;

void LoadSettings();  // EAbort when no settings were ever saved
void SaveSettings();  // EIniFileError
void ApplySettings(); // ECommNotOpened

void CloseModem();
void OpenModem();
void RunCommands(TCommDataList& commands, HWND window, std::int16_t msg);
void StopComm();

// The saves at shutdown (the main window's settings, each window's profile
// section, the phone book) are each tried on their own; what failed is noted
// here and reported once, after the last window is gone, so that no failure
// skips a later save or holds up the exit with a box of its own.
struct TShutdownFailure {
    std::string fileName;
    std::string message;
    bool operator==(const TShutdownFailure&) const = default;
};
void NoteShutdownFailure(const std::string& fileName, const std::string& message);
// The failures noted since the last call, each distinct one once.
std::vector<TShutdownFailure> TakeShutdownFailures();

// Start-up and shutdown of the unit; the arguments are main's.
// GlobalsUnitInit raises EIniFileError when the profile cannot be opened.
void GlobalsUnitInit(int argc, char** argv);
// Releases the objects of the unit; safe to call again.
void FreeGlobals();

// The program's path as started: argv0 with "/" for each backslash, a bare name found
// in cwd or else through PATH (as the shell found it), ".EXE" appended to a
// file name without ".".
std::string ProgramPath(const std::string& argv0, const std::string& cwd,
                        const std::string& pathEnv);
// The directory of a path, up to and including its last "/".
std::string DirectoryOf(const std::string& path);
// The profile beside the program: the file name's extension replaced by
// ".INI", made absolute with cwd.
std::string ProfileName(const std::string& programPath, const std::string& cwd);
// The first program parameter switches on the trace: LOG in any case.
bool IsLogSwitch(const char* arg);
