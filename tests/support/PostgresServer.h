#pragma once

#include "tests/support/TempDir.h"

#include <string>
#include <sys/types.h>

// A real PostgreSQL server (Debian's postgresql: initdb and postgres) in a
// folder of its own, run as an unprivileged user ("nobody" when the tests run
// as root, else the tests' own), listening on 127.0.0.1 on a port of its own
// and on no socket file. Its data folder is a copy of one cluster that
// initdb makes once for every test program (kept in the system's temporary
// folder under the server's version), so that a server costs a copy and a
// start. It runs with fsync off: a test never needs its data after a power
// cut. The server dies with the test program, also when that is killed.
//
// The superuser "lumivar" connects from 127.0.0.1 without a password; users
// made with addUser need their password, or TLS.
class TestPostgres {
public:
    struct Options {
        // TLS offered, with a certificate for "localhost" and 127.0.0.1
        // signed by a CA of the fixture's own (caFile()).
        bool Tls = false;
    };

    // Starts the server; throws std::runtime_error when it does not come up.
    explicit TestPostgres(Options options);
    TestPostgres();
    // Ends the server at once.
    ~TestPostgres();

    TestPostgres(const TestPostgres&) = delete;
    TestPostgres& operator=(const TestPostgres&) = delete;

    // The server of this test program for the tests that need no other,
    // started at the first call from the program's main thread.
    static TestPostgres& shared();

    unsigned short port() const { return Port; }
    // postgresql://USER@HOST:PORT/DATABASE
    std::string uri(const std::string& database, const std::string& user = "lumivar",
                    const std::string& host = "127.0.0.1") const;
    // A new, empty database of its own name; the name.
    std::string newDatabase();
    // Runs statements on a database as the superuser, through libpq, as
    // another program would: the first column of the last statement's first
    // row as text; empty when no row or NULL comes. Throws std::runtime_error with the
    // server's message.
    std::string query(const std::string& database, const std::string& sql) const;
    // A user that may make tables in the public schema of every database
    // the tests make: with a password, which it must give (scram-sha-256);
    // or, with an empty one, only over TLS.
    void addUser(const std::string& name, const std::string& password);

    std::string caFile() const;
    // A CA that signed nothing of the server's.
    std::string otherCaFile() const;

    // Ends the server as an administrator does (a fast shutdown: the
    // clients' connections end), and starts it again on the same port.
    void stop();
    void start();
    std::string log() const;

private:
    Options Settings;
    TempDir Dir;
    std::string Data;
    unsigned short Port = 0;
    pid_t Pid = -1;
    int Databases = 0;
};
