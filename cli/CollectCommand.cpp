/*
 * Runs the collect command: readings published over MQTT are parsed and handed to a store writer
 * until SIGINT or SIGTERM. The client ID names both the broker's session and the default queue
 * file, so it has to come out the same at each start with the same options. Messages arrive
 * through the subscriber's callbacks while the main thread waits for a signal. The store is
 * started before the subscriber and stopped after it, so that a callback always has a writer to
 * give its reading to.
 */
#include "cli/Network.h"

#include "cli/StoreOptions.h"
#include "cli/Text.h"
#include "cli/Usage.h"
#include "output/JsonReading.h"
#include "output/MqttSubscriber.h"
#include "output/MqttTopics.h"
#include "output/PostgresStore.h"
#include "output/StoreWriter.h"
#include "platform/AppendFile.h"
#include "platform/DateTime.h"

#include <CLI/CLI.hpp>

#include <cctype>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

// A message larger than this is no reading of ours.
constexpr std::size_t MaxPayload = 64 * 1024;
// How much of a topic from the network a message line shows.
constexpr std::size_t MaxTopicShown = 160;

// The time is cut, not rounded, to milliseconds: 21:00:00.1239 shows as .123. OneLine is applied
// to the message before the line end is added, so that the end written here is the one that closes
// the notice.
std::string noticeLine(const std::string& message)
{
    const auto now =
        std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    return isoUtcText(now) + " " + OneLine(message) + "\n";
}

// This machine's name as a client ID may hold it.
std::string hostName()
{
    char name[256] = {};
    // One byte less than the array is offered, so the last zero stays and ends the text even when
    // the system cuts a long name without ending it.
    if (::gethostname(name, sizeof name - 1) != 0)
        return "host";
    std::string text;
    // The cast is needed since isalnum takes no negative values, which a plain char above 127 may
    // be. "obs.local" becomes "obs_local".
    for (const char* c = name; *c != '\0'; ++c)
        text += std::isalnum(static_cast<unsigned char>(*c)) != 0 || *c == '-' ? *c : '_';
    return text.empty() ? "host" : text;
}

// The default client ID: the host and the store (and the share group), so
// that two collectors on one computer, each with its own store, keep
// sessions of their own.
std::string defaultClientId(const std::string& db, const std::optional<std::string>& group)
{
    std::string store;
    if (IsPostgresStore(db)) {
        store = StoreIdentity(db);
    } else {
        std::error_code error;
        // Resolves links and dots in the part of the path that exists; a database file not made
        // yet is no error. On failure the text as given is used, so an ID always comes out.
        std::filesystem::path where = std::filesystem::weakly_canonical(db, error);
        store = error ? db : where.string();
    }
    // The line end keeps store and group apart: without it, store "ab" with group "c" would hash
    // like store "a" with group "bc".
    if (group)
        store += "\n" + *group;
    // A fixed hash written out here, as std::hash promises no equal values between runs or
    // libraries, and a changed code would mean a new session and a new default queue file. The
    // text "a" gives e40c292c.
    std::uint32_t hash = 2166136261U; // FNV-1a
    for (const char c : store) {
        // Through unsigned char, so that bytes above 127 are not sign-extended and hash alike on
        // every platform. The multiplication wraps at 32 bits, as the hash intends.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619U;
    }
    // Eight digits and the closing zero; %08x keeps leading zeros, so the code has the same length
    // for every hash.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(hash));
    return "lumivar-collect-" + hostName() + "-" + hex;
}

// A client ID as part of a file name: what a file name cannot hold replaced.
std::string fileNamePart(const std::string& text)
{
    std::string part;
    for (const char c : text)
        part += std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' ? c : '_';
    // A leading dot would make a hidden file, and an empty text no name at all; both get an
    // underscore in front. "a/b" becomes "a_b", and ".x" becomes "_.x".
    return part.empty() || part[0] == '.' ? "_" + part : part;
}

} // namespace

