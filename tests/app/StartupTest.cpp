// The whole program: ProgramMain in this process, and the built executable as
// a second process.
#include "Globals.h"
#include "GlobalsTestSupport.h"
#include "LogForm.h"
#include "ModemSimulator.h"
#include "Phn.h"
#include "PhnBook.h"
#include "SettingsForm.h"
#include "WestonDisplay.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

int ProgramMain(int argc, char** argv);

using namespace globals_test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PollMs = 20;
constexpr int GivingUpMs = 60000; // a safety net, not a time limit
// All of one test's safety nets together, well inside ctest's limit of 300 s,
// so that a test that gives up says what it waited for before ctest ends it.
constexpr auto TestNet = std::chrono::seconds(210);
Clock::time_point testGivingUp;

// When a wait that starts now gives up: a minute on, or at the end of the
// test's own net, whichever comes first.
Clock::time_point GivingUp() {
    return std::min(Clock::now() + std::chrono::milliseconds(GivingUpMs), testGivingUp);
}

// Runs on the main thread each time an application object is created.
std::function<void()> onApplicationCreated;

void CallOnApplicationCreated() {
    if (onApplicationCreated)
        onApplicationCreated();
}

void WatchApplications() {
    static const bool added = (qAddPreRoutine(CallOnApplicationCreated), true);
    (void)added;
}

// Polls on the main thread until step returns true; what names what is
// awaited.
void PollUntil(const char* what, std::function<bool()> step,
               Clock::time_point givingUp = GivingUp()) {
    if (step())
        return;
    if (Clock::now() > givingUp) {
        ADD_FAILURE() << "gave up waiting for " << what;
        QApplication::exit(1);
        return;
    }
    QTimer::singleShot(PollMs, [what, step, givingUp] { PollUntil(what, step, givingUp); });
}

// Waits for the child to end; its wait status, or -1 when it was still
// running at the safety net (it is then killed, and the failure names what
// was awaited).
int WaitExit(pid_t pid, const char* what) {
    const auto givingUp = GivingUp();
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (Clock::now() > givingUp) {
            ADD_FAILURE() << "gave up waiting for " << what;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
    return status;
}

struct Snapshot {
    bool form1 = false;
    bool settingsForm = false;
    bool phoneBookForm = false;
    bool logForm = false;
    bool profileOpen = false;
};

Snapshot Snap() {
    return {Form1 != nullptr, SettingsForm != nullptr, PhoneBookForm != nullptr, LogForm != nullptr,
            SettingsIni != nullptr};
}

// Records every top-level widget at its creation.
class CreationRecorder : public QObject {
public:
    std::vector<std::pair<QObject*, Snapshot>> created;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Create && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow())
            created.emplace_back(watched, Snap());
        return false;
    }
};

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        testGivingUp = Clock::now() + TestNet;
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        WatchApplications();
    }
    void TearDown() override { onApplicationCreated = nullptr; }

    TempDir dir_;
};

} // namespace

TEST_F(Startup, AProfileThatCannotBeCreatedShowsTheLastResortBoxAndEndsWithZero) {
    std::string title;
    std::string text;
    onApplicationCreated = [&] {
        QTimer::singleShot(0, [&] {
            PollUntil("the last-resort box", [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr)
                    return false;
                title = box->windowTitle().toStdString();
                text = box->text().toStdString();
                box->done(QMessageBox::Ok);
                return true;
            });
        });
    };
    std::string program = dir_.File("missing/qarnith2");
    char* argv[] = {program.data(), nullptr};
    EXPECT_EQ(ProgramMain(1, argv), 0);
    EXPECT_EQ(title, "Exception occured");
    EXPECT_EQ(text, "Exception occured: Cannot open ini-file.\r\nProgram is terminated.");
    // FreeGlobals ran.
    EXPECT_EQ(SettingsIni, nullptr);
    EXPECT_EQ(GlobalModem, nullptr);
}

