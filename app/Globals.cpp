/*
 * Holds the program-wide state: the settings record, the per-type init strings, the values derived
 * from them, the shared modem, command list, receive buffer, trace stream and profile.
 * GlobalsUnitInit must run first. It creates the shared objects, works out the program directory
 * from argv[0], the current directory and PATH, opens the trace when asked, resets the settings
 * and opens the profile beside the program. LoadSettings fills the record from the profile and
 * SaveSettings writes it back in one update. ApplySettings turns the record into port name, modem
 * index and dial strings and reopens the modem. The modem helpers do nothing while CommBusy is
 * set.
 */
#include "Globals.h"

#include "FileStream.h"
#include "ShortString.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

TSettingsBlock SettingsBlock;
std::array<std::string, 3> InitStrings = {"&F1", "Z", "&F1"};
// These are the keys of the InitStrings section, in the same index order as InitStrings.
const std::array<std::string, 3> ModemNames = {"Rockwell", "CirrusLogic", "USRobotics"};

std::string ComPortName;
std::int32_t ModemIndex = 0;
std::string DialCmd;
std::string DialToneCmd;

std::unique_ptr<TModem> GlobalModem;
std::unique_ptr<TCommDataList> CommandList;
std::unique_ptr<TMemoryStream> RxBuffer;
std::unique_ptr<TStream> TraceStream;

std::string AppDir;
bool TraceEnabled = false;
std::string TraceFileName;
std::unique_ptr<TIniFile> SettingsIni;

namespace {

const std::string SettingsSection = "Settings";
const std::string InitStringsSection = "InitStrings";

// Booleans are stored as integers; any number but 0 counts as true.
bool ReadFlag(const std::string& key, bool def) {
    return SettingsIni->ReadInteger(SettingsSection, key, def ? 1 : 0) != 0;
}

std::int32_t ReadInt(const std::string& key, std::int32_t def) {
    return SettingsIni->ReadInteger(SettingsSection, key, def);
}

void WriteFlag(const std::string& key, bool value) {
    SettingsIni->WriteString(SettingsSection, key, value ? "1" : "0");
}

void WriteInt(const std::string& key, std::int32_t value) {
    SettingsIni->WriteInteger(SettingsSection, key, value);
}

// Starts at PATH_MAX and doubles the buffer on ERANGE. Any other error gives "/", so the result is
// never empty.
std::string CurrentDirectory() {
    std::vector<char> buf(PATH_MAX);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE)
            return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

// The separator is not doubled: Join("/usr/bin", "x") and Join("/usr/bin/", "x") both give
// "/usr/bin/x", and an empty dir leaves the name alone.
std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
    return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

// Example: argv0 "qarnith2", cwd "/home/u" without that file, PATH "/bin::/opt/q". /bin misses,
// the empty entry tries /home/u again, /opt/q has it, and the result is "/opt/q/qarnith2.EXE".
// When no directory matches, cwd is kept.
std::string ProgramPath(const std::string& argv0, const std::string& cwd,
                        const std::string& pathEnv) {
    std::string path = argv0;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    if (path.find('/') == std::string::npos) {
        // A bare name: the shell found it in a PATH directory unless it lies
        // in the current one. An empty PATH entry means the current directory.
        std::string dir = cwd;
        if (!IsRegularFile(Join(cwd, path))) {
            std::size_t start = 0;
            // The test uses <= so that a trailing ':' or an empty PATH still yields one last empty
            // entry, which stands for cwd.
            while (start <= pathEnv.size()) {
                std::size_t end = pathEnv.find(':', start);
                if (end == std::string::npos)
                    end = pathEnv.size();
                const std::string entry = pathEnv.substr(start, end - start);
                const std::string candidateDir = entry.empty() ? cwd : entry;
                if (IsExecutableFile(Join(candidateDir, path))) {
                    dir = candidateDir;
                    break;
                }
                start = end + 1;
            }
        }
        path = Join(dir, path);
    }
    // Only the file name counts: a dot in a directory name is no extension.
    const std::size_t nameStart = path.rfind('/') + 1;
    // "/opt/q.d/prog" gains ".EXE", while "/opt/q/prog.bin" is left alone.
    if (path.find('.', nameStart) == std::string::npos)
        path += ".EXE";
    return path;
}

// "/opt/q/a.EXE" gives "/opt/q/". A path without "/" gives "", which GlobalsUnitInit turns into
// "/".
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    return path.substr(0, slash + 1);
}

