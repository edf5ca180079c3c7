#include "Phn.h"

TForm1* Form1 = nullptr;

TForm1::TForm1() : window_(std::make_unique<QWidget>()) {
    window_->setObjectName("Form1");
}

TForm1::~TForm1() = default;
