/*
 * Tests the log window TLogForm: its widgets, names and flags, and the numbered, time-stamped
 * lines added through AddLogLine and AddLine. It covers the 101-line limit, the 16-bit line
 * counter, cutting at 255 characters, the popup and close-on-exit menu items, and the Log section
 * of the profile, read at creation and written at destruction. It also checks the exception
 * handler the form installs on the application. init gives each test a fresh temporary directory
 * with the profile SettingsIni, tracing on and ':' as the time separator; cleanup undoes the
 * globals in reverse. Tests create the form through NewForm so that the global LogForm points at
 * it.
 */
#include "LogForm.h"
#include "CallLog.h"
#include "DateTime.h"
#include "Exception.h"
#include "Globals.h"
#include "GuardCheck.h"
#include "IniFile.h"
#include "SafetyNet.h"
#include "TApplication.h"
#include "TestFiles.h"
#include "WindowFrame.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace {

// Returns an empty string when the file cannot be opened, so a missing profile fails the later
// match and prints nothing.
QString ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace

class LogFormTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void LayoutAndNames();
    void LinesAreNumberedAndTimeStamped();
    void HundredAndSecondLineFindsAnEmptyList();
    void ClearKeepsTheCount();
    void LineNumberWrapsAtSixteenBits();
    void WithoutLogNothingIsAdded();
    void LongTextIsCutAt255();
    void ACallLogLineThatCannotBeWrittenIsShown();
    void PopupShowsTheWindowWithTheLastLineSelected();
    void UncheckedPopupKeepsTheWindowHidden();
    void MenuItemsFlipTheirCheckMarkOnce();
    void ExitAndClearItems();
    void MissingSectionGivesDefaults();
    void ProfileValuesAreApplied_data();
    void ProfileValuesAreApplied();
    void DestroyWritesTheSectionInOrder();
    void ExceptionToLog_data();
    void ExceptionToLog();
    void CreationInstallsTheExceptionHandler();
    void CloseOnExitHidesOnDeactivation_data();
    void CloseOnExitHidesOnDeactivation();

private:
    std::unique_ptr<TLogForm> NewForm();
    QString IniPath() const { return dir_->filePath("qarnith2.ini"); }

    // A fresh directory per test, so one test's profile never reaches another.
    std::unique_ptr<QTemporaryDir> dir_;
};

void LogFormTest::init() {
    // The directory comes first because SettingsIni's file lives inside it.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    SettingsIni = std::make_unique<TIniFile>(IniPath().toStdString());
    TraceEnabled = true;
    // Pins the time separator so the timestamp patterns do not depend on the locale.
    SetTimeSeparatorOverride(':');
}

void LogFormTest::cleanup() {
    // By now the test's form is gone, and the global must not keep pointing at it for the next
    // test.
    LogForm = nullptr;
    // The profile object is dropped before the directory that holds its file is removed.
    SettingsIni.reset();
    SetTimeSeparatorOverride(0);
    SetTimeFormatOverride("");
    dir_.reset();
}

std::unique_ptr<TLogForm> LogFormTest::NewForm() {
    auto form = std::make_unique<TLogForm>();
    // AddLogLine and WriteCallLog reach the form through this global; the caller keeps ownership
    // through the returned pointer.
    LogForm = form.get();
    return form;
}

