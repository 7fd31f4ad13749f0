/*
 * Turns the --alpaca options into server options and gives the server its readings from one of two
 * sources. For a shared meter, closures put "rx" to the share and parse the reply. For a logging
 * run, a live state sits in front of the logger's outputs and the closures read its snapshots by
 * meter number. Options must be complete before they are moved into the device, which serves from
 * then on.
 */
#include "cli/AlpacaServer.h"

#include "cli/Usage.h"
#include "platform/AppendFile.h"
#include "platform/Conversions.h"
#include "serve/LiveState.h"
#include "serve/MeterShare.h"

#include <CLI/CLI.hpp>

#include <future>
#include <unistd.h>

void AddAlpacaOptions(CLI::App& Command, TAlpacaCliOptions& Options)
{
    Command
        .add_option("--alpaca", Options.Listen,
                    "Also serve the meter as an Alpaca ObservingConditions\n"
                    "device; a bare port listens on 127.0.0.1 only")
        ->type_name("[ADDR:]PORT");
    Command
        .add_option("--alpaca-discovery-port", Options.DiscoveryPort,
                    "UDP port of Alpaca's discovery query (32227)")
        ->type_name("N");
}

std::optional<TAlpacaOptions> AlpacaServerOptions(const TAlpacaCliOptions& Options)
{
    if (!Options.Listen)
        return std::nullopt;
    TAlpacaOptions server;
    try {
        server.Listen = ParseListenAddress(*Options.Listen);
    } catch (const EListenAddress& error) {
        throw EUsage("--alpaca: " + error.Message());
    }
    int port = 0;
    // The text must parse before the range is tested: "abc" fails the first test, "70000" the
    // last. 0 and 65535 both pass.
    if (!tryStrToInt(Options.DiscoveryPort, port) || port < 0 || port > 65535)
        throw EUsage("--alpaca-discovery-port must be a whole number from 0 to 65535, not '" +
                     Options.DiscoveryPort + "'.");
    server.Discovery = port;
    return server;
}

std::string AlpacaStartedLine(const TAlpacaDevice& Device)
{
    return "Serving the Alpaca devices at http://" + Device.Address().Text() +
           "/, discovery on UDP port " + std::to_string(Device.DiscoveryPort()) + ".";
}

TAlpacaMeter SharedAlpacaMeter(TMeterShare& Share, const std::string& Meter,
                               std::chrono::milliseconds Wait)
{
    TAlpacaMeter device;
    device.Meter = Meter;
    // Share is held by reference and must outlive the device; Meter and Wait are copied, since the
    // closure runs after this function has returned.
    device.Latest = [&Share, Meter, Wait]() -> std::optional<TReading> {
        using TResult = std::pair<std::optional<TShareAnswer>, std::string>;
        // Shared with the callback, because an answer may come after the wait below has given up;
        // a promise on the stack would be gone by then.
        auto promise = std::make_shared<std::promise<TResult>>();
        std::future<TResult> result = promise->get_future();
        Share.Ask("rx", false,
                  [promise](const std::optional<TShareAnswer>& answer, const std::string& failure) {
                      promise->set_value({answer, failure});
                  });
        if (result.wait_for(Wait) != std::future_status::ready)
            throw Exception("The meter did not answer in time.");
        const auto [answer, failure] = result.get();
        if (!answer)
            throw Exception("The meter did not answer: " + failure);
        std::string line = answer->Reply;
        // Takes off every trailing line end, so a reply ending in "\r\n" loses both characters
        // before it is parsed.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        TReading reading;
        reading.Meter = Meter;
        try {
            // The reading is dated with the time of the answer, not of this request, so an answer
            // kept by the share shows its true age.
            SetReadingUnitData(reading, line, answer->At);
        } catch (...) {
            throw Exception(ReadingFailureMessage(std::current_exception()));
        }
        return reading;
    };
    device.Refresh = [&Share] {
        Share.Ask("rx", true, [](const std::optional<TShareAnswer>&, const std::string&) {});
    };
    return device;
}

TLogAlpaca::TLogAlpaca(TAlpacaOptions Options, const std::vector<TMeterSetup>& Meters,
                       const std::string& Location)
{
    std::vector<std::string> addresses;
    for (const TMeterSetup& setup : Meters)
        addresses.push_back(setup.Address.Text);
    FLive = std::make_unique<TLiveState>(addresses);
    Options.Location = Location;
    for (std::size_t number = 0; number < addresses.size(); ++number) {
        TAlpacaMeter meter;
        meter.Meter = addresses[number];
        // The number is the meter's place in Meters, the same order in which FLive got the
        // addresses. The plain pointer stays good because FLive is declared before FDevice and so
        // destroyed after it.
        meter.Latest = [live = FLive.get(), number] {
            return live->Snapshot().Meters.at(number).Last;
        };
        Options.Meters.push_back(std::move(meter));
    }
    Options.Log = [](const std::string& line) {
        writeToDescriptor(STDERR_FILENO, "lumivar-cli: " + line + "\n");
    };
    FDevice = std::make_unique<TAlpacaDevice>(std::move(Options));
    writeToDescriptor(STDERR_FILENO, "lumivar-cli: " + AlpacaStartedLine(*FDevice) + "\n");
}

TLogAlpaca::~TLogAlpaca()
{
    // Serving ends before the members go, as the device's closures still read FLive.
    Stop();
}

TReadingSink& TLogAlpaca::Over(TReadingSink& Next)
{
    return FLive->Over(Next);
}

void TLogAlpaca::Stop()
{
    FDevice->Stop();
}
