#include "LogForm.h"

TLogForm* LogForm = nullptr;

TLogForm::TLogForm() : window_(std::make_unique<QWidget>()) {
    window_->setObjectName("LogForm");
}

TLogForm::~TLogForm() = default;
