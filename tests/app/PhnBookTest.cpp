/*
 * Tests the phone book form: its layout, how it reads and writes its book file, the profile
 * section that places the window and names the book, the grid's editing and sizing, and the keys
 * and clicks that pick a number or hide the window. Each test gets a fresh temporary folder
 * through init and StartGlobalsIn, and cleanup frees the globals before that folder is removed.
 * Forms come from NewForm, which also sets the global PhoneBookForm. Most file checks run after
 * form.reset(), because destroying the form is what writes the book back. Modal dialogs are
 * answered before the action that opens them is triggered, and main runs everything on an
 * offscreen screen of 1024 by 768.
 */
#include "PhnBook.h"
#include "GuardCheck.h"

#include "Fonts.h"
#include "FormTestKit.h"
#include "Phn.h"
#include "PhnBookFile.h"
#include "StringGrid.h"
#include "TApplication.h"
#include "TestFiles.h"

#include <QAction>
#include <QClipboard>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

// One grid row: name and phone number.
using Row = std::pair<QString, QString>;
using Rows = QList<Row>;
// Registers Rows with Qt's metatype system, so it can be a QTest data column and be read back with
// QFETCH.
Q_DECLARE_METATYPE(Rows)

namespace {

// Every wait on it returns as soon as its condition holds, so a passing test never sits out the
// full 60 seconds.
constexpr int kTimeout = 60000; // ms; a safety net, only ever waited on a condition

QByteArray Bytes(const std::string& s) {
    // Copies by size rather than up to a zero byte, so a slurped file compares byte for byte with
    // the expected QByteArray.
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The entries the grid shows, rows 1 to RowCount - 1.
Rows GridRows(const TStringGrid* grid) {
    // Includes the trailing empty row, so a grid loaded from "1:A\r\n" gives {{"A","1"},{"",""}}.
    Rows rows;
    // Row 0 holds the "Name" and "Phone" headings, so entries start at row 1.
    for (int r = 1; r < grid->RowCount(); ++r)
        rows << Row(grid->Cells(0, r), grid->Cells(1, r));
    return rows;
}

// Adds no trailing empty row: 2000 rows give a RowCount of 2001, the header plus the entries.
void FillGrid(TStringGrid* grid, const Rows& rows) {
    // The extra row keeps row 0 for the header, so entry i lands in grid row i + 1.
    grid->SetRowCount(int(rows.size()) + 1);
    for (int i = 0; i < rows.size(); ++i) {
        grid->SetCells(0, i + 1, rows[i].first);
        grid->SetCells(1, i + 1, rows[i].second);
    }
}

// Answers the next modal message box, keeping its text.
void AnswerBox(QString* text) {
    // The text pointer must outlive the box, and callers clear it first and then wait for it to
    // become non-empty, so "the box came up" is seen as "text was set".
    WhenModal(
        [text](QWidget* w) {
            // The static_cast relies on the predicate below, which matches only QMessageBox
            // widgets.
            auto* box = static_cast<QMessageBox*>(w);
            *text = box->text();
            // Accepting closes the box, so the code that opened it goes on and the trigger that
            // caused it can return.
            box->accept();
        },
        [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; });
}

// Answers the next file dialog with a path, or cancels it for an empty one.
void AnswerFileDialog(const QString& path, QString* title = nullptr) {
    // Lets a test choose a book, or cancel, through the same dialog a user would see, instead of
    // calling a loader directly.
    WhenModal(
        [path, title](QWidget* w) {
            auto* dialog = static_cast<QFileDialog*>(w);
            // Records the caption and the name filters joined by " | ", for example "Open
            // phonebook | *.phn", so a test can check which dialog came up.
            if (title != nullptr)
                *title = dialog->windowTitle() + " | " + dialog->nameFilters().join(";");
            // An empty path stands for Cancel: reject ends the dialog with no file chosen, which
            // is the "cancelled" case of ChangeCancelledOrMissingChangesNothing.
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            // Typed into the name field, as a user would.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
            // accept is called through the meta-object by its slot name, so the dialog's own
            // accept runs and takes the name typed into the field.
            QMetaObject::invokeMethod(dialog, "accept");
        },
        [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; });
}

} // namespace

// Qt Test runs each private slot as a test: initTestCase once, init and cleanup around every test,
// and each name_data slot supplies the rows for the slot of the same name.
class PhnBookTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void LayoutAndNames();
    void FileRoundTrip_data();
    void FileRoundTrip();
    void SecondBookReplacesTheFirst();
    void ChangeAnsweredLoadsTheChosenBook();
    void ChangeCancelledOrMissingChangesNothing_data();
    void ChangeCancelledOrMissingChangesNothing();
    void ChangeRefusesAPathBeyond255Bytes();
    void EnterInTheFileDialogLeavesNoCompleterList();
    void UnreadableBookAtStartIsLeftAlone_data();
    void UnreadableBookAtStartIsLeftAlone();
    void UnreadableBookReadLaterIsSaved();
    void BookBeyondSixteenBitRowsRoundTrips();
    void SaveFailingMidwayKeepsTheEarlierBook();
    void SaveKeepsPermissionsAndTheLink();
    void ReadOnlyBookIsNeverWritten_data();
    void ReadOnlyBookIsNeverWritten();
    void EditorKeepsLineBreaksOut();
    void EditorStopsAtTheBytesALineHolds_data();
    void EditorStopsAtTheBytesALineHolds();
    void StartFileFromTheProfile_data();
    void StartFileFromTheProfile();
    void ProfilePlacesTheWindow_data();
    void ProfilePlacesTheWindow();
    void DestroyWritesTheSectionInOrder();
    void ResizeRoundsToWholeRows_data();
    void ResizeRoundsToWholeRows();
    void PhoneColumnFillsTheGrid();
    void HeaderRowIsAsHighAsTheRows();
    void PhoneColumnLeavesRoomForTheScrollBar();
    void InsertAndDelete_data();
    void InsertAndDelete();
    void InsertAndDeleteByKeys();
    void Select_data();
    void Select();
    void BackslashNeverReachesACell();
    void EscHidesShiftEscDoesNot();
    void KeysReachingTheWindowFocusTheGrid();
    void LeavingHidesOnlyWithCloseOnLeave_data();
    void LeavingHidesOnlyWithCloseOnLeave();
    void OwnDialogsDoNotCountAsLeaving();
    void CloseOnLeaveItemFlipsOnce();

private:
    // The caller's unique_ptr owns the form; PhoneBookForm only aliases it.
    std::unique_ptr<TPhoneBookForm> NewForm();
    void ShowForm(TPhoneBookForm* form);
    // Tests compare this with the temporary folder's "qarnith2.phn", so AppDir is that folder with
    // a separator at its end.
    std::string Book() const { return AppDir + "qarnith2.phn"; }

    // Made new by init for each test and removed last in cleanup, so no file or profile carries
    // over from one test to the next.
    std::unique_ptr<QTemporaryDir> dir_;
};

// Runs once before every test.
void PhnBookTest::initTestCase() {
    // The Esc and close-on-leave tests hide the form's window, and with this off, no window going
    // away ends the application.
    QApplication::setQuitOnLastWindowClosed(false);
    InitModemLinkUnits();
    // The placement data in ProfilePlacesTheWindow_data assume the 1024 by 768 screen that main
    // configures, so any other screen stops the run here.
    QCOMPARE(ScreenWidth(), 1024);
    QCOMPARE(ScreenHeight(), 768);
}

void PhnBookTest::init() {
    // Each test starts in its own empty folder, so a book or profile from an earlier test can
    // never be read.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    StartGlobalsIn(*dir_);
}

// The order matters: the forms go first, then the globals, and the folder last.
void PhnBookTest::cleanup() {
    // Form1 is only made by Select; elsewhere it is null and the delete does nothing.
    delete Form1;
    Form1 = nullptr;
    // Cleared by hand here because the form that set it has already been destroyed by its
    // unique_ptr.
    PhoneBookForm = nullptr;
    // Resets the application's exception handler to an empty one before the next test.
    Application()->SetOnException({});
    FreeGlobals();
    dir_.reset();
}

