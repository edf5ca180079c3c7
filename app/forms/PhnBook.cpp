#include "PhnBook.h"

#include "Fonts.h"
#include "Globals.h"
#include "IniFile.h"
#include "KeyCodes.h"
#include "Phn.h"
#include "PhnBookFile.h"
#include "ShortString.h"
#include "StringGrid.h"
#include "TApplication.h"
#include "WindowFrame.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCompleter>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QValidator>

#include <algorithm>

TPhoneBookForm* PhoneBookForm = nullptr;

void PhnbookUnitInit() {}

namespace {

const char* const kSection = "Phonebook";
constexpr int kClientWidth = 482;
constexpr int kClientHeight = 316;
constexpr int kNameWidth = 234;
constexpr int kPhoneWidth = 249;
constexpr std::uint32_t kEsc = kcVirtualKey + VK::ESC;
constexpr std::uint32_t kPageUp = kcVirtualKey + VK::PAGEUP;
constexpr std::uint32_t kPageDown = kcVirtualKey + VK::PAGEDOWN;
constexpr std::uint32_t kUp = kcVirtualKey + VK::UP;
constexpr std::uint32_t kDown = kcVirtualKey + VK::DOWN;
constexpr std::uint32_t kCtrlInsert = kcVirtualKey + kcCtrl + VK::INSERT;
constexpr std::uint32_t kCtrlDelete = kcVirtualKey + kcCtrl + VK::DELETE;

// Marks a cell whose bytes were no UTF-8 and are shown as Latin-1.
constexpr int kLatin1Role = Qt::UserRole + 1;

std::string CellBytes(const QTableWidgetItem* cell) {
    if (cell == nullptr)
        return {};
    return EncodeCell(cell->text(), cell->data(kLatin1Role).toBool());
}

QTableWidgetItem* NewCell(const std::string& bytes) {
    TCellText cell = DecodeCell(bytes);
    auto* item = new QTableWidgetItem(cell.text);
    if (cell.latin1)
        item->setData(kLatin1Role, true);
    return item;
}

std::string PathOf(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

// Keeps an edit in place fit for the book (FitCellText). It remembers the
// text it last let through: that is the text an edit started from.
class TCellValidator : public QValidator {
public:
    TCellValidator(bool latin1, QObject* parent) : QValidator(parent), latin1_(latin1) {}

    State validate(QString& input, int& pos) const override {
        input = FitCellText(last_, input, pos, latin1_);
        last_ = input;
        return Acceptable;
    }

private:
    bool latin1_;
    mutable QString last_;
};

// The grid's in-place editor, with the book's rules for what a cell holds;
// typed and pasted text alike pass them.
class TCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            edit->setValidator(new TCellValidator(index.data(kLatin1Role).toBool(), edit));
        return editor;
    }
};

} // namespace

