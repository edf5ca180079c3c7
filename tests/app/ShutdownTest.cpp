// How the program ends: a signal in each state it can wait in, saves that
// fail at shutdown, the display going away during a call, and a signal in the
// first moments of start-up. Each case runs the program in a process of its
// own (ProgramMain as main runs it, or the built executable) and looks at its
// exit status, the profile and the phone book afterwards.
#include "Globals.h"
#include "GlobalsTestSupport.h"
#include "ModemSimulator.h"
#include "Phn.h"
#include "PhnBook.h"
#include "SettingsForm.h"
#include "StringGrid.h"
#include "WestonDisplay.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

int ProgramMain(int argc, char** argv);

using namespace globals_test;

namespace {

constexpr int PollMs = 20;
constexpr int GivingUpMs = 60000; // a safety net, not a time limit

const std::string Book = "0301234:Office\nHome\n";
// A stored port that cannot be opened (the forced dialog follows), and every
// other key of the section set away from its start value.
const std::string PortFailsProfile = "[Settings]\nExists=1\nComPort=9\nModemType=0\nToneDialing=1\n"
                                     "WaitDialTone=1\nWTop=100\nWLeft=100\nWViewMode=1\n"
                                     "SVolume=-3\nMVolume=2\nSRing=1\nSAnswer=1\n";
// What the shutdown's save makes of it: CR LF line ends.
const std::string SavedBook = "0301234:Office\r\nHome\r\n";

// ---- in the program's process ----------------------------------------------

std::function<void()> onApplicationCreated;

void CallOnApplicationCreated() {
    if (onApplicationCreated)
        onApplicationCreated();
}

// Polls on the main thread until step returns true.
void PollUntil(std::function<bool()> step) {
    if (step())
        return;
    QTimer::singleShot(PollMs, [step] { PollUntil(step); });
}

QMessageBox* ModalBox(const char* name) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box != nullptr && box->objectName() == name ? box : nullptr;
}

bool MainWindowIdle() {
    return Form1 != nullptr && Form1->Window()->isVisible() &&
           QApplication::activeModalWidget() == nullptr;
}

bool SettingsDialogUp() {
    return SettingsForm != nullptr && QApplication::activeModalWidget() == SettingsForm->Window();
}

// Brings the program into a state, then calls ready().
using TDriver = std::function<void(const std::function<void()>& ready)>;

// Every message box shown, one line each ("after: " once ready() was called).
class TBoxRecorder : public QObject {
public:
    TBoxRecorder(int fd, const bool& ready) : fd_(fd), ready_(ready) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) {
                const std::string line = std::string(ready_ ? "after: " : "before: ") +
                                         box->text().toStdString() + "\n";
                (void)!::write(fd_, line.data(), line.size());
            }
        return false;
    }

private:
    int fd_;
    const bool& ready_;
};

// ---- in the test's process --------------------------------------------------

struct TChild {
    pid_t pid = -1;
    int readyFd = -1;
};

// Starts ProgramMain as programPath in a child process, with its standard
// error into errFile and the boxes it shows into boxFile.
TChild StartProgram(const std::string& programPath, const TDriver& driver,
                    const std::string& errFile, const std::string& boxFile) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(pipeFds[1]);
        return {pid, pipeFds[0]};
    }
    ::close(pipeFds[0]);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(err, STDERR_FILENO);
    const int boxes = ::open(boxFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    static bool readySent = false;
    static TBoxRecorder recorder(boxes, readySent);
    const int readyFd = pipeFds[1];
    onApplicationCreated = [driver, readyFd] {
        QCoreApplication::instance()->installEventFilter(&recorder);
        QTimer::singleShot(0, [driver, readyFd] {
            driver([readyFd] {
                if (readySent)
                    return;
                readySent = true;
                const char byte = 1;
                (void)!::write(readyFd, &byte, 1);
            });
        });
    };
    qAddPreRoutine(CallOnApplicationCreated);
    std::string path = programPath;
    char* argv[] = {path.data(), nullptr};
    ::_exit(ProgramMain(1, argv));
}

bool WaitReady(const TChild& child) {
    pollfd p{child.readyFd, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, GivingUpMs) == 1 && ::read(child.readyFd, &byte, 1) == 1;
}

// The child's wait status; -1 when it had to be killed.
int WaitEnd(const TChild& child) {
    int status = 0;
    // By the clock: on a busy machine each sleep lasts longer than asked.
    const auto givingUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(GivingUpMs);
    while (std::chrono::steady_clock::now() < givingUp) {
        if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
            ::close(child.readyFd);
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
    }
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, &status, 0);
    ::close(child.readyFd);
    return -1;
}

std::string Value(const KeyValues& keys, const std::string& key) {
    const auto it = std::find_if(keys.begin(), keys.end(),
                                 [&key](const auto& kv) { return kv.first == key; });
    return it == keys.end() ? "(none)" : it->second;
}

