/*
 * Tests how TApplication handles exceptions that escape Qt callbacks, the default and last-resort
 * reports, GuardedCall and GuardedFilter, the hint pause, ending from outside, and signal delivery
 * through TSignalWatch. Each AppObject test builds a fresh application on the offscreen platform,
 * queues work with zero-delay timers, and runs exec until a queued quit. It then checks what the
 * exception handler recorded. Record installs a handler that appends each reported class name and
 * message to reported_, in report order.
 */
#include "TApplication.h"
#include "CommEx.h"
#include "Dialogs.h"
#include "SignalWatch.h"

#include <QMessageBox>
#include <QStyle>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

struct Reported {
    std::string className;
    std::string message;
};

class AppObject : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = std::make_unique<TApplication>(argc_, argv_);
    }
    // Each test ends its application here, so the next SetUp can build a new one.
    void TearDown() override { app_.reset(); }

    void Record() {
        app_->SetOnException([this](const Exception& e) {
            reported_.push_back({e.ClassName(), e.Message()});
        });
    }

    // argc_ and argv_ are members so they stay valid for as long as app_ lives, as Qt requires of
    // an application's arguments.
    int argc_ = 1;
    // A writable array because argv entries are char*; it is sized to the literal plus its
    // terminating null, and argv_ ends with a null pointer.
    char name_[9] = "qarnith2";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TApplication> app_;
    std::vector<Reported> reported_;
};

} // namespace

TEST_F(AppObject, AnExceptionEscapingAHandlerReachesTheExceptionEventAndTheLoopGoesOn) {
    Record();
    struct Case {
        std::function<void()> raise;
        const char* className;
        const char* message;
    };
    // The four cases cover a library exception that keeps its class name, an EAbort with an empty
    // message, a standard exception reported as Exception with its what() text, and a thrown int
    // reported as Exception with a fixed message.
    const std::vector<Case> cases = {
        {[] { throw ECommNotOpened("Can not open COM3"); }, "ECommNotOpened", "Can not open COM3"},
        {[] { throw EAbort(); }, "EAbort", ""},
        {[] { throw std::runtime_error("plain"); }, "Exception", "plain"},
        {[] { throw 42; }, "Exception", "Unknown exception"},
    };
    // Zero-delay timers fire in the order they were queued, so the quit timer below runs only
    // after all four throwers, and only if the loop survived them.
    for (const Case& c : cases)
        QTimer::singleShot(0, c.raise);
    bool wentOn = false;
    QTimer::singleShot(0, [&] {
        wentOn = true;
        QApplication::quit();
    });
    EXPECT_EQ(app_->exec(), 0);
    EXPECT_TRUE(wentOn);
    ASSERT_EQ(reported_.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(reported_[i].className, cases[i].className);
        EXPECT_EQ(reported_[i].message, cases[i].message);
    }
}

TEST_F(AppObject, AHandlerThatFailsItselfIsDropped) {
    // The handler throws while it reports; the test checks only that the loop still reaches the
    // queued quit.
    app_->SetOnException([](const Exception&) { throw std::runtime_error("again"); });
    QTimer::singleShot(0, [] { throw Exception("first"); });
    bool wentOn = false;
    QTimer::singleShot(0, [&] {
        wentOn = true;
        QApplication::quit();
    });
    app_->exec();
    EXPECT_TRUE(wentOn);
}

TEST_F(AppObject, WithoutAHandlerTheDefaultReportShowsTheMessage) {
    std::string shown;
    QTimer::singleShot(0, [] { throw Exception("Something broke"); });
    // The default report opens a modal box that runs its own loop, so poll re-arms every 20 ms
    // until that box is the active modal widget, then reads its text, closes it and quits.
    std::function<void()> poll = [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text().toStdString();
            box->done(QMessageBox::Ok);
            QApplication::quit();
            return;
        }
        QTimer::singleShot(20, poll);
    };
    QTimer::singleShot(0, poll);
    app_->exec();
    EXPECT_EQ(shown, "Something broke");
}

TEST_F(AppObject, GuardedCallReportsAndTellsWhetherTheCallEndedNormally) {
    Record();
    // An empty call ends normally and reports nothing, so exactly one report is expected below.
    EXPECT_TRUE(GuardedCall([] {}));
    EXPECT_FALSE(GuardedCall([] { throw EConvertError("not a number"); }));
    ASSERT_EQ(reported_.size(), 1u);
    EXPECT_EQ(reported_[0].className, "EConvertError");
    EXPECT_EQ(reported_[0].message, "not a number");
    EXPECT_EQ(::Application(), app_.get());
}

