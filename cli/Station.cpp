/*
 * Sets up where log sends readings besides its own files, and passes them on. The option functions
 * fill the argument structs as text; the TStationOutputs constructor turns these into a store
 * writer and an MQTT publisher, each with a queue file that is either named by the user or placed
 * in the state folder. Readings then come in through ReadingTaken, go to the store and the broker
 * under a lock, and after that to the log's outputs set with Over. Close shuts the first part off,
 * and the destructor calls it before stopping the writer and the publisher. The other functions
 * find state files, name stores, format notices and raise the open-file limit.
 */
#include "cli/Station.h"

#include "cli/StoreOptions.h"
#include "cli/Text.h"
#include "cli/Usage.h"
#include "output/JsonReading.h"
#include "output/MqttTopics.h"
#include "platform/AppendFile.h"
#include "platform/Conversions.h"
#include "platform/DateTime.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Readings the MQTT queue holds unless told: a week of five-minute readings
// of fifty meters.
constexpr std::size_t DefaultQueueLimit = 100000;
// Descriptors beside the meters': standard streams, the store and the
// queue, the event loop's, the threads' wake-ups.
constexpr rlim_t SpareFiles = 64;

const char* const StationHelp =
    "--meters FILE lists meters an address a line; blank lines and what follows\n"
    "\"#\" are comments.\n\n"
    "With --db every reading also goes into the readings STORE (below), which\n"
    "lumivar-cli export writes out again; a reading that is there already (by its\n"
    "meter's serial number and time) is kept once, and the run's count of them is\n"
    "told at its end. A store that cannot take readings now (busy, a full disk, a\n"
    "database server away) holds up no reading: they wait on disk in the queue FILE\n"
    "of --db-queue (store-queue-<tag>.db in the state folder, below) and go in, in\n"
    "order, when it takes them again, also after a restart.\n\n"
    "With --mqtt every reading goes to the broker at URL, mqtt://HOST[:PORT] (port\n"
    "1883) or over TLS mqtts://HOST[:PORT] (8883), as the JSON object of read --json\n"
    "on <prefix>/<serial>/reading with QoS 1. <prefix>/<serial>/status says\n"
    "\"online\" while the logger runs and \"offline\" after it, also when it dies\n"
    "(retained); Home Assistant finds the meters through discovery configs under\n"
    "homeassistant/. While the broker is away, readings wait on disk in the queue\n"
    "FILE of --mqtt-queue (mqtt-queue.db in the state folder) and go out in order\n"
    "when it is back, also after a restart; when the queue is full the oldest\n"
    "reading goes, and each one that goes is told on standard error. The state\n"
    "folder is $STATE_DIRECTORY, $XDG_STATE_HOME/lumivar or ~/.local/state/lumivar.\n"
    "The user name and password come from the file of --mqtt-credentials, lines\n"
    "\"username = NAME\" and \"password = SECRET\", or from the environment,\n"
    "LUMIVAR_MQTT_USERNAME and LUMIVAR_MQTT_PASSWORD; never from the command line.\n"
    "With --db or --mqtt, readings are printed only to --csv or --jsonl.\n\n";

// Begins with a line feed because it is added straight to the end of the log's footer.
const char* const StationExample =
    "\n  lumivar-cli log --meters network.txt --every 5m --db station.db \\\n"
    "      --mqtt mqtts://broker.example.org --mqtt-credentials /etc/lumivar/mqtt.conf";

std::size_t queueLimit(const std::string& text)
{
    int limit = 0;
    // Rejects text that is no whole number, and zero and negative numbers; the cast below
    // therefore cannot wrap round to a huge limit.
    if (!tryStrToInt(text, limit) || limit < 1)
        throw EUsage("--mqtt-queue-limit needs a whole number of readings, 1 or more, not '" +
                     text + "'.");
    return static_cast<std::size_t>(limit);
}

// The folder of a file the program keeps of its own accord, made when
// missing.
void makeFolderOf(const std::string& file, const std::string& what, const std::string& option)
{
    std::error_code error;
    // A folder that exists already is no error, and missing parents are made too. The error_code
    // form is used so that the message can name the option that gets round the problem.
    fs::create_directories(fs::path(file).parent_path(), error);
    if (error)
        throw Exception("Cannot make the folder of " + what + " " + file + ": " + error.message() +
                        ". Give " + option + " FILE.");
}