bool CallLogged(const std::string& dir, const std::string& number) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("zq", 0) == 0 && Slurp(entry.path().string()).find(number) != std::string::npos)
            return true;
    }
    return false;
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The modem simulator in a process of its own, started while the test has
// one thread only: the program's process is forked from the test's, and a
// fork from a process with other threads running can inherit a lock held.
// The command lines the modem receives go to a file, one a line.
class TSimulatorProcess {
public:
    // flashMs: how long a hook flash takes (the simulator's own default
    // unless given).
    // silentDial: dials get no answer, as from a modem still dialling.
    explicit TSimulatorProcess(std::string logFile, int flashMs = -1, bool silentDial = false)
        : logFile_(std::move(logFile)) {
        int path[2], control[2];
        if (::pipe(path) != 0 || ::pipe2(control, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(path[0]);
            ::close(control[1]);
            const int log = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            modemsim::ModemSimulator sim;
            if (!sim.Start())
                ::_exit(1);
            if (flashMs >= 0)
                sim.SetFlashMs(flashMs);
            if (silentDial)
                sim.SetRule("ATX4DT", modemsim::Silence());
            sim.SetCommandLog([log](const std::string& command) {
                const std::string line = command + "\n";
                (void)!::write(log, line.data(), line.size());
            });
            const std::string slave = sim.SlavePath() + "\n";
            (void)!::write(path[1], slave.data(), slave.size());
            ::close(path[1]);
            // Until the test (and every program it forked) has closed its end.
            char byte = 0;
            while (::read(control[0], &byte, 1) > 0) {
            }
            sim.Stop();
            ::_exit(0);
        }
        ::close(path[1]);
        ::close(control[0]);
        control_ = control[1];
        char c = 0;
        pollfd p{path[0], POLLIN, 0};
        while (::poll(&p, 1, GivingUpMs) == 1 && ::read(path[0], &c, 1) == 1 && c != '\n')
            slavePath_ += c;
        ::close(path[0]);
    }
    ~TSimulatorProcess() {
        if (control_ >= 0)
            ::close(control_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    TSimulatorProcess(const TSimulatorProcess&) = delete;
    TSimulatorProcess& operator=(const TSimulatorProcess&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    // Forgets the commands received so far.
    void ClearReceived() { from_ = Slurp(logFile_).size(); }
    // The command lines received since, one a line.
    std::string Received() const { return Slurp(logFile_).substr(std::min(from_, Slurp(logFile_).size())); }
    bool WaitForReceived(const std::string& text, int timeoutMs) const {
        const auto givingUp =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() <= givingUp) {
            if (Received().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
        }
        return false;
    }

private:
    std::string logFile_;
    pid_t pid_ = -1;
    int control_ = -1;
    std::string slavePath_;
    std::size_t from_ = 0;
};

// ---- the table: states x signals --------------------------------------------

enum class TState {
    FirstStart,          // no profile: the first start's settings dialog
    ForcedDialog,        // the stored port cannot be opened: the forced dialog
    ForcedInfoBox,       // the forced dialog's OK failed: "...Using the previous settings !"
    ForcedBoxesAnswered, // the same, both boxes answered: the dialog is up again, not forced
    FirstStartFailedOk,  // no profile; the first start's OK failed, the main window is up
    StartupFailureBox,   // the profile cannot be opened: the last-resort box
    PreviousSettingsBox, // the menu's settings dialog, a port that fails: the same box
    Idle,                // the main window, nothing running
    Talk,                // a dialled call in talk mode
    WriteErrorBox,       // the user closed the window; the profile could not be written
};

const char* StateName(TState s) {
    switch (s) {
    case TState::FirstStart: return "FirstStart";
    case TState::ForcedDialog: return "ForcedDialog";
    case TState::ForcedInfoBox: return "ForcedInfoBox";
    case TState::ForcedBoxesAnswered: return "ForcedBoxesAnswered";
    case TState::FirstStartFailedOk: return "FirstStartFailedOk";
    case TState::StartupFailureBox: return "StartupFailureBox";
    case TState::PreviousSettingsBox: return "PreviousSettingsBox";
    case TState::Idle: return "Idle";
    case TState::Talk: return "Talk";
    case TState::WriteErrorBox: return "WriteErrorBox";
    }
    return "?";
}

const char* SignalName(int s) {
    return s == SIGTERM ? "SIGTERM" : s == SIGINT ? "SIGINT" : "SIGHUP";
}

using TCase = std::tuple<TState, int>;

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
    return std::string(StateName(std::get<0>(info.param))) + "_" +
           SignalName(std::get<1>(info.param));
}

TDriver DriverFor(TState state) {
    switch (state) {
    case TState::FirstStart:
    case TState::ForcedDialog:
        return [](const std::function<void()>& ready) {
            PollUntil([ready] {
                if (!SettingsDialogUp())
                    return false;
                ready();
                return true;
            });
        };
    case TState::ForcedInfoBox:
        return [](const std::function<void()>& ready) {
            PollUntil([ready] {
                if (!SettingsDialogUp())
                    return false;
                SettingsForm->COMEdit->setText("8");
                QTimer::singleShot(0, [] { SettingsForm->BitBtn1->click(); });
                PollUntil([ready] {
                    if (ModalBox("InformationBox") == nullptr)
                        return false;
                    ready();
                    return true;
                });
                return true;
            });
        };
    case TState::ForcedBoxesAnswered:
    case TState::FirstStartFailedOk:
        // OK with a port that cannot be opened, then every box answered: the
        // forced dialog's own fallback fails too (the stored port cannot be
        // opened either) and leaves the dialog up; at a first start the
        // fallback's port opens and the main window comes up.
        return [state](const std::function<void()>& ready) {
            PollUntil([ready, state] {
                if (!SettingsDialogUp())
                    return false;
                SettingsForm->COMEdit->setText("8");
                QTimer::singleShot(0, [] { SettingsForm->BitBtn1->click(); });
                PollUntil([ready, state] {
                    for (const char* name : {"InformationBox", "WarningBox"})
                        if (QMessageBox* box = ModalBox(name)) {
                            box->done(QMessageBox::Ok);
                            return false;
                        }
                    if (!(state == TState::FirstStartFailedOk ? MainWindowIdle()
                                                              : SettingsDialogUp()) ||
                        SettingsForm->ForceSetup)
                        return false;
                    ready();
                    return true;
                });
                return true;
            });
        };
    case TState::StartupFailureBox:
        return [](const std::function<void()>& ready) {
            PollUntil([ready] {
                if (ModalBox("LastResortBox") == nullptr)
                    return false;
                ready();
                return true;
            });
        };
    case TState::PreviousSettingsBox:
        return [](const std::function<void()>& ready) {
            PollUntil([ready] {
                if (!MainWindowIdle())
                    return false;
                QTimer::singleShot(0, [] { Form1->SettingsItem->trigger(); });
                PollUntil([ready] {
                    if (!SettingsDialogUp())
                        return false;
                    SettingsForm->COMEdit->setText("9");
                    QTimer::singleShot(0, [] { SettingsForm->BitBtn1->click(); });
                    PollUntil([ready] {
                        if (ModalBox("InformationBox") == nullptr)
                            return false;
                        ready();
                        return true;
                    });
                    return true;
                });
                return true;
            });
        };
    case TState::Idle:
        return [](const std::function<void()>& ready) {
            PollUntil([ready] {
                if (!MainWindowIdle())
                    return false;
                ready();
                return true;
            });
        };
    case TState::Talk:
        return [](const std::function<void()>& ready) {
            PollUntil([ready] {
                if (!MainWindowIdle())
                    return false;
                Form1->PhoneEdit->setText("5551234");
                Form1->DialButton->click();
                PollUntil([ready] {
                    if (Form1->CallState != 2)
                        return false;
                    ready();
                    return true;
                });
                return true;
            });
        };
    case TState::WriteErrorBox:
        return [](const std::function<void()>& ready) {
            PollUntil([ready] {
                if (!MainWindowIdle())
                    return false;
                PhoneBookForm->StringGrid1->SetCells(0, 3, "Edited");
                PhoneBookForm->StringGrid1->SetCells(1, 3, "0309876");
                QTimer::singleShot(0, [] { Form1->Window()->close(); });
                PollUntil([ready] {
                    if (ModalBox("WarningBox") == nullptr)
                        return false;
                    ready();
                    return true;
                });
                return true;
            });
        };
    }
    return {};
}

class ProgramEnd : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_FALSE(sim_.SlavePath().empty());
        ::setenv("QARNITH2_COM2", sim_.SlavePath().c_str(), 1);
        // Ports that cannot be opened.
        ::setenv("QARNITH2_COM8", dir_.File("no-such-port").c_str(), 1);
        ::setenv("QARNITH2_COM9", dir_.File("no-such-port").c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : {"QARNITH2_COM2", "QARNITH2_COM8", "QARNITH2_COM9"})
            ::unsetenv(name);
    }

    TempDir dir_;
    TSimulatorProcess sim_{dir_.File("modem-commands")};
};

} // namespace