TEST_F(Startup, WindowsAreCreatedInOrderAndDestroyedWhileTheProfileIsOpen) {
    modemsim::ModemSimulator sim;
    ASSERT_TRUE(sim.Start());
    ::setenv("QARNITH2_COM7", sim.SlavePath().c_str(), 1);
    Spit(dir_.File("qarnith2.INI"), "[Settings]\nExists=1\nComPort=7\n");

    CreationRecorder recorder;
    std::vector<std::pair<std::string, bool>> destroyed; // form, profile open
    std::string unexpectedModal;
    Snapshot whenShown;
    // The windows are gone once ProgramMain returns; kept to tell them apart.
    std::vector<QObject*> windows;
    onApplicationCreated = [&] {
        QCoreApplication::instance()->installEventFilter(&recorder);
        QTimer::singleShot(0, [&] {
            PollUntil("the main window's show", [&] {
                if (Form1 == nullptr || !Form1->Window()->isVisible())
                    return false;
                whenShown = Snap();
                if (QWidget* modal = QApplication::activeModalWidget()) {
                    unexpectedModal = modal->objectName().toStdString();
                    QApplication::exit(1); // leaves the modal loop and the main one
                    return true;
                }
                if (!(whenShown.settingsForm && whenShown.phoneBookForm && whenShown.logForm)) {
                    Form1->Window()->close();
                    return true;
                }
                windows = {Form1->Window(), SettingsForm->Window(), PhoneBookForm->Window(),
                           LogForm->Window()};
                const std::pair<QObject*, const char*> forms[] = {{Form1, "Form1"},
                                                                  {SettingsForm, "SettingsForm"},
                                                                  {PhoneBookForm, "PhoneBookForm"},
                                                                  {LogForm, "LogForm"}};
                for (const auto& [form, name] : forms) {
                    QObject::connect(form, &QObject::destroyed, [&destroyed, name = name] {
                        destroyed.emplace_back(name, SettingsIni != nullptr);
                    });
                }
                Form1->Window()->close();
                return true;
            });
        });
    };

    std::string program = dir_.File("qarnith2");
    char* argv[] = {program.data(), nullptr};
    EXPECT_EQ(ProgramMain(1, argv), 0);
    EXPECT_EQ(unexpectedModal, "");

    // All four existed while the loop ran.
    ASSERT_TRUE(whenShown.form1 && whenShown.settingsForm && whenShown.phoneBookForm &&
                whenShown.logForm);
    // Creation order, and what existed when each window was created.
    std::vector<Snapshot> atCreation;
    std::vector<std::ptrdiff_t> positions;
    for (QObject* window : windows) {
        auto it = std::find_if(recorder.created.begin(), recorder.created.end(),
                               [window](const auto& c) { return c.first == window; });
        ASSERT_NE(it, recorder.created.end());
        atCreation.push_back(it->second);
        positions.push_back(it - recorder.created.begin());
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_FALSE(atCreation[0].settingsForm || atCreation[0].phoneBookForm ||
                 atCreation[0].logForm);
    EXPECT_TRUE(atCreation[1].form1 && !atCreation[1].phoneBookForm && !atCreation[1].logForm);
    EXPECT_TRUE(atCreation[2].form1 && atCreation[2].settingsForm && !atCreation[2].logForm);
    EXPECT_TRUE(atCreation[3].form1 && atCreation[3].settingsForm && atCreation[3].phoneBookForm);
    for (const Snapshot& s : atCreation)
        EXPECT_TRUE(s.profileOpen);

    // Every window was destroyed while the profile was open; the log window
    // wrote its section then.
    ASSERT_EQ(destroyed.size(), 4u);
    for (const auto& [name, profileOpen] : destroyed) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(profileOpen);
    }
    EXPECT_FALSE(Sections(dir_.File("qarnith2.INI"))["Log"].empty());
    EXPECT_EQ(Form1, nullptr);
    EXPECT_EQ(LogForm, nullptr);
    EXPECT_EQ(SettingsIni, nullptr);
}

