// The Alpaca ObservingConditions server with readings of the test's own,
// asked over HTTP and UDP on loopback. The rules it is held to are those of
// the ASCOM Alpaca API Reference (ascom-standards.org/AlpacaDeveloper/
// ASCOMAlpacaAPIReference.html: lower-case URLs, parameter names in any case,
// the transaction numbers, HTTP 400 for a request the device cannot take,
// errors as ErrorNumber and ErrorMessage, the discovery protocol on UDP) and
// of its ObservingConditions interface (the sensors, SensorName,
// AveragePeriod).
#include "serve/AlpacaDevice.h"
#include "tests/support/HttpClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Ends with a slash, so a member's name and query can be appended directly. It addresses device 0,
// the one whose reading the tests can set.
const std::string Device = "/api/v1/observingconditions/0/";

// The numbers the API gives its errors.
constexpr int NotImplemented = 0x400;
// Expected for a well-formed value that the device does not accept, such as an averaging period of
// 1.5. A value that cannot be parsed, such as "soon", is expected to give HTTP 400 instead.
constexpr int InvalidValue = 0x401;
// Expected when the device is connected but its meter has no reading yet, that is, when Latest
// returns nullopt.
constexpr int ValueNotSet = 0x402;
constexpr int NotConnected = 0x407;
constexpr int ActionNotImplemented = 0x40C;

// Builds a finished reading from the three values the tests compare. The other fields keep the
// defaults of TReading. The moment matters because timesincelastupdate is measured against it.
TReading readingOf(double brightness, double temperature, TUtcTime moment)
{
    TReading reading;
    reading.Stage = TReadingStage::Complete;
    reading.Brightness = brightness;
    reading.Temperature = temperature;
    reading.TimeUtc = moment;
    return reading;
}

// Rounding down keeps the moment from lying ahead of the clock. A reading stamped now() - 90s is
// therefore at least 90 seconds old when the server is asked for its age, which the lower bound in
// the test relies on.
TUtcTime now()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// Device 0 gives the reading the test sets; device 1 fails as a meter that
// does not answer.
class Alpaca : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so a test begins with a server of its
    // own, no reading and a refresh count of zero.
    Alpaca() { start(); }

    // Also called in the middle of a test to stand for a restart of the program. Reading and
    // Refreshes live in the fixture and survive it; the server and its transaction count do not.
    void start()
    {
        // The old server goes before the new one is built, so the two never run side by side.
        Server.reset();
        TAlpacaOptions options;
        // Port 0 lets the system choose a free port, so test runs do not collide. The port
        // actually taken is read back from Address() below.
        options.Listen.Port = 0;
        options.Discovery = 0;
        options.Location = "Observatory roof";
        TAlpacaMeter first;
        // The tests look for this text in the device's name. The readings come from the callback
        // below, so no meter is needed at this address.
        first.Meter = "192.0.2.7";
        // The server may call this from a thread of its own while the test replaces the reading,
        // so the copy is made under the lock.
        first.Latest = [this] {
            const std::lock_guard held(Lock);
            return Reading;
        };
        first.Refresh = [this] { ++Refreshes; };
        TAlpacaMeter second;
        second.Meter = "/dev/ttyUSB0";
        // The return type has to be written out: the body does nothing but throw, so the type
        // would otherwise be deduced as void.
        second.Latest = []() -> std::optional<TReading> {
            throw Exception("The meter did not answer.");
        };
        // The position in this list becomes the device number in the URLs: first is device 0,
        // second is device 1.
        options.Meters = {first, second};
        Server = std::make_unique<TAlpacaDevice>(std::move(options));
        // Read anew after each start, since a restarted server may be given a different port.
        Port = Server->Address().Port;
    }

    void setReading(const std::optional<TReading>& reading)
    {
        const std::lock_guard held(Lock);
        Reading = reading;
    }

    // Expects HTTP 200 even when the device reports an error, because such errors travel in
    // ErrorNumber inside the body. Tests that expect another status call httpGet or httpRequest
    // directly. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    Json get(const std::string& target)
    {
        const THttpAnswer answer = httpGet(Port, target);
        EXPECT_EQ(answer.Status, 200) << target << ": " << answer.Body;
        EXPECT_EQ(answer.field("Content-Type"), "application/json") << target;
        return Json::parse(answer.Body);
    }

    // The counterpart of get() for changes: the parameters go in the request body as a form, not
    // in the query.
    Json put(const std::string& target, const std::string& form)
    {
        const THttpAnswer answer = httpRequest(Port, "PUT", target, form);
        EXPECT_EQ(answer.Status, 200) << target << " " << form << ": " << answer.Body;
        return Json::parse(answer.Body);
    }

    // A failed ASSERT here returns from connect() alone. The calling test goes on, and its later
    // checks then fail with NotConnected.
    void connect(bool connected = true)
    {
        const Json answer =
            put(Device + "connected", connected ? "Connected=True" : "Connected=False");
        ASSERT_EQ(answer["ErrorNumber"], 0) << answer;
    }

    // Guards Reading, which the test thread writes and the first meter's callback reads.
    std::mutex Lock;
    std::optional<TReading> Reading;
    std::atomic<int> Refreshes{0};
    // Declared after Lock, Reading and Refreshes because its callbacks use them through this.
    // Members are destroyed in reverse order, so the server is gone before the state it refers to.
    std::unique_ptr<TAlpacaDevice> Server;
    int Port = 0;
};

