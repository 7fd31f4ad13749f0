#include "cli/StoreOptions.h"

#include "cli/Usage.h"
#include "output/PostgresStore.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <system_error>
#include <unistd.h>

const char* const StoreHelp =
    "A readings STORE is an SQLite file, made when missing, or a PostgreSQL\n"
    "database, given as a connection URI: postgresql://[USER@]HOST[:PORT]/DATABASE,\n"
    "with libpq's parameters after \"?\" (sslmode=verify-full, options=...), whose\n"
    "tables are made on first use. Its password comes from ~/.pgpass, the file of\n"
    "PGPASSFILE or of the URI's passfile, or PGPASSWORD; never from the command line,\n"
    "and a URI with a password in it is refused. TLS is used when the server offers\n"
    "it; sslmode=verify-full checks the server's certificate against --db-ca FILE or\n"
    "else the system's certificates.\n\n";

void AddStoreCaOption(CLI::App& Command, std::optional<std::string>& CaFile, CLI::Option* Db)
{
    Command
        .add_option("--db-ca", CaFile,
                    "CA certificates (PEM) for a PostgreSQL store's TLS; else the system's")
        ->type_name("FILE")
        ->needs(Db);
}

std::string StoreAddress(const std::string& Db, const std::optional<std::string>& CaFile)
{
    if (!CaFile)
        return Db;
    if (!IsPostgresStore(Db))
        throw EUsage("--db-ca is for a PostgreSQL store, given as a postgresql:// URI.");
    if (::access(CaFile->c_str(), R_OK) != 0)
        throw EUsage("--db-ca: " + *CaFile + " cannot be read: " +
                     std::error_code(errno, std::system_category()).message() + ".");
    try {
        return PostgresUriWithCa(Db, *CaFile);
    } catch (const EReadingStore& error) {
        throw EUsage(error.Message());
    }
}