// "/opt/q/prog.EXE" gives "/opt/q/prog.INI", while "/opt/q.d/prog" gives "/opt/q.d/prog.INI"
// because a dot before the name is ignored. A relative result is joined to cwd.
std::string ProfileName(const std::string& programPath, const std::string& cwd) {
    const std::size_t nameStart =
        programPath.rfind('/') == std::string::npos ? 0 : programPath.rfind('/') + 1;
    const std::size_t dot = programPath.rfind('.');
    std::string name = (dot == std::string::npos || dot < nameStart)
                           ? programPath + ".INI"
                           : programPath.substr(0, dot) + ".INI";
    if (name.empty() || name.front() != '/')
        name = Join(cwd, name);
    return name;
}

// Only a to z are upper-cased, so "log" and "Log" match but "LOG2" does not.
bool IsLogSwitch(const char* arg) {
    if (arg == nullptr)
        return false;
    std::string word(arg);
    for (char& c : word)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return word == "LOG";
}

void LoadSettings() {
    // Without a nonzero "Exists" key nothing is read and the record keeps its values.
    if (!ReadFlag("Exists", false))
        Abort();
    TSettingsBlock& s = SettingsBlock;
    // The narrowing casts wrap stored numbers outside the field's range: a ComPort of 258 becomes
    // 2.
    s.ComPort = static_cast<std::uint8_t>(ReadInt("ComPort", 2));
    s.ModemType = static_cast<std::uint8_t>(ReadInt("ModemType", 0));
    s.ToneDialing = ReadFlag("ToneDialing", true);
    s.WaitDialTone = ReadFlag("WaitDialTone", true);
    // Each string defaults to its current value and is cut to MaxShortString characters.
    for (std::size_t i = 0; i < InitStrings.size(); ++i)
        InitStrings[i] = SettingsIni->ReadString(InitStringsSection, ModemNames[i], InitStrings[i])
                             .substr(0, MaxShortString);
    s.WTop = static_cast<std::int16_t>(ReadInt("WTop", -5000));
    s.WLeft = static_cast<std::int16_t>(ReadInt("WLeft", -5000));
    s.WViewMode = static_cast<std::uint8_t>(ReadInt("WViewMode", 0));
    s.WFontName = SettingsIni->ReadString(SettingsSection, "WFontName", "System Proportional")
                      .substr(0, MaxShortString);
    s.WFontSize = static_cast<std::int16_t>(ReadInt("WFontSize", 10));
    s.SVolume = static_cast<std::int16_t>(ReadInt("SVolume", -500));
    s.MVolume = static_cast<std::int16_t>(ReadInt("MVolume", -500));
    s.DTMFDuration = static_cast<std::int16_t>(ReadInt("DTMFDuration", 2));
    // Only 1..10 is kept, so 0 or 11 becomes 2. The volumes are not checked.
    if (s.DTMFDuration <= 0 || s.DTMFDuration > 10)
        s.DTMFDuration = 2;
    s.SRing = ReadFlag("SRing", false);
    s.SAnswer = ReadFlag("SAnswer", false);
}

void SaveSettings() {
    // One replacement of the file for the whole record, not one per key.
    TIniFileUpdate update(*SettingsIni);
    const TSettingsBlock& s = SettingsBlock;
    // Writing "Exists" is what lets a later LoadSettings accept the file.
    WriteFlag("Exists", true);
    WriteInt("ComPort", s.ComPort);
    WriteInt("ModemType", s.ModemType);
    WriteFlag("ToneDialing", s.ToneDialing);
    WriteFlag("WaitDialTone", s.WaitDialTone);
    for (std::size_t i = 0; i < InitStrings.size(); ++i)
        SettingsIni->WriteString(InitStringsSection, ModemNames[i], InitStrings[i]);
    WriteInt("WTop", s.WTop);
    WriteInt("WLeft", s.WLeft);
    WriteInt("WViewMode", s.WViewMode);
    SettingsIni->WriteString(SettingsSection, "WFontName", s.WFontName);
    WriteInt("WFontSize", s.WFontSize);
    WriteInt("SVolume", s.SVolume);
    WriteInt("MVolume", s.MVolume);
    WriteInt("DTMFDuration", s.DTMFDuration);
    WriteFlag("SRing", s.SRing);
    WriteFlag("SAnswer", s.SAnswer);
    // Commit comes last, after every key has been written into the one update.
    update.Commit();
}