CLI::App* AddCollectCommand(CLI::App& App, TCollectOptions& Options)
{
    CLI::App* command = App.add_subcommand(
        "collect", "Stores the readings that loggers publish over MQTT in a readings store");
    AddMqttOptions(*command, Options.Mqtt, false);
    // The option exists only once AddMqttOptions has added it, so this must come second; collect
    // has nothing to do without a broker.
    command->get_option("--mqtt")->required();
    CLI::Option* db =
        command->add_option("--db", Options.Db, "The readings STORE to keep them in (below)")
            ->type_name("STORE")
            ->required();
    AddStoreCaOption(*command, Options.DbCa, db);
    command
        ->add_option("--db-queue", Options.DbQueue,
                     "Where readings wait while the store cannot take them (below)")
        ->type_name("FILE");
    command
        ->add_option("--client-id", Options.ClientId,
                     "Name of the session the broker keeps (below)")
        ->type_name("ID");
    command
        ->add_option("--share-group", Options.ShareGroup,
                     "Share the readings with the other collectors of group NAME (below)")
        ->type_name("NAME");
    command->footer(
        "Subscribes to <prefix>/+/reading, where every lumivar-cli log --mqtt of the\n"
        "network publishes, and keeps each reading in the store, as log --db does; a\n"
        "reading that came twice (by its meter's serial number and time) is kept once,\n"
        "and the run's count of them and of the readings stored is told at its end.\n"
        "Each reading is on disk before the next is taken: while the store cannot take\n"
        "readings (busy, a full disk, a database server away) they wait in the queue\n"
        "FILE of --db-queue (collect-<client ID>.db in $STATE_DIRECTORY,\n"
        "$XDG_STATE_HOME/lumivar or ~/.local/state/lumivar) and go in, in order, when\n"
        "it takes them again, also after a restart. The broker keeps the collector's\n"
        "session (by default lumivar-collect-<host name>-<a code of the store and\n"
        "group>) while it is away, so readings published meanwhile come when it is\n"
        "back. Runs until SIGINT (Ctrl-C) or SIGTERM, with status 0.\n\n"
        "With --share-group the collectors of one group share the network's readings:\n"
        "each subscribes to $share/NAME/<prefix>/+/reading (MQTT 5), and the broker\n"
        "hands each reading to one of them. Each needs a client ID of its own (on one\n"
        "computer, give --client-id). A collector that stops takes its subscription back,\n"
        "so that the others get its share; one that dies keeps it, and Mosquitto keeps\n"
        "its share in its session until it is back (restart it, as systemd does).\n\n"
        "URL is mqtt://HOST[:PORT] (port 1883) or, over TLS, mqtts://HOST[:PORT] (8883).\n"
        "The user name and password come from the file of --mqtt-credentials, lines\n"
        "\"username = NAME\" and \"password = SECRET\", or from the environment,\n"
        "LUMIVAR_MQTT_USERNAME and LUMIVAR_MQTT_PASSWORD; never from the command line.\n\n" +
        std::string(StoreHelp) +
        "Examples:\n"
        "  lumivar-cli collect --mqtt mqtt://broker.local --db network.db\n"
        "  lumivar-cli collect --mqtt mqtts://broker.example.org \\\n"
        "      --mqtt-credentials /etc/lumivar/mqtt.conf --db /var/lib/lumivar/network.db\n"
        "  lumivar-cli collect --mqtt mqtt://broker.local --share-group network \\\n"
        "      --db postgresql://collector@db.example.org/network");
    return command;
}

int RunCollect(const TCollectOptions& Options)
{
    const TMqttConnection connection = ResolveMqtt(Options.Mqtt);
    // Checked before the store is opened, so that a bad group name ends as a usage error with
    // nothing started.
    if (Options.ShareGroup) {
        try {
            mqtt::CheckShareGroup(*Options.ShareGroup);
        } catch (const EMqtt& error) {
            throw EUsage("--share-group: " + error.Message());
        }
    }
    const std::string db = StoreAddress(Options.Db, Options.DbCa);
    // The default is made from Options.Db as typed, not from db, so the CA option has no part in
    // the ID. With --client-id the default is still worked out, then dropped.
    const std::string clientId =
        Options.ClientId.value_or(defaultClientId(Options.Db, Options.ShareGroup));
    const std::unique_ptr<TStoreWriter> store =
        StartStoreWriter(db, Options.DbQueue, "collect-" + fileNamePart(clientId) + ".db", true);

    // Blocked before the subscriber's thread starts; this thread takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // A new thread inherits the mask of the one that starts it. Without this, a signal could end
    // the process by its default action instead of reaching sigwait below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    TMqttSubscriberOptions subscriberOptions;
    subscriberOptions.Broker = connection.Broker;
    subscriberOptions.CaFile = connection.CaFile;
    subscriberOptions.Credentials = connection.Credentials;
    subscriberOptions.Topics = {mqtt::ReadingTopicFilter(connection.TopicPrefix)};
    subscriberOptions.ClientId = clientId;
    subscriberOptions.ShareGroup = Options.ShareGroup.value_or("");

    // Both callbacks write through report; the lock keeps their lines whole whichever thread they
    // come on. Lock, report and store are captured by reference and so are declared before the
    // subscriber, to be destroyed after it.
    std::mutex lock;
    const auto report = [&lock](const std::string& line) {
        const std::lock_guard held(lock);
        writeToDescriptor(STDERR_FILENO, line);
    };
    TMqttSubscriber subscriber(
        subscriberOptions,
        [&](const std::string& topic, std::string_view payload) {
            try {
                // Tested before parsing, so that an oversized message costs no JSON work. Exactly
                // 65536 bytes still pass, 65537 do not.
                if (payload.size() > MaxPayload)
                    throw EReadingJson("The message is too long to be a reading (" +
                                       std::to_string(payload.size()) + " bytes).");
                // Called within the callback, which therefore returns only when the writer has the
                // reading: the promise that each is on disk before the next is taken rests on
                // this.
                store->AddDurably(ReadingFromJsonText(payload));
            } catch (const Exception& error) {
                // A message that fails costs one line, and the subscription goes on. The topic
                // comes from the network, so it is made printable and cut to length before it is
                // shown.
                report(ReportLine(PrintableText(topic, MaxTopicShown), error.Message()));
            }
        },
        [&](const std::string& line) { report(noticeLine(line)); });

    int signal = 0;
    // A result other than 0 is an error of the wait, not a signal, so the wait starts over.
    while (sigwait(&signals, &signal) != 0) {
    }
    // The subscriber first, so that no more readings come in while the store writer finishes.
    subscriber.Stop();
    store->Stop();
    return ExitReading;
}
