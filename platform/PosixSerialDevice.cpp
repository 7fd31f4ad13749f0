// The serial device over termios. Waits are done with poll() on a
// non-blocking descriptor, which gives the exact read time-outs of the
// channel and never blocks on a missing carrier.
#include "platform/SerialDevice.h"

#include "platform/Cancel.h"
#include "platform/LineSpeed.h"
#include "platform/SocketWait.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::optional<speed_t> speedConstant(int rate)
{
    static constexpr std::array<std::pair<int, speed_t>, 30> speeds{{
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    }};
    for (const auto& [value, constant] : speeds) {
        if (value == rate)
            return constant;
    }
    return std::nullopt;
}

std::optional<tcflag_t> sizeFlag(int dataBits)
{
    switch (dataBits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    case 8:
        return CS8;
    default:
        return std::nullopt;
    }
}

std::optional<tcflag_t> parityFlags(int parity)
{
    switch (parity) {
    case ParityNone:
        return tcflag_t{0};
    case ParityOdd:
        return tcflag_t{PARENB | PARODD};
    case ParityEven:
        return tcflag_t{PARENB};
#ifdef CMSPAR
    case ParityMark:
        return tcflag_t{PARENB | CMSPAR | PARODD};
    case ParitySpace:
        return tcflag_t{PARENB | CMSPAR};
#endif
    default:
        return std::nullopt;
    }
}

std::optional<tcflag_t> stopFlags(int stopBits, int dataBits)
{
    switch (stopBits) {
    case StopBitsOne:
        return tcflag_t{0};
    // A UART sends 1.5 stop bits for "two" when characters have 5 bits, and
    // has no 1.5 otherwise.
    case StopBitsOneAndHalf:
        if (dataBits == 5)
            return tcflag_t{CSTOPB};
        return std::nullopt;
    case StopBitsTwo:
        return tcflag_t{CSTOPB};
    default:
        return std::nullopt;
    }
}

#ifdef CMSPAR
constexpr tcflag_t lineFlags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
#else
constexpr tcflag_t lineFlags = CSIZE | PARENB | PARODD | CSTOPB;
#endif

// Whether a speed that a driver reports for one set by its number is the one
// asked for. A driver may report the nearest speed its clock makes; within 2 %
// (the kernel's own margin for matching a speed to its table) the far end
// still reads every character.
bool closeToRate(long reported, int rate)
{
    if (reported <= 0)
        return false;
    const long difference = reported > rate ? reported - rate : rate - reported;
    return difference * 50 <= static_cast<long>(rate);
}