TEST_F(Alpaca, ManagementDescribesTheServerAndItsDevices)
{
    const Json versions = get("/management/apiversions?ClientTransactionID=3");
    EXPECT_EQ(versions["Value"], Json::array({1}));
    EXPECT_EQ(versions["ClientTransactionID"], 3);

    const Json description = get("/management/v1/description")["Value"];
    EXPECT_EQ(description["ServerName"], "Lumivar");
    EXPECT_TRUE(description["Manufacturer"].is_string());
    EXPECT_FALSE(description["ManufacturerVersion"].get<std::string>().empty());
    EXPECT_EQ(description["Location"], "Observatory roof");

    const Json devices = get("/management/v1/configureddevices")["Value"];
    ASSERT_EQ(devices.size(), 2u) << devices;
    for (std::size_t number = 0; number < devices.size(); ++number) {
        EXPECT_EQ(devices[number]["DeviceType"], "ObservingConditions");
        EXPECT_EQ(devices[number]["DeviceNumber"], number);
        EXPECT_EQ(devices[number]["DeviceName"],
                  get("/api/v1/observingconditions/" + std::to_string(number) + "/name")["Value"]);
    }
    EXPECT_NE(devices[0]["DeviceName"].get<std::string>().find("192.0.2.7"), std::string::npos);
    EXPECT_NE(devices[0]["UniqueID"], devices[1]["UniqueID"]);

    // A device keeps its ID from one run to the next.
    start();
    // Compares the whole list, so names, numbers and order must survive the restart along with the
    // IDs.
    EXPECT_EQ(get("/management/v1/configureddevices")["Value"], devices);
}

TEST_F(Alpaca, TransactionNumbers)
{
    struct Case {
        std::string Query;
        // Wider than int because the largest number tried, 4294967295, does not fit a signed
        // 32-bit one.
        long long Client;
    };
    // A missing number is answered with 0, and parameters the member does not use are ignored.
    // 4294967295 is 2^32 - 1, the largest value accepted; one more is among the bad requests
    // further down.
    for (const Case& test : {Case{"", 0}, Case{"?ClientTransactionID=7", 7},
                             Case{"?clienttransactionid=4294967295", 4294967295LL},
                             Case{"?ClientID=12&CLIENTTRANSACTIONID=0", 0},
                             Case{"?ClientTransactionId=9&SensorName=x", 9}}) {
        SCOPED_TRACE(test.Query);
        const Json answer = get(Device + "name" + test.Query);
        EXPECT_EQ(answer["ClientTransactionID"], test.Client);
        EXPECT_EQ(answer["ErrorNumber"], 0);
        EXPECT_EQ(answer["ErrorMessage"], "");
    }
    EXPECT_EQ(
        put(Device + "connected", "Connected=true&ClientTransactionID=42")["ClientTransactionID"],
        42);

    // The server's numbers count up from 1 across the management and
    // device APIs, whatever the clients send.
    start();
    // The fresh server must start at 1 again. The last target, skyquality, is asked of a device
    // that is not connected, so a request that ends in an error uses up a number as well.
    std::vector<long long> numbers;
    for (const std::string& target :
         std::vector<std::string>{"/management/apiversions", Device + "name?ClientTransactionID=5",
                                  "/management/v1/configureddevices", Device + "skyquality"})
        numbers.push_back(get(target)["ServerTransactionID"]);
    EXPECT_EQ(numbers, (std::vector<long long>{1, 2, 3, 4}));
}

