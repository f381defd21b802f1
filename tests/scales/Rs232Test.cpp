/*
 * Tests the RS-232 port functions against a simulated scale's pseudo-terminal. Table-driven cases
 * cover refused opens (bad port number, speed or mode string, a missing device, a plain file, a
 * device locked by another descriptor), each checked for exact stdout and stderr text, a return of
 * 1, and a device left free for the next open. A second table checks the terminal settings an
 * accepted open applies and that the close puts back the ones it found. The OpenPort fixture opens
 * port 24 at 4800 baud 8N1 for tests of polling, sending, lock refusal and modem-line queries. The
 * remaining tests cover calls on closed ports and the lookup from device name to port number.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "scales/rs232.h"
#include "tests/scales/SimulatedScale.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TempDir.h"

namespace {

using scaletest::SimulatedScale;
using namespace std::chrono_literals;

// The port number every open here uses; the name table maps "ttySCALES0" to it.
constexpr int kScalesPort = 24;

// The device port 24 is opened on during a failing open.
enum class Device { kSimulator, kMissing, kRegularFile, kLockedSimulator };

// One refused open. out and err are compared whole, so any extra line of text fails the case.
struct FailingOpen {
  const char* name;
  Device device;
  int port;
  int baudrate;
  const char* mode;
  std::string out;  // exact standard output
  std::string err;  // exact standard error
};
// Makes gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const FailingOpen& c, std::ostream* os) { *os << c.name; }

// dir supplies paths for the missing and the plain-file devices; scale supplies the real
// pseudo-terminal.
class RefusedOpen : public ::testing::TestWithParam<FailingOpen> {
 protected:
  testsupport::TempDir dir;
  SimulatedScale scale;
};

// Every refused open says why once, returns 1 and leaves the device closed and unlocked.
TEST_P(RefusedOpen, SaysWhyAndLeavesTheDeviceFree) {
  const FailingOpen& c = GetParam();
  ASSERT_TRUE(scale.opened());
  std::string device = scale.path();
  // Stays -1 unless the locked case opens its own descriptor, which is closed only after the open
  // under test has run.
  int holder = -1;
  switch (c.device) {
    case Device::kSimulator:
      break;
    case Device::kMissing:
      device = dir.file("no-such-tty");
      break;
    case Device::kRegularFile:
      device = dir.file("plain-file");
      testsupport::WriteFile(device, "not a terminal");
      break;
    case Device::kLockedSimulator:
      // A separate descriptor takes a non-blocking exclusive flock, so the open under test meets
      // the lock as it would meet another process holding the port.
      holder = open(scale.path().c_str(), O_RDWR | O_NOCTTY);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
      break;
  }
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both streams are captured because argument errors go to stdout while device errors go to
  // stderr, as the table's out and err columns show.
  const int result = RS232_OpenComportOn(c.port, device.c_str(), c.baudrate, c.mode, 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, c.out);
  EXPECT_EQ(err, c.err);
  // Closing the holder drops its flock, which the final open below needs.
  if (holder >= 0) close(holder);

  if (c.device == Device::kSimulator) {
    // Refused before any device is opened: the open on the table's entry says the same.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RS232_OpenComport(c.port, c.baudrate, c.mode, 0), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
  }

  // Nothing was left open or locked: the simulator's device opens at once.
  ::testing::internal::CaptureStdout();
  // The streamed message is built only when the assert fails, so it shows what the open printed
  // only in that case.
  ASSERT_EQ(RS232_OpenComportOn(kScalesPort, scale.path().c_str(), 4800, "8N1", 0), 0)
      << ::testing::internal::GetCapturedStdout();
  ::testing::internal::GetCapturedStdout();
  // Closing frees port 24 and its lock for the next case.
  RS232_CloseComport(kScalesPort);
}

// Port 39 is one past the last table entry, 38, which PortNumbers finds for "cuaU3". A mode must
// be exactly three characters, and a null mode is reported as an empty quoted string.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOpen,
    ::testing::Values(FailingOpen{"PortAboveTable", Device::kSimulator, 39, 4800, "8N1",
                                  "illegal comport number\n", ""},
                      FailingOpen{"NegativePort", Device::kSimulator, -1, 4800, "8N1",
                                  "illegal comport number\n", ""},
                      FailingOpen{"UnsupportedSpeed", Device::kSimulator, kScalesPort, 14400, "8N1",
                                  "invalid baudrate\n", ""},
                      FailingOpen{"ZeroSpeed", Device::kSimulator, kScalesPort, 0, "8N1",
                                  "invalid baudrate\n", ""},
                      FailingOpen{"ModeTooShort", Device::kSimulator, kScalesPort, 4800, "8N",
                                  "invalid mode \"8N\"\n", ""},
                      FailingOpen{"ModeTooLong", Device::kSimulator, kScalesPort, 4800, "8N11",
                                  "invalid mode \"8N11\"\n", ""},
                      FailingOpen{"ModeMissing", Device::kSimulator, kScalesPort, 4800, nullptr,
                                  "invalid mode \"\"\n", ""},
                      FailingOpen{"NineDataBits", Device::kSimulator, kScalesPort, 4800, "9N1",
                                  "invalid number of data-bits '9'\n", ""},
                      FailingOpen{"UnknownParity", Device::kSimulator, kScalesPort, 4800, "8X1",
                                  "invalid parity 'X'\n", ""},
                      FailingOpen{"ThreeStopBits", Device::kSimulator, kScalesPort, 4800, "8N3",
                                  "invalid number of stop bits '3'\n", ""},
                      FailingOpen{"MissingDevice", Device::kMissing, kScalesPort, 4800, "8N1", "",
                                  "unable to open comport : No such file or directory\n"},
                      FailingOpen{"NotATerminal", Device::kRegularFile, kScalesPort, 4800, "8N1",
                                  "",
                                  "unable to read portsettings : Inappropriate ioctl for device\n"},
                      FailingOpen{"LockedByAnotherOpen", Device::kLockedSimulator, kScalesPort,
                                  4800, "8N1", "",
                                  "Another process has locked the comport.: Resource temporarily "
                                  "unavailable\n"}),
    [](const ::testing::TestParamInfo<FailingOpen>& i) { return i.param.name; });

// One accepted open: speed is the termios constant expected for baudrate, and the three flags give
// the parity checking, odd parity and two stop bits expected for mode.
struct AcceptedMode {
  const char* name;
  int baudrate;
  speed_t speed;
  const char* mode;
  bool parity;
  bool odd;
  bool twoStops;
};
void PrintTo(const AcceptedMode& c, std::ostream* os) { *os << c.name; }

class ConfiguredLine : public ::testing::TestWithParam<AcceptedMode> {
 protected:
  // Terminal attributes belong to the device, so a fresh descriptor sees whatever the port
  // functions set on it.
  termios Settings() {
    const int fd = open(scale.path().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    return t;
  }
  SimulatedScale scale;
};

// The open sets exactly the line it was asked for, raw, and the close puts back what it found.
TEST_P(ConfiguredLine, SetWhileOpenRestoredOnClose) {
  const AcceptedMode& c = GetParam();
  // qemu-user translates only the classic speeds of the terminal interface between architectures.
  if (std::getenv("DIMCORE_TEST_EMULATOR") != nullptr && c.speed > B115200) {
    GTEST_SKIP() << "qemu-user does not carry speeds above 115200 baud";
  }
  ASSERT_TRUE(scale.opened());
  // Something distinctive to be restored: 9600 baud, canonical input with echo.
  {
    // Canonical input with echo is set here because the open must clear both (checked below), so
    // finding them again after the close shows the saved settings were restored.
    const int fd = open(scale.path().c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    close(fd);
  }

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // Both captures run across the open and the close, and both must end empty.
  ASSERT_EQ(RS232_OpenComportOn(kScalesPort, scale.path().c_str(), c.baudrate, c.mode, 0), 0);
  termios t = Settings();
  EXPECT_EQ(cfgetispeed(&t), c.speed);
  EXPECT_EQ(cfgetospeed(&t), c.speed);
  // A pseudo-terminal always reports 8 bits without parity (the kernel forces CS8 and clears
  // PARENB on it); the parity shows in the input flags and PARODD.
  EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStops);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
  // Exactly one of the two flags must be set: INPCK alone with parity, as in "7E2", or IGNPAR
  // alone without it, as in "8N1".
  EXPECT_EQ(t.c_iflag & (IGNPAR | INPCK), c.parity ? tcflag_t{INPCK} : tcflag_t{IGNPAR});
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // With VMIN and VTIME both zero a read returns at once with whatever is waiting, which is what
  // lets the empty poll below return 0 immediately.
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  RS232_CloseComport(kScalesPort);
  // A pseudo-terminal has no modem lines: neither the open nor the close complains about them.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // Read again after the close: the 9600 baud and canonical input set above must be back.
  t = Settings();
  EXPECT_EQ(cfgetispeed(&t), speed_t{B9600});
  EXPECT_NE(t.c_lflag & ICANON, 0u);
}

// The cases cover a lower-case parity letter, 5, 6, 7 and 8 data bits, and the slowest and fastest
// speeds accepted, 50 and 4000000.
INSTANTIATE_TEST_SUITE_P(
    Modes, ConfiguredLine,
    ::testing::Values(AcceptedMode{"Scale8N1", 4800, B4800, "8N1", false, false, false},
                      AcceptedMode{"LowerCaseParity", 4800, B4800, "8n1", false, false, false},
                      AcceptedMode{"Even7E2", 50, B50, "7E2", true, false, true},
                      AcceptedMode{"Odd5o1", 115200, B115200, "5o1", true, true, false},
                      AcceptedMode{"Six6e2Fastest", 4000000, B4000000, "6e2", true, false, true}),
    [](const ::testing::TestParamInfo<AcceptedMode>& i) { return i.param.name; });

// opened becomes true only after the assert in SetUp passes, so a failed open is never followed by
// a close in TearDown.
class OpenPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scale.opened());
    ASSERT_EQ(RS232_OpenComportOn(kScalesPort, scale.path().c_str(), 4800, "8N1", 0), 0);
    opened = true;
  }
  void TearDown() override {
    if (opened) RS232_CloseComport(kScalesPort);
  }
  SimulatedScale scale;
  bool opened = false;
};

TEST_F(OpenPort, PollWithNothingWaitingReturnsZeroAtOnce) {
  unsigned char buffer[5];
  const auto start = std::chrono::steady_clock::now();
  // Nothing is waiting, so 0 is expected rather than a negative error, and the time bound checks
  // that the call does not block.
  EXPECT_EQ(RS232_PollComport(kScalesPort, buffer, 5), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(OpenPort, RequestAndAnswer) {
  scale.Do({"weight 1.25"});
  // 0x4A is the request byte the simulator counts; a successful send returns 0, while a send on a
  // closed port returns 1.
  EXPECT_EQ(RS232_SendByte(kScalesPort, 0x4A), 0);
  ASSERT_TRUE(scale.WaitForRequests(1));
  unsigned char buffer[8] = {};
  int got = 0;
  // The answer may arrive in pieces, so each poll appends at offset got until all five bytes are
  // in or two seconds pass.
  testsupport::WaitUntil(
      [&] {
        const int n = RS232_PollComport(kScalesPort, buffer + got, 8 - got);
        if (n > 0) got += n;
        return got >= 5;
      },
      2s, 2ms);
  ASSERT_EQ(got, 5);
  // The same frame ScaleSimTest expects for 1.25 kg with code 0.
  EXPECT_EQ(scalesim::Hex(buffer, 5), "a0 00 e2 04 00");
}

TEST_F(OpenPort, SendBufAndCputsReachTheScale) {
  unsigned char two[] = {0x4A, 0x4A};
  // SendBuf returns the number of bytes sent. Together with the 'J' in "xJ" this makes three
  // request bytes, because the simulator does not count the 'x'.
  EXPECT_EQ(RS232_SendBuf(kScalesPort, two, 2), 2);
  RS232_cputs(kScalesPort, "xJ");
  EXPECT_TRUE(scale.WaitForRequests(3));
}

// A second open of a port that is already open is refused by the lock and must not disturb the
// first: the port still talks to the scale and closes cleanly.
TEST_F(OpenPort, SecondOpenRefusedFirstKeepsWorking) {
  ::testing::internal::CaptureStderr();
  // Refused by the flock the first open still holds; the first descriptor must stay usable
  // afterwards.
  EXPECT_EQ(RS232_OpenComportOn(kScalesPort, scale.path().c_str(), 4800, "8N1", 0), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Another process has locked the comport.: Resource temporarily unavailable\n");
  EXPECT_EQ(RS232_SendByte(kScalesPort, 0x4A), 0);
  EXPECT_TRUE(scale.WaitForRequests(1));
}

TEST_F(OpenPort, ModemLineQueriesWithoutModemLines) {
  ::testing::internal::CaptureStderr();
  // A pseudo-terminal fails the modem-status request, so each query returns 0 and prints one line,
  // giving two lines for the two queries.
  EXPECT_EQ(RS232_IsCTSEnabled(kScalesPort), 0);
  EXPECT_EQ(RS232_IsDSREnabled(kScalesPort), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "unable to get portstatus: Inappropriate ioctl for device\n"
            "unable to get portstatus: Inappropriate ioctl for device\n");
}

// On a port that is not open, polls return a negative value and SendByte returns 1, also for the
// out-of-range port 99; closing an unopened or negative port must not fail.
TEST(ClosedPort, CallsAreHarmless) {
  unsigned char buffer[5];
  EXPECT_LT(RS232_PollComport(kScalesPort, buffer, 5), 0);
  EXPECT_EQ(RS232_SendByte(kScalesPort, 0x4A), 1);
  EXPECT_LT(RS232_PollComport(99, buffer, 5), 0);
  RS232_CloseComport(kScalesPort);
  RS232_CloseComport(-3);
}

struct PortName {
  const char* name;
  const char* device;
  int port;
};
void PrintTo(const PortName& c, std::ostream* os) { *os << c.name; }

class PortNumbers : public ::testing::TestWithParam<PortName> {};

TEST_P(PortNumbers, FoundByDeviceName) {
  const PortName& c = GetParam();
  EXPECT_EQ(RS232_GetPortnr(c.device), c.port);
}

// ttyS0 to ttyS15 are ports 0 to 15, and ttyS16 is absent. A name that merely begins with a table
// entry, like the last case, is not found.
INSTANTIATE_TEST_SUITE_P(
    Table, PortNumbers,
    ::testing::Values(PortName{"Scale", "ttySCALES0", 24}, PortName{"FirstSerial", "ttyS0", 0},
                      PortName{"LastSerial", "ttyS15", 15}, PortName{"BeyondSerials", "ttyS16", -1},
                      PortName{"LastUsb", "ttyUSB5", 21}, PortName{"Acm", "ttyACM1", 26},
                      PortName{"LastInTable", "cuaU3", 38}, PortName{"Unknown", "ttyXYZ", -1},
                      PortName{"LongNameCutAt16", "ttySCALES0-and-a-long-tail", -1}),
    [](const ::testing::TestParamInfo<PortName>& i) { return i.param.name; });

// The table is fixed: opening the scale's port elsewhere, or the variable that names the scale's
// device for the station, changes no name in it.
TEST(PortNumbersElsewhere, FollowTheTable) {
  SimulatedScale scale;
  ASSERT_TRUE(scale.opened());
  ASSERT_EQ(RS232_OpenComportOn(kScalesPort, scale.path().c_str(), 4800, "8N1", 0), 0);
  // Sets the variable that names the scale's device to the simulator's path; it is unset again
  // below so later tests are unaffected.
  setenv("DIMCORE_SCALES_DEVICE", scale.path().c_str(), 1);
  ASSERT_EQ(scale.path().rfind("/dev/", 0), 0u) << scale.path();
  // Removing the "/dev/" prefix asserted above leaves the name the device has under /dev, which
  // must not be in the table.
  const std::string elsewhere = scale.path().substr(std::string("/dev/").size());
  EXPECT_EQ(RS232_GetPortnr(elsewhere.c_str()), -1) << elsewhere;
  EXPECT_EQ(RS232_GetPortnr("ttySCALES0"), 24);
  EXPECT_EQ(RS232_GetPortnr("ttyAMA1"), 23);
  unsetenv("DIMCORE_SCALES_DEVICE");
  RS232_CloseComport(kScalesPort);
}

}  // namespace