class TPosixSerialDevice final : public TSerialDevice {
public:
    TSerialHandle open(const std::string& path) override
    {
        if (path.empty() || FCancel.isSet())
            return InvalidSerialHandle;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return InvalidSerialHandle;
        // TIOCEXCL does not stop a privileged opener; the lock stops every
        // opener that locks too, this program included.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return InvalidSerialHandle;
        }
        // A path that is no terminal is found out by the next step.
        if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
            ::close(fd);
            return InvalidSerialHandle;
        }
        Timeouts[fd] = TSerialTimeouts{};
        return fd;
    }

    // termios has no line events to choose from; what is left of the step is
    // to find out that the handle is a terminal at all.
    bool setEventMask(TSerialHandle handle, unsigned mask) override
    {
        termios settings{};
        return mask == 0 && Timeouts.count(handle) != 0 && ::tcgetattr(handle, &settings) == 0;
    }

    bool setTimeouts(TSerialHandle handle, const TSerialTimeouts& timeouts) override
    {
        const auto entry = Timeouts.find(handle);
        if (entry == Timeouts.end() || timeouts.ReadIntervalMs < 0 || timeouts.ReadTotalMs < 0 ||
            timeouts.WriteTotalMs < 0)
            return false;
        entry->second = timeouts;
        return true;
    }

    bool configure(TSerialHandle handle, const TSerialLine& line) override
    {
        // A speed of the system's table is set as its constant, which every
        // driver knows; any other one by its number.
        const auto speed = speedConstant(line.Rate);
        const auto size = sizeFlag(line.DataBits);
        const auto parity = parityFlags(line.Parity);
        const auto stop = stopFlags(line.StopBits, line.DataBits);
        termios settings{};
        if (line.Rate <= 0 || !size || !parity || !stop || ::tcgetattr(handle, &settings) != 0)
            return false;

        cfmakeraw(&settings);
        settings.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | INPCK);
        settings.c_cflag &= ~static_cast<tcflag_t>(lineFlags | CRTSCTS);
        settings.c_cflag |= *size | *parity | *stop | CLOCAL | CREAD;
        // Reads are timed by poll(); with the descriptor non-blocking, a read
        // gives what has arrived, and "nothing yet" (EAGAIN) stays apart from
        // the end of the line (0).
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        if (speed && (cfsetispeed(&settings, *speed) != 0 || cfsetospeed(&settings, *speed) != 0))
            return false;
        if (::tcsetattr(handle, TCSANOW, &settings) != 0)
            return false;
        if (!speed && !setAnyLineSpeed(handle, line.Rate))
            return false;

        // tcsetattr succeeds when any part was taken; a driver that dropped
        // the speed, the parity or the stop bits must not pass unnoticed.
        termios taken{};
        if (::tcgetattr(handle, &taken) != 0 ||
            (taken.c_cflag & lineFlags) != (settings.c_cflag & lineFlags))
            return false;
        if (speed ? cfgetospeed(&taken) != *speed : !closeToRate(lineSpeedOf(handle), line.Rate))
            return false;

        // The system raises DTR and RTS when a port opens; the meter's line
        // has them off. A device without modem lines, such as a
        // pseudo-terminal, refuses the call, which is fine.
        int modemLines = TIOCM_DTR | TIOCM_RTS;
        if (::ioctl(handle, TIOCMBIC, &modemLines) != 0 && errno != ENOTTY && errno != EINVAL &&
            errno != EOPNOTSUPP)
            return false;
        return true;
    }

    int write(TSerialHandle handle, const void* data, int count) override
    {
        const auto entry = Timeouts.find(handle);
        if (entry == Timeouts.end() || data == nullptr || count <= 0 || FCancel.isSet())
            return 0;
        const int totalMs = entry->second.WriteTotalMs;
        const auto deadline = Clock::now() + std::chrono::milliseconds(totalMs);
        const auto* bytes = static_cast<const unsigned char*>(data);
        int written = 0;
        while (written < count) {
            const ssize_t n =
                ::write(handle, bytes + written, static_cast<std::size_t>(count - written));
            if (n > 0) {
                written += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                break;
            const int waitMs = totalMs > 0 ? millisecondsUntil(deadline) : -1;
            if (waitMs == 0)
                break;
            pollfd watch[2]{{handle, POLLOUT, 0}, {FCancel.fd(), POLLIN, 0}};
            const int ready = ::poll(watch, 2, waitMs);
            if (FCancel.isSet() || (ready < 0 && errno != EINTR))
                break;
            if (ready > 0 && (watch[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                break;
        }
        return written;
    }

    int read(TSerialHandle handle, void* buffer, int count) override
    {
        const auto entry = Timeouts.find(handle);
        if (entry == Timeouts.end() || buffer == nullptr || count <= 0 || FCancel.isSet())
            return 0;
        const TSerialTimeouts timeouts = entry->second;
        const auto start = Clock::now();
        auto* bytes = static_cast<unsigned char*>(buffer);
        int got = 0;
        Clock::time_point lastByte;
        while (got < count) {
            // The interval limit starts with the first byte; a limit of 0 is
            // no limit at all.
            std::optional<Clock::time_point> deadline;
            if (timeouts.ReadTotalMs > 0)
                deadline = start + std::chrono::milliseconds(timeouts.ReadTotalMs);
            if (got > 0 && timeouts.ReadIntervalMs > 0) {
                const auto gapEnd = lastByte + std::chrono::milliseconds(timeouts.ReadIntervalMs);
                if (!deadline || gapEnd < *deadline)
                    deadline = gapEnd;
            }
            const int waitMs = deadline ? millisecondsUntil(*deadline) : -1;
            if (waitMs == 0)
                break;

            // Waiting first spares a read that would only say "nothing yet":
            // a reply is seldom in before the request has gone.
            pollfd watch[2]{{handle, POLLIN, 0}, {FCancel.fd(), POLLIN, 0}};
            const int ready = ::poll(watch, 2, waitMs);
            if (FCancel.isSet() || (ready < 0 && errno != EINTR))
                break;
            if (ready <= 0)
                continue;
            // A hang-up or an error with nothing left to read.
            if ((watch[0].revents & POLLIN) == 0)
                break;
            const ssize_t n = ::read(handle, bytes + got, static_cast<std::size_t>(count - got));
            if (n > 0) {
                got += static_cast<int>(n);
                lastByte = Clock::now();
                continue;
            }
            // 0 is the end of the line (a hang-up); any error but "nothing
            // yet" ends the read with what it has.
            if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                break;
        }
        return got;
    }

    int purgeInput(TSerialHandle handle) override
    {
        if (::tcflush(handle, TCIFLUSH) != 0)
            return errno;
        return 0;
    }

    void close(TSerialHandle handle) override
    {
        // The exclusive mark stays on a terminal that someone else still
        // holds open (the far end of a pseudo-terminal), and would keep out
        // the next unprivileged opener.
        ::ioctl(handle, TIOCNXCL);
        ::close(handle);
        Timeouts.erase(handle);
    }

    // The wake-up descriptor of a cancel, polled beside the port: closing
    // the port under a waiting thread's feet is never safe.
    void cancel() override { FCancel.set(); }
    bool cancelled() const override { return FCancel.isSet(); }
    void clearCancel() override { FCancel.clear(); }

private:
    std::map<TSerialHandle, TSerialTimeouts> Timeouts;
    TCancelEvent FCancel;
};

} // namespace

std::unique_ptr<TSerialDevice> makeSystemSerialDevice()
{
    return std::make_unique<TPosixSerialDevice>();
}