TEST_F(Alpaca, ValuesAreTheMetersOnceConnected)
{
    // Returns the whole answer, not just its Value, so the checks can pick ErrorNumber or
    // ErrorMessage too.
    const auto value = [this](const std::string& member) { return get(Device + member); };
    EXPECT_EQ(value("connected")["Value"], false);
    for (const std::string member :
         {"skyquality", "temperature", "timesincelastupdate?SensorName=SkyQuality"})
        EXPECT_EQ(value(member)["ErrorNumber"], NotConnected) << member;
    // This refused refresh must not reach the meter: the count checked further down is 1, from the
    // later refresh alone.
    EXPECT_EQ(put(Device + "refresh", "")["ErrorNumber"], NotConnected);

    // The parameter's name in any case.
    EXPECT_EQ(put(Device + "connected", "CONNECTED=true")["ErrorNumber"], 0);
    EXPECT_EQ(value("connected")["Value"], true);
    for (const std::string member :
         {"skyquality", "temperature", "timesincelastupdate?SensorName=Temperature"}) {
        const Json answer = value(member);
        EXPECT_EQ(answer["ErrorNumber"], ValueNotSet) << member;
        EXPECT_FALSE(answer["ErrorMessage"].get<std::string>().empty());
    }

    setReading(readingOf(19.87, -3.5, now() - 90s));
    // An exact comparison of doubles: the reading must come through JSON and back without being
    // rounded.
    EXPECT_EQ(value("skyquality")["Value"], 19.87);
    EXPECT_EQ(value("temperature")["Value"], -3.5);
    // Sensor names are matched in any case. An empty name is valid here and asks about the device
    // as a whole, whereas sensordescription answers it with InvalidValue.
    for (const std::string sensor : {"SkyQuality", "temperature", ""}) {
        const double age = value("timesincelastupdate?sensorname=" + sensor)["Value"];
        EXPECT_GE(age, 90.0) << sensor;
        // The reading is 90 seconds old when set; the further 60 seconds leave room for a slow
        // machine.
        EXPECT_LT(age, 150.0) << sensor;
    }
    EXPECT_EQ(put(Device + "refresh", "")["ErrorNumber"], 0);
    EXPECT_EQ(Refreshes, 1);

    // A meter that fails: the device's own error, with the meter's message.
    connect();
    // Connections are kept per device, so device 1 needs its own. Connecting succeeds although its
    // meter fails, and the failure shows when a value is asked for.
    const Json failed = put("/api/v1/observingconditions/1/connected", "Connected=true");
    ASSERT_EQ(failed["ErrorNumber"], 0);
    const Json failing = get("/api/v1/observingconditions/1/skyquality");
    // The test holds the number to the range 0x500 to 0xFFF, not to one value, so the device may
    // choose its own within it.
    EXPECT_GE(failing["ErrorNumber"], 0x500);
    EXPECT_LE(failing["ErrorNumber"], 0xFFF);
    EXPECT_EQ(failing["ErrorMessage"], "The meter did not answer.");

    connect(false);
    EXPECT_EQ(value("connected")["Value"], false);
    // The reading is still set, so the connection has to be checked before the value is handed
    // out.
    EXPECT_EQ(value("skyquality")["ErrorNumber"], NotConnected);
}

