#pragma once

#include "tests/support/TempDir.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Servers the tests run for real: finding their programs, starting them,
// and the certificates they serve TLS with.

// The path of an installed program, looked for in the system's folders and
// then in Folders; throws std::runtime_error naming the Debian package.
std::string findProgram(const std::string& name, const std::string& package,
                        const std::vector<std::string>& folders = {});

// Starts a program with its output going to a file, and nothing else of
// this process's: a port the tests hold must not stay open in a server.
// With AsUser (when this process is root), the program runs as that user and
// its group, with no other groups.
pid_t spawnToFile(const std::vector<std::string>& args, const std::string& output,
                  const std::string& asUser = {});

// Runs a program to its end, its output into a file; its exit status, or -1
// when a signal ended it.
int runToFile(const std::vector<std::string>& args, const std::string& output,
              const std::string& asUser = {});

// A CA named Ca in the folder (Ca.crt, Ca.key) and, with Server, a
// certificate for "localhost" and 127.0.0.1 signed by it (server.crt,
// server.key). Throws std::runtime_error when openssl fails.
void makeCertificates(const std::string& folder, const std::string& ca, bool server);
