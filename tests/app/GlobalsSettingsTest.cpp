/*
 * Checks how the globals unit loads, applies and saves the profile that lies beside the program.
 * Each case starts the unit in a fresh temporary directory, optionally with a profile text written
 * first. It then calls LoadSettings, ApplySettings or SaveSettings and inspects SettingsBlock,
 * InitStrings, the derived port and dial strings, or the file's sections in order. Loading throws
 * EAbort unless Exists reads as a nonzero number, and the block is then left untouched. Saving is
 * expected to replace the file in one step, so a failed save leaves the old file whole.
 */
#include "Globals.h"
#include "GlobalsTestSupport.h"
#include "ModemSimulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace globals_test;

namespace {

// Keys in the order the first save writes them, with the values of a default TSettingsBlock. Entry
// 1 is ComPort, which ASaveReplacesTheProfileOnce overrides.
const KeyValues FirstSaveSettings = {
    {"Exists", "1"},       {"ComPort", "2"},      {"ModemType", "0"},
    {"ToneDialing", "1"},  {"WaitDialTone", "1"}, {"WTop", "-5000"},
    {"WLeft", "-5000"},    {"WViewMode", "0"},    {"WFontName", "System Proportional"},
    {"WFontSize", "10"},   {"SVolume", "-500"},   {"MVolume", "-500"},
    {"DTMFDuration", "2"}, {"SRing", "0"},        {"SAnswer", "0"},
};
// The Rockwell, CirrusLogic and USRobotics entries expected when InitStrings holds its defaults.
const KeyValues FirstSaveInitStrings = {
    {"Rockwell", "&F1"}, {"CirrusLogic", "Z"}, {"USRobotics", "&F1"}};

class Settings : public ::testing::Test {
protected:
    // Starts the unit on a profile with the given text beside the program.
    void Init(const std::string& profileText) {
        // An empty text writes no file, which leaves the unit to create the profile itself.
        if (!profileText.empty())
            Spit(Profile(), profileText);
        std::string program = dir_.File("qarnith2");
        char* argv[] = {program.data(), nullptr};
        GlobalsUnitInit(1, argv);
        // Confirms the unit took the profile from the temporary directory, so no test touches a
        // real one.
        ASSERT_EQ(SettingsIni->FileName(), Profile());
    }

    // The port COMn leads to the simulated modem.
    void RouteComPort(int n) {
        // Running() short-circuits, so repeated calls across cases reuse the one simulator started
        // on the first call.
        ASSERT_TRUE(sim_.Running() || sim_.Start());
        ::setenv(("QARNITH2_COM" + std::to_string(n)).c_str(), sim_.SlavePath().c_str(), 1);
    }

    void TearDown() override {
        // Cases that freed the globals leave GlobalModem null, and a second FreeGlobals does
        // nothing.
        if (GlobalModem)
            CloseModem();
        FreeGlobals();
    }

    std::string Profile() const { return dir_.File("qarnith2.INI"); }

    TempDir dir_;
    modemsim::ModemSimulator sim_;
};

} // namespace

TEST_F(Settings, AnEmptyProfileAbortsTheLoadAndTheFirstSaveWritesEveryKeyInOrder) {
    Init("");
    SettingsBlock.ComPort = 9;
    InitStrings[1] = "changed";
    // The empty profile has no Exists key, so the load aborts. The 9 and "changed" set beforehand
    // prove that nothing was overwritten.
    EXPECT_THROW(LoadSettings(), EAbort);
    EXPECT_EQ(SettingsBlock.ComPort, 9);
    EXPECT_EQ(InitStrings[1], "changed");

    // Defaults are restored so the first save writes exactly the values in FirstSaveSettings and
    // FirstSaveInitStrings.
    SettingsBlock = TSettingsBlock{};
    InitStrings = {"&F1", "Z", "&F1"};
    SaveSettings();
    auto sections = Sections(Profile());
    EXPECT_EQ(sections["Settings"], FirstSaveSettings);
    EXPECT_EQ(sections["InitStrings"], FirstSaveInitStrings);
    EXPECT_NO_THROW(LoadSettings());
}