TEST_F(Alpaca, ErrorNumbers)
{
    // Without a connection and a reading, NotConnected or ValueNotSet could take the place of the
    // errors tested here.
    connect();
    setReading(readingOf(21.2, 8, now()));
    struct Case {
        std::string Method;
        std::string Member;
        std::string Parameters;
        int Error;
    };
    // A sensor the interface knows but the meter lacks, such as CloudCover, gives NotImplemented;
    // a name it does not know, such as Brightness, gives InvalidValue. For the averaging period,
    // zero is accepted in either spelling, while 1.5 and -1 are refused.
    std::vector<Case> cases{
        {"GET", "sensordescription", "SensorName=SkyQuality", 0},
        {"GET", "sensordescription", "sensorNAME=temperature", 0},
        {"GET", "sensordescription", "SensorName=CloudCover", NotImplemented},
        {"GET", "sensordescription", "SensorName=StarFWHM", NotImplemented},
        {"GET", "sensordescription", "SensorName=Brightness", InvalidValue},
        {"GET", "sensordescription", "SensorName=", InvalidValue},
        {"GET", "timesincelastupdate", "SensorName=Humidity", NotImplemented},
        {"GET", "timesincelastupdate", "SensorName=Moon", InvalidValue},
        {"GET", "averageperiod", "", 0},
        {"PUT", "averageperiod", "AveragePeriod=0", 0},
        {"PUT", "averageperiod", "averageperiod=0.0", 0},
        {"PUT", "averageperiod", "AveragePeriod=1.5", InvalidValue},
        {"PUT", "averageperiod", "AveragePeriod=-1", InvalidValue},
        {"PUT", "action", "Action=Reset&Parameters=", ActionNotImplemented},
        {"PUT", "commandblind", "Command=rx&Raw=true", NotImplemented},
        {"PUT", "commandbool", "Command=rx&Raw=true", NotImplemented},
        {"PUT", "commandstring", "Command=rx&Raw=true", NotImplemented},
    };
    for (const std::string sensor :
         {"cloudcover", "dewpoint", "humidity", "pressure", "rainrate", "skybrightness",
          "skytemperature", "starfwhm", "winddirection", "windgust", "windspeed"})
        cases.push_back({"GET", sensor, "", NotImplemented});
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Method + " " + test.Member + " " + test.Parameters);
        // A GET carries the parameters in its query, a PUT in its body. With no parameters the GET
        // target just ends in a question mark.
        const Json answer = test.Method == "GET" ? get(Device + test.Member + "?" + test.Parameters)
                                                 : put(Device + test.Member, test.Parameters);
        EXPECT_EQ(answer["ErrorNumber"], test.Error) << answer;
        // The message must be empty exactly when the error number is 0.
        EXPECT_EQ(answer["ErrorMessage"].get<std::string>().empty(), test.Error == 0) << answer;
        if (test.Error != 0) {
            EXPECT_FALSE(answer.contains("Value")) << answer;
        }
    }
    // The refused 1.5 and -1 must have left the period as it was.
    EXPECT_EQ(get(Device + "averageperiod")["Value"], 0.0);
    const std::string temperature =
        get(Device + "sensordescription?SensorName=Temperature")["Value"];
    EXPECT_NE(temperature.find("sensor"), std::string::npos) << temperature;
    EXPECT_NE(temperature.find("not the air"), std::string::npos) << temperature;
}

TEST_F(Alpaca, CommonMembers)
{
    EXPECT_EQ(get(Device + "interfaceversion")["Value"], 1);
    // Agrees with the action member, which answers ActionNotImplemented to the name tried above.
    EXPECT_EQ(get(Device + "supportedactions")["Value"], Json::array());
    for (const std::string member : {"name", "description", "driverinfo", "driverversion"}) {
        const Json value = get(Device + member)["Value"];
        ASSERT_TRUE(value.is_string()) << member;
        EXPECT_FALSE(value.get<std::string>().empty()) << member;
    }
}

