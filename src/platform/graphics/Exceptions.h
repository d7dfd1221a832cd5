// Exception classes shared by the whole program, and a printf-style formatter for their texts.
#pragma once

#include <exception>
#include <string>

// Base of every error the program raises. Holds the message text shown to the user.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

#define PIXALTO_EXCEPTION(Name, Base)        \
    class Name : public Base {               \
    public:                                  \
        using Base::Base;                    \
    }

PIXALTO_EXCEPTION(EInvalidGraphic, Exception);
PIXALTO_EXCEPTION(EInvalidGraphicOperation, Exception);
PIXALTO_EXCEPTION(EConvertError, Exception);
PIXALTO_EXCEPTION(EOutOfMemory, Exception);
PIXALTO_EXCEPTION(EStreamError, Exception);
PIXALTO_EXCEPTION(EReadError, EStreamError);
PIXALTO_EXCEPTION(EWriteError, EStreamError);
PIXALTO_EXCEPTION(EFOpenError, EStreamError);
PIXALTO_EXCEPTION(EFCreateError, EStreamError);
// A folder or device that cannot be entered or read.
PIXALTO_EXCEPTION(EInOutError, Exception);

// printf-style formatting into a std::string ("Impossible d'ouvrir le fichier %s").
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