std::string absoluteEnvironmentFolder(const char* name)
{
    const char* value = std::getenv(name);
    // Unset, empty and relative values all count as not given, so the caller moves on to its next
    // choice.
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

} // namespace

// Publishing changes just the help text of --mqtt. The other options need --mqtt: CLI11 refuses
// the command line when one of them is given without it.
void AddMqttOptions(CLI::App& Command, TMqttArgs& Args, bool Publishing)
{
    CLI::Option* url =
        Command
            .add_option("--mqtt", Args.Url,
                        Publishing ? "Publish each reading to the MQTT broker (below)"
                                   : "The MQTT broker to subscribe at (below)")
            ->type_name("URL");
    Command
        .add_option("--mqtt-ca", Args.CaFile, "CA certificates (PEM) for mqtts; else the system's")
        ->type_name("FILE")
        ->needs(url);
    Command
        .add_option("--mqtt-credentials", Args.CredentialsFile,
                    "User name and password from FILE (below)")
        ->type_name("FILE")
        ->needs(url);
    Command
        .add_option("--topic-prefix", Args.TopicPrefix,
                    "First level of the topics, in place of lumivar")
        ->type_name("PREFIX")
        ->needs(url);
}

void AddStationOptions(CLI::App& Log, TStationOptions& Options)
{
    // What the station options do goes before the log's examples, and their
    // example after them.
    std::string footer = Log.get_footer();
    // Depends on the heading's exact text in the log's footer. If it is not found, the help goes
    // to the end instead.
    const std::size_t examples = footer.find("Examples:\n");
    footer.insert(examples == std::string::npos ? footer.size() : examples,
                  std::string(StationHelp) + StoreHelp);
    footer += StationExample;
    Log.footer(footer);

    CLI::Option* db =
        Log.add_option("--db", Options.Db, "Keep every reading in the readings STORE (below)")
            ->type_name("STORE");
    AddStoreCaOption(Log, Options.DbCa, db);
    Log.add_option("--db-queue", Options.DbQueue,
                   "Where readings wait while the store cannot take them (below)")
        ->type_name("FILE")
        ->needs(db);
    AddMqttOptions(Log, Options.Mqtt, true);
    // Looks up the option AddMqttOptions has just added, so this must come after that call; CLI11
    // throws when the name is unknown.
    CLI::Option* url = Log.get_option("--mqtt");
    Log.add_option("--mqtt-queue", Options.QueueFile,
                   "Where readings wait while the broker is away (below)")
        ->type_name("FILE")
        ->needs(url);
    Log.add_option("--mqtt-queue-limit", Options.QueueLimit,
                   "Readings the queue holds at most (100000)")
        ->type_name("N")
        ->needs(url);
}

TMqttConnection ResolveMqtt(const TMqttArgs& Args)
{
    TMqttConnection connection;
    // Only errors in the URL and the prefix become usage errors here. What reading the credentials
    // throws further down passes through as it is.
    try {
        connection.Broker = ParseMqttUrl(Args.Url.value_or(""));
        connection.TopicPrefix = Args.TopicPrefix.value_or(mqtt::DefaultPrefix);
        mqtt::CheckTopicPrefix(connection.TopicPrefix);
    } catch (const EMqtt& error) {
        throw EUsage(error.Message());
    }
    if (Args.CaFile) {
        if (!connection.Broker.Tls)
            throw EUsage("--mqtt-ca is for a broker reached over TLS: give an mqtts:// URL.");
        // Tried now so that an unreadable file ends the start with the system's reason, before a
        // connection is attempted.
        if (::access(Args.CaFile->c_str(), R_OK) != 0)
            throw EUsage("--mqtt-ca: " + *Args.CaFile + " cannot be read: " +
                         std::error_code(errno, std::system_category()).message() + ".");
        connection.CaFile = *Args.CaFile;
    }
    // One source or the other: with a file given, the environment is not consulted, not even for a
    // value the file lacks.
    connection.Credentials = Args.CredentialsFile ? ReadMqttCredentials(*Args.CredentialsFile)
                                                  : MqttCredentialsFromEnvironment();
    return connection;
}