TPhoneBookForm::TPhoneBookForm() : window_(std::make_unique<QWidget>()) {
    window_->setObjectName("PhoneBookForm");
    window_->setWindowTitle("Phone Book");
    window_->setWindowIcon(QIcon(":/pictures/phonebook.png"));
    // Closing only hides it, and an open phone book keeps no program alive.
    window_->setAttribute(Qt::WA_QuitOnClose, false);
    window_->resize(kClientWidth, kClientHeight);
    // The native window exists from here on, so that its frame is watched
    // from the first show on.
    window_->winId();

    StringGrid1 = new TStringGrid(window_.get());
    StringGrid1->setObjectName("StringGrid1");
    StringGrid1->SetColCount(2);
    StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A double click picks the entry; typing or F2 edits the cell in place.
    StringGrid1->setEditTriggers(QAbstractItemView::AnyKeyPressed |
                                 QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::SelectedClicked);
    StringGrid1->SetColWidths(0, kNameWidth);
    StringGrid1->SetColWidths(1, kPhoneWidth);
    StringGrid1->setItemDelegate(new TCellDelegate(StringGrid1));
    StringGrid1->viewport()->setMouseTracking(true);
    StringGrid1->viewport()->installEventFilter(this);
    // The phone column makes room for the scroll bar when rows bring it.
    StringGrid1->verticalScrollBar()->installEventFilter(this);

    SelectButton = new QPushButton("<", window_.get());
    SelectButton->setObjectName("SelectButton");
    SelectButton->setDefault(true);
    QWidget::setTabOrder(StringGrid1, SelectButton);
    connect(SelectButton, &QPushButton::clicked, this,
            Guarded([this] { SelectButtonOnClick(SelectButton); }));

    PhoneBookMenu = new QMenu(window_.get());
    PhoneBookMenu->setObjectName("PhoneBookMenu");
    PhoneBookMenu->setFont(ScreenFont("WarpSans Bold", 9));
    LoadItem = PhoneBookMenu->addAction("Load");
    LoadItem->setObjectName("LoadItem");
    SaveItem = PhoneBookMenu->addAction("Save");
    SaveItem->setObjectName("SaveItem");
    ChangeItem = PhoneBookMenu->addAction("Change");
    ChangeItem->setObjectName("ChangeItem");
    // Qt menus have one column; a separator marks where the second began.
    PhoneBookMenu->addSeparator();
    InsertItem = PhoneBookMenu->addAction("Insert Entry");
    InsertItem->setObjectName("InsertItem");
    DeleteItem = PhoneBookMenu->addAction("Delete Entry");
    DeleteItem->setObjectName("DeleteItem");
    CloseOnLeaveItem = PhoneBookMenu->addAction("Close On Leave");
    CloseOnLeaveItem->setObjectName("CloseOnLeaveItem");
    CloseOnLeaveItem->setCheckable(true);

    connect(LoadItem, &QAction::triggered, this,
            [this] { RunOwnAction([this] { LoadItemOnClick(LoadItem); }); });
    connect(SaveItem, &QAction::triggered, this,
            [this] { RunOwnAction([this] { SaveItemOnClick(SaveItem); }); });
    connect(ChangeItem, &QAction::triggered, this,
            [this] { RunOwnAction([this] { ChangeItemOnClick(ChangeItem); }); });
    connect(InsertItem, &QAction::triggered, this,
            [this] { GuardedCall([this] { InsertItemOnClick(InsertItem); }); });
    connect(DeleteItem, &QAction::triggered, this,
            [this] { GuardedCall([this] { DeleteItemOnClick(DeleteItem); }); });
    // Qt flips a checkable item before "triggered" arrives; the click handler
    // does the flip itself, so Qt's is undone first.
    connect(CloseOnLeaveItem, &QAction::triggered, this, Guarded([this] {
                CloseOnLeaveItem->setChecked(!CloseOnLeaveItem->isChecked());
                CloseOnLeaveItemOnClick(CloseOnLeaveItem);
            }));

    StringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(StringGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PhoneBookMenu->popup(StringGrid1->viewport()->mapToGlobal(pos));
    });

    SystemOpenDialog1 = new QFileDialog(window_.get(), "Open phonebook");
    SystemOpenDialog1->setObjectName("SystemOpenDialog1");
    SystemOpenDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
    SystemOpenDialog1->setNameFilter("*.phn");
    SystemOpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name that does not exist is let through; Change then ignores it.
    SystemOpenDialog1->setFileMode(QFileDialog::AnyFile);
    // The name field's completer may still be busy reading the folder when
    // Enter closes the dialog, and show its list afterwards, alone on the
    // screen; the list goes with the dialog.
    connect(SystemOpenDialog1, &QDialog::finished, this, [this] {
        if (!completerPopup_.isNull())
            completerPopup_->hide();
    });

    SetOnTranslateShortCut(window_.get(), [this](std::uint32_t keyCode) {
        PhoneBookFormOnTranslateShortCut(window_.get(), keyCode);
    });
    SetOnScan(window_.get(),
              [this](std::uint32_t& keyCode) { PhoneBookFormOnScan(window_.get(), keyCode); });
    SetOnScan(StringGrid1,
              [this](std::uint32_t& keyCode) { StringGrid1OnScan(StringGrid1, keyCode); });
    SetOnKeyPress(StringGrid1, [this](QChar& key) { StringGrid1OnKeyPress(StringGrid1, key); });

    PlaceControls();
    window_->installEventFilter(this);

    Form2OnCreate(window_.get());
}