TEST_P(ProgramEnd, ASignalEndsTheProgramWithZeroAndKeepsTheDataSound) {
    const auto [state, signal] = GetParam();
    std::string programDir = dir_.Path();
    std::unique_ptr<TSmallTmpfs> mount;
    const std::string book = dir_.File("qarnith2.phn");
    Spit(book, Book);
    if (state == TState::WriteErrorBox) {
        mount = std::make_unique<TSmallTmpfs>(dir_.File("read-only"));
        if (!mount->Reason().empty())
            GTEST_SKIP() << mount->Reason();
        programDir = dir_.File("read-only");
    }
    const std::string profile = programDir + "/qarnith2.INI";
    const std::string validProfile =
        "[Settings]\nExists=1\nComPort=2\nModemType=0\n[Phonebook]\nPhoneBookFile=" + book + "\n";
    switch (state) {
    case TState::FirstStart:
    case TState::FirstStartFailedOk:
        break;
    case TState::ForcedDialog:
    case TState::ForcedInfoBox:
    case TState::ForcedBoxesAnswered:
        Spit(profile, PortFailsProfile);
        break;
    case TState::StartupFailureBox:
        std::filesystem::create_directory(profile);
        break;
    default:
        Spit(profile, validProfile);
        break;
    }
    if (mount) {
        ASSERT_TRUE(mount->MakeReadOnly());
    }
    const KeyValues settingsBefore = Sections(profile)["Settings"];

    const TChild child = StartProgram(programDir + "/qarnith2", DriverFor(state),
                                      dir_.File("stderr"), dir_.File("boxes"));
    ASSERT_GT(child.pid, 0);
    const bool ready = WaitReady(child);
    EXPECT_TRUE(ready) << Slurp(dir_.File("stderr"));
    sim_.ClearReceived();
    ::kill(child.pid, signal);
    const int status = WaitEnd(child);
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
    EXPECT_EQ(WEXITSTATUS(status), 0);
    if (!ready)
        return;

    // No box opened once the signal had come.
    EXPECT_EQ(Slurp(dir_.File("boxes")).find("after: "), std::string::npos)
        << Slurp(dir_.File("boxes"));
    EXPECT_EQ(Slurp(book), state == TState::WriteErrorBox       ? SavedBook + "0309876:Edited\r\n"
                           : state == TState::StartupFailureBox ? Book
                                                                : SavedBook);
    if (state == TState::StartupFailureBox) {
        EXPECT_TRUE(std::filesystem::is_directory(profile));
        return;
    }
    auto sections = Sections(profile);
    const bool hasSettings = sections.count("Settings") + sections.count("InitStrings") > 0;
    const KeyValues& settings = sections["Settings"];
    switch (state) {
    case TState::FirstStart:
    case TState::FirstStartFailedOk:
        // Nothing was confirmed: the next start asks again.
        EXPECT_FALSE(hasSettings) << Slurp(profile);
        break;
    case TState::ForcedDialog:
    case TState::ForcedInfoBox:
    case TState::ForcedBoxesAnswered:
        // Every key as it was: the window never got the stored state, and
        // the failed OK confirmed nothing.
        EXPECT_EQ(settings, settingsBefore) << Slurp(profile);
        break;
    case TState::StartupFailureBox:
        break;
    case TState::PreviousSettingsBox:
        EXPECT_EQ(Value(settings, "ComPort"), "2");
        EXPECT_NE(Value(settings, "WTop"), "(none)");
        break;
    case TState::Idle:
        EXPECT_NE(Value(settings, "WTop"), "(none)");
        break;
    case TState::Talk:
        EXPECT_NE(Value(settings, "WTop"), "(none)");
        EXPECT_TRUE(sim_.WaitForReceived("ATH", GivingUpMs)) << sim_.Received();
        EXPECT_TRUE(CallLogged(dir_.Path(), "5551234"));
        break;
    case TState::WriteErrorBox:
        EXPECT_EQ(Slurp(profile), validProfile);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    StatesAndSignals, ProgramEnd,
    ::testing::Combine(::testing::Values(TState::FirstStart, TState::ForcedDialog,
                                         TState::ForcedInfoBox, TState::ForcedBoxesAnswered,
                                         TState::FirstStartFailedOk, TState::StartupFailureBox,
                                         TState::PreviousSettingsBox, TState::Idle, TState::Talk,
                                         TState::WriteErrorBox),
                       ::testing::Values(SIGTERM, SIGINT, SIGHUP)),
    CaseName);

// ---- one replacement of the profile per save ------------------------------

// The shutdown saves three times: the settings, the phone book's section and
// the log window's; each is one replacement of the file.
TEST(ShutdownSaves, EachSaveReplacesTheProfileOnce) {
    TempDir dir;
    TSimulatorProcess sim(dir.File("modem-commands"));
    ASSERT_FALSE(sim.SlavePath().empty());
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QARNITH2_COM2", sim.SlavePath().c_str(), 1);
    Spit(dir.File("qarnith2.phn"), Book);
    Spit(dir.File("qarnith2.INI"), "[Settings]\nExists=1\nComPort=2\nModemType=0\n");
    FolderWatch watch(dir.Path());
    ASSERT_TRUE(watch.Valid());
    const TChild child = StartProgram(dir.File("qarnith2"), DriverFor(TState::Idle),
                                      dir.File("stderr"), dir.File("boxes"));
    ::unsetenv("QARNITH2_COM2");
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitReady(child));
    watch.Reset();
    ::kill(child.pid, SIGTERM);
    const int status = WaitEnd(child);
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto sections = Sections(dir.File("qarnith2.INI"));
    EXPECT_NE(Value(sections["Settings"], "WTop"), "(none)");
    EXPECT_FALSE(sections["Phonebook"].empty());
    EXPECT_FALSE(sections["Log"].empty());
    EXPECT_EQ(watch.Replacements("qarnith2.INI"), 3);
    EXPECT_EQ(watch.InPlaceWrites("qarnith2.INI"), 0);
}