// The form's destructor clears PhoneBookForm again, which DestroyWritesTheSectionInOrder checks,
// so this pointer does not dangle after reset.
std::unique_ptr<TPhoneBookForm> PhnBookTest::NewForm() {
    auto form = std::make_unique<TPhoneBookForm>();
    PhoneBookForm = form.get();
    return form;
}

// Tests that check focus, keys or leaving need the window to be the active one, not just visible,
// so this waits for activation.
void PhnBookTest::ShowForm(TPhoneBookForm* form) {
    form->Window()->show();
    form->Window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form->Window(), kTimeout));
}

// Checks the object names and texts the form exposes, the grid's starting state, and the window's
// layout once shown.
void PhnBookTest::LayoutAndNames() {
    auto form = NewForm();
    QWidget* window = form->Window();
    QCOMPARE(window->objectName(), QString("PhoneBookForm"));
    QCOMPARE(window->windowTitle(), QString("Phone Book"));
    // A new form starts hidden; only ShowForm shows it.
    QVERIFY(!window->isVisible());
    QCOMPARE(window->findChild<TStringGrid*>("StringGrid1"), form->StringGrid1);
    QCOMPARE(window->findChild<QPushButton*>("SelectButton"), form->SelectButton);
    QCOMPARE(window->findChild<QFileDialog*>("SystemOpenDialog1"), form->SystemOpenDialog1);
    QCOMPARE(form->SelectButton->text(), QString("<"));
    // As the default button, it is the one Enter would press.
    QVERIFY(form->SelectButton->isDefault());

    QStringList items;
    // Each menu item is written as objectName=text and each separator as "|", so one comparison
    // checks both the order and the names.
    for (QAction* item : form->PhoneBookMenu->actions())
        items << (item->isSeparator() ? QString("|") : item->objectName() + "=" + item->text());
    QCOMPARE(items, QStringList({"LoadItem=Load", "SaveItem=Save", "ChangeItem=Change", "|",
                                 "InsertItem=Insert Entry", "DeleteItem=Delete Entry",
                                 "CloseOnLeaveItem=Close On Leave"}));
    QVERIFY(form->CloseOnLeaveItem->isCheckable());

    TStringGrid* grid = form->StringGrid1;
    // Two rows: the header and one empty row for a new entry, because no book file exists yet.
    QCOMPARE(grid->RowCount(), 2);
    QCOMPARE(grid->Cells(0, 0), QString("Name"));
    QCOMPARE(grid->Cells(1, 0), QString("Phone"));
    QCOMPARE(grid->Row(), 1);
    QCOMPARE(grid->Col(), 0);
    // The name column starts 234 wide; PhoneColumnFillsTheGrid traces how the phone column takes
    // what is left.
    QCOMPARE(grid->ColWidths(0), 234);
    QCOMPARE(grid->DefaultRowHeight(), 24);
    QCOMPARE(grid->DefaultColWidth(), 64);
    QCOMPARE(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // Quick dial reads rows that do not exist.
    QCOMPARE(grid->Cells(1, 9), QString());
    // Column 5 lies past the grid's two columns and also reads as empty.
    QCOMPARE(grid->Cells(5, 1), QString());

    ShowForm(form.get());
    // The caption only gains " >> " and the book's path once the window is shown.
    QCOMPARE(window->windowTitle(), "Phone Book >> " + QString::fromStdString(Book()));
    QVERIFY(grid->hasFocus());
    // The button strip over the whole height, the grid beside it.
    QTRY_COMPARE_WITH_TIMEOUT(form->OuterHeight(), 288, kTimeout); // 300 in whole rows
    // The select button fills an 18-pixel strip at the left, over the whole client height.
    QTRY_COMPARE_WITH_TIMEOUT(form->SelectButton->geometry(), QRect(0, 0, 18, window->height()),
                              kTimeout);
    // The grid starts one pixel right of the button strip and sits 2 pixels in from the top and
    // from the bottom.
    QCOMPARE(grid->geometry(), QRect(19, 2, window->width() - 19, window->height() - 4));

    // A right-button click in the grid opens its menu.
    QWidget* viewport = grid->viewport();
    // A context-menu event of kind Mouse at viewport point (5, 30), sent straight to the viewport,
    // stands for the right click.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 30),
                            viewport->mapToGlobal(QPoint(5, 30)));
    QApplication::sendEvent(viewport, &click);
    QTRY_VERIFY_WITH_TIMEOUT(form->PhoneBookMenu->isVisible(), kTimeout);
    form->PhoneBookMenu->close();
}

// Each row gives the file's bytes, the entries the grid shows, and the bytes written back when the
// form is destroyed.
void PhnBookTest::FileRoundTrip_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QByteArray>("saved");
    // A line splits at its first colon into phone, then name: "0123:" is phone "0123" with an
    // empty name.
    QTest::newRow("phone and empty name")
        << QByteArray("0123:\r\n") << Rows{{"", "0123"}} << QByteArray("0123:\r\n");
    // A colon at the very start does not split the line, so the whole line is the name.
    QTest::newRow("leading colon")
        << QByteArray(":abc\r\n") << Rows{{":abc", ""}} << QByteArray(":abc\r\n");
    QTest::newRow("name alone") << QByteArray("abc\r\n") << Rows{{"abc", ""}}
                                << QByteArray("abc\r\n");
    // Only the first colon splits: "1:2:3" is phone "1" and name "2:3", and it saves back the same
    // way.
    QTest::newRow("further colons")
        << QByteArray("1:2:3\r\n") << Rows{{"2:3", "1"}} << QByteArray("1:2:3\r\n");
    // An empty line shows as an empty row but is not written, so the saved file has two lines, not
    // three.
    QTest::newRow("empty line dropped")
        << QByteArray("a:b\r\n\r\nc:d\r\n") << Rows{{"b", "a"}, {"", ""}, {"d", "c"}}
        << QByteArray("a:b\r\nc:d\r\n");
    QTest::newRow("three lines") << QByteArray("1:A\r\n2:B\r\n3:C\r\n")
                                 << Rows{{"A", "1"}, {"B", "2"}, {"C", "3"}}
                                 << QByteArray("1:A\r\n2:B\r\n3:C\r\n");
    // A lone LF or a lone CR also ends a line, but the save always writes CR LF.
    QTest::newRow("LF only") << QByteArray("1:A\n2:B\n") << Rows{{"A", "1"}, {"B", "2"}}
                             << QByteArray("1:A\r\n2:B\r\n");
    QTest::newRow("CR only") << QByteArray("1:A\r2:B\r") << Rows{{"A", "1"}, {"B", "2"}}
                             << QByteArray("1:A\r\n2:B\r\n");
    QTest::newRow("last line without an end")
        << QByteArray("1:A\r\n2:B") << Rows{{"A", "1"}, {"B", "2"}} << QByteArray("1:A\r\n2:B\r\n");
    // A 0x1A byte after the last line shows as one more empty row and is not saved.
    QTest::newRow("0x1A after the last CR LF")
        << QByteArray("1:A\r\n\x1a") << Rows{{"A", "1"}, {"", ""}} << QByteArray("1:A\r\n");
    QTest::newRow("empty file") << QByteArray() << Rows{} << QByteArray();
    // A line holds at most 255 bytes: 258 bytes become an entry of 255 'n' and a second entry
    // "xyz", and the save writes them as two lines.
    QTest::newRow("long line goes on in the next")
        << QByteArray(255, 'n') + "xyz\r\n"
        << Rows{{QString(255, 'n'), ""}, {"xyz", ""}} << QByteArray(255, 'n') + "\r\nxyz\r\n";
    // Valid UTF-8 is decoded, so the bytes C3 BC show as one character and save back as the same
    // two bytes.
    QTest::newRow("UTF-8 shown as such")
        << QByteArray("089:M\xc3\xbcller\r\n") << Rows{{QString::fromUtf8("Müller"), "089"}}
        << QByteArray("089:M\xc3\xbcller\r\n");
    // Bytes that are not valid UTF-8 are read one byte per character, and the save writes each one
    // back unchanged.
    QTest::newRow("other bytes kept")
        << QByteArray("0\xff:M\xfcller\x81\r\n")
        << Rows{{QString::fromLatin1("M\xfcller\x81"), QString::fromLatin1("0\xff")}}
        << QByteArray("0\xff:M\xfcller\x81\r\n");
}

