#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// INDI's server (Debian's indi-bin) running INDI's SQM driver,
// indi_sqm_weather, as a child process: on a loopback port of its own, with a
// local socket and a home of its own (where the driver keeps its
// configuration), so that tests beside it, and the INDI set-up of the user
// who runs the tests, are left alone. Its properties are read and set through
// indi_getprop and indi_setprop by their whole names: "SQM.SKY_QUALITY.
// SKY_BRIGHTNESS", or an attribute such as "SQM.SKY_QUALITY._TS".
class TIndiSqmDriver {
public:
    // What of INDI is not installed here, empty when all of it is: a test
    // skips then.
    static std::string missing();

    // Starts the server and waits for the port it got. Throws
    // std::runtime_error when it does not start.
    TIndiSqmDriver();
    ~TIndiSqmDriver();

    TIndiSqmDriver(const TIndiSqmDriver&) = delete;
    TIndiSqmDriver& operator=(const TIndiSqmDriver&) = delete;

    int port() const { return Port; }
    // What the server and the driver wrote to standard error so far.
    std::string err() const;

    // Sets the driver to an SQM-LE at Host:Port over TCP and connects it; from
    // then on it polls the meter every second. Throws std::runtime_error when
    // the driver does not take a setting in time.
    void connectTcp(const std::string& Host, int MeterPort);

    // The values of the named elements that the driver has defined, by
    // name; one that it has not is missing. Returns as soon as all are there,
    // or after Seconds.
    std::map<std::string, std::string> properties(const std::vector<std::string>& Names,
                                                  int Seconds = 2) const;
    // The number an element holds; nothing while it is missing or no number.
    std::optional<double> number(const std::string& Name) const;

private:
    // Runs indi_setprop with the assignment; throws std::runtime_error when it fails.
    void set(const std::string& Assignment) const;
    // Waits until the driver has defined the element.
    void waitFor(const std::string& Name) const;

    TempDir Folder;
    std::string GetProp;
    std::string SetProp;
    std::unique_ptr<TChildProcess> Server;
    int Port = 0;
};
