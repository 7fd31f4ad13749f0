#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// A TCP client over IPv4 for line-oriented exchanges. Every call that waits is
// bounded by the time-outs below, except the host-name look-up; a time-out of
// 0 or less waits without limit. Failures are the socket layer's errors
// (platform/SocketErrors.h).
class TTcpClient {
public:
    // The most bytes a line may hold before its line feed.
    static constexpr std::size_t MaxLineLength = 16384;

    TTcpClient();
    ~TTcpClient();

    TTcpClient(const TTcpClient&) = delete;
    TTcpClient& operator=(const TTcpClient&) = delete;

    // Take effect at the next connect.
    std::string Host;       // dotted IPv4 address or a host name
    int Port = 0;           // 0 to 65535
    int ConnectTimeout = 0; // milliseconds for the attempt to connect
    int ReadTimeout = -1;   // milliseconds for each wait for more bytes

    // Resolves Host to an IPv4 address, then connects within ConnectTimeout.
    // Throws EAlreadyConnected while connected, EConnectTimeout, and
    // ESocketError for a refusal, a failed look-up and every other failure.
    void connect();

    // Whether the connection is open, without waiting. Bytes that have arrived
    // are taken into the input buffer, and a connection that the peer has
    // closed is closed on this side; it counts as open while received bytes
    // still wait in the input buffer.
    bool connected();

    // Closes the connection and forgets waiting bytes; harmless when closed.
    void disconnect();

    // Sends the bytes at once, without buffering. Throws ENotConnected,
    // EConnClosedGracefully after the peer closed, ESocketError.
    void write(std::string_view bytes);

    // Reads up to the first line feed, taking waiting bytes first, and returns
    // the line without the line feed and without one carriage return before
    // it. When a wait of ReadTimeout passes without a byte, sets timedOut and
    // returns empty text; the bytes of the partial line stay waiting. Throws
    // EMaxLineLength when more than MaxLineLength bytes came without a line
    // feed, EConnClosedGracefully when the peer closed before the line feed,
    // ESocketError for a failure of the socket.
    std::string readLine(bool& timedOut);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