// The book is written before the form exists, because the constructor is what loads it.
void PhnBookTest::FileRoundTrip() {
    QFETCH(QByteArray, file);
    QFETCH(Rows, rows);
    QFETCH(QByteArray, saved);
    Spit(Book(), file.toStdString());
    auto form = NewForm();
    Rows expected = rows;
    expected << Row(); // the row that takes a new entry
    QCOMPARE(GridRows(form->StringGrid1), expected);
    // Header plus trailing row: "three lines" gives 3 + 2 = 5 rows.
    QCOMPARE(form->StringGrid1->RowCount(), int(rows.size()) + 2);
    // Destroying the form saves the book, so the file is read only after this.
    form.reset();
    QCOMPARE(Bytes(Slurp(Book())), saved);
}

// Loading another book through Change drops the first book's grid, edits included, and writes
// neither book back changed.
void PhnBookTest::SecondBookReplacesTheFirst() {
    Spit(Book(), "1:One\r\n2:Two\r\n3:Three\r\n4:Four\r\n5:Five\r\n");
    const std::string second = dir_->filePath("second.phn").toStdString();
    Spit(second, "7:Seven\r\n8:Eight\r\n");
    auto form = NewForm();
    // Edits to the first book are dropped by the change.
    form->StringGrid1->SetCells(0, 1, "Edited");
    AnswerFileDialog(QString::fromStdString(second));
    form->ChangeItem->trigger();

    QCOMPARE(form->FileName(), second);
    QCOMPARE(GridRows(form->StringGrid1), Rows({{"Seven", "7"}, {"Eight", "8"}, {}}));
    // Rows 4 to 9 were entries of the five-line book; reading them as empty shows no cell text
    // from that book is left past the new last row.
    for (int r = 4; r <= 9; ++r)
        QCOMPARE(form->StringGrid1->Cells(1, r), QString());
    form.reset();
    // The second book, never edited, saves back byte for byte at shutdown.
    QCOMPARE(Slurp(second), std::string("7:Seven\r\n8:Eight\r\n"));
    // The first book keeps its five lines; the edit "Edited" made before the change never reaches
    // it.
    QCOMPARE(Slurp(Book()), std::string("1:One\r\n2:Two\r\n3:Three\r\n4:Four\r\n5:Five\r\n"));
}

// Answering the open dialog with an existing book switches the form to it, caption included.
void PhnBookTest::ChangeAnsweredLoadsTheChosenBook() {
    const std::string other = dir_->filePath("other.phn").toStdString();
    Spit(other, "55:Other\r\n");
    auto form = NewForm();
    ShowForm(form.get());
    QString title;
    AnswerFileDialog(QString::fromStdString(other), &title);
    form->ChangeItem->trigger();
    // The caption and the filter, as recorded by AnswerFileDialog.
    QCOMPARE(title, QString("Open phonebook | *.phn"));
    QCOMPARE(form->Window()->windowTitle(), "Phone Book >> " + QString::fromStdString(other));
    QCOMPARE(GridRows(form->StringGrid1), Rows({{"Other", "55"}, {}}));
    QVERIFY(form->StringGrid1->isEnabled());
}

// Both rows leave the form on its first book: one cancels the dialog, the other names a file that
// does not exist.
void PhnBookTest::ChangeCancelledOrMissingChangesNothing_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("cancelled") << "";
    QTest::newRow("no such file") << "nothing-here.phn";
}

void PhnBookTest::ChangeCancelledOrMissingChangesNothing() {
    QFETCH(QString, answer);
    Spit(Book(), "1:One\r\n");
    auto form = NewForm();
    ShowForm(form.get());
    const QString caption = form->Window()->windowTitle();
    // An empty answer is passed on empty, so AnswerFileDialog cancels; otherwise it becomes a full
    // path in the folder.
    AnswerFileDialog(answer.isEmpty() ? answer : dir_->filePath(answer));
    form->ChangeItem->trigger();
    QCOMPARE(form->FileName(), Book());
    QCOMPARE(form->Window()->windowTitle(), caption);
    QCOMPARE(GridRows(form->StringGrid1), Rows({{"One", "1"}, {}}));
}

// A path longer than 255 bytes is refused with a box, and the form keeps its book.
void PhnBookTest::ChangeRefusesAPathBeyond255Bytes() {
    Spit(Book(), "1:One\r\n");
    // A real book 274 bytes down the folders.
    QDir folder(dir_->path());
    // The bytes left for the two folder names: 274 minus the folder's path, its slash and
    // "/b.phn". For a 20-byte folder, rest is 274 - 20 - 1 - 6 = 247.
    const int rest =
        274 - int(dir_->path().toUtf8().size()) - 1 - int(std::string("/b.phn").size());
    // With rest at least 5, each folder name gets at least two letters.
    QVERIFY(rest > 4);
    // rest / 2 'd's, a slash, and the remaining rest - rest / 2 - 1 'e's add up to rest bytes; for
    // 247, that is 123 + 1 + 123.
    const QString sub = QString(rest / 2, 'd') + "/" + QString(rest - rest / 2 - 1, 'e');
    QVERIFY(folder.mkpath(sub));
    const QString longPath = folder.filePath(sub + "/b.phn");
    QCOMPARE(longPath.toUtf8().size(), 274);
    Spit(longPath.toStdString(), "2:Two\r\n");
    auto form = NewForm();
    ShowForm(form.get());
    const QString caption = form->Window()->windowTitle();
    AnswerFileDialog(longPath);
    QString text;
    // Queued after the dialog's answer, because the box only comes up once the dialog has closed.
    AnswerBox(&text);
    form->ChangeItem->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), kTimeout);
    // The box names the length in bytes and the 255-byte limit before the path.
    QVERIFY2(text.startsWith("File name too long (274 bytes, at most 255): "), qPrintable(text));
    QCOMPARE(form->FileName(), Book());
    QCOMPARE(form->Window()->windowTitle(), caption);
    QCOMPARE(GridRows(form->StringGrid1), Rows({{"One", "1"}, {}}));
    // The shutdown writes the current book, and nothing at a cut path.
    form->StringGrid1->SetCells(0, 1, "Uno");
    form.reset();
    QCOMPARE(Slurp(Book()), std::string("1:Uno\r\n"));
    QCOMPARE(Slurp(longPath.toStdString()), std::string("2:Two\r\n"));
    // Hidden files are listed too, so a leftover temporary file next to b.phn would also fail this
    // check.
    QCOMPARE(QDir(folder.filePath(sub)).entryList(QDir::Files | QDir::Hidden),
             QStringList{"b.phn"});
    // The profile still names the default book, not the refused path.
    QCOMPARE(QString::fromStdString(SettingsIni->ReadString("Phonebook", "PhoneBookFile", "")),
             QString::fromStdString(Book()));
}

