#pragma once

// The replies a simulated meter plays back word for word, for the tests of
// the meter share, a count of what the meter was asked, and a client of the
// share.

#include "platform/TcpClient.h"
#include "tools/sqm-sim/SimMeter.h"

#include <chrono>

#include <cstddef>
#include <string>

inline const std::string PlayedReadingLine =
    "r, 06.70m,0000022921Hz,0000000020c,0000000.000s, 039.4C";
inline const std::string PlayedInfoLine = "i,00000004,00000003,00000057,00003911";
inline const std::string PlayedCalibrationLine =
    "c,00000019.95m,0000300.000s, 020.9C,00000008.71m, 024.4C";

inline sqmsim::MeterSettings playedBack()
{
    sqmsim::MeterSettings settings;
    settings.ReadingReplyText = PlayedReadingLine;
    settings.UnitInfoReplyText = PlayedInfoLine;
    settings.CalibrationReplyText = PlayedCalibrationLine;
    return settings;
}

// How many times Part occurs in Text, overlaps included.
inline std::size_t countOf(const std::string& Text, const std::string& Part)
{
    std::size_t count = 0;
    for (std::size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
        ++count;
    return count;
}

// A program that reads an SQM-LE, pointed at the share on loopback.
class TShareClient {
public:
    explicit TShareClient(int Port, int ReadTimeoutMs = 5000)
    {
        Tcp.Host = "127.0.0.1";
        Tcp.Port = Port;
        Tcp.ConnectTimeout = 5000;
        Tcp.ReadTimeout = ReadTimeoutMs;
        Tcp.connect();
    }

    // The reply line as it came; "closed" when the share closed the
    // connection, "timed out" when nothing came within the read time-out.
    std::string ask(const std::string& Request)
    {
        bool timedOut = false;
        try {
            Tcp.write(Request);
            const std::string line =
                Tcp.readRawLine(timedOut, std::chrono::steady_clock::now() +
                                              std::chrono::milliseconds(Tcp.ReadTimeout));
            return timedOut ? "timed out" : line;
        } catch (const std::exception&) {
            return "closed";
        }
    }

    TTcpClient Tcp;
};
