#include "tests/support/Programs.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

std::string findProgram(const std::string& name, const std::string& package,
                        const std::vector<std::string>& folders)
{
    std::vector<std::string> all = {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/",
                                    "/usr/local/bin/"};
    all.insert(all.end(), folders.begin(), folders.end());
    for (std::string folder : all) {
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    throw std::runtime_error(name + " is not installed (Debian package: " + package + ")");
}

pid_t spawnToFile(const std::vector<std::string>& args, const std::string& output,
                  const std::string& asUser)
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    uid_t uid = 0;
    gid_t gid = 0;
    const bool switchUser = !asUser.empty() && ::geteuid() == 0;
    if (switchUser) {
        const passwd* user = ::getpwnam(asUser.c_str());
        if (user == nullptr)
            throw std::runtime_error("no user " + asUser);
        uid = user->pw_uid;
        gid = user->pw_gid;
    }
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("cannot start " + args.front());
    if (child == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
        }
        ::close_range(3, ~0U, 0);
        if (switchUser &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            _exit(126);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

int runToFile(const std::vector<std::string>& args, const std::string& output,
              const std::string& asUser)
{
    const pid_t child = spawnToFile(args, output, asUser);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void makeCertificates(const std::string& folder, const std::string& ca, bool server)
{
    const std::string openssl = findProgram("openssl", "openssl");
    const std::string log = folder + "/openssl.log";
    const auto file = [&folder](const std::string& name) { return folder + "/" + name; };
    const auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> all{openssl};
        all.insert(all.end(), args.begin(), args.end());
        if (runToFile(all, log) != 0)
            throw std::runtime_error("openssl failed: " + readWholeFile(log));
    };
    run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", file(ca + ".key"), "-out", file(ca + ".crt"), "-days", "2", "-subj",
         "/CN=Lumivar test CA " + ca});
    if (!server)
        return;
    writeWholeFile(file("server.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         file("server.key"), "-out", file("server.csr"), "-subj", "/CN=localhost"});
    run({"x509", "-req", "-in", file("server.csr"), "-CA", file(ca + ".crt"), "-CAkey",
         file(ca + ".key"), "-CAcreateserial", "-out", file("server.crt"), "-days", "2", "-extfile",
         file("server.ext")});
}
