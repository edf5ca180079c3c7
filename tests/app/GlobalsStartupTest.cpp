/*
 * Checks how the globals unit finds the program's own path, directory and profile name. It also
 * checks when the LOG switch turns on the trace file, and how start-up copes with a trace or
 * profile that exists already or cannot be created. ProgramPath resolves argv[0] against a given
 * current directory and PATH string, and DirectoryOf and ProfileName derive the rest from its
 * result. GlobalsUnitInit is then checked end to end, with FreeGlobals resetting the globals after
 * each case.
 */
#include "Globals.h"
#include "GlobalsTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace globals_test;

TEST(ProgramPath, ThePathTheDirectoryAndTheProfile) {
    TempDir cwd;    // the current directory at start
    TempDir bin;    // a directory on PATH
    TempDir blanks; // stands for a directory with blanks
    const std::string blankDir = blanks.File("my programs");
    std::filesystem::create_directory(blankDir);
    // All three files are made executable. "here" exists both in the current directory and on
    // PATH, to test which one wins.
    for (const std::string& file : {cwd.File("here"), bin.File("qarnith2"), bin.File("here")}) {
        Spit(file, "");
        ::chmod(file.c_str(), 0755);
    }
    // The first PATH entry does not exist, so the search has to move on to bin.
    const std::string path = "/nonexistent:" + bin.Path();
    struct Case {
        std::string argv0;
        std::string programPath;
        std::string appDir;
        std::string profile;
    };
    // A name without an extension gets .EXE, while qarnith2.bin keeps its own. Backslashes become
    // slashes, and the resulting C: path counts as relative. The profile swaps the extension for
    // .INI and is made absolute against the current directory.
    const Case cases[] = {
        // A bare name in its own directory wins over PATH.
        {"here", cwd.File("here.EXE"), cwd.Path() + "/", cwd.File("here.INI")},
        // A bare name the shell found through PATH.
        {"qarnith2", bin.File("qarnith2.EXE"), bin.Path() + "/", bin.File("qarnith2.INI")},
        // Nowhere to be found: the current directory, as before.
        {"ghost", cwd.File("ghost.EXE"), cwd.Path() + "/", cwd.File("ghost.INI")},
        // A relative path keeps its relative directory; the profile is made absolute.
        {"build/app/qarnith2", "build/app/qarnith2.EXE", "build/app/",
         cwd.Path() + "/build/app/qarnith2.INI"},
        {"./qarnith2", "./qarnith2.EXE", "./", cwd.Path() + "/./qarnith2.INI"},
        // Blanks stay as they are; a dot in a directory is no extension.
        {blankDir + "/qarnith2", blankDir + "/qarnith2.EXE", blankDir + "/",
         blankDir + "/qarnith2.INI"},
        {"/opt/q.d/qarnith2", "/opt/q.d/qarnith2.EXE", "/opt/q.d/", "/opt/q.d/qarnith2.INI"},
        {"/opt/qarnith2.bin", "/opt/qarnith2.bin", "/opt/", "/opt/qarnith2.INI"},
        {"C:\\os2\\apps\\qarnith2", "C:/os2/apps/qarnith2.EXE", "C:/os2/apps/",
         cwd.Path() + "/C:/os2/apps/qarnith2.INI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv0);
        const std::string p = ProgramPath(c.argv0, cwd.Path(), path);
        EXPECT_EQ(p, c.programPath);
        EXPECT_EQ(DirectoryOf(p), c.appDir);
        EXPECT_EQ(ProfileName(p, cwd.Path()), c.profile);
    }
}

// AppDir ends in a slash, and the profile is created at once. With no LOG, there is no trace name,
// stream or file. The modem starts closed with an empty port name, beside an empty command list
// and buffer.
TEST(ProgramPath, GlobalsUnitInitPutsEverythingBesideTheProgram) {
    TempDir dir;
    std::string program = dir.File("qarnith2");
    char* argv[] = {program.data(), nullptr};
    GlobalsUnitInit(1, argv);
    EXPECT_EQ(AppDir, dir.Path() + "/");
    EXPECT_EQ(SettingsIni->FileName(), dir.File("qarnith2.INI"));
    EXPECT_TRUE(std::filesystem::exists(dir.File("qarnith2.INI")));
    EXPECT_FALSE(TraceEnabled);
    EXPECT_TRUE(TraceFileName.empty());
    EXPECT_EQ(TraceStream, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.File("qarnith2.log")));
    EXPECT_FALSE(GlobalModem->IsOpen());
    EXPECT_EQ(GlobalModem->PortName, "");
    EXPECT_EQ(CommandList->Count(), 0);
    EXPECT_EQ(RxBuffer->Size(), 0u);
    FreeGlobals();
    // FreeGlobals nulls the global pointers, which is what lets the second call find nothing to
    // free.
    EXPECT_EQ(SettingsIni, nullptr);
    EXPECT_EQ(GlobalModem, nullptr);
    FreeGlobals(); // a second time does nothing
}

