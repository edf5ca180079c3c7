#pragma once

#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QEvent;
class QFileDialog;
class QMenu;
class QPushButton;
class TStringGrid;

// The phone book: a grid of names and phone numbers loaded from a text file,
// edited in place, picked into the main window's number field. Created hidden
// at start-up, shown from the main window, only hidden when closed; its size,
// position, the Close On Leave option and the book's path live in the profile
// section "Phonebook".
class TPhoneBookForm : public QObject {
    Q_OBJECT
public:
    TPhoneBookForm();
    ~TPhoneBookForm() override;
    QWidget* Window() const { return window_.get(); }

    // Life cycle.
    void Form2OnCreate(QObject* sender);
    void PhoneBookFormOnDestroy(QObject* sender);
    void PhoneBookFormOnShow(QObject* sender);
    void Form2OnDeactivate(QObject* sender);
    void Form2OnResize(QObject* sender);

    // Keys (codes of KeyCodes.h).
    void PhoneBookFormOnScan(QObject* sender, std::uint32_t& keyCode);
    void PhoneBookFormOnTranslateShortCut(QObject* sender, std::uint32_t keyCode);
    void StringGrid1OnScan(QObject* sender, std::uint32_t& keyCode);
    void StringGrid1OnKeyPress(QObject* sender, QChar& key);

    // Mouse, button and menu.
    void StringGrid1OnMouseDblClick(QObject* sender);
    void StringGrid1OnMouseMove(QObject* sender);
    void SelectButtonOnClick(QObject* sender);
    void InsertItemOnClick(QObject* sender);
    void DeleteItemOnClick(QObject* sender);
    void CloseOnLeaveItemOnClick(QObject* sender);
    void LoadItemOnClick(QObject* sender);
    void SaveItemOnClick(QObject* sender);
    void ChangeItemOnClick(QObject* sender);

    // The path of the current book.
    const std::string& FileName() const { return fileName_; }

    // The whole window's size, frame included, as the profile stores it.
    int OuterWidth() const;
    int OuterHeight() const;
    void SetOuterSize(int width, int height);

    // The controls, in declaration order; owned by the window.
    TStringGrid* StringGrid1 = nullptr;
    QPushButton* SelectButton = nullptr;
    QAction* CloseOnLeaveItem = nullptr;
    QAction* DeleteItem = nullptr;
    QAction* InsertItem = nullptr;
    QMenu* PhoneBookMenu = nullptr;
    QAction* LoadItem = nullptr;
    QAction* SaveItem = nullptr;
    QAction* ChangeItem = nullptr;
    QFileDialog* SystemOpenDialog1 = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SelectEntry();
    void FocusGrid();
    void InsertRow();
    void DeleteRow();
    void FitColumns();
    // The book as the grid holds it, in the file's form.
    std::string BookText();
    void SaveBook(const std::string& data);

    void PlaceControls();
    void RenewCaption();
    void WatchCompleterPopup();
    void ReportStartupFailure();
    // Runs a menu action; its own dialogs and error boxes do not count as
    // leaving the window.
    void RunOwnAction(const std::function<void()>& action);

    std::unique_ptr<QWidget> window_;
    std::string fileName_;
    // The book on disk could not be read by the last load of it: the shutdown
    // leaves it alone rather than replace it by what the grid holds.
    bool bookUnread_ = false;
    // The book's bytes as last read or saved: the user changed the book when
    // what the grid holds would be saved otherwise than they would.
    std::string bookAsRead_;
    std::string startupFailure_;
    int ownActions_ = 0;
    // The list of the file dialog's name completer.
    QPointer<QWidget> completerPopup_;
};

extern TPhoneBookForm* PhoneBookForm;

// Nothing to register with Qt; kept so start-up reads the same for every unit.
void PhnbookUnitInit();
