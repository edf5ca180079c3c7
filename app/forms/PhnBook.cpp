#include "PhnBook.h"

TPhoneBookForm* PhoneBookForm = nullptr;

TPhoneBookForm::TPhoneBookForm() : window_(std::make_unique<QWidget>()) {
    window_->setObjectName("PhoneBookForm");
}

TPhoneBookForm::~TPhoneBookForm() = default;