// Picking a name from the completer and pressing Enter closes both the list and the dialog, and no
// list comes back afterwards.
void PhnBookTest::EnterInTheFileDialogLeavesNoCompleterList() {
    Spit(Book(), "1:One\r\n");
    // All three start with "ot", so typing those two letters brings up a list with more than one
    // match.
    const QStringList others = {"other.phn", "otter.phn", "ottoman.phn"};
    for (const QString& name : others)
        Spit(dir_->filePath(name).toStdString(), "2:Two\r\n");
    auto form = NewForm();
    ShowForm(form.get());
    // A QPointer turns null if the popup is deleted, which the checks after the dialog rely on.
    QPointer<QWidget> popup;
    // Empty unless a wait inside the handler ran out; the test reports it after the dialog
    // returns.
    QString notReached; // what the dialog never came to, if anything
    WhenModal(
        [&](QWidget* w) {
            auto* dialog = static_cast<QFileDialog*>(w);
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            popup = edit->completer()->popup();
            // Ends the dialog, saying what it never came to.
            const auto giveUp = [&notReached, dialog](const char* what) {
                notReached = what;
                dialog->reject();
            };
            // The folder is read in a thread of its own. A name typed before
            // its files are in the completer's model matches nothing, and
            // their coming in later brings no list up.
            auto* model = qobject_cast<QFileSystemModel*>(edit->completer()->model());
            const QString folder = dir_->path();
            // True once every one of the three names is a row under the folder's index in the
            // completer's file model.
            const auto folderRead = [model, folder, others] {
                if (model == nullptr)
                    return false;
                const QModelIndex parent = model->index(folder);
                QStringList names;
                for (int row = 0; row < model->rowCount(parent); ++row)
                    names << model->fileName(model->index(row, 0, parent));
                return std::all_of(others.begin(), others.end(),
                                   [&names](const QString& name) { return names.contains(name); });
            };
            // The user types into the dialog once it has come up.
            if (!QTest::qWaitForWindowActive(dialog, kTimeout))
                return giveUp("the dialog to be active");
            // Keys are sent to the edit directly, but the completer's list follows the focused
            // field, so focus comes first.
            edit->setFocus();
            if (!QTest::qWaitFor([edit] { return edit->hasFocus(); }, kTimeout))
                return giveUp("the name field's focus");
            if (!QTest::qWaitFor(folderRead, kTimeout))
                return giveUp("the folder's files in the completer's model");
            // Clears the field of any name the dialog put there, so the text is exactly what is
            // typed next.
            edit->clear();
            // Typed as a user types, the list of matching names coming up.
            QTest::keyClicks(edit, "ot");
            if (!QTest::qWaitFor([&] { return popup->isVisible(); }, kTimeout))
                return giveUp("the list of matching names");
            // Completes "other.phn", so the name in the field is the file expected below.
            QTest::keyClicks(edit, "her.phn");
            // The list takes an Enter for itself while it is up; the dialog
            // takes the next. A dialog still open after a few fails the test
            // rather than hang it.
            for (int i = 0; i < 5 && dialog->isVisible(); ++i) {
                QTest::keyClick(edit, Qt::Key_Return);
                // Each Enter must close either the list or the dialog within the timeout.
                if (!QTest::qWaitFor([&] { return !dialog->isVisible() || !popup->isVisible(); },
                                     kTimeout))
                    return giveUp("the Enter to close the list or the dialog");
            }
            if (dialog->isVisible())
                giveUp("the dialog to close on Enter");
        },
        [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; });
    // The dialog runs inside this call, and the handler above does its typing while it is open.
    form->ChangeItem->trigger();
    QVERIFY2(notReached.isEmpty(), qPrintable("gave up waiting for " + notReached));
    // Shows that the dialog was accepted with the typed name, not with a name offered in the list.
    QCOMPARE(form->FileName(), dir_->filePath("other.phn").toStdString());
    QVERIFY(!form->SystemOpenDialog1->isVisible());
    // Whatever the folder's reading still brings in.
    QTest::qWait(300);
    QVERIFY(!popup.isNull());
    // The popup still exists but stays hidden after the wait.
    QVERIFY(!popup->isVisible());
}

// Nodes at the book's path that are not regular files, with the errno the refused save is expected
// to name.
void PhnBookTest::UnreadableBookAtStartIsLeftAlone_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::newRow("directory") << "directory" << EISDIR;
    QTest::newRow("pipe") << "pipe" << EINVAL;
    QTest::newRow("socket") << "socket" << EINVAL;
    QTest::newRow("device") << "device" << EINVAL;
    QTest::newRow("link to device") << "link to device" << EINVAL;
}

void PhnBookTest::UnreadableBookAtStartIsLeftAlone() {
    QFETCH(QString, kind);
    QFETCH(int, error);
    // A non-empty reason means the node cannot be made here, so the row is skipped.
    const std::string reason = MakeNoFile(kind.toStdString(), Book());
    if (!reason.empty())
        QSKIP(reason.c_str());
    // Snapshots of the node and of its ".dev" companion, compared after shutdown to show that
    // nothing touched them.
    const std::string state = NodeState(Book());
    const std::string device = NodeState(Book() + ".dev");
    auto form = NewForm();
    // The form starts with just the one empty entry row, and the grid stays enabled for input.
    QCOMPARE(GridRows(form->StringGrid1), Rows({{}}));
    QVERIFY(form->StringGrid1->isEnabled());

    // The first show tells why the book is empty.
    QString text;
    // Queued before show, because the box comes up on the first show, not in the constructor.
    AnswerBox(&text);
    form->Window()->show();
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), kTimeout);
    // A socket cannot even be opened.
    QVERIFY2(text.startsWith(QString(kind == "socket" ? "Cannot open file " : "Cannot read file ") +
                             QString::fromStdString(Book())),
             qPrintable(text));

    // An edit, so the save has something to write.
    form->StringGrid1->SetCells(0, 1, "typed");
    // Save refuses to write over it, and says so.
    text.clear();
    AnswerBox(&text);
    form->SaveItem->trigger();
    // The exact text: "Cannot create file ", the path, ". " and the errno's message.
    QCOMPARE(text,
             QString::fromStdString("Cannot create file " + Book() + ". " + std::strerror(error)));
    form.reset();
    // Neither the refused Save nor the shutdown changed either node.
    QCOMPARE(NodeState(Book()), state);
    QCOMPARE(NodeState(Book() + ".dev"), device);
}

// A book that could not be read at start, but was loaded later, is saved normally.
void PhnBookTest::UnreadableBookReadLaterIsSaved() {
    // A FIFO at the book's path makes the constructor's read fail.
    QCOMPARE(::mkfifo(Book().c_str(), 0644), 0);
    auto form = NewForm();
    // Replaced by a regular file after construction, so only the Load below can read it.
    QCOMPARE(::unlink(Book().c_str()), 0);
    Spit(Book(), "1:One\n");
    form->LoadItem->trigger();
    QCOMPARE(GridRows(form->StringGrid1), Rows({{"One", "1"}, {}}));
    form.reset();
    // Saved with the LF turned into CR LF, so the shutdown wrote the book that Load read.
    QCOMPARE(Slurp(Book()), std::string("1:One\r\n"));
}

// 40000 entries, more than 32767, the largest signed 16-bit value.
void PhnBookTest::BookBeyondSixteenBitRowsRoundTrips() {
    std::string book;
    // Line i is "0", then 1000000 + i, then ":Entry number i": "01000000:Entry number 0" for i =
    // 0.
    for (int i = 0; i < 40000; ++i) {
        book += '0';
        book += std::to_string(1000000 + i);
        book += ":Entry number ";
        book += std::to_string(i);
        book += "\r\n";
    }
    Spit(Book(), book);
    auto form = NewForm();
    // 40000 entries plus the header and the trailing row.
    QCOMPARE(form->StringGrid1->RowCount(), 40002);
    // Row 40000 holds the last entry, i = 39999.
    QCOMPARE(form->StringGrid1->Cells(0, 40000), QString("Entry number 39999"));
    form.reset();
    QVERIFY(Slurp(Book()) == book);
}

// A save that fails partway leaves the earlier file whole and leaves no other file next to it.
void PhnBookTest::SaveFailingMidwayKeepsTheEarlierBook() {
    const std::string earlier = "1:One\r\n";
    Spit(Book(), earlier);
    auto form = NewForm();
    // Each line is 10 + 1 + 100 + 2 = 113 bytes, so 2000 lines are about 226000 bytes, far past
    // the limit below.
    FillGrid(form->StringGrid1, Rows(2000, Row(QString(100, 'n'), "0123456789")));

    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Limits files this process writes to 4096 bytes.
    limited.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString text;
    AnswerBox(&text);
    form->SaveItem->trigger();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY2(text.startsWith("Cannot write file " + QString::fromStdString(Book())),
             qPrintable(text));
    QCOMPARE(Slurp(Book()), earlier);
    QDir dir(dir_->path());
    // Only the book matches "*.phn*", hidden files included, so no partly written file is left
    // behind.
    QCOMPARE(dir.entryList({"*.phn*"}, QDir::Files | QDir::Hidden), QStringList({"qarnith2.phn"}));
}