TPhoneBookForm::~TPhoneBookForm() {
    window_->removeEventFilter(this);
    StringGrid1->viewport()->removeEventFilter(this);
    StringGrid1->verticalScrollBar()->removeEventFilter(this);
    if (!completerPopup_.isNull())
        completerPopup_->removeEventFilter(this);
    SetOnTranslateShortCut(window_.get(), {});
    SetOnScan(window_.get(), {});
    SetOnScan(StringGrid1, {});
    SetOnKeyPress(StringGrid1, {});
    if (PhoneBookForm == this)
        PhoneBookForm = nullptr;
    try {
        PhoneBookFormOnDestroy(window_.get());
    } catch (const Exception& e) {
        if (TApplication* app = Application())
            app->HandleException(e);
    }
}

bool TPhoneBookForm::eventFilter(QObject* watched, QEvent* event) {
    return GuardedFilter([&] {
        if (watched == window_.get()) {
            switch (event->type()) {
            case QEvent::Show:
                PhoneBookFormOnShow(window_.get());
                break;
            case QEvent::Resize:
                PlaceControls();
                Form2OnResize(window_.get());
                // The rounding may have changed the size without a resize event
                // of its own.
                PlaceControls();
                FitColumns();
                break;
            case QEvent::WindowDeactivate:
                Form2OnDeactivate(window_.get());
                break;
            default:
                break;
            }
        } else if (watched == StringGrid1->viewport()) {
            if (event->type() == QEvent::MouseButtonDblClick) {
                StringGrid1OnMouseDblClick(StringGrid1);
                return true;
            }
            if (event->type() == QEvent::MouseMove)
                StringGrid1OnMouseMove(StringGrid1);
        } else if (watched == StringGrid1->verticalScrollBar()) {
            if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
                FitColumns();
        } else if (watched == completerPopup_.data() && event->type() == QEvent::Show &&
                   !SystemOpenDialog1->isVisible()) {
            QMetaObject::invokeMethod(completerPopup_.data(), &QWidget::hide, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    });
}

int TPhoneBookForm::OuterWidth() const {
    return OuterSize(window_.get()).width();
}

int TPhoneBookForm::OuterHeight() const {
    return OuterSize(window_.get()).height();
}

void TPhoneBookForm::SetOuterSize(int width, int height) {
    ::SetOuterSize(window_.get(), QSize(width, height));
}

void TPhoneBookForm::PlaceControls() {
    const int width = window_->width();
    const int height = window_->height();
    // The button strip over the whole height; the grid beside it, 2 pixels
    // off the top and bottom edges.
    SelectButton->setGeometry(0, 0, 18, height);
    StringGrid1->setGeometry(19, 2, std::max(width - 19, 0), std::max(height - 4, 0));
}

void TPhoneBookForm::RunOwnAction(const std::function<void()>& action) {
    ++ownActions_;
    GuardedCall(action);
    --ownActions_;
}

void TPhoneBookForm::Form2OnCreate(QObject* /*sender*/) {
    StringGrid1->SetRowCount(2);
    StringGrid1->SetCells(0, 0, "Name");
    StringGrid1->SetCells(1, 0, "Phone");
    StringGrid1->SetCurrentCell(0, 1);

    CloseOnLeaveItem->setChecked(SettingsIni->ReadBool(kSection, "CloseOnLeave", true));

    const int width = SettingsIni->ReadInteger(kSection, "Width", 300);
    const int height = SettingsIni->ReadInteger(kSection, "Height", 300);
    int left = SettingsIni->ReadInteger(kSection, "Left", 100);
    int top = SettingsIni->ReadInteger(kSection, "Top", 200);
    if (left < 0)
        left = 10;
    if (top < 0)
        top = 10;
    // A profile written on another screen must not leave the window where
    // the user cannot reach it, nor larger than the screen can show (a huge
    // one would take the memory and the time to paint it). The screen the
    // window lies on judges it, not the primary one alone.
    // A size no window can have is the design's.
    const QPoint place(left, top);
    SetOuterGeometry(window_.get(),
                     OnScreen(place, StoredSize(place, QSize(width, height), QSize(300, 300))));

    fileName_ = CutShortString(SettingsIni->ReadString(kSection, "PhoneBookFile", ""));
    if (!BookFileExists(fileName_))
        fileName_ = CutShortString(AppDir + "qarnith2.phn");
    // A book that does not exist yet is the empty grid.
    bookAsRead_ = BookText();
    // The main window's quick dial needs the window, so a book that cannot
    // be read leaves it empty; the user hears of it when the book is opened.
    try {
        LoadItemOnClick(nullptr);
    } catch (const Exception& e) {
        startupFailure_ = e.Message();
    }
}

void TPhoneBookForm::PhoneBookFormOnDestroy(QObject* /*sender*/) {
    // The section and the book are saved each on its own: a profile that
    // cannot be written must not cost the book its edits.
    if (SettingsIni) {
        try {
            // The section is one save: one replacement of the file.
            TIniFileUpdate update(*SettingsIni);
            SettingsIni->WriteBool(kSection, "CloseOnLeave", CloseOnLeaveItem->isChecked());
            // Where the platform does not place windows, the stored place
            // stays.
            if (PlacesWindows()) {
                SettingsIni->WriteInteger(kSection, "Top", OuterPos(window_.get()).y());
                SettingsIni->WriteInteger(kSection, "Left", OuterPos(window_.get()).x());
            }
            SettingsIni->WriteInteger(kSection, "Width", OuterWidth());
            SettingsIni->WriteInteger(kSection, "Height", OuterHeight());
            SettingsIni->WriteString(kSection, "PhoneBookFile", fileName_);
            update.Commit();
        } catch (const Exception& e) {
            NoteShutdownFailure(SettingsIni->FileName(), e.Message());
        }
    }
    // A book that could not be read is not replaced by what the grid holds.
    if (bookUnread_)
        return;
    // A book that cannot be written joins the shutdown report with its
    // reason, as the profile's failures do; nobody else would hear of the
    // lost edits. A book the user did not change loses nothing: one kept
    // read-only on purpose must not complain at every end.
    std::string data;
    const auto note = [this, &data](const std::string& message) {
        if (data != SavedBookText(bookAsRead_))
            NoteShutdownFailure(fileName_, message);
    };
    try {
        data = BookText();
        SaveBook(data);
    } catch (const Exception& e) {
        note(e.Message());
    } catch (const std::exception& e) {
        note(e.what());
    } catch (...) {
    }
}

void TPhoneBookForm::PhoneBookFormOnShow(QObject* /*sender*/) {
    FocusGrid();
    RenewCaption();
    if (!startupFailure_.empty())
        QTimer::singleShot(0, this, [this] { ReportStartupFailure(); });
}

void TPhoneBookForm::WatchCompleterPopup() {
    const auto* nameEdit = SystemOpenDialog1->findChild<QLineEdit*>("fileNameEdit");
    QCompleter* completer = nameEdit != nullptr ? nameEdit->completer() : nullptr;
    if (completer == nullptr || completer->popup() == completerPopup_.data())
        return;
    if (!completerPopup_.isNull())
        completerPopup_->removeEventFilter(this);
    completerPopup_ = completer->popup();
    completerPopup_->installEventFilter(this);
}

void TPhoneBookForm::RenewCaption() {
    const std::string caption = CutShortString("Phone Book >> " + fileName_);
    window_->setWindowTitle(QString::fromUtf8(caption.data(), qsizetype(caption.size())));
}

void TPhoneBookForm::ReportStartupFailure() {
    if (startupFailure_.empty())
        return;
    const std::string message = std::move(startupFailure_);
    startupFailure_.clear();
    RunOwnAction([&message] { throw Exception(message); });
}

void TPhoneBookForm::Form2OnDeactivate(QObject* /*sender*/) {
    // The window's own file dialog or error box takes the activation for a
    // moment; that is no leaving.
    if (ownActions_ > 0)
        return;
    if (CloseOnLeaveItem->isChecked())
        window_->close();
}

void TPhoneBookForm::Form2OnResize(QObject* /*sender*/) {
    try {
        FitColumns();
        // A maximised window has the window manager's size; rounding it
        // would undo the maximise.
        if (IsMaximised(window_.get()))
            return;
        const int rowHeight = StringGrid1->DefaultRowHeight();
        if (rowHeight <= 0)
            throw Exception("Division by zero");
        const int height = OuterHeight();
        const int whole = height / rowHeight * rowHeight;
        const int wanted = whole > 3 * rowHeight ? whole : 3 * rowHeight;
        if (wanted != height)
            SetOuterSize(OuterWidth(), wanted);
    } catch (...) {
    }
}

void TPhoneBookForm::FitColumns() {
    // The scroll bar, when shown, takes its width off the grid's.
    const QScrollBar* bar = StringGrid1->verticalScrollBar();
    const int barWidth = bar->isVisibleTo(StringGrid1) ? bar->width() : 0;
    const int width = StringGrid1->rect().width() - barWidth - StringGrid1->ColWidths(0) - 2;
    StringGrid1->SetColWidths(1, width > 0 ? width : StringGrid1->DefaultColWidth());
}

void TPhoneBookForm::PhoneBookFormOnScan(QObject* /*sender*/, std::uint32_t& keyCode) {
    switch (keyCode) {
    case kPageUp:
    case kPageDown:
    case kUp:
    case kDown:
        FocusGrid();
        break;
    default:
        break;
    }
}

void TPhoneBookForm::PhoneBookFormOnTranslateShortCut(QObject* /*sender*/, std::uint32_t keyCode) {
    if (keyCode == kEsc)
        window_->close();
}

void TPhoneBookForm::StringGrid1OnScan(QObject* /*sender*/, std::uint32_t& keyCode) {
    if (keyCode == kCtrlInsert)
        InsertRow();
    else if (keyCode == kCtrlDelete)
        DeleteRow();
}

void TPhoneBookForm::StringGrid1OnKeyPress(QObject* /*sender*/, QChar& key) {
    if (key == QLatin1Char('\\')) {
        key = QChar();
        SelectEntry();
    }
}

void TPhoneBookForm::StringGrid1OnMouseDblClick(QObject* /*sender*/) {
    SelectEntry();
}

void TPhoneBookForm::StringGrid1OnMouseMove(QObject* /*sender*/) {
    FitColumns();
}

void TPhoneBookForm::SelectButtonOnClick(QObject* /*sender*/) {
    SelectEntry();
}

void TPhoneBookForm::InsertItemOnClick(QObject* /*sender*/) {
    InsertRow();
}

void TPhoneBookForm::DeleteItemOnClick(QObject* /*sender*/) {
    DeleteRow();
}

void TPhoneBookForm::CloseOnLeaveItemOnClick(QObject* /*sender*/) {
    CloseOnLeaveItem->setChecked(!CloseOnLeaveItem->isChecked());
}

void TPhoneBookForm::SelectEntry() {
    try {
        const QString phone = StringGrid1->Cells(1, StringGrid1->Row());
        if (phone.isEmpty() || Form1 == nullptr)
            return;
        Form1->PhoneEdit->setText(phone);
        if (CloseOnLeaveItem->isChecked()) {
            window_->close();
        } else {
            Form1->Window()->raise();
            Form1->Window()->activateWindow();
        }
    } catch (...) {
    }
}

void TPhoneBookForm::FocusGrid() {
    StringGrid1->setFocus();
    if (StringGrid1->Row() <= 0)
        StringGrid1->SetCurrentCell(0, 1);
}

void TPhoneBookForm::InsertRow() {
    const int row = StringGrid1->Row();
    if (row < 1)
        return;
    const int col = StringGrid1->Col();
    StringGrid1->EndEdit();
    // The rows from R on move down by one; R is the new empty row.
    StringGrid1->insertRow(row - 1);
    StringGrid1->SetCurrentCell(col, row);
}

void TPhoneBookForm::DeleteRow() {
    const int row = StringGrid1->Row();
    const int last = StringGrid1->RowCount() - 1;
    if (row < 1 || row > last || (row == last && last == 1))
        return;
    const int col = StringGrid1->Col();
    StringGrid1->EndEdit();
    StringGrid1->removeRow(row - 1);
    // Gone with the last row, the current cell moves to the new last row.
    StringGrid1->SetCurrentCell(col, std::min(row, StringGrid1->RowCount() - 1));
}

void TPhoneBookForm::LoadItemOnClick(QObject* /*sender*/) {
    if (!BookFileExists(fileName_))
        return;
    // An edit still open belongs to the book being replaced.
    StringGrid1->EndEdit();
    const bool hadFocus = StringGrid1->hasFocus();
    // No input while the grid fills; enabled again whatever happens.
    StringGrid1->setEnabled(false);
    struct Reenable {
        TStringGrid* grid;
        bool focus;
        ~Reenable() {
            grid->setUpdatesEnabled(true);
            grid->setEnabled(true);
            if (focus)
                grid->setFocus();
        }
    } reenable{StringGrid1, hadFocus};

    std::string data;
    try {
        data = ReadBookFile(fileName_);
    } catch (...) {
        bookUnread_ = true;
        throw;
    }
    const std::vector<std::string> lines = SplitBookLines(data);

    const int row = StringGrid1->Row();
    const int col = StringGrid1->Col();
    // One repaint for the whole book rather than one per cell.
    StringGrid1->setUpdatesEnabled(false);
    // Every row of the earlier book goes, texts and all.
    StringGrid1->SetRowCount(1);
    StringGrid1->SetRowCount(static_cast<int>(lines.size()) + 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const TBookEntry entry = SplitBookEntry(lines[i]);
        if (!entry.name.empty())
            StringGrid1->setItem(int(i), 0, NewCell(entry.name));
        if (!entry.phone.empty())
            StringGrid1->setItem(int(i), 1, NewCell(entry.phone));
    }
    // The current cell stays where it was when the new book still has it.
    StringGrid1->SetCurrentCell(col, std::min(std::max(row, 1), StringGrid1->RowCount() - 1));
    bookUnread_ = false;
    bookAsRead_ = std::move(data);
}

void TPhoneBookForm::SaveItemOnClick(QObject* /*sender*/) {
    SaveBook(BookText());
}

std::string TPhoneBookForm::BookText() {
    // An edit still open in its cell belongs to the book.
    StringGrid1->EndEdit();
    std::string data;
    const int rows = StringGrid1->rowCount();
    for (int i = 0; i < rows; ++i) {
        const std::string line =
            JoinBookEntry(CellBytes(StringGrid1->item(i, 1)), CellBytes(StringGrid1->item(i, 0)));
        if (line.empty())
            continue;
        data += line;
        data += "\r\n";
    }
    return data;
}

void TPhoneBookForm::SaveBook(const std::string& data) {
    WriteBookFile(fileName_, data);
    bookUnread_ = false;
    bookAsRead_ = data;
}

void TPhoneBookForm::ChangeItemOnClick(QObject* /*sender*/) {
    const QString current = QString::fromStdString(fileName_);
    SystemOpenDialog1->setDirectory(QFileInfo(current).absolutePath());
    SystemOpenDialog1->selectFile("*.phn");
    WatchCompleterPopup();
    if (SystemOpenDialog1->exec() != QDialog::Accepted)
        return;
    const QStringList chosen = SystemOpenDialog1->selectedFiles();
    if (chosen.isEmpty())
        return;
    const std::string path = PathOf(chosen.front());
    if (!BookFileExists(path))
        return;
    // A cut path would name another file, and the shutdown would write the
    // book there.
    if (path.size() > MaxShortString)
        throw Exception("File name too long (" + std::to_string(path.size()) + " bytes, at most " +
                        std::to_string(MaxShortString) + "): " + path);
    fileName_ = path;
    // The caption names the new file even when it cannot be read.
    try {
        LoadItemOnClick(ChangeItem);
    } catch (...) {
        RenewCaption();
        throw;
    }
    RenewCaption();
}
