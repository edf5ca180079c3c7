#pragma once

#include <exception>
#include <string>

// The base of every error the program raises. The class name is part of what
// the user sees ("ECommNotOpened : Can not open COM7"), so every class reports
// its own name exactly, and a handler can tell classes apart by name.
class Exception : public std::exception {
public:
    explicit Exception(std::string message = {}) : message_(std::move(message)) {}

    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string message_;
};

// Declares an exception class that adds nothing but its own name.
#define DECLARE_EXCEPTION_CLASS(Name, Base)                                                        \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        const char* ClassName() const noexcept override { return #Name; }                          \
    };

// The silent abort: it ends a handler without any message to the user.
DECLARE_EXCEPTION_CLASS(EAbort, Exception)
// A text that should have been a number.
DECLARE_EXCEPTION_CLASS(EConvertError, Exception)

// Throws EAbort; reads better at the call sites that use it as a control-flow exit.
[[noreturn]] inline void Abort() {
    throw EAbort();
}