std::string DefaultStateFile(const std::string& Name)
{
    std::string folder;
    if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && state[0] == '/') {
        // systemd's StateDirectory=: the first of its folders.
        folder = state;
        // The variable may list several folders with colons between them: "/var/lib/a:/var/lib/b"
        // gives "/var/lib/a". Without a colon, find returns npos and substr keeps the whole text.
        // Unlike the two choices below, no lumivar folder is added.
        folder = folder.substr(0, folder.find(':'));
    } else if (const std::string xdg = absoluteEnvironmentFolder("XDG_STATE_HOME"); !xdg.empty()) {
        folder = xdg + "/lumivar";
    } else if (const std::string home = absoluteEnvironmentFolder("HOME"); !home.empty()) {
        folder = home + "/.local/state/lumivar";
    } else {
        // Callers must test for the empty name; StartStoreWriter and TStationOutputs turn it into
        // a usage error that asks for a file.
        return {};
    }
    return folder + "/" + Name;
}

std::string DefaultMqttQueueFile()
{
    return DefaultStateFile("mqtt-queue.db");
}

// The tag is part of the default queue's file name. A change to the calculation would make the
// next run look for another file and leave the readings waiting in the old one.
std::string StoreTag(const std::string& Store)
{
    // FNV-1a: small and the same everywhere, unlike std::hash.
    std::uint32_t hash = 2166136261u;
    for (const char c : Store) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be widened
        // with ones and give another tag than on a machine where char is unsigned.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    static const char digits[] = "0123456789abcdef";
    std::string tag;
    // Takes four bits at a time from the top, so leading zeros are kept and the tag has eight
    // digits: 0x0000002a becomes "0000002a".
    for (int shift = 28; shift >= 0; shift -= 4)
        tag += digits[(hash >> shift) & 15];
    return tag;
}

std::unique_ptr<TStoreWriter> StartStoreWriter(const std::string& Db,
                                               const std::optional<std::string>& QueueFile,
                                               const std::string& DefaultQueueName, bool TellCount)
{
    if (Db.empty())
        throw EUsage("--db needs a store.");
    // Opened before the queue is looked at, so a store that cannot be opened ends the start
    // without a state folder being made.
    std::unique_ptr<TReadingStore> store = OpenReadingStore(Db);
    TStoreWriterOptions options;
    options.StoreKey = StoreIdentity(Db);
    options.TellCount = TellCount;
    options.QueueFile = QueueFile.value_or(DefaultStateFile(DefaultQueueName));
    if (options.QueueFile.empty())
        throw EUsage("No folder is known for the store's queue (HOME is not set): give "
                     "--db-queue FILE.");
    // Only the default place is made; the folder of a file the user named is left to the user.
    if (!QueueFile)
        makeFolderOf(options.QueueFile, "the store's queue", "--db-queue");
    // The writer takes over the store. The callback captures nothing, so it stays valid after this
    // function has returned.
    return std::make_unique<TStoreWriter>(
        std::move(store), std::move(options),
        [](const std::string& line) { writeToDescriptor(STDERR_FILENO, NoticeLine(line)); });
}

std::string NoticeLine(const std::string& Message)
{
    const auto now =
        std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return isoUtcText(now) + " " + OneLine(Message) + "\n";
}

void ReserveFilesForMeters(std::size_t Meters, bool Mqtt)
{
    // Those open now (a parent may leave some to it), a connection a meter
    // while its reading runs, and with MQTT one a meter to the broker.
    std::error_code error;
    rlim_t open = 0;
    // Counts the entries of the process's descriptor folder, including the one open for this very
    // listing. If the folder cannot be read, the count stays at what was reached, at worst 0, and
    // SpareFiles has to cover the rest.
    for (auto entry = fs::directory_iterator("/proc/self/fd", error);
         !error && entry != fs::directory_iterator(); entry.increment(error))
        ++open;
    // With 10 files open, 50 meters and MQTT, this is 10 + 100 + 64 = 174; without MQTT it is 124.
    const rlim_t needed = open + static_cast<rlim_t>(Meters) * (Mqtt ? 2 : 1) + SpareFiles;
    rlimit limit{};
    // Nothing to do when the limit is high enough. When it cannot be read, the program goes on
    // without the check.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= needed)
        return;
    // Raises the soft limit to just what is needed and leaves the hard limit alone. If the hard
    // limit is too low, or the system refuses, the exception below gives the hard limit as what
    // the program can have.
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed) {
        rlimit raised = limit;
        raised.rlim_cur = needed;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return;
    }
    throw Exception(std::to_string(Meters) + " meters need " + std::to_string(needed) +
                    " open files, but the system lets this program have " +
                    std::to_string(limit.rlim_max) +
                    ". Raise the limit (ulimit -n, or LimitNOFILE= for a service) or log "
                    "fewer meters in one run.");
}

