#include "Dialogs.h"

#include "TApplication.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace {

void ShowBox(QMessageBox::Icon icon, const QString& title, const std::string& text,
             QWidget* parent) {
    // While the program is being ended from outside, a box would wait for an
    // answer that never comes.
    if (TApplication* app = Application(); app != nullptr && app->Terminated())
        return;
    QMessageBox box(icon, title, QString::fromStdString(text), QMessageBox::Ok, parent);
    box.setObjectName(icon == QMessageBox::Warning ? "WarningBox" : "InformationBox");
    box.exec();
}

} // namespace

void WarningBox(const std::string& text, QWidget* parent) {
    ShowBox(QMessageBox::Warning, "Warning", text, parent);
}

void InformationBox(const std::string& text, QWidget* parent) {
    ShowBox(QMessageBox::Information, QCoreApplication::applicationFilePath(), text, parent);
}

TDialogWindow::TDialogWindow(QWidget* parent) : QDialog(parent) {}

void TDialogWindow::reject() {
    TCloseAction action = caHide;
    // A close query that fails keeps the dialog open.
    if (CloseQuery && !GuardedCall([&] { CloseQuery(action); }))
        return;
    if (action == caNone)
        return;
    QDialog::reject();
}