namespace {
// A filter that fails on every event it sees, bound with or without the guard.
class TFailingFilter : public QObject {
public:
    explicit TFailingFilter(bool guarded) : guarded_(guarded) {}
    int seen = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::User)
            return false;
        auto fail = [this] {
            ++seen;
            throw Exception("filter failed");
            // This return gives the lambda a bool result, matching the filter's return type.
            return true;
        };
        // Guarded, GuardedFilter reports the exception and the event still reaches the receiver;
        // unguarded, the exception leaves eventFilter into Qt's dispatch.
        return guarded_ ? GuardedFilter(fail) : fail();
    }

private:
    bool guarded_;
};

// Counts the events that reach it past the filters.
class TReceiver : public QObject {
public:
    int received = 0;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User)
            ++received;
        return QObject::event(event);
    }
};
} // namespace

TEST_F(AppObject, AGuardedFilterReportsAtItsEdgeAndTheEventGoesOn) {
    Record();
    for (const bool guarded : {true, false}) {
        SCOPED_TRACE(guarded);
        reported_.clear();
        // UnguardedExceptions is read before and after, so only the change made by this round is
        // checked.
        const int unguardedBefore = app_->UnguardedExceptions();
        TReceiver receiver;
        TFailingFilter filter(guarded);
        receiver.installEventFilter(&filter);
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&receiver, &event);
        EXPECT_EQ(filter.seen, 1);
        ASSERT_EQ(reported_.size(), 1u);
        EXPECT_EQ(reported_[0].message, "filter failed");
        // Guarded, nothing crossed Qt's code and the event went on; unguarded,
        // the exception unwound through the dispatch and the event was lost.
        EXPECT_EQ(app_->UnguardedExceptions() - unguardedBefore, guarded ? 0 : 1);
        EXPECT_EQ(receiver.received, guarded ? 1 : 0);
    }
}

TEST_F(AppObject, HintPauseZeroShowsHintsAtOnce) {
    app_->SetHintPause(0);
    EXPECT_EQ(app_->HintPause(), 0);
    // A pause of 0 carries through to the style's tooltip wake-up delay.
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 0);
}

TEST(LastResort, TheBoxText) {
    EXPECT_EQ(LastResortText("Cannot open ini-file."),
              "Exception occured: Cannot open ini-file.\r\nProgram is terminated.");
}

// Ending from outside: a dialog that refuses to close and a box above it end
// unanswered, every loop returns, and no box opens afterwards.
TEST_F(AppObject, TerminateEndsEveryDialogAndLoopAndOpensNoBoxAfterwards) {
    TDialogWindow dialog;
    // Setting caNone makes the dialog refuse an ordinary close, so only Terminate can end it.
    dialog.CloseQuery = [](TCloseAction& action) { action = caNone; };
    // The -2 sentinel shows whether exec returned and overwrote it.
    int dialogResult = -2;
    bool boxReturned = false;
    bool laterBoxReturned = false;
    // The outer timer opens the dialog's nested loop. The inner timer runs inside that loop: it
    // queues Terminate and then opens a box with its own loop, so Terminate fires while both the
    // box and the dialog are open.
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [&] { app_->Terminate(); });
            WarningBox("above the dialog");
            boxReturned = true;
            WarningBox("after the end");
            laterBoxReturned = true;
        });
        dialogResult = dialog.exec();
    });
    const int loop = app_->exec();
    EXPECT_EQ(loop, 0);
    EXPECT_TRUE(app_->Terminated());
    EXPECT_TRUE(boxReturned);
    EXPECT_TRUE(laterBoxReturned);
    EXPECT_EQ(dialogResult, QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(w) != nullptr && w->isVisible());
}

// A signal that comes before the watch exists (from start-up on) waits for
// it, and reaches the watch at the first turn of the loop.
TEST_F(AppObject, ASignalCaughtBeforeTheWatchExistsReachesIt) {
    // The signals are caught before raise, so SIGTERM is held instead of ending the process, then
    // handed to the watch built afterwards.
    TSignalWatch::CatchSignals();
    ASSERT_EQ(::raise(SIGTERM), 0);
    int calls = 0;
    TSignalWatch watch([&] {
        ++calls;
        QCoreApplication::exit(0);
    });
    // If the signal never arrives, exit code 1 makes the test fail instead of hanging.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(1); }); // a safety net
    EXPECT_EQ(app_->exec(), 0);
    EXPECT_EQ(calls, 1);
}
