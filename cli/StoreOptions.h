#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
class Option;
} // namespace CLI

// The options that name a readings store, --db and --db-ca, as every command
// that reads or keeps readings in a store takes them.

// What a store may be, for the commands' help, after their own text.
extern const char* const StoreHelp;

// Adds --db-ca, which goes with Db (the command's --db).
void AddStoreCaOption(CLI::App& Command, std::optional<std::string>& CaFile, CLI::Option* Db);

// The store that --db names, with the certificates of --db-ca for a
// PostgreSQL server that is verified. Throws EUsage for --db-ca with an
// SQLite store, a file that cannot be read, or an address that names
// certificates of its own.
std::string StoreAddress(const std::string& Db, const std::optional<std::string>& CaFile);
