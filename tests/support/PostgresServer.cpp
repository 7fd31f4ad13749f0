#include "tests/support/PostgresServer.h"

#include "tests/support/Loopback.h"
#include "tests/support/Programs.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Empty databases, t1 to t4, that the cluster holds from the start.
constexpr int PremadeDatabases = 4;

// Who runs the server: PostgreSQL refuses to run as root.
std::string serverUser()
{
    if (::geteuid() != 0)
        return {};
    return "nobody";
}

void giveToServerUser(const fs::path& path)
{
    const std::string user = serverUser();
    if (user.empty())
        return;
    const passwd* entry = ::getpwnam(user.c_str());
    if (entry == nullptr || ::chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0)
        throw std::runtime_error("cannot give " + path.string() + " to " + user);
}

// The folder of the newest installed server's programs.
std::string serverPrograms()
{
    std::vector<std::pair<int, fs::path>> found;
    std::error_code error;
    for (auto entry = fs::directory_iterator("/usr/lib/postgresql", error);
         !error && entry != fs::directory_iterator(); entry.increment(error)) {
        const fs::path bin = entry->path() / "bin";
        int version = 0;
        try {
            version = std::stoi(entry->path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        if (::access((bin / "postgres").c_str(), X_OK) == 0)
            found.emplace_back(version, bin);
    }
    if (found.empty())
        throw std::runtime_error("the PostgreSQL server is not installed (Debian package: "
                                 "postgresql)");
    std::sort(found.begin(), found.end());
    return found.back().second.string();
}

// The server's process: as the server user, dying with this process.
pid_t startServer(const std::vector<std::string>& args, const std::string& log)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    uid_t uid = 0;
    gid_t gid = 0;
    const std::string user = serverUser();
    if (!user.empty()) {
        const passwd* entry = ::getpwnam(user.c_str());
        if (entry == nullptr)
            throw std::runtime_error("no user " + user);
        uid = entry->pw_uid;
        gid = entry->pw_gid;
    }
    const pid_t parent = ::getpid();
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("cannot start postgres");
    if (child == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        ::close_range(3, ~0U, 0);
        if (!user.empty() &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            _exit(126);
        // After the change of user, which clears it: an immediate shutdown
        // when the test program ends, however it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
        if (::getppid() != parent)
            _exit(1);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// The server on a data folder and a loopback port, as the server user,
// dying with this process; returns once it takes connections. Throws
// std::runtime_error with its log when it does not come up.
pid_t runServer(const std::string& programs, const std::string& data, unsigned short port, bool tls,
                const std::string& log)
{
    std::vector<std::string> args = {programs + "/postgres",
                                     "-D",
                                     data,
                                     "-p",
                                     std::to_string(port),
                                     "-c",
                                     "listen_addresses=127.0.0.1",
                                     "-c",
                                     "unix_socket_directories=",
                                     "-c",
                                     "fsync=off",
                                     "-c",
                                     "synchronous_commit=off",
                                     "-c",
                                     "full_page_writes=off",
                                     "-c",
                                     "shared_buffers=16MB",
                                     "-c",
                                     "max_connections=50"};
    if (tls)
        args.insert(args.end(), {"-c", "ssl=on", "-c", "ssl_cert_file=server.crt", "-c",
                                 "ssl_key_file=server.key"});
    const pid_t pid = startServer(args, log);
    const std::string portText = std::to_string(port);
    const char* const keywords[] = {"host", "port", "dbname", "user", "connect_timeout", nullptr};
    const char* const values[] = {"127.0.0.1", portText.c_str(), "postgres", "lumivar",
                                  "2",         nullptr};
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            throw std::runtime_error("postgres ended at once: " + readWholeFile(log));
        if (PQpingParams(keywords, values, 0) == PQPING_OK)
            return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGQUIT);
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("postgres does not accept connections: " + readWholeFile(log));
}

std::string queryOn(const std::string& uri, const std::string& sql)
{
    const std::unique_ptr<PGconn, void (*)(PGconn*)> connection(
        PQconnectdb((uri + "?connect_timeout=10").c_str()), PQfinish);
    if (PQstatus(connection.get()) != CONNECTION_OK)
        throw std::runtime_error("cannot connect: " +
                                 std::string(PQerrorMessage(connection.get())));
    PGresult* result = PQexec(connection.get(), sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    std::string text;
    if (status == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQgetisnull(result, 0, 0) == 0)
        text = PQgetvalue(result, 0, 0);
    const std::string error = PQresultErrorMessage(result);
    PQclear(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        throw std::runtime_error("the query failed: " + error);
    return text;
}

// A new database that every user may make tables in, as before PostgreSQL
// 15 (which lets only the owner make them in public).
void makeDatabase(const std::string& uri, const std::string& name)
{
    queryOn(uri + "postgres", "CREATE DATABASE " + name);
    queryOn(uri + name, "GRANT CREATE ON SCHEMA public TO PUBLIC");
}

// One cluster made by initdb for every test program, by version and user:
// made once under a lock, then only copied.
std::string clusterTemplate(const std::string& programs)
{
    TempDir scratch;
    const std::string versionFile = scratch.file("version");
    runToFile({programs + "/postgres", "--version"}, versionFile);
    std::string version;
    for (const char c : readWholeFile(versionFile))
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.')
            version += c;
    const fs::path folder = fs::temp_directory_path() / ("lumivar-postgres-" + version + "-" +
                                                         std::to_string(::geteuid()) + "-2");
    const std::string lock = folder.string() + ".lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + lock);
    const std::unique_ptr<int, void (*)(int*)> unlock(new int(fd), [](int* held) {
        ::close(*held);
        delete held;
    });
    if (fs::exists(folder / "PG_VERSION"))
        return folder.string();
    const std::string made = folder.string() + ".new-" + std::to_string(::getpid());
    fs::remove_all(made);
    const std::string log = scratch.file("initdb.log");
    giveToServerUser(scratch.path());
    if (runToFile({programs + "/initdb", "-D", made, "-N", "-A", "trust", "-U", "lumivar", "-E",
                   "UTF8", "--no-locale", "--no-instructions", "--wal-segsize=1"},
                  log, serverUser()) != 0) {
        fs::remove_all(made);
        throw std::runtime_error("initdb failed: " + readWholeFile(log));
    }
    // With the first databases made: making one takes longer than starting
    // the server.
    const unsigned short port = reservedTcpPort();
    const pid_t pid = runServer(programs, made, port, false, scratch.file("server.log"));
    try {
        for (int i = 1; i <= PremadeDatabases; ++i)
            makeDatabase("postgresql://lumivar@127.0.0.1:" + std::to_string(port) + "/",
                         "t" + std::to_string(i));
    } catch (const std::exception&) {
        ::kill(pid, SIGQUIT);
        ::waitpid(pid, nullptr, 0);
        fs::remove_all(made);
        throw;
    }
    ::kill(pid, SIGINT);
    ::waitpid(pid, nullptr, 0);
    fs::rename(made, folder);
    return folder.string();
}

} // namespace

TestPostgres::TestPostgres()
    : TestPostgres(Options{})
{}

TestPostgres::TestPostgres(Options options)
    : Settings(options)
    , Data(Dir.file("data"))
{
    const std::string programs = serverPrograms();
    const std::string cluster = clusterTemplate(programs);
    giveToServerUser(Dir.path());
    const std::string log = Dir.file("copy.log");
    if (runToFile({"/bin/cp", "-a", cluster, Data}, log, serverUser()) != 0)
        throw std::runtime_error("cannot copy the cluster: " + readWholeFile(log));
    // Passwords for the users made with one, TLS for the others of
    // lumivar_tls, trust for the rest.
    writeWholeFile(Data + "/pg_hba.conf", "host all +lumivar_password 127.0.0.1/32 scram-sha-256\n"
                                          "hostnossl all +lumivar_tls 127.0.0.1/32 reject\n"
                                          "host all all 127.0.0.1/32 trust\n");
    giveToServerUser(Data + "/pg_hba.conf");
    if (Settings.Tls) {
        makeCertificates(Dir.path().string(), "ca", true);
        makeCertificates(Dir.path().string(), "other", false);
        for (const char* name : {"server.crt", "server.key"}) {
            fs::copy_file(Dir.file(name), Data + "/" + name);
            ::chmod((Data + "/" + name).c_str(), 0600);
            giveToServerUser(Data + "/" + name);
        }
    }
    // The port lies outside the system's range for port 0, so that the
    // server can start again on it after a stop; should another test's
    // server take it first, another is tried.
    for (int attempt = 0;; ++attempt) {
        Port = reservedTcpPort();
        try {
            start();
            return;
        } catch (const std::runtime_error&) {
            if (attempt == 4)
                throw;
        }
    }
}

TestPostgres::~TestPostgres()
{
    if (Pid > 0) {
        ::kill(Pid, SIGQUIT);
        ::waitpid(Pid, nullptr, 0);
    }
}

TestPostgres& TestPostgres::shared()
{
    static TestPostgres server;
    return server;
}

std::string TestPostgres::uri(const std::string& database, const std::string& user,
                              const std::string& host) const
{
    return "postgresql://" + user + "@" + host + ":" + std::to_string(Port) + "/" + database;
}

std::string TestPostgres::caFile() const
{
    return Dir.file("ca.crt");
}

std::string TestPostgres::otherCaFile() const
{
    return Dir.file("other.crt");
}

std::string TestPostgres::log() const
{
    return readWholeFile(Dir.file("server.log"));
}

void TestPostgres::start()
{
    Pid = runServer(serverPrograms(), Data, Port, Settings.Tls, Dir.file("server.log"));
}

void TestPostgres::stop()
{
    if (Pid <= 0)
        return;
    ::kill(Pid, SIGINT);
    ::waitpid(Pid, nullptr, 0);
    Pid = -1;
}

std::string TestPostgres::query(const std::string& database, const std::string& sql) const
{
    return queryOn(uri(database), sql);
}

std::string TestPostgres::newDatabase()
{
    const std::string name = "t" + std::to_string(++Databases);
    if (Databases > PremadeDatabases)
        makeDatabase(uri(""), name);
    return name;
}

void TestPostgres::addUser(const std::string& name, const std::string& password)
{
    const std::string group = password.empty() ? "lumivar_tls" : "lumivar_password";
    query("postgres", "DO $$ BEGIN CREATE ROLE " + group +
                          " NOLOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
    query("postgres", "CREATE ROLE " + name + " LOGIN IN ROLE " + group +
                          (password.empty() ? "" : " PASSWORD '" + password + "'"));
}
