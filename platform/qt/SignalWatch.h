#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a call of onSignal from the event
// loop of the thread that owns the watch: the signal handler only writes a
// byte to a pipe. While the watch lives these signals no longer end the
// program by themselves; afterwards their earlier handling returns. One watch
// at a time.
class TSignalWatch : public QObject {
    Q_OBJECT
public:
    explicit TSignalWatch(std::function<void()> onSignal, QObject* parent = nullptr);
    ~TSignalWatch() override;
    TSignalWatch(const TSignalWatch&) = delete;
    TSignalWatch& operator=(const TSignalWatch&) = delete;

    // Catches the three signals from now on, before any Qt object exists: a
    // signal that comes before the watch waits for it, and the watch's first
    // turn of the event loop delivers it. The watch calls this itself.
    static void CatchSignals();

private:
    std::function<void()> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};