// ---- saves that fail at shutdown --------------------------------------------

namespace {

// ReadOnly and Full: the profile's folder; ReadOnlyBook: the book alone
// (no write bit for anybody); BookAndProfileFull: both on one full disk. The
// book is edited in each, but for UneditedReadOnlyBook: a book kept
// read-only on purpose and not changed, whose save at the end loses nothing.
enum class TFault { ReadOnly, Full, ReadOnlyBook, BookAndProfileFull, UneditedReadOnlyBook };
enum class TEnd { Signal, UserClose };
using TFailCase = std::tuple<TFault, TEnd>;

std::string FailCaseName(const ::testing::TestParamInfo<TFailCase>& info) {
    const TFault fault = std::get<0>(info.param);
    return std::string(fault == TFault::ReadOnly       ? "ReadOnlyFolder"
                       : fault == TFault::Full         ? "FullFileSystem"
                       : fault == TFault::ReadOnlyBook ? "ReadOnlyBook"
                       : fault == TFault::UneditedReadOnlyBook
                           ? "UneditedReadOnlyBook"
                           : "BookAndProfileOnAFullFileSystem") +
           (std::get<1>(info.param) == TEnd::Signal ? "_Sigterm" : "_UserClose");
}

class FailedSave : public ::testing::TestWithParam<TFailCase> {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ASSERT_FALSE(sim_.SlavePath().empty());
        ::setenv("QARNITH2_COM2", sim_.SlavePath().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QARNITH2_COM2"); }

    TempDir dir_;
    TSimulatorProcess sim_{dir_.File("modem-commands")};
};

} // namespace

// A save fails at shutdown: the others still happen, and each failure is
// told once, with its file and reason, in one box when the user closed the
// window or on standard error when a signal ended the program, which ends
// at once. An unchanged book whose save fails is no failure to tell.
TEST_P(FailedSave, TheOtherSavesHappenAndTheFailureIsReportedOnce) {
    const auto [fault, end] = GetParam();
    const bool edited = fault != TFault::UneditedReadOnlyBook;
    const bool bookReadOnly = fault == TFault::ReadOnlyBook || !edited;
    const bool profileFails = !bookReadOnly;
    const bool bookFails = fault == TFault::ReadOnlyBook || fault == TFault::BookAndProfileFull;
    const bool bookKept = bookReadOnly || fault == TFault::BookAndProfileFull;
    const std::string programDir = dir_.File("program");
    std::unique_ptr<TSmallTmpfs> mount;
    if (bookReadOnly) {
        std::filesystem::create_directories(programDir);
    } else {
        mount = std::make_unique<TSmallTmpfs>(programDir);
        if (!mount->Reason().empty())
            GTEST_SKIP() << mount->Reason();
    }
    const std::string profile = programDir + "/qarnith2.INI";
    const std::string book = fault == TFault::BookAndProfileFull ? programDir + "/qarnith2.phn"
                                                                 : dir_.File("qarnith2.phn");
    Spit(book, Book);
    const std::string text =
        "[Settings]\nExists=1\nComPort=2\nModemType=0\n[Phonebook]\nPhoneBookFile=" + book + "\n";
    Spit(profile, text);
    switch (fault) {
    case TFault::ReadOnly:
        ASSERT_TRUE(mount->MakeReadOnly());
        break;
    case TFault::Full:
    case TFault::BookAndProfileFull:
        ASSERT_TRUE(mount->Fill());
        break;
    case TFault::ReadOnlyBook:
    case TFault::UneditedReadOnlyBook:
        ASSERT_EQ(::chmod(book.c_str(), 0444), 0) << std::strerror(errno);
        break;
    }

    const bool userCloses = end == TEnd::UserClose;
    const TDriver driver = [userCloses, edited](const std::function<void()>& ready) {
        PollUntil([ready, userCloses, edited] {
            if (!MainWindowIdle())
                return false;
            if (edited) {
                PhoneBookForm->StringGrid1->SetCells(0, 3, "Edited");
                PhoneBookForm->StringGrid1->SetCells(1, 3, "0309876");
            }
            // Where no box is due, the close itself is the moment; a box
            // that comes all the same is counted then.
            if (!userCloses || !edited)
                ready();
            if (!userCloses)
                return true;
            QTimer::singleShot(0, [] { Form1->Window()->close(); });
            // Every box the shutdown shows is answered; ready once the first is.
            PollUntil([ready] {
                if (QMessageBox* box = ModalBox("WarningBox")) {
                    box->done(QMessageBox::Ok);
                    ready();
                }
                return false;
            });
            return true;
        });
    };
    const TChild child =
        StartProgram(programDir + "/qarnith2", driver, dir_.File("stderr"), dir_.File("boxes"));
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(WaitReady(child));
    if (!userCloses)
        ::kill(child.pid, SIGTERM);
    const int status = WaitEnd(child);
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(Slurp(book), bookKept ? Book : SavedBook + "0309876:Edited\r\n");
    if (fault == TFault::ReadOnly) {
        EXPECT_EQ(Slurp(profile), text);
    }
    if (!profileFails) {
        EXPECT_NE(Value(Sections(profile)["Settings"], "WTop"), "(none)") << Slurp(profile);
    }
    const std::string reason =
        fault == TFault::ReadOnlyBook ? std::strerror(EACCES) : std::strerror(ENOSPC);
    const std::string boxes = Slurp(dir_.File("boxes"));
    const std::string err = Slurp(dir_.File("stderr"));
    // One box, or one line per failed file.
    const std::string& report = userCloses ? boxes : err;
    EXPECT_EQ(Count(userCloses ? err : boxes, "Write Error."), 0) << err << boxes;
    EXPECT_EQ(Count(userCloses ? err : boxes, book), 0) << err << boxes;
    EXPECT_EQ(Count(report, "Write Error."), profileFails ? 1 : 0) << report;
    if (userCloses) {
        EXPECT_EQ(Count(boxes, "before: ") + Count(boxes, "after: "),
                  profileFails || bookFails ? 1 : 0)
            << boxes;
        EXPECT_EQ(Count(boxes, "Write Error.\r\n"), profileFails && bookFails ? 1 : 0) << boxes;
    } else {
        EXPECT_EQ(Count(err, "qarnith2: " + profile + ": "), profileFails ? 1 : 0) << err;
        EXPECT_EQ(Count(err, "qarnith2: " + book + ": "), bookFails ? 1 : 0) << err;
        EXPECT_EQ(Count(err, "qarnith2: "), (profileFails ? 1 : 0) + (bookFails ? 1 : 0)) << err;
    }
    if (bookFails) {
        // The book's line: its file name and the reason, once.
        EXPECT_NE(report.find(book), std::string::npos) << report;
        EXPECT_EQ(Count(report, reason), 1) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailedSave,
    ::testing::Combine(::testing::Values(TFault::ReadOnly, TFault::Full, TFault::ReadOnlyBook,
                                         TFault::BookAndProfileFull, TFault::UneditedReadOnlyBook),
                       ::testing::Values(TEnd::Signal, TEnd::UserClose)),
    FailCaseName);

// ---- the display going away -------------------------------------------------

namespace {

// A private X server; Display() is empty when none could be started.
class TXvfb {
public:
    TXvfb() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                     "800x600x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c = 0;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, GivingUpMs) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            display_ = std::string(":").append(number);
    }
    ~TXvfb() { Stop(); }
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;

    const std::string& Display() const { return display_; }
    void Stop() { EndServer(pid_); }

private:
    pid_t pid_ = -1;
    std::string display_;
};

bool HasProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        if (::access((dirs.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

TEST(DisplayGone, DuringACallTheProgramHangsUpLogsSavesAndEndsWithZero) {
    if (!HasProgram("Xvfb"))
        GTEST_SKIP() << "no Xvfb (tools/install-deps installs it)";
    TempDir dir;
    TSimulatorProcess sim(dir.File("modem-commands"));
    ASSERT_FALSE(sim.SlavePath().empty());
    TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty());
    ::setenv("QARNITH2_COM2", sim.SlavePath().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    const std::string book = dir.File("qarnith2.phn");
    Spit(book, Book);
    Spit(dir.File("qarnith2.INI"), "[Settings]\nExists=1\nComPort=2\nModemType=0\n");

    const TChild child = StartProgram(dir.File("qarnith2"), DriverFor(TState::Talk),
                                      dir.File("stderr"), dir.File("boxes"));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("QARNITH2_COM2");
    ASSERT_GT(child.pid, 0);
    const bool ready = WaitReady(child);
    EXPECT_TRUE(ready) << Slurp(dir.File("stderr"));
    sim.ClearReceived();
    xvfb.Stop();
    const int status = WaitEnd(child);
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
    EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(dir.File("stderr"));
    EXPECT_TRUE(sim.WaitForReceived("ATH", GivingUpMs)) << sim.Received();
    EXPECT_TRUE(CallLogged(dir.Path(), "5551234"));
    EXPECT_NE(Value(Sections(dir.File("qarnith2.INI"))["Settings"], "WTop"), "(none)");
    EXPECT_FALSE(Sections(dir.File("qarnith2.INI"))["Phonebook"].empty());
    EXPECT_EQ(Slurp(book), SavedBook);
}

// The display goes while the forced dialog's failed OK has left its box up,
// or after both boxes were answered: the profile keeps every key.
class DisplayGoneAfterAFailedOk : public ::testing::TestWithParam<TState> {};

TEST_P(DisplayGoneAfterAFailedOk, TheProfileKeepsItsSettings) {
    if (!HasProgram("Xvfb"))
        GTEST_SKIP() << "no Xvfb (tools/install-deps installs it)";
    TempDir dir;
    TSimulatorProcess sim(dir.File("modem-commands"));
    ASSERT_FALSE(sim.SlavePath().empty());
    TXvfb xvfb;
    ASSERT_FALSE(xvfb.Display().empty());
    const std::string profile = dir.File("qarnith2.INI");
    Spit(dir.File("qarnith2.phn"), Book);
    Spit(profile, PortFailsProfile);
    const KeyValues before = Sections(profile)["Settings"];
    ::setenv("QARNITH2_COM8", dir.File("no-such-port").c_str(), 1);
    ::setenv("QARNITH2_COM9", dir.File("no-such-port").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    const TChild child = StartProgram(dir.File("qarnith2"), DriverFor(GetParam()),
                                      dir.File("stderr"), dir.File("boxes"));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("QARNITH2_COM8");
    ::unsetenv("QARNITH2_COM9");
    ASSERT_GT(child.pid, 0);
    const bool ready = WaitReady(child);
    EXPECT_TRUE(ready) << Slurp(dir.File("stderr"));
    xvfb.Stop();
    const int status = WaitEnd(child);
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
    EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(dir.File("stderr"));
    EXPECT_EQ(Sections(profile)["Settings"], before) << Slurp(profile);
    EXPECT_FALSE(Sections(profile)["Phonebook"].empty());
}

INSTANTIATE_TEST_SUITE_P(BoxUpOrAnswered, DisplayGoneAfterAFailedOk,
                         ::testing::Values(TState::ForcedInfoBox, TState::ForcedBoxesAnswered),
                         [](const ::testing::TestParamInfo<TState>& info) {
                             return std::string(StateName(info.param));
                         });

// ---- the display going away on the last boxes, and Wayland's end ------------

namespace {

enum class TDisplayKind { X11, Wayland };
using TGoneCase = std::tuple<TState, TDisplayKind>;

// An X server or a Wayland compositor for the program, which the test then
// ends; Missing() says why none can run here.
class TTestDisplay {
public:
    TTestDisplay(TDisplayKind kind, const std::string& runtimeDir) : kind_(kind) {
        if (kind_ == TDisplayKind::X11) {
            if (!HasProgram("Xvfb")) {
                missing_ = "no Xvfb (tools/install-deps installs it)";
                return;
            }
            xvfb_ = std::make_unique<TXvfb>();
            if (xvfb_->Display().empty())
                missing_ = "Xvfb did not start";
            return;
        }
        missing_ = TWeston::Missing();
        if (!missing_.empty())
            return;
        runtimeDir_ = runtimeDir;
        std::filesystem::create_directory(runtimeDir_);
        ::chmod(runtimeDir_.c_str(), 0700);
        weston_ = std::make_unique<TWeston>(runtimeDir_);
        if (!weston_->WaitReady())
            missing_ = "weston did not start: " + Slurp(runtimeDir_ + "/weston.log");
    }

    const std::string& Missing() const { return missing_; }
    // The environment the program is started in.
    void Export() const {
        if (kind_ == TDisplayKind::X11) {
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("DISPLAY", xvfb_->Display().c_str(), 1);
            return;
        }
        ::setenv("QT_QPA_PLATFORM", "wayland", 1);
        ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        ::setenv("WAYLAND_DISPLAY", TWeston::Socket, 1);
        ::unsetenv("DISPLAY");
    }
    void Stop() {
        if (xvfb_)
            xvfb_->Stop();
        if (weston_)
            weston_->Stop();
    }

private:
    TDisplayKind kind_;
    std::string missing_;
    std::string runtimeDir_;
    std::unique_ptr<TXvfb> xvfb_;
    std::unique_ptr<TWeston> weston_;
};

std::string GoneCaseName(const ::testing::TestParamInfo<TGoneCase>& info) {
    return std::string(StateName(std::get<0>(info.param))) +
           (std::get<1>(info.param) == TDisplayKind::X11 ? "_X11" : "_Wayland");
}

} // namespace

// The display goes away (the X server or the Wayland compositor ends, as at
// the end of a session) in a call, on the box that rejects a port, or on the
// start-up failure box: the program ends as a signal ends it there, with 0,
// the call hung up and logged, a rejected value never saved, nothing written
// after a failed start.
class DisplayGoneInAState : public ::testing::TestWithParam<TGoneCase> {};

TEST_P(DisplayGoneInAState, TheProgramEndsAsASignalEndsIt) {
    const auto [state, kind] = GetParam();
    TempDir dir;
    TSimulatorProcess sim(dir.File("modem-commands"));
    ASSERT_FALSE(sim.SlavePath().empty());
    TTestDisplay display(kind, dir.File("runtime"));
    if (!display.Missing().empty())
        GTEST_SKIP() << display.Missing();
    const std::string profile = dir.File("qarnith2.INI");
    const std::string book = dir.File("qarnith2.phn");
    Spit(book, Book);
    if (state == TState::StartupFailureBox)
        std::filesystem::create_directory(profile);
    else
        Spit(profile, "[Settings]\nExists=1\nComPort=2\nModemType=0\n");
    ::setenv("QARNITH2_COM2", sim.SlavePath().c_str(), 1);
    ::setenv("QARNITH2_COM9", dir.File("no-such-port").c_str(), 1);
    display.Export();
    const TChild child =
        StartProgram(dir.File("qarnith2"), DriverFor(state), dir.File("stderr"), dir.File("boxes"));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char* name : {"QARNITH2_COM2", "QARNITH2_COM9", "WAYLAND_DISPLAY"})
        ::unsetenv(name);
    ASSERT_GT(child.pid, 0);
    const bool ready = WaitReady(child);
    EXPECT_TRUE(ready) << Slurp(dir.File("stderr"));
    sim.ClearReceived();
    const auto start = std::chrono::steady_clock::now();
    display.Stop();
    const int status = WaitEnd(child);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
    EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(dir.File("stderr"));
    std::printf("the program ended %lld ms after its display\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    if (!ready)
        return;
    if (state == TState::StartupFailureBox) {
        EXPECT_TRUE(std::filesystem::is_directory(profile));
        EXPECT_EQ(Slurp(book), Book);
        return;
    }
    const KeyValues settings = Sections(profile)["Settings"];
    EXPECT_NE(Value(settings, "WTop"), "(none)") << Slurp(profile);
    EXPECT_EQ(Value(settings, "ComPort"), "2") << Slurp(profile);
    EXPECT_FALSE(Sections(profile)["Phonebook"].empty()) << Slurp(profile);
    EXPECT_EQ(Slurp(book), SavedBook);
    if (state == TState::Talk) {
        EXPECT_TRUE(sim.WaitForReceived("ATH", GivingUpMs)) << sim.Received();
        EXPECT_TRUE(CallLogged(dir.Path(), "5551234"));
    }
}

// A call under X11 is DisplayGone's own test above.
INSTANTIATE_TEST_SUITE_P(
    BoxesAndCalls, DisplayGoneInAState,
    ::testing::Values(TGoneCase{TState::PreviousSettingsBox, TDisplayKind::X11},
                      TGoneCase{TState::StartupFailureBox, TDisplayKind::X11},
                      TGoneCase{TState::Talk, TDisplayKind::Wayland},
                      TGoneCase{TState::PreviousSettingsBox, TDisplayKind::Wayland},
                      TGoneCase{TState::StartupFailureBox, TDisplayKind::Wayland}),
    GoneCaseName);

// ---- a hang-up while the modem carries out a command --------------------------

namespace {

enum class THangupBy { Button, Sigterm, DisplayGone, ButtonThenSigterm, ButtonThenDisplayGone };

// What the modem is doing when the hang-up comes: a hook flash of flashMs,
// hung up afterMs into it, or a dial it never answers.
struct TModemBusy {
    const char* name;
    int flashMs; // -1: a dial that gets no answer
    int afterMs;
    THangupBy by;
};

const char* HangupByName(THangupBy by) {
    switch (by) {
    case THangupBy::Button:
        return "HangupButton";
    case THangupBy::Sigterm:
        return "Sigterm";
    case THangupBy::DisplayGone:
        return "DisplayGone";
    case THangupBy::ButtonThenSigterm:
        return "HangupButtonThenSigterm";
    case THangupBy::ButtonThenDisplayGone:
        return "HangupButtonThenDisplayGone";
    }
    return "?";
}

// gtest's own print of a case would show its bytes, the name's address too.
void PrintTo(const TModemBusy& c, std::ostream* out) {
    *out << c.name << ", hung up " << c.afterMs << " ms in by " << HangupByName(c.by);
}

std::string ModemBusyName(const ::testing::TestParamInfo<TModemBusy>& info) {
    return std::string(info.param.name) + "_" + HangupByName(info.param.by);
}

const std::string FlashNotTakenText =
    "The modem did not take the hang-up: it is still busy with the hook flash.";

} // namespace

// A modem abandons a dial at the first byte it receives, so a hang-up resets
// at once. While it flashes the hook it lets bytes go until the flash's OK,
// so a hang-up meanwhile waits for that (3 s at most, the window painting)
// and the simulator takes the reset after the flash; a signal or the display
// going away during that wait still ends the program. A flash that outlasts
// the wait (8 s, longer than any modem allows) is reported when the user hung
// up early in it; hung up late in it (6.5 s of 8), the wait sees it end.
class HangupDuringACommand : public ::testing::TestWithParam<TModemBusy> {};

TEST_P(HangupDuringACommand, TheSimulatorTakesTheResetOrTheUserIsTold) {
    const TModemBusy c = GetParam();
    const bool displayGoes =
        c.by == THangupBy::DisplayGone || c.by == THangupBy::ButtonThenDisplayGone;
    if (displayGoes && !HasProgram("Xvfb"))
        GTEST_SKIP() << "no Xvfb (tools/install-deps installs it)";
    const bool dial = c.flashMs < 0;
    const bool reported = !dial && c.flashMs > 3000 && c.afterMs + 3000 < c.flashMs;
    TempDir dir;
    const std::string commands = dir.File("modem-commands");
    TSimulatorProcess sim(commands, dial ? -1 : c.flashMs, dial);
    ASSERT_FALSE(sim.SlavePath().empty());
    std::unique_ptr<TXvfb> xvfb;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (displayGoes) {
        xvfb = std::make_unique<TXvfb>();
        ASSERT_FALSE(xvfb->Display().empty());
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("DISPLAY", xvfb->Display().c_str(), 1);
    }
    ::setenv("QARNITH2_COM2", sim.SlavePath().c_str(), 1);
    Spit(dir.File("qarnith2.phn"), Book);
    Spit(dir.File("qarnith2.INI"), "[Settings]\nExists=1\nComPort=2\nModemType=0\n");
    const std::string command = dial ? "ATX4DT5551234;" : "ATX3D!";
    const TDriver hangup = [commands, command, c](const std::function<void()>& ready) {
        PollUntil([commands, command, c, ready] {
            if (Slurp(commands).find(command) == std::string::npos)
                return false;
            QTimer::singleShot(c.afterMs, [c, ready] {
                if (c.by == THangupBy::Sigterm || c.by == THangupBy::DisplayGone) {
                    ready();
                    return;
                }
                // The end comes from outside while the hang-up waits, whose
                // loop runs timers; told before the click when nothing waits.
                if (c.by == THangupBy::Button)
                    ready();
                else
                    QTimer::singleShot(100, ready);
                Form1->HangupButton->click();
            });
            return true;
        });
    };
    const TDriver driver = [dial, hangup](const std::function<void()>& ready) {
        if (dial) {
            PollUntil([hangup, ready] {
                if (!MainWindowIdle())
                    return false;
                Form1->PhoneEdit->setText("5551234");
                Form1->DialButton->click();
                hangup(ready);
                return true;
            });
            return;
        }
        DriverFor(TState::Talk)([hangup, ready] {
            Form1->DialPadKey('!');
            hangup(ready);
        });
    };
    const TChild child =
        StartProgram(dir.File("qarnith2"), driver, dir.File("stderr"), dir.File("boxes"));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("QARNITH2_COM2");
    ASSERT_GT(child.pid, 0);
    const bool ready = WaitReady(child);
    EXPECT_TRUE(ready) << Slurp(dir.File("stderr"));
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&start] {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
    };
    if (c.by == THangupBy::Button) {
        // Taken, or the failure told, before the program is ended: the
        // close's own hang-up would reach the modem anyway.
        if (reported) {
            for (int waited = 0;
                 waited < GivingUpMs && Count(Slurp(dir.File("boxes")), FlashNotTakenText) == 0;
                 waited += PollMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
            std::printf("the failure was told %lld ms after the hang-up\n", since());
        } else {
            EXPECT_TRUE(
                sim.WaitForReceived(command + "\nATH&F1\n", std::max(c.flashMs, 0) + GivingUpMs))
                << Slurp(commands);
            std::printf("the modem took the reset %lld ms after the hang-up\n", since());
        }
        ::kill(child.pid, SIGTERM);
    }
    const auto end = std::chrono::steady_clock::now();
    if (c.by == THangupBy::Sigterm || c.by == THangupBy::ButtonThenSigterm)
        ::kill(child.pid, SIGTERM);
    else if (displayGoes)
        xvfb->Stop();
    const int status = WaitEnd(child);
    const auto took = std::chrono::steady_clock::now() - end;
    ASSERT_NE(status, -1) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
    EXPECT_EQ(WEXITSTATUS(status), 0) << Slurp(dir.File("stderr"));
    std::printf("the program ended %lld ms after it was told to\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    const std::string received = Slurp(commands);
    const std::size_t commandAt = received.find(command + "\n");
    ASSERT_NE(commandAt, std::string::npos) << received;
    if (reported) {
        // Told once, in a box; the controls stayed those of the call.
        const std::string boxes = Slurp(dir.File("boxes"));
        EXPECT_EQ(Count(boxes, "after: " + FlashNotTakenText), 1) << boxes;
        return;
    }
    // The reset after the command, taken as a command.
    EXPECT_NE(received.find("ATH&F1\n", commandAt), std::string::npos) << received;
}

INSTANTIATE_TEST_SUITE_P(
    FlashesDialsAndEnds, HangupDuringACommand,
    ::testing::Values(TModemBusy{"Flash500ms", 500, 0, THangupBy::Button},
                      TModemBusy{"Flash500ms", 500, 0, THangupBy::Sigterm},
                      TModemBusy{"Flash500ms", 500, 0, THangupBy::DisplayGone},
                      TModemBusy{"Flash8000ms", 8000, 6500, THangupBy::Button},
                      TModemBusy{"Flash8000ms", 8000, 6500, THangupBy::Sigterm},
                      TModemBusy{"Flash8000ms", 8000, 6500, THangupBy::DisplayGone},
                      TModemBusy{"Flash2000ms", 2000, 0, THangupBy::ButtonThenSigterm},
                      TModemBusy{"Flash2000ms", 2000, 0, THangupBy::ButtonThenDisplayGone},
                      TModemBusy{"Flash8000msHungUpEarly", 8000, 500, THangupBy::Button},
                      TModemBusy{"UnansweredDial", -1, 0, THangupBy::Button},
                      TModemBusy{"UnansweredDial", -1, 0, THangupBy::Sigterm},
                      TModemBusy{"UnansweredDial", -1, 0, THangupBy::DisplayGone}),
    ModemBusyName);

// ---- a signal in the first moments ------------------------------------------

namespace {

// Listens where an X client looks for display :n (the abstract socket), so
// that a program connecting to it waits in the middle of its start-up.
class TStallingDisplay {
public:
    TStallingDisplay() {
        for (int n = 4000 + ::getpid() % 1000; n < 6000 && fd_ < 0; ++n) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const std::string name = std::string("/tmp/.X11-unix/X").append(std::to_string(n));
            std::memcpy(addr.sun_path + 1, name.data(), name.size());
            const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd, 4) == 0) {
                fd_ = fd;
                // Built by appending: GCC 12 at -O3 misreads a prepended literal.
                display_ = std::string(":").append(std::to_string(n));
            } else {
                ::close(fd);
            }
        }
    }
    ~TStallingDisplay() {
        if (client_ >= 0)
            ::close(client_);
        if (fd_ >= 0)
            ::close(fd_);
    }
    TStallingDisplay(const TStallingDisplay&) = delete;
    TStallingDisplay& operator=(const TStallingDisplay&) = delete;

    const std::string& Display() const { return display_; }
    // True once a client has connected; it then waits for the server's
    // answer, which never comes.
    bool Accept() {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, GivingUpMs) != 1)
            return false;
        client_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }

private:
    int fd_ = -1;
    int client_ = -1;
    std::string display_;
};

} // namespace

// A display that accepts the connection and never answers (as an X server
// that the X library cannot authenticate with keeps it spinning): the
// program has nothing to save yet, and each of the three signals ends it at
// once with 0, writing nothing.
TEST(EarlySignal, ASignalWhileTheDisplayIsBeingOpenedEndsTheProgramAtOnceWritingNothing) {
    TempDir dir;
    TSimulatorProcess sim(dir.File("modem-commands"));
    ASSERT_FALSE(sim.SlavePath().empty());
    const std::string program = dir.File("qarnith2");
    std::filesystem::create_symlink(QARNITH2_EXE, program);
    const std::string profile = "[Settings]\nExists=1\nComPort=2\nModemType=0\n";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(SignalName(signal));
        TStallingDisplay display;
        ASSERT_FALSE(display.Display().empty());
        Spit(dir.File("qarnith2.INI"), profile);
        Spit(dir.File("qarnith2.phn"), Book);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::setenv("QARNITH2_COM2", sim.SlavePath().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("DISPLAY", display.Display().c_str(), 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDERR_FILENO);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The program is part-way into its start-up, waiting for the display.
        EXPECT_TRUE(display.Accept());
        ::kill(pid, signal);
        TChild child{pid, ::open("/dev/null", O_RDONLY | O_CLOEXEC)};
        const int status = WaitEnd(child);
        ASSERT_NE(status, -1) << "the program did not end";
        ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "");
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(Slurp(dir.File("qarnith2.INI")), profile);
        EXPECT_EQ(Slurp(dir.File("qarnith2.phn")), Book);
    }
}
