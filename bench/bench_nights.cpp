// The nights' summaries of years of one-minute readings in a store, beside
// what SQLite alone takes to hand the same rows over:
//   floor    the sqlite3 program's own "SELECT * FROM readings" to /dev/null
//            (where sqlite3 is installed), and the same rows stepped through
//            SQLite's C interface in this process
//   nights   lumivar-cli nights --db ... --format json, to /dev/null
// Goal: nights in at most twice the floor.
// Usage: bench_nights [years] [minutes between readings]   (default 10 1;
//        the store, 5.26 million rows for ten years, is made first, under
//        $TMPDIR or /tmp)

#include "astro/SkyTrack.h"
#include "output/SqliteStore.h"
#include "platform/Conversions.h"
#include "tests/support/TempDir.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono;
using Clock = steady_clock;

double secondsSince(Clock::time_point start)
{
    return duration<double>(Clock::now() - start).count();
}

// Runs a program with its output thrown away; its wall time, or -1 when it
// cannot run or fails.
double runSeconds(const std::vector<std::string>& args)
{
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& arg : copy)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double spent = secondsSince(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? spent : -1;
}

// A plausible sky: dark at 21.3, brightened by the twilight and the Moon.
double brightnessAt(TSkyTrack& track, TUtcTime moment, unsigned& random)
{
    const TSkyState sky = track.At(moment);
    double flux = 1 + std::pow(10.0, 0.45 * (sky.SunAltitude + 16));
    if (sky.MoonAltitude > 0)
        flux += 20 * sky.MoonIllumination * std::sin(sky.MoonAltitude * 3.14159265 / 180);
    random = random * 1103515245U + 12345U;
    const double noise = static_cast<double>((random >> 8) % 2001) / 1000.0 - 1.0;
    return std::max(1.0, 21.3 - 2.5 * std::log10(flux) + 0.01 * noise);
}

} // namespace

int main(int argc, char** argv)
{
    const int years = argc > 1 ? std::atoi(argv[1]) : 10;
    const int every = argc > 2 ? std::atoi(argv[2]) : 1;
    const TGeoPosition madrid{40.4168, -3.7038, 650};
    TempDir dir;
    const std::string db = dir.file("ten-years.db");

    auto start = Clock::now();
    std::size_t rows = 0;
    {
        TSqliteStore store(db);
        TSkyTrack track(madrid);
        unsigned random = 7;
        std::vector<TReading> batch;
        const TUtcTime from = TUtcTime(sys_days(year(2016) / 1 / 1));
        const TUtcTime to = from + days(365 * years + years / 4);
        for (TUtcTime moment = from; moment < to; moment += minutes(every)) {
            TReading reading;
            reading.Meter = "127.0.0.1:10001";
            SetReadingUnitInfo(reading, "i,00000004,00000003,00000057,00003911");
            // The reply's field is five characters wide: 06.70 by day.
            std::string brightness = formatFixed(brightnessAt(track, moment, random), 2);
            if (brightness.size() < 5)
                brightness.insert(0, 5 - brightness.size(), '0');
            SetReadingUnitData(
                reading, "r, " + brightness + "m,0000000004Hz,0000130978c,0000000.284s,-002.7C",
                system_clock::time_point(moment.time_since_epoch()));
            batch.push_back(std::move(reading));
            if (batch.size() == 20000) {
                rows += store.Add(batch);
                batch.clear();
            }
        }
        rows += store.Add(batch);
    }
    std::printf("store: %zu readings, one every %d min, made in %.1f s\n", rows, every,
                secondsSince(start));

    const double sqliteProgram = runSeconds({"sqlite3", "-readonly", db, "SELECT * FROM readings"});
    if (sqliteProgram >= 0)
        std::printf("floor    sqlite3 SELECT * to /dev/null      %8.2f s\n", sqliteProgram);
    else
        std::printf("floor    sqlite3 program: not installed\n");

    start = Clock::now();
    sqlite3* handle = nullptr;
    sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, "SELECT * FROM readings", -1, &statement, nullptr);
    std::size_t stepped = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column)
            (void)sqlite3_column_text(statement, column);
        ++stepped;
    }
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    const double sqliteApi = secondsSince(start);
    std::printf("floor    C interface, %zu rows           %8.2f s\n", stepped, sqliteApi);

    const double nights =
        runSeconds({LUMIVAR_CLI_PATH, "nights", "--db", db, "--lat", "40.4168", "--lon", "-3.7038",
                    "--tz", "Europe/Madrid", "--format", "json"});
    if (nights < 0) {
        std::printf("nights failed\n");
        return 1;
    }
    const double floor = sqliteProgram >= 0 ? sqliteProgram : sqliteApi;
    std::printf(
        "nights   lumivar-cli nights --format json  %8.2f s   ratio %.2f (goal: 2 or less)\n",
        nights, nights / floor);
    return 0;
}