namespace {

// True when process pid holds a flock on the file.
bool HoldsFlock(pid_t pid, const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        return false;
    // Built by appending: GCC 12 at -O3 misreads a prepended literal.
    const std::string inode = std::string(":").append(std::to_string(st.st_ino)).append(" ");
    const std::string owner = std::string(" ").append(std::to_string(pid)).append(" ");
    std::istringstream locks(Slurp("/proc/locks"));
    std::string line;
    while (std::getline(locks, line)) {
        if (line.find("FLOCK") != std::string::npos && line.find(owner) != std::string::npos &&
            line.find(inode) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

TEST_F(Startup, ASecondInstanceWithLogRunsWithoutTraceAndLeavesTheFirstOnesAlone) {
    const std::string program = dir_.File("qarnith2");
    std::filesystem::create_symlink(QARNITH2_EXE, program);
    const std::string trace = dir_.File("qarnith2.log");

    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        ::execl(program.c_str(), program.c_str(), "LOG", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool held = false;
    for (const auto givingUp = GivingUp(); !held && Clock::now() < givingUp;) {
        held = HoldsFlock(first, trace);
        if (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
    EXPECT_TRUE(held) << "gave up waiting for the first instance's lock on its trace";
    {
        std::ofstream out(trace, std::ios::binary | std::ios::app);
        out << "traffic of the first instance";
    }

    std::string path = program;
    char log[] = "LOG";
    char* argv[] = {path.data(), log, nullptr};
    GlobalsUnitInit(2, argv);
    EXPECT_TRUE(TraceEnabled);
    EXPECT_EQ(TraceFileName, trace);
    EXPECT_EQ(TraceStream, nullptr);
    EXPECT_EQ(Slurp(trace), "traffic of the first instance");
    FreeGlobals();

    ::kill(first, SIGTERM);
    WaitExit(first, "the first instance's end after SIGTERM");

    // Once the first has ended, the next start takes the trace over afresh.
    GlobalsUnitInit(2, argv);
    EXPECT_NE(TraceStream, nullptr);
    EXPECT_EQ(Slurp(trace), "");
    FreeGlobals();
}

namespace {

// Starts the built program and waits until it has opened the modem's port,
// which it does at its main window's first show, once its signal watch exists
// and it has something to save (before that a signal ends it at once, saving
// nothing); its process id, or -1. The open is watched for rather than looked
// for: without a ring wait the port is held only for a moment, which a look
// on a busy machine can miss. A program that never opens it is killed.
pid_t StartCatching(const std::string& program, const std::string& port) {
    const int opens = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(opens, 0);
    EXPECT_GE(::inotify_add_watch(opens, port.c_str(), IN_OPEN), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool ready = false;
    const auto givingUp = GivingUp();
    while (pid > 0 && !ready && Clock::now() < givingUp) {
        pollfd opened{opens, POLLIN, 0};
        ready = ::poll(&opened, 1, PollMs) > 0;
    }
    ::close(opens);
    if (pid > 0 && !ready) {
        ADD_FAILURE() << "gave up waiting for the program to open the modem's port";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

} // namespace

class SignalEnd : public Startup, public ::testing::WithParamInterface<int> {};

TEST_P(SignalEnd, LogOutAndCtrlCCloseTheProgramAsItsWindowDoes) {
    const int signal = GetParam();
    modemsim::ModemSimulator sim;
    ASSERT_TRUE(sim.Start());
    ::setenv("QARNITH2_COM2", sim.SlavePath().c_str(), 1);
    const std::string program = dir_.File("qarnith2");
    std::filesystem::create_symlink(QARNITH2_EXE, program);
    Spit(dir_.File("qarnith2.INI"), "[Settings]\nExists=1\nComPort=2\nModemType=0\n");
    // LF line ends: the shutdown's save writes them back as CR LF.
    Spit(dir_.File("qarnith2.phn"), "0301234:Office\nHome\n");
    const pid_t pid = StartCatching(program, sim.SlavePath());
    ASSERT_GE(pid, 0);
    ::kill(pid, signal);
    const int status = WaitExit(pid, "the program's end after the signal");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Slurp(dir_.File("qarnith2.phn")), "0301234:Office\r\nHome\r\n");
    // The main window and the phone book wrote their state on the way out.
    auto sections = Sections(dir_.File("qarnith2.INI"));
    const KeyValues& book = sections["Phonebook"];
    EXPECT_NE(std::find(book.begin(), book.end(),
                        std::pair<std::string, std::string>("PhoneBookFile",
                                                            dir_.File("qarnith2.phn"))),
              book.end());
    const KeyValues& settings = sections["Settings"];
    EXPECT_NE(std::find_if(settings.begin(), settings.end(),
                           [](const auto& kv) { return kv.first == "WTop"; }),
              settings.end());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEnd, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                : info.param == SIGINT ? "SIGINT"
                                                                       : "SIGHUP");
                         });

namespace {

// How many bytes a process has written so far, by its own count.
long long BytesWritten(pid_t pid) {
    std::istringstream io(Slurp("/proc/" + std::to_string(pid) + "/io"));
    std::string line;
    while (std::getline(io, line))
        if (line.rfind("wchar:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}

// A large profile and book, and the book as the shutdown saves it (CR LF).
struct TBulk {
    std::string profile = "[Settings]\nExists=1\nComPort=2\nModemType=0\n[Bulk]\n";
    std::string bulk; // the profile's bulk section
    std::string book;
    std::string savedBook;
    TBulk() {
        const std::string value(80, 'v');
        for (int i = 0; i < 200000; ++i)
            profile.append("Key").append(std::to_string(i)).append("=").append(value).append("\n");
        bulk = profile.substr(profile.find("[Bulk]"));
        const std::string name = "Entry " + std::string(80, 'n');
        for (int i = 0; i < 20000; ++i) {
            const std::string entry = std::to_string(1000000 + i) + ":" + name;
            book.append(entry).append("\n");
            savedBook.append(entry).append("\r\n");
        }
    }
};

constexpr int Kills = 8;

} // namespace

// SIGKILL at a point of the saves at the end, with a large profile and book:
// each file stays old or new, whole, and no temporary file is left in the
// folder; the next end's saves take away what the kill left. The kills are
// placed by the bytes the program has written since the signal, so that they
// land inside the saves on any machine; each row its own point, spread over
// the profile's save and the book's.
class SaveKill : public Startup, public ::testing::WithParamInterface<int> {};

TEST_P(SaveKill, AKillDuringTheSavesAtTheEndLeavesNoTemporaryFile) {
    const int run = GetParam();
    modemsim::ModemSimulator sim;
    ASSERT_TRUE(sim.Start());
    ::setenv("QARNITH2_COM2", sim.SlavePath().c_str(), 1);
    const std::string program = dir_.File("qarnith2");
    std::filesystem::create_symlink(QARNITH2_EXE, program);
    const TBulk data;

    Spit(dir_.File("qarnith2.INI"), data.profile);
    Spit(dir_.File("qarnith2.phn"), data.book);
    pid_t pid = StartCatching(program, sim.SlavePath());
    ASSERT_GE(pid, 0);
    const long long before = BytesWritten(pid);
    ::kill(pid, SIGTERM);
    const long long due =
        before + (long long)(data.profile.size() + data.savedBook.size()) * (run + 1) / (Kills + 1);
    int status = 0;
    bool killed = false;
    for (const auto givingUp = GivingUp();;) {
        if (::waitpid(pid, &status, WNOHANG) == pid)
            break;
        const bool hung = Clock::now() > givingUp;
        EXPECT_FALSE(hung) << "gave up waiting for the saves to write " << due - before
                           << " bytes or end";
        if (hung || BytesWritten(pid) >= due) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            killed = WIFSIGNALED(status);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::cout << (killed ? "killed while saving\n" : "ended before the kill\n");
    // A kill between naming a new file and its rename leaves it at one
    // fixed name, which the next save takes away.
    for (const std::string& name : EntriesOf(dir_.Path()))
        EXPECT_TRUE(name == "qarnith2" || name == "qarnith2.INI" || name == "qarnith2.phn" ||
                    name == ".qarnith2.INI.saved" || name == ".qarnith2.phn.saved")
            << name;
    const std::string profileAfter = Slurp(dir_.File("qarnith2.INI"));
    EXPECT_TRUE(profileAfter.size() >= data.profile.size() &&
                profileAfter.find(data.bulk) != std::string::npos)
        << profileAfter.size() << " bytes";
    const std::string bookAfter = Slurp(dir_.File("qarnith2.phn"));
    EXPECT_TRUE(bookAfter == data.book || bookAfter == data.savedBook)
        << bookAfter.size() << " bytes";

    Spit(dir_.File("qarnith2.INI"), data.profile);
    Spit(dir_.File("qarnith2.phn"), data.book);
    pid = StartCatching(program, sim.SlavePath());
    ASSERT_GE(pid, 0);
    ::kill(pid, SIGTERM);
    status = WaitExit(pid, "the next start's end after SIGTERM");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(EntriesOf(dir_.Path()),
              (std::vector<std::string>{"qarnith2", "qarnith2.INI", "qarnith2.phn"}));
}

INSTANTIATE_TEST_SUITE_P(Ninths, SaveKill, ::testing::Range(0, Kills),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "At" + std::to_string(info.param + 1) + "Of" +
                                    std::to_string(Kills + 1);
                         });

TEST_F(Startup, SigtermDuringACallHangsUpLogsTheCallAndSaves) {
    modemsim::ModemSimulator sim;
    ASSERT_TRUE(sim.Start());
    ::setenv("QARNITH2_COM2", sim.SlavePath().c_str(), 1);
    Spit(dir_.File("qarnith2.INI"), "[Settings]\nExists=1\nComPort=2\nModemType=0\n");

    bool talked = false;
    onApplicationCreated = [&] {
        QTimer::singleShot(0, [&] {
            PollUntil("the main window's show", [&] {
                if (Form1 == nullptr || !Form1->Window()->isVisible())
                    return false;
                Form1->PhoneEdit->setText("5551234");
                Form1->DialButton->click();
                PollUntil("talk mode", [&] {
                    if (Form1->CallState != 2)
                        return false;
                    talked = true;
                    sim.ClearReceived();
                    // As at log-out: the signal comes from outside, in talk mode.
                    ::kill(::getpid(), SIGTERM);
                    return true;
                });
                return true;
            });
        });
    };

    std::string program = dir_.File("qarnith2");
    char* argv[] = {program.data(), nullptr};
    EXPECT_EQ(ProgramMain(1, argv), 0);
    ASSERT_TRUE(talked);
    // The modem was told to hang up, with the reset command of the modem type.
    EXPECT_TRUE(sim.WaitForReceived("ATH", GivingUpMs)) << sim.Received();
    // The call is in the day's log.
    bool logged = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("zq", 0) == 0 &&
            Slurp(entry.path().string()).find("5551234") != std::string::npos)
            logged = true;
    }
    EXPECT_TRUE(logged);
    // The window's state reached the profile.
    auto sections = Sections(dir_.File("qarnith2.INI"));
    const KeyValues& settings = sections["Settings"];
    EXPECT_NE(std::find_if(settings.begin(), settings.end(),
                           [](const auto& kv) { return kv.first == "WTop"; }),
              settings.end());
}

namespace {

// A display number no X server holds here: neither its lock file nor its
// socket exists.
std::string FreeDisplay() {
    for (int n = 500;; ++n) {
        const std::string number = std::to_string(n);
        if (!std::filesystem::exists("/tmp/.X" + number + "-lock") &&
            !std::filesystem::exists("/tmp/.X11-unix/X" + number))
            return ":" + number;
    }
}

} // namespace

// Started from ssh or a service without a display: one line that names what
// was tried, status 1, no abort (so no core), and nothing saved.
TEST_F(Startup, WithoutADisplayOneLineSaysWhichWasTriedAndTheStatusIsOne) {
    const std::string program = dir_.File("qarnith2");
    std::filesystem::create_symlink(QARNITH2_EXE, program);
    const std::string runtimeDir = dir_.File("runtime");
    std::filesystem::create_directory(runtimeDir);
    ::chmod(runtimeDir.c_str(), 0700);
    const std::string freeDisplay = FreeDisplay();
    struct Case {
        std::vector<std::string> environment; // on top of the test's, without a display
        std::string line;
        bool profileUnopenable = false; // the start fails before the display is tried
        // Not the display: Qt's own words come first, and name this.
        std::string qtNames = {};
    };
    const std::vector<Case> cases = {
        {{}, "qarnith2: no display could be opened (platform \"xcb\", DISPLAY not set)\n"},
        {{"DISPLAY=" + freeDisplay},
         "qarnith2: no display could be opened (platform \"xcb\", DISPLAY \"" + freeDisplay +
             "\")\n"},
        // Whether or not the Wayland plugin is installed.
        {{"QT_QPA_PLATFORM=wayland"},
         "qarnith2: no display could be opened (platform \"wayland\", WAYLAND_DISPLAY not set, "
         "DISPLAY not set)\n"},
        // The failure box that would have said it cannot open either.
        {{},
         "qarnith2: Cannot open ini-file.\n"
         "qarnith2: no display could be opened (platform \"xcb\", DISPLAY not set)\n",
         true},
        // No such platform: Qt names it (and those it has).
        {{"QT_QPA_PLATFORM=bogus"},
         "qarnith2: the platform plugin could not be started (platform \"bogus\", DISPLAY not "
         "set)\n",
         false,
         "\"bogus\""},
        // A platform that starts without a screen: no frame buffer there.
        {{"QT_QPA_PLATFORM=linuxfb:fb=" + dir_.File("no-fb0")},
         "qarnith2: no screen to show the windows on (platform \"linuxfb:fb=" +
             dir_.File("no-fb0") + "\", DISPLAY not set)\n",
         false,
         dir_.File("no-fb0")},
    };
    const std::string profile = "[Settings]\nExists=1\nComPort=2\nWTop=200\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove_all(dir_.File("qarnith2.INI"));
        if (c.profileUnopenable)
            std::filesystem::create_directory(dir_.File("qarnith2.INI"));
        else
            Spit(dir_.File("qarnith2.INI"), profile);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" &&
                name != "XDG_SESSION_TYPE" && name != "XDG_RUNTIME_DIR")
                environment.push_back(entry);
        }
        // Where a Wayland client looks for its display: here an empty one.
        environment.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        std::vector<char*> envp;
        for (std::string& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string path = program;
        char log[] = "LOG";
        char* argv[] = {path.data(), log, nullptr};
        const std::string errFile = dir_.File("stderr");

        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(err, STDERR_FILENO);
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        const int status = WaitExit(pid, "the program's end without a display");
        ASSERT_NE(status, -1);
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = Slurp(errFile);
        if (c.qtNames.empty()) {
            EXPECT_EQ(err, c.line);
        } else {
            // Qt's reason, then the program's line last.
            if (err.size() <= c.line.size()) {
                ADD_FAILURE() << "no more than one line: " << err;
                continue;
            }
            EXPECT_EQ(err.substr(err.size() - c.line.size()), c.line) << err;
            EXPECT_NE(err.substr(0, err.size() - c.line.size()).find(c.qtNames), std::string::npos)
                << err;
            EXPECT_EQ(err.find("no display"), std::string::npos) << err;
        }
        if (c.profileUnopenable)
            EXPECT_TRUE(std::filesystem::is_directory(dir_.File("qarnith2.INI")));
        else
            EXPECT_EQ(Slurp(dir_.File("qarnith2.INI")), profile);
        EXPECT_FALSE(std::filesystem::exists(dir_.File("qarnith2.phn")));
    }
}

namespace {

bool Exposed(QWidget* window) {
    return window->isVisible() && window->windowHandle() != nullptr &&
           window->windowHandle()->isExposed();
}

} // namespace

// Under Wayland a program can neither learn nor set where its windows are:
// Qt reports each at the origin less its own frame. The places stored before
// stay for the next start under X; the sizes are stored as ever.
TEST_F(Startup, UnderWaylandTheStoredPlacesAreKept) {
    if (const std::string missing = TWeston::Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string runtimeDir = dir_.File("runtime");
    std::filesystem::create_directory(runtimeDir);
    ::chmod(runtimeDir.c_str(), 0700);
    TWeston weston(runtimeDir);
    ASSERT_TRUE(weston.WaitReady()) << Slurp(runtimeDir + "/weston.log");
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", TWeston::Socket, 1);
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    ::unsetenv("DISPLAY");

    modemsim::ModemSimulator sim;
    ASSERT_TRUE(sim.Start());
    ::setenv("QARNITH2_COM2", sim.SlavePath().c_str(), 1);
    Spit(dir_.File("qarnith2.INI"), "[Settings]\nExists=1\nComPort=2\nModemType=0\n"
                                    "WTop=200\nWLeft=300\n"
                                    "[Log]\nClose=0\nHeight=310\nWidth=210\nLeft=222\nTop=111\n"
                                    "[Phonebook]\nCloseOnLeave=0\nTop=333\nLeft=444\n"
                                    "Width=320\nHeight=330\n");

    bool shown = false;
    std::string platform;
    onApplicationCreated = [&] {
        QTimer::singleShot(0, [&] {
            PollUntil("the main window's exposure", [&] {
                if (Form1 == nullptr || !Exposed(Form1->Window()))
                    return false;
                platform = QGuiApplication::platformName().toStdString();
                LogForm->Window()->show();
                PhoneBookForm->Window()->show();
                PollUntil("the log and phone book windows' exposure", [&] {
                    if (!Exposed(LogForm->Window()) || !Exposed(PhoneBookForm->Window()))
                        return false;
                    shown = true;
                    // As at log-out: the frames and the places Qt tells have
                    // been taken in by then.
                    QTimer::singleShot(500, [] { ::kill(::getpid(), SIGTERM); });
                    return true;
                });
                return true;
            });
        });
    };

    std::string program = dir_.File("qarnith2");
    char* argv[] = {program.data(), nullptr};
    EXPECT_EQ(ProgramMain(1, argv), 0);
    ASSERT_TRUE(shown);
    EXPECT_EQ(platform, "wayland");

    auto sections = Sections(dir_.File("qarnith2.INI"));
    const auto value = [&sections](const std::string& section, const std::string& key) {
        for (const auto& [k, v] : sections[section])
            if (k == key)
                return v;
        return std::string("missing");
    };
    EXPECT_EQ(value("Settings", "WTop"), "200");
    EXPECT_EQ(value("Settings", "WLeft"), "300");
    EXPECT_EQ(value("Log", "Top"), "111");
    EXPECT_EQ(value("Log", "Left"), "222");
    EXPECT_EQ(value("Phonebook", "Top"), "333");
    EXPECT_EQ(value("Phonebook", "Left"), "444");
    // The sizes are stored as ever (how they are restored is not this test's).
    for (const auto& [section, key] : {std::pair{"Log", "Width"},
                                       {"Log", "Height"},
                                       {"Phonebook", "Width"},
                                       {"Phonebook", "Height"}}) {
        SCOPED_TRACE(std::string(section) + " " + key);
        const std::string stored = value(section, key);
        EXPECT_TRUE(!stored.empty() && std::all_of(stored.begin(), stored.end(), ::isdigit));
    }
}