void ApplySettings() {
    // While CommBusy is set, both the close and the open are skipped. The new port name is then
    // only stored, and the modem gets it at the next OpenModem.
    CloseModem();
    ComPortName = "COM" + std::to_string(SettingsBlock.ComPort);
    // Any type other than 1 or 2, such as 7, maps to 0.
    ModemIndex = SettingsBlock.ModemType == 1 ? 1 : SettingsBlock.ModemType == 2 ? 2 : 0;
    DialCmd = SettingsBlock.ToneDialing ? "DT" : "DP";
    DialToneCmd = SettingsBlock.WaitDialTone ? "X4" : "X3";
    OpenModem();
}

void CloseModem() {
    if (CommBusy)
        return;
    GlobalModem->Close();
}

void OpenModem() {
    if (CommBusy)
        return;
    GlobalModem->PortName = ComPortName;
    GlobalModem->Open();
}

void RunCommands(TCommDataList& commands, HWND window, std::int16_t msg) {
    // While a run is active the worker alone touches the port, and the
    // request would be dropped anyway.
    if (CommBusy)
        return;
    // The port is opened under whatever PortName the modem already holds, because RunCommands does
    // not set it.
    GlobalModem->Open();
    // TraceStream is null without a trace, and that null is passed on.
    StartCommThread(*GlobalModem, commands, *RxBuffer, TraceStream.get(), window, msg);
}

void StopComm() {
    if (!CommBusy)
        return;
    StopCommThread();
}

namespace {
std::vector<TShutdownFailure> shutdownFailures;
} // namespace

void NoteShutdownFailure(const std::string& fileName, const std::string& message) {
    const TShutdownFailure failure{fileName, message};
    // A failure is dropped only when both its file name and its message match one already noted.
    // The same file with another message is kept.
    if (std::find(shutdownFailures.begin(), shutdownFailures.end(), failure) ==
        shutdownFailures.end())
        shutdownFailures.push_back(failure);
}

std::vector<TShutdownFailure> TakeShutdownFailures() {
    // The list is left empty, so a second call returns nothing until new failures are noted.
    return std::exchange(shutdownFailures, {});
}

void GlobalsUnitInit(int argc, char** argv) {
    // Releases any trace from an earlier init before the objects are replaced.
    TraceStream.reset();
    GlobalModem = std::make_unique<TModem>();
    CommandList = std::make_unique<TCommDataList>();
    RxBuffer = std::make_unique<TMemoryStream>();

    const std::string cwd = CurrentDirectory();
    const char* pathEnv = std::getenv("PATH");
    // Without argv[0], the name "qarnith2" is searched like a bare name.
    const std::string programPath =
        ProgramPath(argc > 0 && argv[0] ? argv[0] : "qarnith2", cwd, pathEnv ? pathEnv : "");
    AppDir = DirectoryOf(programPath);
    if (AppDir.empty() || AppDir.back() != '/')
        AppDir += '/';

    // Only the first argument is checked for the switch.
    TraceEnabled = argc > 1 && IsLogSwitch(argv[1]);
    TraceFileName.clear();
    if (TraceEnabled) {
        TraceFileName = AppDir + "qarnith2.log";
        // Held by another instance, or not creatable: run without a trace.
        TraceStream = TFileStream::CreateExclusive(TraceFileName);
    }

    // Resets the record and the derived values to their defaults, so a repeated init starts from
    // the same state before LoadSettings.
    SettingsBlock = TSettingsBlock{};
    InitStrings = {"&F1", "Z", "&F1"};
    ComPortName.clear();
    ModemIndex = 0;
    DialCmd.clear();
    DialToneCmd.clear();

    // "/opt/q/qarnith2.EXE" opens "/opt/q/qarnith2.INI".
    SettingsIni = std::make_unique<TIniFile>(ProfileName(programPath, cwd));
}

// Resetting a null pointer does nothing, so a second call leaves everything as it is.
void FreeGlobals() {
    CommandList.reset();
    RxBuffer.reset();
    TraceStream.reset();
    GlobalModem.reset();
    SettingsIni.reset();
}