// Saving through a symbolic link writes the target and keeps both the link and the target's mode
// bits.
void PhnBookTest::SaveKeepsPermissionsAndTheLink() {
    const std::string target = dir_->filePath("real.phn").toStdString();
    Spit(target, "1:One\n");
    // Mode 0604, chosen to differ from common defaults, so a file made anew would show up in the
    // check below.
    QCOMPARE(::chmod(target.c_str(), 0604), 0);
    QCOMPARE(::symlink("real.phn", Book().c_str()), 0);
    auto form = NewForm();
    QCOMPARE(GridRows(form->StringGrid1), Rows({{"One", "1"}, {}}));
    form.reset();
    struct stat st {};
    QCOMPARE(::lstat(Book().c_str(), &st), 0);
    // lstat looks at the link itself, which is still a link after the save.
    QVERIFY(S_ISLNK(st.st_mode));
    QCOMPARE(::stat(target.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0604));
    // The target is rewritten, with its LF now CR LF.
    QCOMPARE(Slurp(target), std::string("1:One\r\n"));
}

// Each row lists the names put into the first entry one after another, and whether shutdown
// reports a failure.
void PhnBookTest::ReadOnlyBookIsNeverWritten_data() {
    QTest::addColumn<QStringList>("names"); // put into the first name, in turn
    QTest::addColumn<bool>("reported");     // at the end
    QTest::newRow("edited") << QStringList{"Edited"} << true;
    QTest::newRow("unedited") << QStringList{} << false;
    // Changed and then set back to "One", so the grid matches the file again and shutdown reports
    // nothing.
    QTest::newRow("edited back") << QStringList{"Edited", "One"} << false;
}

// The Save reports the refusal whatever the grid holds; the save at the end
// only for a book that would lose what the user changed.
void PhnBookTest::ReadOnlyBookIsNeverWritten() {
    QFETCH(QStringList, names);
    QFETCH(bool, reported);
    // A book as it may come from elsewhere: every kind of line end, an empty
    // line, a line too long for an entry, bytes that are no UTF-8. Saved, it
    // would change, though its entries would not.
    const std::string earlier = "1:One\n\n:colon:name\rName only\x1a" + std::string(300, 'x') +
                                "\r\n2:\xe9t\xe9\n3:\xc3\xa9t\xc3\xa9";
    Spit(Book(), earlier);
    // Mode 0444 makes the book read-only, so any attempt to write it fails with "Permission
    // denied".
    QCOMPARE(::chmod(Book().c_str(), 0444), 0);
    auto form = NewForm();
    for (const QString& name : names)
        form->StringGrid1->SetCells(0, 1, name);
    QString text;
    AnswerBox(&text);
    form->SaveItem->trigger();
    const QString refusal =
        "Cannot create file " + QString::fromStdString(Book()) + ". Permission denied";
    QCOMPARE(text, refusal);
    (void)TakeShutdownFailures();
    form.reset();
    const std::vector<TShutdownFailure> failures = TakeShutdownFailures();
    // One failure when the grid differs from the file, none otherwise.
    QCOMPARE(failures.size(), std::size_t(reported ? 1 : 0));
    if (reported) {
        QCOMPARE(failures.front().fileName, Book());
        QCOMPARE(QString::fromStdString(failures.front().message), refusal);
    }
    // The file is unchanged byte for byte, and its mode is still 0444.
    QCOMPARE(Slurp(Book()), earlier);
    struct stat st {};
    QCOMPARE(::stat(Book().c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0444));
}

// The in-place editor of the current cell, opened with F2 as a user does.
static QLineEdit* EditCell(TStringGrid* grid) {
    // A null widget sends the key to the widget with focus, as a keyboard would.
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_F2);
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // Null unless F2 opened a line edit inside this grid, so a test sees an editor that never
    // opened.
    return edit != nullptr && grid->isAncestorOf(edit) ? edit : nullptr;
}

// Line breaks and 0x1A are turned into spaces on every way into a cell, so a name can never end a
// line in the file.
void PhnBookTest::EditorKeepsLineBreaksOut() {
    Spit(Book(), "1:One\r\n2:Two\r\n");
    auto form = NewForm();
    ShowForm(form.get());
    TStringGrid* grid = form->StringGrid1;
    grid->SetCurrentCell(0, 1);
    // A CR LF pair becomes one space and 0x1A becomes another: "9\r\n8:Evil\x1aZ" ends up as "9
    // 8:Evil Z".
    QApplication::clipboard()->setText("9\r\n8:Evil\x1aZ");
    QLineEdit* edit = EditCell(grid);
    QVERIFY(edit);
    // Selects the text so the paste replaces "One" instead of being added to it.
    edit->selectAll();
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    QCOMPARE(grid->Cells(0, 1), QString("9 8:Evil Z"));
    // Typed or dropped text takes the same way; so does one set from outside.
    grid->SetCurrentCell(0, 2);
    edit = EditCell(grid);
    QVERIFY(edit);
    // end(false) moves the cursor to the end without selecting, so the insert appends to "Two".
    edit->end(false);
    // Here each lone LF, CR and 0x1A becomes its own space, giving "Two A B ".
    edit->insert("\nA\rB\x1a");
    QCOMPARE(edit->text(), QString("Two A B "));
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);

    form->SaveItem->trigger();
    // The colon in the name stays; the line splits at its first colon, so "1:9 8:Evil Z" reads
    // back as phone "1".
    QCOMPARE(Slurp(Book()), std::string("1:9 8:Evil Z\r\n2:Two A B \r\n"));
    form->LoadItem->trigger();
    QCOMPARE(GridRows(grid), Rows({{"9 8:Evil Z", "1"}, {"Two A B ", "2"}, {}}));
}

// The editor stops at 255 bytes of name, counted in the encoding the book is saved in, so the cell
// holds exactly what Save will write.
void PhnBookTest::EditorStopsAtTheBytesALineHolds_data() {
    QTest::addColumn<QByteArray>("book");  // the name alone, in the file
    QTest::addColumn<QString>("added");    // typed when "typed", else pasted
    QTest::addColumn<QByteArray>("saved"); // the name as saved
    QTest::newRow("typed") << QByteArray() << QString(300, 'a') << QByteArray(255, 'a');
    // The existing "b" counts toward the limit: 1 + 254 = 255 bytes.
    QTest::newRow("pasted") << QByteArray("b") << QString(300, 'a') << "b" + QByteArray(254, 'a');
    // Each ü takes two bytes in UTF-8, so 127 of them fill 254 bytes; one more would make 256.
    QTest::newRow("pasted UTF-8, two bytes each") << QByteArray() << QString(200, QChar(0xFC))
                                                  << QByteArray(QString(127, QChar(0xFC)).toUtf8());
    // The book's own byte is not valid UTF-8, so ü stays one byte and 1 + 254 more fill 255 bytes.
    QTest::newRow("pasted into a Latin-1 book, one byte each")
        << QByteArray("\xfc") << QString(300, QChar(0xFC)) << QByteArray(255, '\xfc');
}

void PhnBookTest::EditorStopsAtTheBytesALineHolds() {
    QFETCH(QByteArray, book);
    QFETCH(QString, added);
    QFETCH(QByteArray, saved);
    // An empty book stands for no entries, so no file content is written for it.
    Spit(Book(), book.isEmpty() ? "" : (book + "\r\n").toStdString());
    auto form = NewForm();
    ShowForm(form.get());
    TStringGrid* grid = form->StringGrid1;
    grid->SetCurrentCell(0, 1);
    QLineEdit* edit = EditCell(grid);
    QVERIFY(edit);
    edit->end(false);
    // The data tag picks between typing and pasting the text.
    if (QTest::currentDataTag() == QByteArray("typed")) {
        QTest::keyClicks(static_cast<QWidget*>(nullptr), added);
    } else {
        QApplication::clipboard()->setText(added);
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_V, Qt::ControlModifier);
    }
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    // The cell holds what the file will: Save cuts nothing.
    QCOMPARE(grid->Cells(0, 1), DecodeCell(saved.toStdString()).text);
    form->SaveItem->trigger();
    // The phone is empty, so the line is the name alone with no colon.
    QCOMPARE(Bytes(Slurp(Book())), saved + "\r\n");
}

