#include "LogForm.h"

#include "DateTime.h"
#include "Fonts.h"
#include "Globals.h"
#include "IniFile.h"
#include "TApplication.h"
#include "WindowFrame.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>

TLogForm* LogForm = nullptr;

namespace {

const char* const kSection = "Log";
constexpr std::size_t kMaxLineLength = 255;
// The list is emptied once it holds more than this many lines.
constexpr int kMaxLines = 100;

// The application exception handler this window installs. A named type, so
// the window can tell at its end whether the handler still points at it.
struct LogExceptionHandler {
    TLogForm* form;
    void operator()(const Exception& e) const { form->ExceptionToLog(e); }
};

} // namespace

TLogForm::TLogForm() : window_(std::make_unique<QWidget>()) {
    window_->setObjectName("LogForm");
    window_->setWindowTitle("LogForm");
    // No system menu and no minimize or maximize button; the frame stays sizeable.
    window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Not the main window: an open log must not keep the program alive.
    window_->setAttribute(Qt::WA_QuitOnClose, false);
    window_->resize(392, 298);
    // The native window exists from here on, so that its frame is watched
    // from the first show on.
    window_->winId();

    LogMemo = new QListWidget(window_.get());
    LogMemo->setObjectName("LogMemo");
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(LogMemo);

    PopupMenu1 = new QMenu(window_.get());
    PopupMenu1->setObjectName("PopupMenu1");
    PopupMenu1->setFont(ScreenFont("WarpSans Bold", 9));

    ShowMenuItem = PopupMenu1->addAction("Popup on message");
    ShowMenuItem->setObjectName("ShowMenuItem");
    ShowMenuItem->setCheckable(true);
    ShowMenuItem->setChecked(true);
    CloseMenuItem = PopupMenu1->addAction("Close on exit");
    CloseMenuItem->setObjectName("CloseMenuItem");
    CloseMenuItem->setCheckable(true);
    CloseMenuItem->setChecked(true);
    ExitMenuItem = PopupMenu1->addAction("Close");
    ExitMenuItem->setObjectName("ExitMenuItem");
    ClearMenuItem = PopupMenu1->addAction("Clear");
    ClearMenuItem->setObjectName("ClearMenuItem");

    // Qt flips a checkable item before "triggered" arrives; the click handlers
    // do the flip themselves, so Qt's is undone first.
    connect(ShowMenuItem, &QAction::triggered, this, Guarded([this] {
                ShowMenuItem->setChecked(!ShowMenuItem->isChecked());
                ShowMenuItemOnClick(ShowMenuItem);
            }));
    connect(CloseMenuItem, &QAction::triggered, this, Guarded([this] {
                CloseMenuItem->setChecked(!CloseMenuItem->isChecked());
                CloseMenuItemOnClick(CloseMenuItem);
            }));
    connect(ExitMenuItem, &QAction::triggered, this,
            Guarded([this] { ExitMenuItemOnClick(ExitMenuItem); }));
    connect(ClearMenuItem, &QAction::triggered, this,
            Guarded([this] { ClearMenuItemOnClick(ClearMenuItem); }));

    LogMemo->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(LogMemo, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu1->popup(LogMemo->viewport()->mapToGlobal(pos));
    });

    window_->installEventFilter(this);

    LogFormOnCreate(window_.get());
}

TLogForm::~TLogForm() {
    window_->removeEventFilter(this);
    if (LogForm == this) {
        LogForm = nullptr;
    }
    // A handler left pointing at this window would outlive it.
    RestoreHandler();
    try {
        LogFormOnDestroy(window_.get());
    } catch (const Exception& e) {
        if (TApplication* app = Application()) {
            app->HandleException(e);
        }
    }
}

void TLogForm::RestoreHandler() {
    TApplication* app = Application();
    if (app == nullptr) {
        return;
    }
    const auto* installed = app->OnException().target<LogExceptionHandler>();
    if (installed != nullptr && installed->form == this) {
        app->SetOnException({});
    }
}

