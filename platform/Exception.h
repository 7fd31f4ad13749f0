#pragma once

#include <exception>
#include <string>

// The common base of every error the program raises. The message is the whole
// text a user may see; what() and Message() give the same text.
class Exception : public std::exception {
public:
    explicit Exception(std::string message = {})
        : FMessage(std::move(message))
    {}

    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

private:
    std::string FMessage;
};

// A text that does not convert to a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