TEST_F(Alpaca, RequestsItCannotTakeAreBadRequests)
{
    struct Case {
        std::string Method;
        std::string Target;
        std::string Form;
        int Status;
    };
    // These fail before the device is consulted: wrong case in a path, a device number that does
    // not exist, a missing or unparsable parameter, or the wrong method for a member. 4294967296
    // is 2^32, one past the largest transaction number. A path outside the API gives 404 instead.
    const std::vector<Case> cases{
        {"GET", "/api/v1/observingconditions/0/SkyQuality", "", 400},
        {"GET", "/API/V1/OBSERVINGCONDITIONS/0/NAME", "", 400},
        {"GET", "/Management/ApiVersions", "", 400},
        {"GET", "/api/v1/observingconditions/x/name", "", 400},
        {"GET", "/api/v1/observingconditions/-1/name", "", 400},
        {"GET", "/api/v1/observingconditions//name", "", 400},
        {"GET", "/api/v1/observingconditions/2/name", "", 400},
        {"GET", "/api/v1/telescope/0/name", "", 400},
        {"GET", "/api/v1/observingconditions/0/nosuchmember", "", 400},
        {"GET", "/api/v1/observingconditions/0", "", 400},
        {"GET", "/management/v1/nothing", "", 400},
        {"GET", Device + "name?ClientTransactionID=abc", "", 400},
        {"GET", Device + "name?ClientTransactionID=-1", "", 400},
        {"GET", Device + "name?ClientTransactionID=4294967296", "", 400},
        {"GET", Device + "name?ClientTransactionID=", "", 400},
        {"GET", Device + "name?ClientID=x1", "", 400},
        {"PUT", Device + "connected", "ClientTransactionID=1.5&Connected=true", 400},
        {"GET", Device + "sensordescription", "", 400},
        {"GET", Device + "timesincelastupdate", "", 400},
        {"PUT", Device + "connected", "", 400},
        {"PUT", Device + "connected", "Connected=yes", 400},
        {"PUT", Device + "averageperiod", "", 400},
        {"PUT", Device + "averageperiod", "AveragePeriod=soon", 400},
        {"PUT", Device + "action", "Action=Reset", 400},
        {"PUT", Device + "commandstring", "Command=rx", 400},
        {"GET", Device + "refresh", "", 400},
        {"PUT", Device + "skyquality", "", 400},
        {"PUT", "/management/apiversions", "", 400},
        {"POST", Device + "connected", "Connected=true", 400},
        {"DELETE", Device + "name", "", 400},
        {"GET", "/elsewhere", "", 404},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Method + " " + test.Target + " " + test.Form);
        const THttpAnswer answer = httpRequest(Port, test.Method, test.Target, test.Form);
        EXPECT_EQ(answer.Status, test.Status) << answer.Body;
        // rfind with position 0 matches at the very start only, so a charset after the type is
        // allowed.
        EXPECT_EQ(answer.field("Content-Type").rfind("text/plain", 0), 0u);
        EXPECT_FALSE(answer.Body.empty());
    }
    // None of them took the connection on.
    EXPECT_EQ(get(Device + "connected")["Value"], false);
}

TEST_F(Alpaca, SetupPages)
{
    for (const std::string target : {"/setup", "/setup/v1/observingconditions/1/setup"}) {
        const THttpAnswer answer = httpGet(Port, target);
        EXPECT_EQ(answer.Status, 200) << target;
        EXPECT_EQ(answer.field("Content-Type").rfind("text/html", 0), 0u) << target;
        EXPECT_NE(answer.Body.find("/dev/ttyUSB0"), std::string::npos) << target;
    }
    // The setup pages answer 404 for an unknown device, where the device API answers 400.
    EXPECT_EQ(httpGet(Port, "/setup/v1/observingconditions/5/setup").Status, 404);
}

