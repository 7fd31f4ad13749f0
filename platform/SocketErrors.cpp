#include "platform/SocketErrors.h"

ESocketError::ESocketError(int errorCode, const std::string& description)
    : ESocket("Socket Error # " + std::to_string(errorCode) + "\r\n" + description)
    , FErrorCode(errorCode)
{}

ESocketError::ESocketError(const std::error_code& error)
    : ESocketError(error.value(), error.message())
{}