// Which book the constructor picks from the profile key PhoneBookFile.
void PhnBookTest::StartFileFromTheProfile_data() {
    QTest::addColumn<QString>("profile"); // relative to the folder; "-" no key
    QTest::addColumn<QString>("chosen");
    QTest::newRow("no key") << "-"
                            << "qarnith2.phn";
    QTest::newRow("empty key") << ""
                               << "qarnith2.phn";
    QTest::newRow("existing file") << "mine.phn"
                                   << "mine.phn";
    // A key naming a file that does not exist falls back to the default book.
    QTest::newRow("missing file") << "gone.phn"
                                  << "qarnith2.phn";
}

void PhnBookTest::StartFileFromTheProfile() {
    QFETCH(QString, profile);
    QFETCH(QString, chosen);
    Spit(dir_->filePath("mine.phn").toStdString(), "1:Mine\r\n");
    // "-" leaves the key unwritten, and an empty profile value writes an empty key.
    if (profile != "-")
        SettingsIni->WriteString("Phonebook", "PhoneBookFile",
                                 profile.isEmpty() ? "" : dir_->filePath(profile).toStdString());
    auto form = NewForm();
    QCOMPARE(QString::fromStdString(form->FileName()), dir_->filePath(chosen));
    form.reset();
    // The first shutdown creates the default file, empty for an empty book.
    QVERIFY(QFile::exists(dir_->filePath(chosen)));
    // The shutdown writes the chosen path back to the key.
    QCOMPARE(QString::fromStdString(SettingsIni->ReadString("Phonebook", "PhoneBookFile", "")),
             dir_->filePath(chosen));
    if (chosen == "qarnith2.phn")
        QCOMPARE(Slurp(Book()), std::string());
}

// Window placement read from the profile's Width, Height, Left and Top, and how each bad value is
// corrected.
void PhnBookTest::ProfilePlacesTheWindow_data() {
    QTest::addColumn<QStringList>("keys"); // Width, Height, Left, Top; "-" missing
    QTest::addColumn<QRect>("frame");
    // With no keys, the window is at (100, 200) and 300 by 300.
    QTest::newRow("no section") << QStringList{"-", "-", "-", "-"} << QRect(100, 200, 300, 300);
    // A width of -5 or a height of 0 falls back to 300; the position is still used.
    QTest::newRow("width -5, height 0")
        << QStringList{"-5", "0", "50", "60"} << QRect(50, 60, 300, 300);
    // A negative left or top becomes 10.
    QTest::newRow("left -1") << QStringList{"400", "240", "-1", "60"} << QRect(10, 60, 400, 240);
    QTest::newRow("top -3") << QStringList{"400", "240", "0", "-3"} << QRect(0, 10, 400, 240);
    // Wholly on the screen, moved no further than that takes.
    QTest::newRow("left and top far out")
        << QStringList{"400", "240", "5000", "5000"} << QRect(624, 528, 400, 240);
    QTest::newRow("at the screen's far corner")
        << QStringList{"400", "240", "1024", "768"} << QRect(624, 528, 400, 240);
    QTest::newRow("partly past the right edge")
        << QStringList{"400", "240", "800", "100"} << QRect(624, 100, 400, 240);
    QTest::newRow("just fits in the far corner")
        << QStringList{"400", "240", "624", "528"} << QRect(624, 528, 400, 240);
    // No larger than the screen can show.
    QTest::newRow("huge width and height")
        << QStringList{"2147483647", "2147483647", "0", "0"} << QRect(0, 0, 1024, 768);
    // A size no window can have is the design's: reaching past the last
    // pixel an int names, or not above 0.
    QTest::newRow("huge width") << QStringList{"2147483647", "240", "50", "60"}
                                << QRect(50, 60, 300, 240);
    QTest::newRow("the least height an int holds")
        << QStringList{"400", "-2147483648", "50", "60"} << QRect(50, 60, 400, 300);
}

void PhnBookTest::ProfilePlacesTheWindow() {
    QFETCH(QStringList, keys);
    QFETCH(QRect, frame);
    // In the same order as the values in the keys column.
    const char* names[] = {"Width", "Height", "Left", "Top"};
    for (int i = 0; i < 4; ++i)
        if (keys[i] != "-")
            SettingsIni->WriteString("Phonebook", names[i], keys[i].toStdString());
    auto form = NewForm();
    QCOMPARE(form->Window()->frameGeometry(), frame);
    // OuterWidth and OuterHeight agree with the frame geometry.
    QCOMPARE(QRect(form->Window()->pos(), QSize(form->OuterWidth(), form->OuterHeight())), frame);
    // With no CloseOnLeave key, the item starts checked.
    QVERIFY(form->CloseOnLeaveItem->isChecked());
}

// Destroying the form writes its Phonebook section with the keys in a fixed order.
void PhnBookTest::DestroyWritesTheSectionInOrder() {
    SettingsIni->WriteBool("Phonebook", "CloseOnLeave", false);
    {
        auto form = NewForm();
        QVERIFY(!form->CloseOnLeaveItem->isChecked());
        // 240 is ten whole rows of 24, so no rounding changes it.
        form->SetOuterSize(350, 240);
        form->Window()->move(40, 60);
    }
    QCOMPARE(PhoneBookForm, nullptr);
    const QString text =
        QString::fromStdString(Slurp(dir_->filePath("qarnith2.INI").toStdString()));
    // Keys in the order CloseOnLeave, Top, Left, Width, Height, PhoneBookFile, each line ending in
    // CR LF or LF, with the book's path escaped for the pattern.
    const QRegularExpression section(
        QString(R"(\[Phonebook\]\r?\nCloseOnLeave=0\r?\nTop=60\r?\nLeft=40\r?\nWidth=350\r?\n)"
                R"(Height=240\r?\nPhoneBookFile=%1\r?\n)")
            .arg(QRegularExpression::escape(QString::fromStdString(Book()))));
    QVERIFY2(section.match(text).hasMatch(), qPrintable(text));

    // The next window comes back where this one was.
    auto again = NewForm();
    QCOMPARE(again->Window()->frameGeometry(), QRect(40, 60, 350, 240));
}

// Outer heights snap down to whole 24-pixel rows, but never go below three rows.
void PhnBookTest::ResizeRoundsToWholeRows_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("rounded");
    QTest::newRow("100") << 100 << 96;
    // 97 / 24 is just over 4 rows, so it snaps down to 4 × 24 = 96.
    QTest::newRow("97") << 97 << 96;
    QTest::newRow("72") << 72 << 72;
    // 50 is under three rows, so it is raised to 3 × 24 = 72.
    QTest::newRow("50") << 50 << 72;
    QTest::newRow("300") << 300 << 288;
}

void PhnBookTest::ResizeRoundsToWholeRows() {
    QFETCH(int, height);
    QFETCH(int, rounded);
    auto form = NewForm();
    ShowForm(form.get());
    // Only the height snaps; the width stays 400.
    form->SetOuterSize(400, height);
    QTRY_COMPARE_WITH_TIMEOUT(form->OuterHeight(), rounded, kTimeout);
    QCOMPARE(form->OuterWidth(), 400);
}

