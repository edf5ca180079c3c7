#include "SettingsForm.h"

TSettingsForm* SettingsForm = nullptr;

TSettingsForm::TSettingsForm() : window_(std::make_unique<QWidget>()) {
    window_->setObjectName("SettingsForm");
}

TSettingsForm::~TSettingsForm() = default;
