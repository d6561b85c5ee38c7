// The serial-device transport (tty:): the UART's speed, frame, DTR, RTS
// and break are passed on to the device, and its CTS, DSR, RI and DCD come
// back, read at every pump. A device without modem lines (a
// pseudo-terminal) reports a connection's: all up while it is open.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/line_transport.h"
#include "platform/pc/uart_registers.h"

namespace platform {
namespace {

// Only a terminal device is taken for a tty: line. A regular file named by
// mistake would collect the caller's bytes, and a FIFO or a device that is
// no terminal has no line settings to give. The path may be a link (the
// stable names of serial adapters are); what it leads to must be a
// character device before it is opened, and the same device, a terminal,
// once open. Opened without blocking on carrier and without becoming the
// program's controlling terminal. The descriptor, or -1 and why not.
int OpenTerminalDevice(const std::string& path, std::string& why) {
  struct stat named {};
  if (stat(path.c_str(), &named) != 0) {
    why = std::strerror(errno);
    return -1;
  }
  if (!S_ISCHR(named.st_mode)) {
    why = "not a terminal device";
    return -1;
  }
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev || isatty(fd) == 0) {
    close(fd);
    why = "not a terminal device";
    return -1;
  }
  return fd;
}

}  // namespace

void TtyTransport::Open() {
  std::string why;
  const int fd = OpenTerminalDevice(path_, why);
  if (fd < 0) {
    Fail(why);
    return;
  }
  // Raw, and its modes put back at the end, as for any terminal that is the
  // caller's line; no hang-up of its own on carrier, and the receiver on.
  Adopt(fd, fd, true);
  TakeTerminals();
  termios tio{};
  if (tcgetattr(fd, &tio) == 0) {
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &tio);
  }
}

ModemInputs TtyTransport::Inputs() const {
  int bits = 0;
  if (Connected() && ioctl(InFd(), TIOCMGET, &bits) == 0) {
    return ModemInputs{(bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0, (bits & TIOCM_RI) != 0,
                       (bits & TIOCM_CD) != 0};
  }
  return LineTransport::Inputs();
}

void TtyTransport::SetModemOutputs(uint8_t mcr) {
  if (!Connected()) return;
  int set = 0, clear = 0;
  ((mcr & uart::McrDtr) != 0 ? set : clear) |= TIOCM_DTR;
  ((mcr & uart::McrRts) != 0 ? set : clear) |= TIOCM_RTS;
  if (set != 0) ioctl(InFd(), TIOCMBIS, &set);
  if (clear != 0) ioctl(InFd(), TIOCMBIC, &clear);
}

void TtyTransport::SetLineSettings(uint16_t divisor, uint8_t lcr) {
  termios tio{};
  if (!Connected() || tcgetattr(InFd(), &tio) != 0) return;
  const long baud = uart::BaseRate / (divisor == 0 ? 1 : divisor);
  struct Speed {
    long rate;
    speed_t code;
  };
  static constexpr Speed speeds[] = {{110, B110},     {300, B300},     {600, B600},      {1200, B1200},
                                     {2400, B2400},   {4800, B4800},   {9600, B9600},    {19200, B19200},
                                     {38400, B38400}, {57600, B57600}, {115200, B115200}};
  speed_t code = B115200;
  for (const Speed& s : speeds) {
    if (s.rate <= baud) code = s.code;  // the nearest rate not above the UART's
  }
  cfsetispeed(&tio, code);
  cfsetospeed(&tio, code);
  static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  tio.c_cflag = (tio.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | sizes[uart::DataBitsOf(lcr) - 5];
  if (uart::StopBitsOf(lcr) == 2) tio.c_cflag |= CSTOPB;
  // Mark and space parity have no termios flag: they go out as odd and even.
  if (uart::ParityEnabled(lcr)) {
    tio.c_cflag |= PARENB;
    if (!uart::EvenParity(lcr)) tio.c_cflag |= PARODD;
  }
  tcsetattr(InFd(), TCSANOW, &tio);
}

void TtyTransport::SendBreak() {
  if (Connected()) tcsendbreak(InFd(), 0);
}

}  // namespace platform