// The phone column takes the grid's width less the name column and 2 more, but never less than 64.
void PhnBookTest::PhoneColumnFillsTheGrid() {
    auto form = NewForm();
    ShowForm(form.get());
    TStringGrid* grid = form->StringGrid1;
    // Grid 500 wide: the window's client area is 19 more.
    const int frameWidth = form->OuterWidth() - form->Window()->width();
    // The grid sits 19 pixels in from the left, so a client width of 519 leaves the grid 500 wide.
    form->SetOuterSize(519 + frameWidth, 240);
    QTRY_COMPARE_WITH_TIMEOUT(grid->width(), 500, kTimeout);
    // 500 - 234 - 2 = 264.
    QTRY_COMPARE_WITH_TIMEOUT(grid->ColWidths(1), 264, kTimeout);

    // A wider name column takes effect with the next mouse move.
    grid->SetColWidths(0, 300);
    QTest::mouseMove(grid->viewport(), QPoint(20, 20));
    // 500 - 300 - 2 = 198.
    QTRY_COMPARE_WITH_TIMEOUT(grid->ColWidths(1), 198, kTimeout);
    grid->SetColWidths(0, 600);
    QTest::mouseMove(grid->viewport(), QPoint(30, 30));
    // 500 - 600 - 2 is negative, so the column keeps its least width of 64.
    QTRY_COMPARE_WITH_TIMEOUT(grid->ColWidths(1), 64, kTimeout);
}

// The header is 24 pixels high, like every row, so whole-row rounding also covers the header.
void PhnBookTest::HeaderRowIsAsHighAsTheRows() {
    Spit(Book(), "1:One\r\n");
    auto form = NewForm();
    ShowForm(form.get());
    TStringGrid* grid = form->StringGrid1;
    QCOMPARE(grid->horizontalHeader()->height(), 24);
    QCOMPARE(grid->rowHeight(0), 24);
    // The first entry's row begins right under the header.
    QCOMPARE(grid->viewport()->geometry().top(), grid->horizontalHeader()->geometry().bottom() + 1);
}

// When the vertical scroll bar is showing, the phone column shrinks by the bar's width.
void PhnBookTest::PhoneColumnLeavesRoomForTheScrollBar() {
    std::string book;
    // 40 rows of 24 pixels are much taller than a 240-high window, so the bar comes up.
    for (int i = 0; i < 40; ++i)
        book += std::to_string(i) + ":Entry\r\n";
    Spit(Book(), book);
    auto form = NewForm();
    ShowForm(form.get());
    TStringGrid* grid = form->StringGrid1;
    const int frameWidth = form->OuterWidth() - form->Window()->width();
    form->SetOuterSize(519 + frameWidth, 240);
    QTRY_COMPARE_WITH_TIMEOUT(grid->width(), 500, kTimeout);
    const QScrollBar* bar = grid->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), kTimeout);
    // 264 less the bar's width, with the same 500-wide grid as in PhoneColumnFillsTheGrid.
    QTRY_COMPARE_WITH_TIMEOUT(grid->ColWidths(1), 264 - bar->width(), kTimeout);
    // The phone column ends where the bar begins.
    const QHeaderView* header = grid->horizontalHeader();
    QVERIFY(header->sectionViewportPosition(1) + grid->ColWidths(1) <= grid->viewport()->width());
    QVERIFY(grid->viewport()->mapTo(grid, QPoint(grid->viewport()->width(), 0)).x() <=
            bar->mapTo(grid, QPoint(0, 0)).x());

    // A book that fits gives the room back, with no mouse move.
    Spit(Book(), "1:One\r\n");
    // Loading the one-entry book drops the bar and the column grows back to 264 without any mouse
    // move.
    form->LoadItem->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!bar->isVisible(), kTimeout);
    QTRY_COMPARE_WITH_TIMEOUT(grid->ColWidths(1), 264, kTimeout);
}

// The Insert and Delete menu items act on the current row and leave the cursor in column 1.
void PhnBookTest::InsertAndDelete_data() {
    // Entries are written as bare names with no colon, so column 0 shows "1" to "n".
    QTest::addColumn<int>("entries"); // entries 1..n named "1".."n", plus the empty row
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("insert");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("currentAfter");
    QTest::newRow("insert at the first row")
        << 2 << 1 << true << QStringList{"", "1", "2", ""} << 1;
    // Inserting at the trailing empty row adds one more empty row there.
    QTest::newRow("insert at the trailing row")
        << 2 << 3 << true << QStringList{"1", "2", "", ""} << 3;
    QTest::newRow("delete the first row") << 2 << 1 << false << QStringList{"2", ""} << 1;
    QTest::newRow("delete a middle row") << 3 << 2 << false << QStringList{"1", "3", ""} << 2;
    // Deleting the trailing empty row leaves no empty row, and the cursor moves up to row 2.
    QTest::newRow("delete the last of several rows")
        << 2 << 3 << false << QStringList{"1", "2"} << 2;
    // Deleting the only row still leaves one empty row.
    QTest::newRow("the only row stays") << 0 << 1 << false << QStringList{""} << 1;
}

void PhnBookTest::InsertAndDelete() {
    QFETCH(int, entries);
    QFETCH(int, current);
    QFETCH(bool, insert);
    QFETCH(QStringList, names);
    QFETCH(int, currentAfter);
    std::string book;
    for (int i = 1; i <= entries; ++i)
        book += std::to_string(i) + "\r\n";
    Spit(Book(), book);
    auto form = NewForm();
    TStringGrid* grid = form->StringGrid1;
    // Column 1 is chosen to show that the column is kept through the command.
    grid->SetCurrentCell(1, current);
    (insert ? form->InsertItem : form->DeleteItem)->trigger();
    QStringList shown;
    for (int r = 1; r < grid->RowCount(); ++r)
        shown << grid->Cells(0, r);
    QCOMPARE(shown, names);
    QCOMPARE(grid->Row(), currentAfter);
    QCOMPARE(grid->Col(), 1);
    // A removed row keeps no text.
    QCOMPARE(grid->Cells(0, grid->RowCount()), QString());
}

// Ctrl+Insert and Ctrl+Delete act like the menu items.
void PhnBookTest::InsertAndDeleteByKeys() {
    Spit(Book(), "1:One\r\n2:Two\r\n");
    auto form = NewForm();
    ShowForm(form.get());
    TStringGrid* grid = form->StringGrid1;
    grid->SetCurrentCell(0, 2);
    // Inserts an empty row above "Two"; the cursor stays on row 2, the new row.
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(GridRows(grid), Rows({{"One", "1"}, {}, {"Two", "2"}, {}}));
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Delete, Qt::ControlModifier);
    // The first delete removes the inserted row and the second removes "Two".
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(GridRows(grid), Rows({{"One", "1"}, {}}));
    // Insert without Ctrl is no command here.
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Insert);
    // The grid still has 3 rows: the header, "One" and the empty row.
    QCOMPARE(grid->RowCount(), 3);
}

// Three ways to select, each tried with close-on-leave on, with it off, and on a row with no
// phone.
void PhnBookTest::Select_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("closeOnLeave");
    QTest::addColumn<int>("row"); // row 1 has a phone number, row 2 none
    QTest::addColumn<QString>("phoneEdit");
    QTest::addColumn<bool>("visible");
    // Three ways times three cases makes nine rows.
    for (const char* how : {"button", "double click", "backslash"}) {
        QTest::addRow("%s, close on leave", how) << how << true << 1 << "0123 456" << false;
        QTest::addRow("%s, stays open", how) << how << false << 1 << "0123 456" << true;
        // Row 2 has no number, so the phone edit keeps "before" and the phone book stays up and
        // active.
        QTest::addRow("%s, empty phone", how) << how << true << 2 << "before" << true;
    }
}