TEST_F(Settings, ProfileCases) {
    using Check = std::function<void()>;
    struct Case {
        const char* name;
        const char* profile;
        bool aborts;
        Check check;
    };
    // DTMFDuration must lie between 1 and 10, and anything else becomes 2. Values are cut to 16
    // bits before that check: 65537 minus 65536 gives 1, which passes.
    const Case cases[] = {
        {"Exists 7 counts as true", "[Settings]\nExists=7\nComPort=5\n", false,
         [] { EXPECT_EQ(SettingsBlock.ComPort, 5); }},
        {"Exists 0 counts as false", "[Settings]\nExists=0\nComPort=5\n", true, [] {}},
        {"Exists not a number", "[Settings]\nExists=yes\nComPort=5\n", true, [] {}},
        {"DTMFDuration 0", "[Settings]\nExists=1\nDTMFDuration=0\n", false,
         [] { EXPECT_EQ(SettingsBlock.DTMFDuration, 2); }},
        {"DTMFDuration -3", "[Settings]\nExists=1\nDTMFDuration=-3\n", false,
         [] { EXPECT_EQ(SettingsBlock.DTMFDuration, 2); }},
        {"DTMFDuration 11", "[Settings]\nExists=1\nDTMFDuration=11\n", false,
         [] { EXPECT_EQ(SettingsBlock.DTMFDuration, 2); }},
        {"DTMFDuration 1", "[Settings]\nExists=1\nDTMFDuration=1\n", false,
         [] { EXPECT_EQ(SettingsBlock.DTMFDuration, 1); }},
        {"DTMFDuration 10", "[Settings]\nExists=1\nDTMFDuration=10\n", false,
         [] { EXPECT_EQ(SettingsBlock.DTMFDuration, 10); }},
        {"DTMFDuration 65537 is cut before the check", "[Settings]\nExists=1\nDTMFDuration=65537\n",
         false, [] { EXPECT_EQ(SettingsBlock.DTMFDuration, 1); }},
        {"16-bit cut taken as signed", "[Settings]\nExists=1\nWTop=65535\nSVolume=98304\n", false,
         [] {
             // 65535 keeps all 16 bits and reads as signed −1. 98304 is 0x18000, whose low 16 bits
             // 0x8000 read as −32768.
             EXPECT_EQ(SettingsBlock.WTop, -1);
             EXPECT_EQ(SettingsBlock.SVolume, -32768);
         }},
        {"ComPort 300 keeps its low 8 bits", "[Settings]\nExists=1\nComPort=300\n", false,
         [] { EXPECT_EQ(SettingsBlock.ComPort, 44); }},
        {"Exists alone loads every default", "[Settings]\nExists=1\n", false,
         [] {
             // A default-constructed block supplies the value every key should take when the
             // profile holds only Exists.
             const TSettingsBlock defaults;
             const TSettingsBlock& s = SettingsBlock;
             EXPECT_EQ(s.ComPort, defaults.ComPort);
             EXPECT_EQ(s.ModemType, defaults.ModemType);
             EXPECT_EQ(s.ToneDialing, defaults.ToneDialing);
             EXPECT_EQ(s.WaitDialTone, defaults.WaitDialTone);
             EXPECT_EQ(s.WTop, defaults.WTop);
             EXPECT_EQ(s.WLeft, defaults.WLeft);
             EXPECT_EQ(s.WViewMode, defaults.WViewMode);
             EXPECT_EQ(s.WFontName, defaults.WFontName);
             EXPECT_EQ(s.WFontSize, defaults.WFontSize);
             EXPECT_EQ(s.SVolume, defaults.SVolume);
             EXPECT_EQ(s.MVolume, defaults.MVolume);
             EXPECT_EQ(s.DTMFDuration, defaults.DTMFDuration);
             EXPECT_EQ(s.SRing, defaults.SRing);
             EXPECT_EQ(s.SAnswer, defaults.SAnswer);
             EXPECT_EQ(InitStrings, (std::array<std::string, 3>{"&F1", "Z", "&F1"}));
         }},
        {"keys with non-numeric text read as their defaults",
         "[Settings]\nExists=1\nComPort=COM3\nToneDialing=no\nWTop=\nSRing=true\n", false,
         [] {
             // "COM3" falls back to port 2, an empty WTop to −5000, and "true", not being a
             // number, to SRing false.
             EXPECT_EQ(SettingsBlock.ComPort, 2);
             EXPECT_TRUE(SettingsBlock.ToneDialing);
             EXPECT_EQ(SettingsBlock.WTop, -5000);
             EXPECT_FALSE(SettingsBlock.SRing);
         }},
        {"every key read",
         "[Settings]\nExists=1\nComPort=3\nModemType=1\nToneDialing=0\nWaitDialTone=0\n"
         "WTop=12\nWLeft=34\nWViewMode=2\nWFontName=Sans\nWFontSize=14\nSVolume=5\n"
         "MVolume=6\nDTMFDuration=7\nSRing=1\nSAnswer=1\n"
         "[InitStrings]\nRockwell=A\nCirrusLogic=B\nUSRobotics=C\n",
         false,
         [] {
             const TSettingsBlock& s = SettingsBlock;
             EXPECT_EQ(s.ComPort, 3);
             EXPECT_EQ(s.ModemType, 1);
             EXPECT_FALSE(s.ToneDialing);
             EXPECT_FALSE(s.WaitDialTone);
             EXPECT_EQ(s.WTop, 12);
             EXPECT_EQ(s.WLeft, 34);
             EXPECT_EQ(s.WViewMode, 2);
             EXPECT_EQ(s.WFontName, "Sans");
             EXPECT_EQ(s.WFontSize, 14);
             EXPECT_EQ(s.SVolume, 5);
             EXPECT_EQ(s.MVolume, 6);
             EXPECT_EQ(s.DTMFDuration, 7);
             EXPECT_TRUE(s.SRing);
             EXPECT_TRUE(s.SAnswer);
             EXPECT_EQ(InitStrings, (std::array<std::string, 3>{"A", "B", "C"}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one profile path, so each Init overwrites the last case's file. The
        // FreeGlobals below resets the unit before the next case.
        Init(c.profile);
        if (c.aborts) {
            // A sentinel value shows that an aborted load leaves the block as it was.
            SettingsBlock.ComPort = 77;
            EXPECT_THROW(LoadSettings(), EAbort);
            EXPECT_EQ(SettingsBlock.ComPort, 77);
        } else {
            EXPECT_NO_THROW(LoadSettings());
            c.check();
        }
        FreeGlobals();
    }
}

// ComPortName is "COM" plus ComPort, ModemType 3 gives index 0, ToneDialing picks DT or DP, and
// WaitDialTone picks X4 or X3. For example, ComPort=300 is cut to 44 and yields "COM44".
TEST_F(Settings, ApplyDerivesThePortNameModemIndexAndDialStrings) {
    struct Case {
        const char* profile;
        int comPort;
        const char* comPortName;
        std::int32_t modemIndex;
        const char* dialCmd;
        const char* dialToneCmd;
    };
    const Case cases[] = {
        {"[Settings]\nExists=1\nComPort=300\n", 44, "COM44", 0, "DT", "X4"},
        {"[Settings]\nExists=1\nModemType=3\n", 2, "COM2", 0, "DT", "X4"},
        {"[Settings]\nExists=1\nModemType=1\n", 2, "COM2", 1, "DT", "X4"},
        {"[Settings]\nExists=1\nModemType=2\nComPort=0\n", 0, "COM0", 2, "DT", "X4"},
        {"[Settings]\nExists=1\nToneDialing=0\nWaitDialTone=0\n", 2, "COM2", 0, "DP", "X3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        Init(c.profile);
        // The route is set before ApplySettings because apply opens the modem on the derived port.
        RouteComPort(c.comPort);
        // A fresh start holds an empty name and index 0, so every value checked below comes from
        // this apply.
        EXPECT_TRUE(ComPortName.empty());
        EXPECT_EQ(ModemIndex, 0);
        LoadSettings();
        ApplySettings();
        EXPECT_EQ(ComPortName, c.comPortName);
        EXPECT_EQ(ModemIndex, c.modemIndex);
        EXPECT_EQ(DialCmd, c.dialCmd);
        EXPECT_EQ(DialToneCmd, c.dialToneCmd);
        EXPECT_EQ(GlobalModem->PortName, c.comPortName);
        EXPECT_TRUE(GlobalModem->IsOpen());
        CloseModem();
        FreeGlobals();
    }
}

// Type 3 only maps to index 0 when applied; the block keeps 3, and the save writes the key once
// with 3.
TEST_F(Settings, ModemType3IsKeptAndSavedBack) {
    Init("[Settings]\nExists=1\nModemType=3\n");
    LoadSettings();
    EXPECT_EQ(SettingsBlock.ModemType, 3);
    SaveSettings();
    const KeyValues settings = Sections(Profile())["Settings"];
    EXPECT_EQ(std::count(settings.begin(), settings.end(),
                         std::pair<std::string, std::string>{"ModemType", "3"}),
              1);
}

TEST_F(Settings, APortThatCannotBeOpenedLeavesTheDerivedValuesChanged) {
    Init("[Settings]\nExists=1\nComPort=201\nToneDialing=0\n");
    ::setenv("QARNITH2_COM201", dir_.File("no-such-device").c_str(), 1);
    LoadSettings();
    try {
        // The derived name and dial string are set before the open fails, so they keep their new
        // values while the port stays closed.
        ApplySettings();
        FAIL() << "no ECommNotOpened";
    } catch (const ECommNotOpened& e) {
        EXPECT_EQ(e.Message(), "Can not open COM201");
    }
    EXPECT_EQ(ComPortName, "COM201");
    EXPECT_EQ(DialCmd, "DP");
    EXPECT_FALSE(GlobalModem->IsOpen());
}

// A save is one replacement of the profile, whatever its size and wherever
// it lives; a save that changes nothing leaves the file alone.
TEST_F(Settings, ASaveReplacesTheProfileOnce) {
    struct Case {
        const char* what;
        std::string text; // the profile beforehand
        bool linked;      // the profile is a link to a file in another folder
        int secondSave;   // replacements by a second save of the same record
    };
    // Extra sections beyond 4 MiB, which must survive a save unchanged.
    std::string bulk;
    for (std::size_t i = 0; bulk.size() < 4 * 1024 * 1024; ++i)
        bulk += "[Mine" + std::to_string(i) + "]\nkey=some value of moderate length\n";
    const Case cases[] = {
        {"empty profile", "", false, 0},
        {"large profile", "[Settings]\nExists=1\nComPort=3\n" + bulk, false, 0},
        {"profile that is a link", "[Settings]\nExists=1\nComPort=3\n", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir data;
        std::string folder = dir_.Path();
        std::string fileName = "qarnith2.INI";
        ::unlink(Profile().c_str());
        // The profile becomes a link into another directory. The watch then looks there at
        // real.INI, because a replacement must land on the link's target.
        if (c.linked) {
            Spit(data.File("real.INI"), c.text);
            ASSERT_EQ(::symlink(data.File("real.INI").c_str(), Profile().c_str()), 0);
            folder = data.Path();
            fileName = "real.INI";
        }
        // The linked case passes empty text, so Init writes nothing and the link stays in place.
        Init(c.linked ? "" : c.text);
        const std::string target = folder + "/" + fileName;
        // A default block with ComPort 7 differs from FirstSaveSettings only at entry 1, as set
        // below.
        SettingsBlock = TSettingsBlock{};
        SettingsBlock.ComPort = 7;
        FolderWatch watch(folder);
        ASSERT_TRUE(watch.Valid());
        SaveSettings();
        // Exactly one replacement and no in-place writes: the file is swapped whole, never
        // rewritten piecemeal.
        EXPECT_EQ(watch.Replacements(fileName), 1);
        EXPECT_EQ(watch.InPlaceWrites(fileName), 0);
        auto sections = Sections(target);
        KeyValues expected = FirstSaveSettings;
        expected[1].second = "7";
        EXPECT_EQ(sections["Settings"], expected);
        EXPECT_EQ(sections["InitStrings"], FirstSaveInitStrings);
        // Only the large case holds text longer than the bulk sections.
        if (c.text.size() > bulk.size()) {
            const std::string after = Slurp(target);
            EXPECT_TRUE(after.find(bulk) != std::string::npos) << "the other sections changed";
        }
        if (c.linked) {
            struct stat st {};
            // lstat checks the link itself, which must still be a link after the save.
            ASSERT_EQ(::lstat(Profile().c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
        }
        watch.Reset();
        // A second save of the same record makes no replacement at all.
        SaveSettings();
        EXPECT_EQ(watch.Replacements(fileName), c.secondSave);
        FreeGlobals();
    }
}

// A full disk at a save: the save is one replacement of the file, so the
// file keeps every earlier value; the next save, with room again, writes the
// whole record.
TEST_F(Settings, AFailedSaveLeavesTheEarlierFileWholeAndTheNextSaveWritesIt) {
    const std::string old = "[Settings]\nExists=1\nComPort=5\nModemType=1\nToneDialing=1\n"
                            "WaitDialTone=1\nWTop=100\nWLeft=200\nWViewMode=1\n"
                            "WFontName=Old\nWFontSize=12\nSVolume=3\nMVolume=4\n"
                            "DTMFDuration=5\nSRing=0\nSAnswer=0\n"
                            "[InitStrings]\nRockwell=a\nCirrusLogic=b\nUSRobotics=c\n";
    Init(old);
    LoadSettings();
    // Same-length values up to WFontName, which grows the file.
    SettingsBlock.ComPort = 6;
    SettingsBlock.ModemType = 2;
    SettingsBlock.ToneDialing = false;
    InitStrings = {"x", "y", "z"};
    SettingsBlock.WTop = 101;
    SettingsBlock.WViewMode = 2;
    SettingsBlock.WFontName = "A much longer face name";
    SettingsBlock.WFontSize = 13;
    SettingsBlock.SRing = true;

    // The file-size limit is set to the old file's length, so writing the larger new content
    // fails. SIGXFSZ is ignored so the oversized write returns an error instead of ending the
    // process.
    const auto size = static_cast<rlim_t>(old.size());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = size;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    try {
        SaveSettings();
        ADD_FAILURE() << "no EIniFileError";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(e.Message(), "Write Error.");
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(Slurp(Profile()), old);

    // With room again, the save writes every key. Values not changed above, such as WLeft 200 and
    // SVolume 3, come through from the load.
    SaveSettings();
    auto sections = Sections(Profile());
    const KeyValues expected = {
        {"Exists", "1"},       {"ComPort", "6"},      {"ModemType", "2"},
        {"ToneDialing", "0"},  {"WaitDialTone", "1"}, {"WTop", "101"},
        {"WLeft", "200"},      {"WViewMode", "2"},    {"WFontName", "A much longer face name"},
        {"WFontSize", "13"},   {"SVolume", "3"},      {"MVolume", "4"},
        {"DTMFDuration", "5"}, {"SRing", "1"},        {"SAnswer", "0"},
    };
    EXPECT_EQ(sections["Settings"], expected);
    EXPECT_EQ(sections["InitStrings"],
              (KeyValues{{"Rockwell", "x"}, {"CirrusLogic", "y"}, {"USRobotics", "z"}}));
}

// Where neither the directory nor the profile can be written (a profile
// without any write bit is read-only for root too), the save fails whole.
TEST_F(Settings, AFailedWriteInAReadOnlyDirectoryChangesNothing) {
    const std::string old = "[Settings]\nExists=1\nComPort=5\n";
    Init(old);
    ::chmod(Profile().c_str(), 0444);
    ::chmod(dir_.Path().c_str(), 0555);
    SettingsBlock.ComPort = 6;
    EXPECT_THROW(SaveSettings(), EIniFileError);
    ::chmod(dir_.Path().c_str(), 0755);
    EXPECT_EQ(Slurp(Profile()), old);
}