bool TLogForm::eventFilter(QObject* watched, QEvent* event) {
    return GuardedFilter([&] {
        if (watched == window_.get()) {
            switch (event->type()) {
            case QEvent::WindowDeactivate:
                LogFormOnDeactivate(window_.get());
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    });
}

void TLogForm::AddLine(const std::string& text) {
    if (!TraceEnabled) {
        return;
    }
    if (LogMemo->count() > kMaxLines) {
        LogMemo->clear();
    }
    // Appended piece by piece: GCC 12 at -O3 misreads a string literal
    // prepended with + as overlapping copies.
    std::string line = "[";
    line += std::to_string(LineNo);
    line += "] [";
    line += FormatDateTime("hh:mm:ss", Now());
    line += "] ";
    line += text;
    if (line.size() > kMaxLineLength) {
        line.resize(kMaxLineLength);
    }
    LogMemo->addItem(QString::fromStdString(line));
    LineNo = static_cast<std::int16_t>(static_cast<std::uint16_t>(LineNo) + 1U);
    if (ShowMenuItem->isChecked()) {
        PopupLog();
    }
}

void TLogForm::PopupLog() {
    window_->show();
    window_->raise();
    window_->activateWindow();
    // An empty list has no last line; nothing is selected then.
    if (LogMemo->count() > 0) {
        LogMemo->setCurrentRow(LogMemo->count() - 1);
    }
}

void TLogForm::ExceptionToLog(const Exception& e) {
    if (std::string(e.ClassName()) == "EAbort") {
        return;
    }
    AddLine(e.Message());
    PopupLog();
}

void TLogForm::LogFormOnCreate(QObject* /*sender*/) {
    if (TApplication* app = Application()) {
        app->SetOnException(LogExceptionHandler{this});
    }
    window_->setWindowIcon(QApplication::windowIcon());
    ShowMenuItem->setChecked(SettingsIni->ReadBool(kSection, "Show", true));
    CloseMenuItem->setChecked(SettingsIni->ReadBool(kSection, "Close", true));
    // Height and Width are the window's outer size, frame included; Left and
    // Top its position on the screen. A profile written on another screen
    // must not leave the window where the user cannot reach it, nor larger
    // than the screen can show (a huge one would take the memory and the
    // time to paint it). A size no window can have is the design's.
    const int height = SettingsIni->ReadInteger(kSection, "Height", 300);
    const int width = SettingsIni->ReadInteger(kSection, "Width", 200);
    const int left = SettingsIni->ReadInteger(kSection, "Left", 220);
    const int top = SettingsIni->ReadInteger(kSection, "Top", 150);
    const QPoint place(left, top);
    SetOuterGeometry(window_.get(),
                     OnScreen(place, StoredSize(place, QSize(width, height), QSize(200, 300))));
}

void TLogForm::LogFormOnDestroy(QObject* /*sender*/) {
    if (!SettingsIni) {
        return;
    }
    // A failure is reported once with the others at the end of the shutdown.
    try {
        // The section is one save: one replacement of the file.
        TIniFileUpdate update(*SettingsIni);
        SettingsIni->WriteBool(kSection, "Show", ShowMenuItem->isChecked());
        SettingsIni->WriteBool(kSection, "Close", CloseMenuItem->isChecked());
        const QRect outer = OuterGeometry(window_.get());
        SettingsIni->WriteInteger(kSection, "Height", outer.height());
        SettingsIni->WriteInteger(kSection, "Width", outer.width());
        // Where the platform does not place windows, the stored place stays.
        if (PlacesWindows()) {
            SettingsIni->WriteInteger(kSection, "Top", outer.y());
            SettingsIni->WriteInteger(kSection, "Left", outer.x());
        }
        update.Commit();
    } catch (const Exception& e) {
        NoteShutdownFailure(SettingsIni->FileName(), e.Message());
    }
}

void TLogForm::LogFormOnDeactivate(QObject* /*sender*/) {
    if (CloseMenuItem->isChecked()) {
        window_->close();
    }
}

void TLogForm::ShowMenuItemOnClick(QObject* /*sender*/) {
    ShowMenuItem->setChecked(!ShowMenuItem->isChecked());
}

void TLogForm::CloseMenuItemOnClick(QObject* /*sender*/) {
    CloseMenuItem->setChecked(!CloseMenuItem->isChecked());
}

void TLogForm::ExitMenuItemOnClick(QObject* /*sender*/) {
    window_->close();
}

void TLogForm::ClearMenuItemOnClick(QObject* /*sender*/) {
    LogMemo->clear();
}

void AddLogLine(const std::string& text) {
    if (LogForm != nullptr) {
        LogForm->AddLine(text);
    }
}

void LogUnitInit() {}
