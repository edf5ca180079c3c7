#pragma once

// Shared set-up of the window tests: a fresh profile beside a fake program in
// a temporary directory, a pseudo-terminal that plays the modem port, and a
// way to answer modal windows from inside their own loop.

#include "CommData.h"
#include "CommEx.h"
#include "CommThrd.h"
#include "Globals.h"
#include "IniFile.h"
#include "Modem.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

// A pseudo-terminal whose slave stands in for a COM port.
class TTestPty {
public:
    TTestPty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ptsname(master_);
        // Keeps the slave side alive while the program opens and closes it.
        keepOpen_ = open(slave_.c_str(), O_RDWR | O_NOCTTY);
    }
    ~TTestPty() {
        if (keepOpen_ >= 0)
            close(keepOpen_);
        close(master_);
    }
    TTestPty(const TTestPty&) = delete;
    TTestPty& operator=(const TTestPty&) = delete;

    const std::string& SlavePath() const { return slave_; }

private:
    int master_ = -1;
    int keepOpen_ = -1;
    std::string slave_;
};

inline void InitModemLinkUnits() {
    CommdataUnitInit();
    CommexUnitInit();
    ModemUnitInit();
    CommThrdUnitInit();
}

// Starts the globals as if the program lay in dir; the profile lies beside it.
// withLog: as started with LOG, so the trace and the log window's lines are on.
inline void StartGlobalsIn(const QTemporaryDir& dir, bool withLog = false) {
    std::string argv0 = dir.filePath("qarnith2").toStdString();
    std::string log = "LOG";
    char* argv[] = {argv0.data(), withLog ? log.data() : nullptr, nullptr};
    GlobalsUnitInit(withLog ? 2 : 1, argv);
}

inline void WriteSetting(const std::string& key, const std::string& value) {
    SettingsIni->WriteString("Settings", key, value);
}

// A saved profile with the given modem type on COM2.
inline void WriteProfile(int modemType) {
    WriteSetting("Exists", "1");
    WriteSetting("ComPort", "2");
    WriteSetting("ModemType", std::to_string(modemType));
}

inline std::string ReadWholeFile(const std::string& path) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Runs fn once on the first modal window that satisfies accept, from inside
// whatever modal loop shows it.
inline void WhenModal(std::function<void(QWidget*)> fn,
                      std::function<bool(QWidget*)> accept = nullptr) {
    auto* timer = new QTimer(qApp);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn, accept] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || (accept && !accept(modal)))
            return;
        timer->stop();
        timer->deleteLater();
        fn(modal);
    });
    timer->start();
}

// Answers every message box for as long as owner lives, keeping the count and
// the last box's title and text.
class TBoxRecorder {
public:
    void Start(QObject* owner) {
        auto* timer = new QTimer(owner);
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            title = box->windowTitle();
            text = box->text();
            ++count;
            box->close();
        });
        timer->start();
    }
    void Clear() {
        title.clear();
        text.clear();
        count = 0;
    }

    QString title, text;
    int count = 0;
};
