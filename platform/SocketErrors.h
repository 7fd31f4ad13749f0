#pragma once

#include "platform/Exception.h"

#include <cerrno>
#include <string>
#include <system_error>

// Errors of the socket layer. The Ethernet meter turns some of them into its
// own meter error and lets the others through unchanged, so each kind has a
// class of its own.
class ESocket : public Exception {
public:
    using Exception::Exception;
};

// A failure that the system reports with an error number. The message is
// "Socket Error # <number>" CR LF and the system's description.
class ESocketError : public ESocket {
public:
    ESocketError(int errorCode, const std::string& description);
    explicit ESocketError(const std::error_code& error);

    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// No connection within the connect time-out.
class EConnectTimeout : public ESocket {
public:
    EConnectTimeout()
        : ESocket("Connect timed out.")
    {}
};

// The peer closed the connection while bytes were still wanted.
class EConnClosedGracefully : public ESocket {
public:
    EConnClosedGracefully()
        : ESocket("Connection Closed Gracefully.")
    {}
};

// More bytes than a line may hold arrived without a line feed.
class EMaxLineLength : public ESocket {
public:
    EMaxLineLength()
        : ESocket("Max line length exceeded.")
    {}
};

class EAlreadyConnected : public ESocket {
public:
    EAlreadyConnected()
        : ESocket("Already connected.")
    {}
};

class ENotConnected : public ESocket {
public:
    ENotConnected()
        : ESocket("Not connected.")
    {}
};

// The error number with which this system refuses a connection.
inline constexpr int socketErrorConnectionRefused = ECONNREFUSED;
