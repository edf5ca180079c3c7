#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a call of onSignal from the event
// loop of the thread that owns the watch: the signal handler only writes a
// byte to a pipe. Once caught, the three signals stay caught until the
// process ends: a signal that comes while no watch is there waits for the
// next watch (the last-resort box has one), so that no signal ever ends the
// program by its default action. One watch at a time.
class TSignalWatch : public QObject {
    Q_OBJECT
public:
    explicit TSignalWatch(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TSignalWatch() override;
    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;

    // Catches the three signals from now on, before any Qt object exists
    // (and ignores SIGPIPE, so that a broken connection is an error): a
    // signal that comes before the watch waits for it, and the watch's first
    // turn of the event loop delivers it. The watch calls this itself.
    static void CatchSignals();
    // Until the program has anything to save: a signal ends the process at
    // once with status 0, writing nothing, even while a library holds the
    // main thread (the X library opening an unanswering display). The next
    // CatchSignals, or the first watch, ends this.
    static void EndAtOnceOnSignal();

private:
    static void InstallHandlers();

    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};