// The log's outputs get the readings when they write files of their own or when there is neither
// store nor broker; otherwise they get only failures and ends. This is settled once, here.
TStationOutputs::TStationOutputs(const TStationOptions& Options, bool LogWritesFiles,
                                 std::optional<TGeoPosition> Site, bool Nights)
    : FForwardReadings(LogWritesFiles || !Options.Any())
    , FSite(std::move(Site))
{
    // The tag in the queue's name keeps the readings waiting for one store apart from those for
    // another when both use the state folder.
    if (Options.Db)
        FStore = StartStoreWriter(*Options.Db, Options.DbQueue,
                                  "store-queue-" + StoreTag(StoreIdentity(*Options.Db)) + ".db");
    // FPublisher stays null from here on, which is why each use of it is tested first.
    if (!Options.Mqtt.Url)
        return;
    const TMqttConnection connection = ResolveMqtt(Options.Mqtt);
    TMqttOptions mqttOptions;
    mqttOptions.Broker = connection.Broker;
    mqttOptions.CaFile = connection.CaFile;
    mqttOptions.Credentials = connection.Credentials;
    mqttOptions.TopicPrefix = connection.TopicPrefix;
    mqttOptions.Nights = Nights;
    // The limit is read before the publisher exists, so a bad number throws without anything
    // having been started at the broker.
    mqttOptions.QueueLimit =
        Options.QueueLimit ? queueLimit(*Options.QueueLimit) : DefaultQueueLimit;
    mqttOptions.QueueFile = Options.QueueFile.value_or(DefaultMqttQueueFile());
    if (mqttOptions.QueueFile.empty())
        throw EUsage("No folder is known for the MQTT queue (HOME is not set): give "
                     "--mqtt-queue FILE.");
    if (!Options.QueueFile)
        makeFolderOf(mqttOptions.QueueFile, "the MQTT queue", "--mqtt-queue");
    FPublisher =
        std::make_unique<TMqttPublisher>(std::move(mqttOptions), [](const std::string& line) {
            writeToDescriptor(STDERR_FILENO, NoticeLine(line));
        });
}

// Close comes first: it waits for a reading being handed over and turns later ones away, so that
// none reaches the writer or the publisher after its Stop.
TStationOutputs::~TStationOutputs()
{
    Close();
    if (FStore)
        FStore->Stop();
    if (FPublisher)
        FPublisher->Stop();
}

TReadingSink& TStationOutputs::Over(TReadingSink& LogOutputs)
{
    // Only a pointer is kept, so LogOutputs must live as long as readings may arrive. It is set
    // without the lock, hence before the first reading.
    FNext = &LogOutputs;
    return *this;
}

void TStationOutputs::ReadingTaken(const TReading& Reading)
{
    {
        const std::lock_guard lock(FLock);
        // Leaves the whole method, so a reading that comes after Close does not reach the log's
        // outputs either.
        if (FClosed)
            return;
        if (FStore)
            FStore->Add(Reading);
        if (FPublisher) {
            // A reading that cannot be published is reported under its meter's name and still goes
            // on to the log's outputs; it has been given to the store by then.
            try {
                FPublisher->Publish(Reading, ReadingJsonText(Reading, FSite));
            } catch (const Exception& error) {
                writeToDescriptor(STDERR_FILENO, ReportLine(Reading.Meter, error.Message()));
            }
        }
    }
    // Outside the lock, so that a slow log output holds up neither other readings nor Close. Close
    // therefore does not wait for this part.
    if (FForwardReadings && FNext != nullptr)
        FNext->ReadingTaken(Reading);
}

void TStationOutputs::ReadingFailed(const std::string& Meter, const std::string& Message)
{
    // Failures are passed on regardless of FForwardReadings, and also after Close, since neither
    // the store nor the broker is involved.
    if (FNext != nullptr)
        FNext->ReadingFailed(Meter, Message);
}

void TStationOutputs::ReadingEnded()
{
    if (FNext != nullptr)
        FNext->ReadingEnded();
}

void TStationOutputs::Close()
{
    // ReadingTaken holds the same lock while it hands a reading over, so taking it here waits for
    // that to finish. Calling Close again changes nothing; the writer and the publisher keep
    // running until the destructor stops them.
    const std::lock_guard lock(FLock);
    FClosed = true;
}
