#pragma once

#include <string>
#include <utility>
#include <vector>

// One answer of an HTTP server, whole.
struct THttpAnswer {
    int Status = 0;
    std::vector<std::pair<std::string, std::string>> Fields;
    std::string Body;

    // The first field of that name, without regard to case; empty when none.
    std::string field(const std::string& Name) const;
};

// Sends one request to a server on 127.0.0.1 and reads its answer, over a
// connection of its own (Boost.Beast's client). A Form, when given, is the
// body, as application/x-www-form-urlencoded. Throws std::runtime_error
// when there is no answer within ten seconds.
THttpAnswer httpRequest(int Port, const std::string& Method, const std::string& Target,
                        const std::string& Form = {});
inline THttpAnswer httpGet(int Port, const std::string& Target)
{
    return httpRequest(Port, "GET", Target);
}
