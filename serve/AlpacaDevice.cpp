#include "serve/AlpacaDevice.h"

#include "platform/Conversions.h"
#include "serve/HttpServer.h"

#include <lumivar/Version.h>

#include <asio.hpp>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <thread>

namespace {

using json = nlohmann::ordered_json;
using asio::ip::udp;

// The error numbers of the Alpaca API.
constexpr int NotImplemented = 0x400;
constexpr int InvalidValue = 0x401;
constexpr int ValueNotSet = 0x402;
constexpr int NotConnected = 0x407;
constexpr int ActionNotImplemented = 0x40C;
// The first of the numbers a device gives its own errors: the meter's.
constexpr int DeviceError = 0x500;

constexpr int InterfaceVersion = 1;
const std::string DiscoveryQuery = "alpacadiscovery1";
const char* const DiscoveryGroup = "ff12::a1:9aca";

// A request that the API cannot take: 400, with its message as plain text.
class EBadRequest : public Exception {
public:
    using Exception::Exception;
};

// An answer of the device that is an Alpaca error: 200, with its number.
struct TDeviceError {
    int Number;
    std::string Message;
};

bool hasUpperCase(const std::string& text)
{
    for (const char c : text)
        if (c >= 'A' && c <= 'Z')
            return true;
    return false;
}

bool sameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::vector<std::string> pathParts(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t at = 1;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// A transaction number as the API has them: an unsigned 32-bit decimal
// number, digits only.
std::optional<std::uint32_t> transactionNumber(const std::string& text)
{
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

// The device number of a path: decimal digits naming one of the devices.
std::size_t deviceNumber(const std::string& text, std::size_t devices)
{
    int number = 0;
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos || !tryStrToInt(text, number))
        throw EBadRequest("'" + text + "' is not a device number.");
    if (static_cast<std::size_t>(number) >= devices)
        throw EBadRequest("There is no ObservingConditions device " + text + ".");
    return static_cast<std::size_t>(number);
}

const std::string& required(const THttpFields& parameters, const std::string& name)
{
    const std::string* value = FindField(parameters, name);
    if (value == nullptr)
        throw EBadRequest("The parameter " + name + " is missing.");
    return *value;
}

// The sensors of the interface, by their names; the first two are the
// meter's.
const std::array<std::pair<const char*, const char*>, 13> Sensors{{
    {"skyquality", "SkyQuality"},
    {"temperature", "Temperature"},
    {"cloudcover", "CloudCover"},
    {"dewpoint", "DewPoint"},
    {"humidity", "Humidity"},
    {"pressure", "Pressure"},
    {"rainrate", "RainRate"},
    {"skybrightness", "SkyBrightness"},
    {"skytemperature", "SkyTemperature"},
    {"starfwhm", "StarFWHM"},
    {"winddirection", "WindDirection"},
    {"windgust", "WindGust"},
    {"windspeed", "WindSpeed"},
}};

std::string sensorName(const std::string& member)
{
    for (const auto& [path, name] : Sensors)
        if (member == path)
            return name;
    return {};
}

THttpResponse textAnswer(int status, const std::string& text)
{
    THttpResponse response;
    response.Status = status;
    response.Body = text + "\n";
    return response;
}

std::string htmlEscaped(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else if (c == '&')
            escaped += "&amp;";
        else if (c == '"')
            escaped += "&quot;";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

class TAlpacaDevice::Impl {
public:
    explicit Impl(TAlpacaOptions options)
        : Options(std::move(options))
        , Connected(std::make_unique<std::atomic<bool>[]>(Options.Meters.size()))
        , Discovery(Io)
    {
        const boost::uuids::uuid space =
            boost::uuids::string_generator()("6f1c2a1e-0b7d-4b8e-9a53-4c7e2d9b1f30");
        for (const TAlpacaMeter& meter : Options.Meters)
            UniqueIds.push_back(boost::uuids::to_string(
                boost::uuids::name_generator_sha1(space)("ObservingConditions " + meter.Meter)));
    }

    void start()
    {
        THttpOptions http;
        http.Log = Options.Log;
        // A value may wait for a fresh reading: room for the other clients.
        http.Threads = 4;
        try {
            Server = std::make_unique<THttpServer>(
                Options.Listen, [this](const THttpRequest& request) { return answer(request); },
                http);
        } catch (const EHttpServer& error) {
            throw EAlpacaDevice(error.Message());
        }
        if (!Options.Discovery)
            return;
        bindDiscovery();
        receiveQuery();
        IoThread = std::thread([this] { Io.run(); });
    }

    void stop()
    {
        if (Stopped.exchange(true))
            return;
        if (Server)
            Server->Stop();
        Io.stop();
        if (IoThread.joinable())
            IoThread.join();
        asio::error_code ignored;
        Discovery.close(ignored);
    }

    void bindDiscovery()
    {
        asio::error_code ec;
        const asio::ip::address address = asio::ip::make_address(Server->Address().Host, ec);
        // Broadcast queries reach only a socket bound to the wildcard
        // address; a server on the loopback answers on the loopback alone.
        asio::ip::address udpAddress = address;
        if (!ec && !address.is_loopback())
            udpAddress = address.is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                         : asio::ip::address(asio::ip::address_v4::any());
        const udp::endpoint endpoint(udpAddress, static_cast<unsigned short>(*Options.Discovery));
        if (!ec)
            Discovery.open(endpoint.protocol(), ec);
        // Every Alpaca server of the computer listens on the same port.
        if (!ec)
            Discovery.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec)
            Discovery.bind(endpoint, ec);
        if (ec)
            throw EAlpacaDevice("Cannot answer the Alpaca discovery query on UDP port " +
                                std::to_string(*Options.Discovery) + ": " + ec.message() + ".");
        UdpPort = Discovery.local_endpoint().port();
        // Over IPv6 the query goes to a multicast group rather than to all.
        if (udpAddress.is_v6() && !udpAddress.is_loopback()) {
            asio::error_code ignored;
            Discovery.set_option(
                asio::ip::multicast::join_group(asio::ip::make_address(DiscoveryGroup)), ignored);
        }
    }

    void receiveQuery()
    {
        Discovery.async_receive_from(
            asio::buffer(Query), QueryFrom, [this](const asio::error_code& ec, std::size_t length) {
                if (ec == asio::error::operation_aborted)
                    return;
                if (!ec && length >= DiscoveryQuery.size() &&
                    std::string_view(Query.data(), DiscoveryQuery.size()) == DiscoveryQuery) {
                    const std::string reply = json{{"AlpacaPort", Server->Address().Port}}.dump();
                    asio::error_code ignored;
                    Discovery.send_to(asio::buffer(reply), QueryFrom, 0, ignored);
                }
                receiveQuery();
            });
    }

    // The HTTP side, on the server's threads.

    THttpResponse answer(const THttpRequest& request)
    {
        // Alpaca's paths are lower case; a client that sends another case
        // is told so rather than served.
        if (hasUpperCase(request.Path))
            return textAnswer(400, "The path " + request.Path + " is not in lower case.");
        const std::vector<std::string> parts = pathParts(request.Path);
        const std::string& top = parts.front();
        if (top != "api" && top != "management" && top != "setup")
            return textAnswer(404, "There is nothing at " + request.Path + ".");
        try {
            if (top == "setup")
                return setupPage(request, parts);
            const THttpFields parameters = parametersOf(request);
            // Checked before anything else, so that a client whose numbers
            // the device cannot echo gets no answer that it might take.
            const std::uint32_t client = clientTransaction(parameters);
            if (top == "management")
                return management(request, parts, client);
            return device(request, parts, parameters, client);
        } catch (const EBadRequest& error) {
            return textAnswer(400, error.Message());
        }
    }

    static THttpFields parametersOf(const THttpRequest& request)
    {
        // GET's parameters are in the query, PUT's in the form of the body.
        const std::optional<THttpFields> parameters =
            ParseQuery(request.Method == "PUT" ? request.Body : request.Query);
        if (!parameters)
            throw EBadRequest("The parameters are not URL-encoded.");
        return *parameters;
    }

    static std::uint32_t clientTransaction(const THttpFields& parameters)
    {
        for (const char* name : {"ClientID", "ClientTransactionID"}) {
            const std::string* value = FindField(parameters, name);
            if (value != nullptr && !transactionNumber(*value))
                throw EBadRequest(std::string(name) +
                                  " must be a whole number from 0 to 4294967295, not '" + *value +
                                  "'.");
        }
        const std::string* value = FindField(parameters, "ClientTransactionID");
        return value != nullptr ? *transactionNumber(*value) : 0;
    }

    THttpResponse jsonAnswer(json body, std::uint32_t client)
    {
        body["ClientTransactionID"] = client;
        body["ServerTransactionID"] = ++ServerTransaction;
        THttpResponse response;
        response.ContentType = "application/json";
        response.Body = body.dump(-1, ' ', false, json::error_handler_t::replace);
        response.Fields = {{"Cache-Control", "no-store"}};
        return response;
    }

    THttpResponse management(const THttpRequest& request, const std::vector<std::string>& parts,
                             std::uint32_t client)
    {
        const std::string what = parts.size() == 2 && parts[1] == "apiversions" ? "apiversions"
                                 : parts.size() == 3 && parts[1] == "v1"        ? parts[2]
                                                                                : std::string();
        json value;
        if (what == "apiversions")
            value = json::array({1});
        else if (what == "description")
            value = json{{"ServerName", "Lumivar"},
                         {"Manufacturer", "The Lumivar project"},
                         {"ManufacturerVersion", std::string(LumivarVersion)},
                         {"Location", Options.Location}};
        else if (what == "configureddevices") {
            value = json::array();
            for (std::size_t number = 0; number < Options.Meters.size(); ++number)
                value.push_back(json{{"DeviceName", deviceName(number)},
                                     {"DeviceType", "ObservingConditions"},
                                     {"DeviceNumber", number},
                                     {"UniqueID", UniqueIds[number]}});
        } else
            throw EBadRequest("There is no management request " + request.Path + ".");
        if (request.Method != "GET")
            throw EBadRequest(request.Path + " is read with GET.");
        return jsonAnswer(json{{"Value", value}}, client);
    }

    std::string deviceName(std::size_t number) const
    {
        return "SQM " + Options.Meters[number].Meter;
    }

    THttpResponse device(const THttpRequest& request, const std::vector<std::string>& parts,
                         const THttpFields& parameters, std::uint32_t client)
    {
        if (parts.size() != 5 || parts[1] != "v1" || parts[2] != "observingconditions")
            throw EBadRequest("There is no device at " + request.Path +
                              "; the devices are at /api/v1/observingconditions/N/.");
        const std::size_t number = deviceNumber(parts[3], Options.Meters.size());
        const std::string& member = parts[4];
        const bool put = request.Method == "PUT";
        if (!put && request.Method != "GET")
            throw EBadRequest("The device takes GET and PUT, not " + request.Method + ".");
        json body = json::object();
        try {
            // The value first and then the answer: no braced list of the
            // answer is left half built when the value is an error.
            if (put)
                body = deviceSet(number, member, parameters);
            else {
                json value = deviceGet(number, member, parameters);
                body["Value"] = std::move(value);
            }
            body["ErrorNumber"] = 0;
            body["ErrorMessage"] = "";
        } catch (const TDeviceError& error) {
            body = json{{"ErrorNumber", error.Number}, {"ErrorMessage", error.Message}};
        }
        return jsonAnswer(std::move(body), client);
    }

    static bool isGetMember(const std::string& member)
    {
        static const std::array<const char*, 10> members{
            "connected",          "description",      "driverinfo",
            "driverversion",      "interfaceversion", "name",
            "supportedactions",   "averageperiod",    "sensordescription",
            "timesincelastupdate"};
        for (const char* name : members)
            if (member == name)
                return true;
        return !sensorName(member).empty();
    }

    static bool isPutMember(const std::string& member)
    {
        static const std::array<const char*, 7> members{
            "connected",    "averageperiod", "refresh",      "action",
            "commandblind", "commandbool",   "commandstring"};
        for (const char* name : members)
            if (member == name)
                return true;
        return false;
    }

    [[noreturn]] static void wrongMethod(const std::string& member, bool put)
    {
        if (put ? isGetMember(member) : isPutMember(member))
            throw EBadRequest("ObservingConditions." + member + " takes " + (put ? "GET" : "PUT") +
                              ".");
        throw EBadRequest("ObservingConditions has no member '" + member + "'.");
    }

    json deviceGet(std::size_t number, const std::string& member, const THttpFields& parameters)
    {
        const TAlpacaMeter& meter = Options.Meters[number];
        if (member == "connected")
            return Connected[number].load();
        if (member == "description")
            return "The sky's quality from the Sky Quality Meter " + meter.Meter +
                   ", served by lumivar-cli";
        if (member == "driverinfo")
            return "lumivar-cli " + std::string(LumivarVersion) +
                   ": the sky's brightness and the sensor's temperature of a Sky Quality Meter";
        if (member == "driverversion")
            return std::string(LumivarVersion);
        if (member == "interfaceversion")
            return InterfaceVersion;
        if (member == "name")
            return deviceName(number);
        if (member == "supportedactions")
            return json::array();
        if (member == "averageperiod")
            return 0.0;
        if (member == "sensordescription")
            return sensorDescription(meter, required(parameters, "SensorName"));
        if (member == "timesincelastupdate") {
            const std::string& sensor = required(parameters, "SensorName");
            // No name: the latest update of any sensor, which is the same.
            if (!sensor.empty())
                meterSensor(sensor);
            const TReading reading = latest(number);
            const auto age = std::chrono::system_clock::now() - reading.TimeUtc;
            return std::max(0.0, std::chrono::duration<double>(age).count());
        }
        const std::string sensor = sensorName(member);
        if (member == "skyquality")
            return latest(number).Brightness;
        if (member == "temperature")
            return latest(number).Temperature;
        if (!sensor.empty())
            throw TDeviceError{NotImplemented, "This device has no " + sensor + " sensor."};
        wrongMethod(member, false);
    }

    json deviceSet(std::size_t number, const std::string& member, const THttpFields& parameters)
    {
        if (member == "connected") {
            const std::string& value = required(parameters, "Connected");
            if (!sameText(value, "true") && !sameText(value, "false"))
                throw EBadRequest("Connected must be true or false, not '" + value + "'.");
            Connected[number] = sameText(value, "true");
            return json::object();
        }
        if (member == "averageperiod") {
            const std::string& text = required(parameters, "AveragePeriod");
            double period = 0;
            try {
                period = strToFloat(text);
            } catch (const EConvertError&) {
                throw EBadRequest("AveragePeriod must be a number of hours, not '" + text + "'.");
            }
            if (period != 0)
                throw TDeviceError{InvalidValue, "The average period can only be 0: each value "
                                                 "is the meter's own reading."};
            return json::object();
        }
        if (member == "refresh") {
            checkConnected(number);
            if (Options.Meters[number].Refresh)
                Options.Meters[number].Refresh();
            return json::object();
        }
        if (member == "action") {
            required(parameters, "Action");
            required(parameters, "Parameters");
            throw TDeviceError{ActionNotImplemented,
                               "This device has no actions; SupportedActions is empty."};
        }
        if (member == "commandblind" || member == "commandbool" || member == "commandstring") {
            required(parameters, "Command");
            required(parameters, "Raw");
            throw TDeviceError{NotImplemented, "This device takes no commands."};
        }
        wrongMethod(member, true);
    }

    // The name of one of the meter's two sensors, in the interface's own
    // case; InvalidValue for a name that is no sensor, NotImplemented for one
    // of the others.
    static std::string meterSensor(const std::string& name)
    {
        for (const auto& [path, sensor] : Sensors)
            if (sameText(name, sensor)) {
                if (path != Sensors[0].first && path != Sensors[1].first)
                    throw TDeviceError{NotImplemented,
                                       "This device has no " + std::string(sensor) + " sensor."};
                return sensor;
            }
        throw TDeviceError{InvalidValue, "'" + name + "' is not a sensor of ObservingConditions."};
    }

    static std::string sensorDescription(const TAlpacaMeter& meter, const std::string& name)
    {
        if (meterSensor(name) == Sensors[0].second)
            return "The sky's brightness at the zenith in magnitudes per square arc second, "
                   "measured by the Sky Quality Meter " +
                   meter.Meter;
        return "The temperature of the Sky Quality Meter " + meter.Meter +
               " in degrees Celsius, measured by its own sensor inside the meter's housing, not "
               "the air's";
    }

    void checkConnected(std::size_t number) const
    {
        if (!Connected[number].load())
            throw TDeviceError{NotConnected,
                               "The device is not connected; PUT Connected=true first."};
    }

    TReading latest(std::size_t number) const
    {
        checkConnected(number);
        std::optional<TReading> reading;
        try {
            reading = Options.Meters[number].Latest();
        } catch (const std::exception& error) {
            throw TDeviceError{DeviceError, error.what()};
        }
        if (!reading)
            throw TDeviceError{ValueNotSet, "The meter has given no reading yet."};
        return *reading;
    }

    THttpResponse setupPage(const THttpRequest& request, const std::vector<std::string>& parts)
    {
        const bool server = parts.size() == 1;
        const bool device = parts.size() == 5 && parts[1] == "v1" &&
                            parts[2] == "observingconditions" && parts[4] == "setup";
        if (!server && !device)
            return textAnswer(404, "There is nothing at " + request.Path + ".");
        if (device) {
            try {
                deviceNumber(parts[3], Options.Meters.size());
            } catch (const EBadRequest& error) {
                return textAnswer(404, error.Message());
            }
        }
        std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Lumivar "
                           "Alpaca server</title></head><body>\n<h1>Lumivar</h1>\n<p>The "
                           "devices are set up with lumivar-cli's options; there is nothing to "
                           "set here.</p>\n<ul>\n";
        for (std::size_t number = 0; number < Options.Meters.size(); ++number)
            page += "<li>ObservingConditions " + std::to_string(number) + ": " +
                    htmlEscaped(deviceName(number)) + "</li>\n";
        page += "</ul>\n</body></html>\n";
        THttpResponse response;
        response.ContentType = "text/html; charset=utf-8";
        response.Body = std::move(page);
        return response;
    }

    TAlpacaOptions Options;
    std::vector<std::string> UniqueIds;
    std::unique_ptr<std::atomic<bool>[]> Connected;
    std::atomic<std::uint32_t> ServerTransaction{0};
    std::atomic<bool> Stopped{false};
    std::unique_ptr<THttpServer> Server;

    asio::io_context Io;
    udp::socket Discovery;
    udp::endpoint QueryFrom;
    std::array<char, 256> Query{};
    int UdpPort = 0;
    std::thread IoThread;
};

TAlpacaDevice::TAlpacaDevice(TAlpacaOptions Options)
    : FImpl(std::make_unique<Impl>(std::move(Options)))
{
    FImpl->start();
}

TAlpacaDevice::~TAlpacaDevice()
{
    Stop();
}

const TListenAddress& TAlpacaDevice::Address() const
{
    return FImpl->Server->Address();
}

int TAlpacaDevice::DiscoveryPort() const
{
    return FImpl->UdpPort;
}

void TAlpacaDevice::Stop()
{
    FImpl->stop();
}