TEST_F(Alpaca, ClientsAtOnceGetNumbersOfTheirOwn)
{
    connect();
    setReading(readingOf(18.5, 10, now()));
    constexpr int Clients = 4;
    constexpr int Requests = 15;
    std::mutex lock;
    std::set<long long> numbers;
    std::vector<std::thread> clients;
    for (int i = 0; i < Clients; ++i)
        clients.emplace_back([&, i] {
            for (int n = 0; n < Requests; ++n) {
                // Gives each request a distinct number as long as Requests stays at or below 1000:
                // client 2's request 7 sends 2007. An answer delivered to the wrong client would
                // show.
                const int id = i * 1000 + n;
                const THttpAnswer answer =
                    httpGet(Port, Device + "skyquality?ClientTransactionID=" + std::to_string(id));
                const Json body = Json::parse(answer.Body);
                // Taken after the answer has arrived, so the requests themselves can overlap and
                // the lock covers just the shared set.
                const std::lock_guard held(lock);
                EXPECT_EQ(body["ClientTransactionID"], id);
                EXPECT_EQ(body["Value"], 18.5);
                numbers.insert(body["ServerTransactionID"].get<long long>());
            }
        });
    for (std::thread& client : clients)
        client.join();
    // The set drops duplicates, so a number handed out twice would leave fewer than 4 * 15 = 60
    // entries.
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(Clients * Requests));
}

// A UDP socket on loopback that sends to the server's discovery port and
// waits a little for an answer.
class TDiscoveryClient {
public:
    TDiscoveryClient()
        : Socket(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        // Half a second. Without a limit, recv would block forever on a datagram the server
        // ignores; with it, each such datagram costs the test that long.
        timeval wait{0, 500'000};
        ::setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~TDiscoveryClient() { ::close(Socket); }
    // A copy would hold the same descriptor, and both destructors would close it.
    TDiscoveryClient(const TDiscoveryClient&) = delete;
    TDiscoveryClient& operator=(const TDiscoveryClient&) = delete;

    // The answer to a datagram; empty when none came.
    std::string ask(int port, const std::string& datagram)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(Socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
        char answer[512];
        const ssize_t length = ::recv(Socket, answer, sizeof answer, 0);
        // recv gives -1 when the wait runs out and 0 for an empty datagram; both become the empty
        // string.
        return length > 0 ? std::string(answer, static_cast<std::size_t>(length)) : std::string();
    }

private:
    int Socket;
};

TEST_F(Alpaca, DiscoveryTellsTheHttpPort)
{
    ASSERT_NE(Server->DiscoveryPort(), 0);
    // One socket serves all the queries, so an answer that came after its wait had run out would
    // be read by the next ask().
    TDiscoveryClient client;
    // The query may carry more text after the expected word. The list below shows that the word
    // must stand at the very beginning, complete and in lower case.
    for (const std::string query : {"alpacadiscovery1", "alpacadiscovery1 and more"}) {
        const std::string answer = client.ask(Server->DiscoveryPort(), query);
        ASSERT_FALSE(answer.empty()) << query;
        EXPECT_EQ(Json::parse(answer), (Json{{"AlpacaPort", Port}})) << answer;
    }
    for (const std::string other :
         {"alpacadiscovery", "AlpacaDiscovery1", "hello", " alpacadiscovery1"})
        EXPECT_EQ(client.ask(Server->DiscoveryPort(), other), "") << other;
    // Still answering after what it ignored.
    EXPECT_FALSE(client.ask(Server->DiscoveryPort(), "alpacadiscovery1").empty());
}

// Uses plain TEST, as it builds its own two servers. The first must stay in scope throughout,
// since it holds the port the second is refused.
TEST(AlpacaStart, AddressesInUse)
{
    TAlpacaOptions first;
    // nullopt turns discovery off, and DiscoveryPort() then gives 0. In the fixture, 0 asks for a
    // free port instead.
    first.Discovery = std::nullopt;
    TAlpacaDevice taken(first);
    EXPECT_EQ(taken.DiscoveryPort(), 0);
    TAlpacaOptions second;
    second.Listen.Port = taken.Address().Port;
    second.Discovery = std::nullopt;
    try {
        TAlpacaDevice refused(second);
        FAIL() << "listened on a port in use";
    } catch (const EAlpacaDevice& error) {
        // The message must name the port, so that a user can tell which address was taken.
        EXPECT_NE(error.Message().find(std::to_string(taken.Address().Port)), std::string::npos)
            << error.Message();
    }
}

} // namespace