void PhnBookTest::Select() {
    QFETCH(QString, how);
    QFETCH(bool, closeOnLeave);
    QFETCH(int, row);
    QFETCH(QString, phoneEdit);
    QFETCH(bool, visible);
    Spit(Book(), "0123 456:Office\r\nNo number\r\n");
    // Created raw and deleted by cleanup, which also nulls Form1.
    Form1 = new TForm1();
    Form1->Shown = true; // no start-up of the modem in this test
    Form1->PhoneEdit->setText("before");
    Form1->Window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1->Window(), kTimeout));
    auto form = NewForm();
    form->CloseOnLeaveItem->setChecked(closeOnLeave);
    ShowForm(form.get());
    TStringGrid* grid = form->StringGrid1;
    grid->SetCurrentCell(0, row);

    if (how == "button") {
        QTest::mouseClick(form->SelectButton, Qt::LeftButton);
    } else if (how == "double click") {
        // Grid row r is model row r - 1, because the header is not a model row; the double click
        // lands on the cell's center.
        const QRect cell = grid->visualRect(grid->model()->index(row - 1, 0));
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    } else {
        // Backslash is a select key, sent to the focused grid.
        QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Backslash);
    }
    QCOMPARE(Form1->PhoneEdit->text(), phoneEdit);
    QCOMPARE(form->Window()->isVisible(), visible);
    // When a number was taken and the phone book stays open, the main window is activated.
    if (visible && phoneEdit != "before")
        QTRY_VERIFY_WITH_TIMEOUT(Form1->Window()->isActiveWindow(), kTimeout);
    if (phoneEdit == "before")
        QVERIFY(form->Window()->isActiveWindow());
    // Hidden before cleanup deletes it, so the next test starts with no extra window.
    Form1->Window()->hide();
}

// Backslash is a select key, so while typing a name it is neither inserted nor acted on.
void PhnBookTest::BackslashNeverReachesACell() {
    Spit(Book(), "No number\r\n");
    auto form = NewForm();
    ShowForm(form.get());
    TStringGrid* grid = form->StringGrid1;
    grid->SetCurrentCell(0, 1);
    // Typing starts an edit in place; the backslash goes nowhere.
    QTest::keyClicks(static_cast<QWidget*>(nullptr), "ab\\c");
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    // The backslash was dropped and the other letters kept, and with no phone on the row nothing
    // was selected.
    QCOMPARE(grid->Cells(0, 1), QString("abc"));
    QVERIFY(form->Window()->isVisible());
}

// Only a real Esc hides the window, and Shift+Esc does not.
void PhnBookTest::EscHidesShiftEscDoesNot() {
    auto form = NewForm();
    ShowForm(form.get());
    // A Czech or Slovak letter whose code point lies where Esc's key code does.
    QTest::sendKeyEvent(QTest::Click, static_cast<QWidget*>(nullptr), Qt::Key(0x10E),
                        QString(QChar(0x10F)), Qt::NoModifier);
    QVERIFY(form->Window()->isVisible());
    // The letter opened an editor in the cell but is not stored until Return.
    QCOMPARE(form->StringGrid1->Cells(0, 1), QString()); // typed into the cell it opened
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    QCOMPARE(form->StringGrid1->Cells(0, 1), QString(QChar(0x10F)));
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Escape, Qt::ShiftModifier);
    QVERIFY(form->Window()->isVisible());
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!form->Window()->isVisible(), kTimeout);
    // Hidden, not gone: it comes back with its book.
    ShowForm(form.get());
    // The grid still has its two rows, so hiding kept the form and its contents.
    QCOMPARE(form->StringGrid1->RowCount(), 2);
}

// Page Up, Page Down, Up and Down move focus from the select button to the grid.
void PhnBookTest::KeysReachingTheWindowFocusTheGrid() {
    Spit(Book(), "1:One\r\n2:Two\r\n");
    auto form = NewForm();
    ShowForm(form.get());
    for (const Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Up, Qt::Key_Down}) {
        form->SelectButton->setFocus();
        // Each key is sent only once the button really has focus, so the check below shows the key
        // moved it.
        QTRY_VERIFY_WITH_TIMEOUT(form->SelectButton->hasFocus(), kTimeout);
        QTest::keyClick(static_cast<QWidget*>(nullptr), key);
        // On failure the message names the key in hexadecimal.
        QVERIFY2(form->StringGrid1->hasFocus(), qPrintable(QString::number(key, 16)));
    }
    // Home is none of them.
    form->SelectButton->setFocus();
    QTest::keyClick(static_cast<QWidget*>(nullptr), Qt::Key_Home);
    QVERIFY(form->SelectButton->hasFocus());
}

// Whether the form hides when another window becomes active.
void PhnBookTest::LeavingHidesOnlyWithCloseOnLeave_data() {
    QTest::addColumn<bool>("closeOnLeave");
    QTest::newRow("checked") << true;
    QTest::newRow("unchecked") << false;
}

void PhnBookTest::LeavingHidesOnlyWithCloseOnLeave() {
    QFETCH(bool, closeOnLeave);
    auto form = NewForm();
    form->CloseOnLeaveItem->setChecked(closeOnLeave);
    // Another window, made active first so there is somewhere to go when leaving the form.
    QWidget other;
    other.move(600, 100);
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other, kTimeout));
    ShowForm(form.get());

    // The form's own popup menu, opened and then closed, must not count as leaving the window.
    form->PhoneBookMenu->popup(form->Window()->mapToGlobal(QPoint(30, 30)));
    QVERIFY(QTest::qWaitForWindowExposed(form->PhoneBookMenu, kTimeout));
    form->PhoneBookMenu->close();
    QVERIFY(form->Window()->isVisible());

    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other, kTimeout));
    if (closeOnLeave)
        QTRY_VERIFY_WITH_TIMEOUT(!form->Window()->isVisible(), kTimeout);
    else
        QVERIFY(form->Window()->isVisible());
}

// Both the file dialog and the box it leads to are the form's own, so with close-on-leave checked
// the form stays visible through them.
void PhnBookTest::OwnDialogsDoNotCountAsLeaving() {
    const QString pipe = dir_->filePath("pipe.phn");
    // A FIFO offered as the new book, so the load fails and the box comes up.
    QCOMPARE(::mkfifo(pipe.toUtf8().constData(), 0644), 0);
    Spit(Book(), "1:One\r\n");
    auto form = NewForm();
    QVERIFY(form->CloseOnLeaveItem->isChecked());
    ShowForm(form.get());
    // The file dialog, then the box telling that the chosen book is unreadable.
    QString title;
    AnswerFileDialog(pipe, &title);
    QString text;
    AnswerBox(&text);
    form->ChangeItem->trigger();
    QVERIFY(!title.isEmpty());
    // The box comes after the dialog closes, so its text is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), kTimeout);
    QVERIFY2(text.contains("pipe.phn"), qPrintable(text));
    QVERIFY(form->Window()->isVisible());
    // The failed load keeps the grid as it was, open for input.
    QCOMPARE(GridRows(form->StringGrid1), Rows({{"One", "1"}, {}}));
    QVERIFY(form->StringGrid1->isEnabled());
    // The book it could not read stays as it is at shutdown.
    form.reset();
    struct stat st {};
    // lstat shows the node is still a FIFO after the shutdown.
    QCOMPARE(::lstat(pipe.toUtf8().constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

// Each trigger flips the checkable item exactly once.
void PhnBookTest::CloseOnLeaveItemFlipsOnce() {
    auto form = NewForm();
    QVERIFY(form->CloseOnLeaveItem->isChecked());
    form->CloseOnLeaveItem->trigger();
    QVERIFY(!form->CloseOnLeaveItem->isChecked());
    form->CloseOnLeaveItem->trigger();
    QVERIFY(form->CloseOnLeaveItem->isChecked());
}

int main(int argc, char** argv) {
    // The window's corrections are checked against a screen of 1024 x 768;
    // the offscreen platform takes its screens from a file.
    QTemporaryDir configDir;
    // A screen file for the offscreen platform.
    const QString config = configDir.filePath("screen.json");
    QFile file(config);
    // Exits with 2 when the configuration file cannot be written.
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    // One screen at (0, 0), 1024 by 768, at 96 DPI with a pixel ratio of 1, matching the checks in
    // initTestCase.
    file.write(R"({"screens": [{"name": "test", "x": 0, "y": 0, "width": 1024, "height": 768,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    // Set before the application object is made, because the platform is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    TApplication app(argc, argv);
    PhnBookTest test;
    // QTest's result goes through ExitStatusWithGuardCheck together with the application.
    return ExitStatusWithGuardCheck(QTest::qExec(&test, argc, argv), app);
}

#include "PhnBookTest.moc"