void LogFormTest::LayoutAndNames() {
    auto form = NewForm();
    QWidget* window = form->Window();
    QCOMPARE(window->objectName(), QString("LogForm"));
    QCOMPARE(window->windowTitle(), QString("LogForm"));
    QVERIFY(!window->isVisible());
    const Qt::WindowFlags flags = window->windowFlags();
    // A title bar only: no system menu, no minimize button and no maximize button.
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(!flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    QCOMPARE(window->findChild<QListWidget*>("LogMemo"), form->LogMemo);
    QCOMPARE(window->findChild<QMenu*>("PopupMenu1"), form->PopupMenu1);
    const QList<QAction*> items = form->PopupMenu1->actions();
    const std::vector<std::pair<QString, QString>> expected = {
        {"ShowMenuItem", "Popup on message"},
        {"CloseMenuItem", "Close on exit"},
        {"ExitMenuItem", "Close"},
        {"ClearMenuItem", "Clear"},
    };
    QCOMPARE(items.size(), qsizetype(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(items[int(i)]->objectName(), expected[i].first);
        QCOMPARE(items[int(i)]->text(), expected[i].second);
    }
    QVERIFY(form->ShowMenuItem->isCheckable());
    QVERIFY(form->CloseMenuItem->isCheckable());

    // The list fills the client area.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window, SafetyNetMs));
    // The list must cover the whole client area, with no margin.
    QCOMPARE(form->LogMemo->geometry(), window->rect());

    // A right-button click in the list opens the popup menu.
    QWidget* viewport = form->LogMemo->viewport();
    // The context menu event goes to the list's viewport, the widget that receives mouse events in
    // a QListWidget.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                            viewport->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(viewport, &click);
    // The menu may open later, so this polls instead of checking at once.
    QTRY_VERIFY_WITH_TIMEOUT(form->PopupMenu1->isVisible(), SafetyNetMs);
    form->PopupMenu1->close();
}

void LogFormTest::LinesAreNumberedAndTimeStamped() {
    auto form = NewForm();
    // With the popup off, adding lines leaves the window hidden.
    form->ShowMenuItem->setChecked(false);
    AddLogLine("OK");
    // The separator is read for each line, so changing it between lines changes only the lines
    // that follow.
    SetTimeSeparatorOverride('.');
    AddLogLine("BUSY");
    // A format without a one-byte separator ("%H時%M分%S秒") gives colons.
    SetTimeSeparatorOverride(0);
    SetTimeFormatOverride("%H時%M分%S秒");
    AddLogLine("NO CARRIER");
    QCOMPARE(form->LogMemo->count(), 3);
    // Each line is "[n] [hh:mm:ss] text", with n counting from 0.
    const QRegularExpression first(R"(^\[0\] \[\d\d:\d\d:\d\d\] OK$)");
    const QRegularExpression second(R"(^\[1\] \[\d\d\.\d\d\.\d\d\] BUSY$)");
    const QRegularExpression third(R"(^\[2\] \[\d\d:\d\d:\d\d\] NO CARRIER$)");
    QVERIFY2(first.match(form->LogMemo->item(0)->text()).hasMatch(),
             qPrintable(form->LogMemo->item(0)->text()));
    QVERIFY2(second.match(form->LogMemo->item(1)->text()).hasMatch(),
             qPrintable(form->LogMemo->item(1)->text()));
    QVERIFY2(third.match(form->LogMemo->item(2)->text()).hasMatch(),
             qPrintable(form->LogMemo->item(2)->text()));
    // LineNo is the number the next line will get.
    QCOMPARE(form->LineNo, std::int16_t(3));
}

void LogFormTest::HundredAndSecondLineFindsAnEmptyList() {
    auto form = NewForm();
    form->ShowMenuItem->setChecked(false);
    // Lines [0] to [100] fit. The 102nd line empties the list first and then arrives as [101], the
    // only item left.
    for (int i = 0; i < 101; ++i) {
        form->AddLine("line");
    }
    QCOMPARE(form->LogMemo->count(), 101);
    QVERIFY(form->LogMemo->item(100)->text().startsWith("[100] "));
    QVERIFY(form->LogMemo->item(0)->text().startsWith("[0] "));

    form->AddLine("next");
    QCOMPARE(form->LogMemo->count(), 1);
    QVERIFY(form->LogMemo->item(0)->text().startsWith("[101] "));
    QVERIFY(form->LogMemo->item(0)->text().endsWith("] next"));
}

void LogFormTest::ClearKeepsTheCount() {
    auto form = NewForm();
    form->ShowMenuItem->setChecked(false);
    for (int i = 0; i < 5; ++i) {
        form->AddLine("x");
    }
    // Clear empties the list but keeps the counter, so the next line is [5].
    form->ClearMenuItemOnClick(form->ClearMenuItem);
    QCOMPARE(form->LogMemo->count(), 0);
    QCOMPARE(form->LineNo, std::int16_t(5));
    form->AddLine("after");
    QCOMPARE(form->LogMemo->count(), 1);
    QVERIFY(form->LogMemo->item(0)->text().startsWith("[5] "));
}

void LogFormTest::LineNumberWrapsAtSixteenBits() {
    auto form = NewForm();
    form->ShowMenuItem->setChecked(false);
    // LineNo is a 16-bit signed value. After 32768 lines the last one is numbered [32767] and the
    // counter has wrapped to -32768, so the next line is "[-32768]" and LineNo becomes -32767.
    for (int i = 0; i < 32768; ++i) {
        form->AddLine("x");
    }
    QCOMPARE(form->LineNo, std::int16_t(-32768));
    QCOMPARE(form->LogMemo->item(form->LogMemo->count() - 1)->text().left(8), QString("[32767] "));
    form->AddLine("wrapped");
    const QString last = form->LogMemo->item(form->LogMemo->count() - 1)->text();
    QVERIFY2(last.startsWith("[-32768] "), qPrintable(last));
    QCOMPARE(form->LineNo, std::int16_t(-32767));
}

void LogFormTest::WithoutLogNothingIsAdded() {
    // With tracing off, neither entry point adds a line or shows the window.
    TraceEnabled = false;
    auto form = NewForm();
    AddLogLine("OK");
    form->AddLine("OK");
    QCOMPARE(form->LogMemo->count(), 0);
    QCOMPARE(form->LineNo, std::int16_t(0));
    QVERIFY(!form->Window()->isVisible());

    // Before the window exists the entry does nothing at all.
    LogForm = nullptr;
    TraceEnabled = true;
    // With LogForm null, AddLogLine must not touch any form.
    AddLogLine("nobody listens");
    QCOMPARE(form->LogMemo->count(), 0);
}

void LogFormTest::LongTextIsCutAt255() {
    auto form = NewForm();
    form->ShowMenuItem->setChecked(false);
    // The prefix "[0] [hh:mm:ss] " is 15 characters, so the 300 'a's are cut to 240 to make 255 in
    // all.
    form->AddLine(std::string(300, 'a'));
    const QString line = form->LogMemo->item(0)->text();
    QCOMPARE(line.size(), qsizetype(255));
    QVERIFY(line.startsWith("[0] ["));
    QVERIFY(line.endsWith("] " + QString(255 - 15, 'a')));

    // A line of exactly 255 stays whole.
    form->AddLine(std::string(255 - 15, 'b'));
    // 240 'b's plus the 15-character prefix of line [1] makes exactly 255, so nothing is cut.
    QCOMPARE(form->LogMemo->item(1)->text().size(), qsizetype(255));
    QVERIFY(form->LogMemo->item(1)->text().endsWith('b'));
}

// A full disk: the call's line is lost, and the window says so.
void LogFormTest::ACallLogLineThatCannotBeWrittenIsShown() {
    const std::string logDir = dir_->filePath("disk").toStdString() + "/";
    TSmallTmpfs disk(logDir);
    // A non-empty reason means the small disk could not be set up, so the test is skipped rather
    // than failed.
    if (!disk.Reason().empty())
        QSKIP(disk.Reason().c_str());
    const std::string name = logDir + "zq261217.log";
    // The log file exists before the disk is filled, so the failure comes from writing to it.
    Spit(name, "");
    QVERIFY(disk.Fill());
    auto form = NewForm();
    form->ShowMenuItem->setChecked(false);
    const std::string appDir = AppDir;
    // WriteCallLog writes under AppDir. It is restored before any check, so a failing QCOMPARE
    // cannot leave it pointing at the test disk.
    AppDir = logDir;
    WriteCallLog(EncodeDateTime(2026, 12, 17, 1, 39, 33), EncodeDateTime(2026, 12, 17, 1, 39, 37),
                 "123");
    AppDir = appDir;
    QCOMPARE(form->LogMemo->count(), 1);
    const QString line = form->LogMemo->item(0)->text();
    // The window shows one line naming the file and the system's text for a full disk.
    QVERIFY2(line.endsWith(QString::fromStdString("] Cannot write file " + name + ". " +
                                                  std::strerror(ENOSPC))),
             qPrintable(line));
    // No part of the call's line reached the file.
    QCOMPARE(Slurp(name), std::string());
}

void LogFormTest::PopupShowsTheWindowWithTheLastLineSelected() {
    auto form = NewForm();
    QVERIFY(form->ShowMenuItem->isChecked());
    QVERIFY(!form->Window()->isVisible());
    AddLogLine("OK");
    QVERIFY(form->Window()->isVisible());
    // The newest line is the current row and the only one selected.
    QCOMPARE(form->LogMemo->currentRow(), 0);
    QVERIFY(form->LogMemo->item(0)->isSelected());
    AddLogLine("CONNECT");
    QCOMPARE(form->LogMemo->currentRow(), 1);
    QCOMPARE(form->LogMemo->selectedItems().size(), qsizetype(1));
    QVERIFY(form->LogMemo->item(1)->isSelected());

    // An empty list: shown all the same.
    form->ExitMenuItemOnClick(form->ExitMenuItem);
    form->ClearMenuItemOnClick(form->ClearMenuItem);
    form->PopupLog();
    QVERIFY(form->Window()->isVisible());
}

void LogFormTest::UncheckedPopupKeepsTheWindowHidden() {
    auto form = NewForm();
    // Calling the click handler directly flips the check mark, just as a click does.
    form->ShowMenuItemOnClick(form->ShowMenuItem);
    QVERIFY(!form->ShowMenuItem->isChecked());
    AddLogLine("OK");
    AddLogLine("OK");
    QCOMPARE(form->LogMemo->count(), 2);
    QVERIFY(!form->Window()->isVisible());
}

void LogFormTest::MenuItemsFlipTheirCheckMarkOnce() {
    auto form = NewForm();
    // Through the menu, the way a click arrives.
    for (QAction* item : {form->ShowMenuItem, form->CloseMenuItem}) {
        QVERIFY(item->isChecked());
        // trigger both toggles the checkable action and runs its handler, so each trigger must
        // flip the mark exactly once.
        item->trigger();
        QVERIFY2(!item->isChecked(), qPrintable(item->objectName()));
        item->trigger();
        QVERIFY2(item->isChecked(), qPrintable(item->objectName()));
    }
    // A direct handler call flips it once more, so it now reads unchecked.
    form->CloseMenuItemOnClick(form->CloseMenuItem);
    QVERIFY(!form->CloseMenuItem->isChecked());
}

void LogFormTest::ExitAndClearItems() {
    auto form = NewForm();
    AddLogLine("OK");
    QVERIFY(form->Window()->isVisible());
    // Exit hides the window without destroying it.
    form->ExitMenuItem->trigger();
    QVERIFY(!form->Window()->isVisible());
    // Hidden, not gone: the lines and the count remain.
    QCOMPARE(form->LogMemo->count(), 1);
    form->ClearMenuItem->trigger();
    QCOMPARE(form->LogMemo->count(), 0);
    QCOMPARE(form->LineNo, std::int16_t(1));
}

void LogFormTest::MissingSectionGivesDefaults() {
    // The profile has a Settings section but no Log section, so the frame and both check marks
    // take their defaults.
    SettingsIni->WriteString("Settings", "ComPort", "2");
    auto form = NewForm();
    QCOMPARE(form->Window()->frameGeometry(), QRect(220, 150, 200, 300));
    QVERIFY(form->ShowMenuItem->isChecked());
    QVERIFY(form->CloseMenuItem->isChecked());
}

void LogFormTest::ProfileValuesAreApplied_data() {
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<QRect>("frame");
    QTest::newRow("as written") << "333"
                                << "410" << 17 << 29 << QRect(17, 29, 333, 410);
    // Wholly on the screen, cut to it and moved no further than that takes.
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    // At (0, 0) the huge size stays within int range, so it is cut to the screen's available size.
    QTest::newRow("huge width and height at the corner")
        << "2147483647"
        << "2147483647" << 0 << 0 << QRect(QPoint(0, 0), screen);
    // A size no window can have is the design's: not above 0, or reaching
    // past the last pixel an int names.
    QTest::newRow("huge width and height") << "2147483647"
                                           << "2147483647" << 17 << 29 << QRect(17, 29, 200, 300);
    QTest::newRow("huge width") << "2147483647"
                                << "410" << 17 << 29 << QRect(17, 29, 200, 410);
    QTest::newRow("the least height an int holds")
        << "333"
        << "-2147483648" << 17 << 29 << QRect(17, 29, 333, 300);
    QTest::newRow("the least width an int holds") << "-2147483648"
                                                  << "410" << 17 << 29 << QRect(17, 29, 200, 410);
    QTest::newRow("width 0, height -5") << "0"
                                        << "-5" << 17 << 29 << QRect(17, 29, 200, 300);
    // A window pushed mostly off the left edge is moved right to x 0, the least move that brings
    // it onto the screen.
    QTest::newRow("mostly left of the screen") << "333"
                                               << "410" << -1152 << 29 << QRect(0, 29, 333, 410);
    // A top below the screen is pulled up until the bottom edge meets the screen's bottom: height
    // - 410.
    QTest::newRow("below the screen")
        << "333"
        << "410" << 17 << screen.height() + 800 << QRect(17, screen.height() - 410, 333, 410);
}

void LogFormTest::ProfileValuesAreApplied() {
    QFETCH(QString, width);
    QFETCH(QString, height);
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(QRect, frame);
    SettingsIni->WriteBool("Log", "Show", false);
    SettingsIni->WriteBool("Log", "Close", false);
    // Width and height are written as strings so each row can give the exact text read back,
    // including values at the limits of int.
    SettingsIni->WriteString("Log", "Height", height.toStdString());
    SettingsIni->WriteString("Log", "Width", width.toStdString());
    SettingsIni->WriteInteger("Log", "Left", left);
    SettingsIni->WriteInteger("Log", "Top", top);
    auto form = NewForm();
    QVERIFY(!form->ShowMenuItem->isChecked());
    QVERIFY(!form->CloseMenuItem->isChecked());
    // The stored size is the whole window's, frame included, also once shown.
    QCOMPARE(form->Window()->frameGeometry(), frame);
    form->Window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(form->Window(), SafetyNetMs));
    // The same frame after showing, so the window frame the system adds does not shift or grow the
    // window.
    QCOMPARE(form->Window()->frameGeometry(), frame);
}

void LogFormTest::DestroyWritesTheSectionInOrder() {
    {
        // The inner scope destroys the form before the profile is read, because destruction is
        // what writes the Log section.
        auto form = NewForm();
        form->ShowMenuItemOnClick(form->ShowMenuItem);
        form->Window()->show();
        QVERIFY(QTest::qWaitForWindowExposed(form->Window(), SafetyNetMs));
        // SetOuterSize sets the frame size, which is the size the profile stores.
        SetOuterSize(form->Window(), QSize(250, 350));
        form->Window()->move(40, 60);
    }
    // Destroying the form also clears the global that pointed at it.
    QCOMPARE(LogForm, nullptr);
    const QString text = ReadFile(IniPath());
    // Keys are written in the order Show, Close, Height, Width, Top, Left, with either line end.
    // Show is 0 because ShowMenuItemOnClick flipped it.
    const QRegularExpression section(
        R"(\[Log\]\r?\nShow=0\r?\nClose=1\r?\nHeight=350\r?\nWidth=250\r?\nTop=60\r?\nLeft=40\r?\n)");
    QVERIFY2(section.match(text).hasMatch(), qPrintable(text));

    // A new window reads back what the last one left.
    auto again = NewForm();
    QVERIFY(!again->ShowMenuItem->isChecked());
    // The next form restores both the frame and the unchecked popup item.
    QCOMPARE(again->Window()->frameGeometry(), QRect(40, 60, 250, 350));
}

void LogFormTest::ExceptionToLog_data() {
    QTest::addColumn<bool>("trace");
    QTest::addColumn<bool>("abort");
    QTest::addColumn<int>("lines");
    QTest::addColumn<bool>("shown");
    // EAbort is silent. Any other exception shows the window, and adds a line only when tracing is
    // on.
    QTest::newRow("EAbort is silent") << true << true << 0 << false;
    QTest::newRow("other with LOG") << true << false << 1 << true;
    QTest::newRow("other without LOG") << false << false << 0 << true;
}

void LogFormTest::ExceptionToLog() {
    QFETCH(bool, trace);
    QFETCH(bool, abort);
    QFETCH(int, lines);
    QFETCH(bool, shown);
    TraceEnabled = trace;
    auto form = NewForm();
    // Popup unchecked: the pop-up below comes from the handler itself.
    form->ShowMenuItem->setChecked(false);
    if (abort) {
        form->ExceptionToLog(EAbort("quiet"));
    } else {
        form->ExceptionToLog(EConvertError("'x' is not a valid integer value"));
    }
    QCOMPARE(form->LogMemo->count(), lines);
    QCOMPARE(form->Window()->isVisible(), shown);
    if (lines > 0) {
        QVERIFY(form->LogMemo->item(0)->text().endsWith("] 'x' is not a valid integer value"));
        QVERIFY(form->LogMemo->item(0)->isSelected());
    }
}

void LogFormTest::CreationInstallsTheExceptionHandler() {
    {
        auto form = NewForm();
        form->ShowMenuItem->setChecked(false);
        // The form installed its handler at creation, so the application's exception path lands in
        // the log.
        Application()->HandleException(Exception("raised during start-up"));
        QCOMPARE(form->LogMemo->count(), 1);
        QVERIFY(form->LogMemo->item(0)->text().endsWith("] raised during start-up"));
        QVERIFY(form->Window()->isVisible());
    }
    // The window's end takes its handler along.
    QVERIFY(!Application()->OnException());

    // A handler installed later by someone else stays.
    auto form = NewForm();
    bool called = false;
    // This replaces the form's handler. Destroying the form must not remove a handler it did not
    // install.
    Application()->SetOnException([&called](const Exception&) { called = true; });
    form.reset();
    QVERIFY(Application()->OnException());
    Application()->HandleException(Exception("x"));
    QVERIFY(called);
    // Cleared because the lambda refers to a local variable.
    Application()->SetOnException({});
}

void LogFormTest::CloseOnExitHidesOnDeactivation_data() {
    QTest::addColumn<bool>("closeOnExit");
    QTest::newRow("checked") << true;
    QTest::newRow("unchecked") << false;
}

void LogFormTest::CloseOnExitHidesOnDeactivation() {
    QFETCH(bool, closeOnExit);
    auto form = NewForm();
    // Each row sets the close-on-exit mark before the window is shown.
    form->CloseMenuItem->setChecked(closeOnExit);
    QWidget other;
    other.setObjectName("Other");
    other.move(600, 100);
    other.show();
    // Another window is active first, so that showing the log window is a real change of
    // activation.
    QVERIFY(QTest::qWaitForWindowActive(&other, SafetyNetMs));

    form->ShowMenuItem->setChecked(true);
    // With the popup on, this line shows the log window and activates it.
    AddLogLine("OK");
    QVERIFY(QTest::qWaitForWindowActive(form->Window(), SafetyNetMs));

    // Opening the list's popup menu is no deactivation.
    form->PopupMenu1->popup(form->Window()->mapToGlobal(QPoint(10, 10)));
    QVERIFY(QTest::qWaitForWindowExposed(form->PopupMenu1, SafetyNetMs));
    form->PopupMenu1->close();
    QVERIFY(form->Window()->isVisible());

    // Activating the other window deactivates the log window, which then hides only when
    // close-on-exit is checked.
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other, SafetyNetMs));
    if (closeOnExit) {
        QTRY_VERIFY_WITH_TIMEOUT(!form->Window()->isVisible(), SafetyNetMs);
        // Hidden, with its lines.
        QCOMPARE(form->LogMemo->count(), 1);
    } else {
        QVERIFY(form->Window()->isVisible());
    }
}

int main(int argc, char** argv) {
    // The application is created before any form, and its count of exceptions that escaped through
    // Qt decides the exit status along with the tests.
    TApplication app(argc, argv);
    LogFormTest test;
    return ExitStatusWithGuardCheck(QTest::qExec(&test, argc, argv), app);
}

#include "LogFormTest.moc"