TEST(LogSwitch, OnlyTheFirstParameterInAnyCase) {
    struct Case {
        std::vector<const char*> args;
        bool on;
    };
    // Only an exact, case-insensitive LOG as the first argument counts. A trailing blank, a
    // prefix, a suffix, a later position or an empty argument all leave the trace off.
    const Case cases[] = {
        {{"LOG"}, true},       {{"log"}, true},   {{"LoG"}, true},
        {{"LOGS"}, false},     {{"xLOG"}, false}, {{"LOG "}, false},
        {{"x", "LOG"}, false}, {{}, false},       {{""}, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::string program = dir.File("qarnith2");
        // argv is built as main receives it, ending in a null pointer that the count leaves out.
        std::vector<char*> argv{program.data()};
        std::vector<std::string> args(c.args.begin(), c.args.end());
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        // With no argument, IsLogSwitch gets nullptr and must report off.
        EXPECT_EQ(IsLogSwitch(args.empty() ? nullptr : args[0].c_str()), c.on);
        GlobalsUnitInit(static_cast<int>(argv.size() - 1), argv.data());
        EXPECT_EQ(TraceEnabled, c.on);
        EXPECT_EQ(TraceStream != nullptr, c.on);
        EXPECT_EQ(TraceFileName, c.on ? dir.File("qarnith2.log") : "");
        EXPECT_EQ(std::filesystem::exists(dir.File("qarnith2.log")), c.on);
        FreeGlobals();
    }
}

TEST(TraceFile, AnEarlierTraceIsEmptiedAtStart) {
    TempDir dir;
    Spit(dir.File("qarnith2.log"), "traffic of the last run");
    std::string program = dir.File("qarnith2");
    char log[] = "log";
    char* argv[] = {program.data(), log, nullptr};
    GlobalsUnitInit(2, argv);
    ASSERT_NE(TraceStream, nullptr);
    // An existing trace is emptied at start rather than appended to.
    EXPECT_EQ(Slurp(dir.File("qarnith2.log")), "");
    TraceStream->Write("AT\r", 3);
    // The written bytes are already in the file when it is read right after the write.
    EXPECT_EQ(Slurp(dir.File("qarnith2.log")), "AT\r");
    FreeGlobals();
}

TEST(TraceFile, ATraceThatCannotBeCreatedIsLeftOutSilently) {
    TempDir dir;
    // A directory in place of the log file makes the trace file impossible to create. Tracing
    // stays enabled with its name set but has no stream, and the profile is still created.
    std::filesystem::create_directory(dir.File("qarnith2.log"));
    std::string program = dir.File("qarnith2");
    char log[] = "LOG";
    char* argv[] = {program.data(), log, nullptr};
    GlobalsUnitInit(2, argv);
    EXPECT_TRUE(TraceEnabled);
    EXPECT_EQ(TraceFileName, dir.File("qarnith2.log"));
    EXPECT_EQ(TraceStream, nullptr);
    EXPECT_NE(SettingsIni, nullptr);
    FreeGlobals();
}

TEST(Profile, AProfileThatCannotBeCreatedRaisesEIniFileError) {
    TempDir dir;
    // The program lies in a directory that does not exist, so the profile beside it cannot be
    // created and start-up throws.
    std::string program = dir.File("missing/qarnith2");
    char* argv[] = {program.data(), nullptr};
    try {
        GlobalsUnitInit(1, argv);
        FAIL() << "no EIniFileError";
    } catch (const EIniFileError& e) {
        EXPECT_EQ(e.Message(), "Cannot open ini-file.");
    }
    // Frees whatever the failed start-up created before it threw.
    FreeGlobals();
}
