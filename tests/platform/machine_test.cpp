// The machine's configuration read from its settings, and the machine built
// from a configuration: what answers on the bus, the video, console, heap,
// identity and drives, and a bus that floats before anything is built.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/console.h"
#include "platform/dos/diagnostics.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/heap.h"
#include "platform/host/test_line.h"
#include "platform/machine.h"
#include "platform/machine_config.h"
#include "platform/pc/bios.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/io_bus.h"
#include "platform/pc/video.h"
#include "platform/pc/wait.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::ConfigFinding;
using platform::DisplayMode;
using platform::LineKind;
using platform::VideoAdapter;

using Settings = std::map<std::string, std::string>;

// Stands in for the environment with a map. A name not in the map is nullopt, while one mapped to
// "" is a setting that was given empty, and the reader treats them differently: an empty
// TACKON_DRIVE_D is a finding, an absent one is nothing.
platform::ConfigReading Read(const Settings& settings) {
  return platform::ReadMachineConfig([&settings](const std::string& name) -> std::optional<std::string> {
    const auto found = settings.find(name);
    if (found == settings.end()) return std::nullopt;
    return found->second;
  });
}

TEST(MachineConfig, SettingsAndWhatIsUsedInsteadOfABadValue) {
  // One byte over the limit, and below it a path exactly at the limit: together they fix the
  // boundary. The finding quotes the limit as 4095, so a change of MaxScreenDumpPath must be
  // followed in its text.
  const std::string longPath(platform::MaxScreenDumpPath + 1, 'd');
  const std::string longestPath(platform::MaxScreenDumpPath, 'd');
  // Every field has a default equal to the machine's own, so a row names just what its settings
  // change, and the fields left out are still checked. Designated initialisers must follow the
  // order of declaration; a new field goes where the rows can keep that order.
  struct Case {
    const char* name = "";
    Settings settings{};
    // What the configuration then says (the rest stays the default).
    LineKind com1 = LineKind::Null, com2 = LineKind::Null, com8 = LineKind::Null;
    std::string driveC{}, driveD{};
    VideoAdapter video = VideoAdapter::Vga;
    int rows = 25;
    // Empty means that no display was chosen, which differs from DisplayMode::None, a choice in
    // itself. An unknown word leaves it empty too, and the finding describes what is then used.
    std::optional<DisplayMode> display{};
    std::string dump{};
    bool quiet = false;
    // Each finding holds the setting, the value given, what is wrong with it and what is used
    // instead. A row that lists none demands that none is reported.
    std::vector<ConfigFinding> findings{};
  } cases[] = {
      {.name = "nothing set: the defaults"},
      {.name = "every setting",
       .settings = {{"TACKON_COM1", "connect:bbs.example:23,telnet"},
                    {"TACKON_COM8", "none"},
                    {"TACKON_DRIVE_C", "/srv/bbs"},
                    {"TACKON_DRIVE_D", "relative/dir"},
                    {"TACKON_VIDEO", "ega-mono"},
                    {"TACKON_ROWS", "43"},
                    {"TACKON_DISPLAY", "none"},
                    {"TACKON_SCREEN_DUMP", "screen.txt"}},
       .com1 = LineKind::Connect,
       .com8 = LineKind::None,
       .driveC = "/srv/bbs",
       .driveD = "relative/dir",
       .video = VideoAdapter::EgaMono,
       .rows = 43,
       .display = DisplayMode::None,
       .dump = "screen.txt"},
      {.name = "an unreadable line is a null line",
       .settings = {{"TACKON_COM2", "modem"}},
       .findings = {{"TACKON_COM2", "modem", "unknown line \"modem\"", "null"}}},
      {.name = "a line with a bad modifier is wholly a null line",
       .settings = {{"TACKON_COM1", "connect:127.0.0.1:23,irq=2"}},
       .findings = {{"TACKON_COM1", "connect:127.0.0.1:23,irq=2", "irq= takes 0 to 15 but 2, the cascade", "null"}}},
      {.name = "an empty line setting is the null line", .settings = {{"TACKON_COM1", ""}}},
      {.name = "only ports 1 to 8 are read", .settings = {{"TACKON_COM0", "none"}, {"TACKON_COM9", "none"}}},
      {.name = "an empty drive maps nothing",
       .settings = {{"TACKON_DRIVE_D", ""}},
       .findings = {{"TACKON_DRIVE_D", "", "an empty directory name", "no drive D:"}}},
      {.name = "drive variables are upper case", .settings = {{"TACKON_DRIVE_c", "/srv/bbs"}}},
      {.name = "an unknown adapter is VGA",
       .settings = {{"TACKON_VIDEO", "hercules"}},
       .findings = {{"TACKON_VIDEO", "hercules", "not vga, ega, ega-mono, mcga, cga or mono", "vga"}}},
      {.name = "adapter names are lower case",
       .settings = {{"TACKON_VIDEO", "CGA"}},
       .findings = {{"TACKON_VIDEO", "CGA", "not vga, ega, ega-mono, mcga, cga or mono", "vga"}}},
      {.name = "50 rows", .settings = {{"TACKON_ROWS", "50"}}, .rows = 50},
      {.name = "25 rows as asked", .settings = {{"TACKON_ROWS", "25"}}},
      {.name = "other rows are 25",
       .settings = {{"TACKON_ROWS", "44"}},
       .findings = {{"TACKON_ROWS", "44", "not 25, 43 or 50", "25"}}},
      {.name = "rows are the number alone",
       .settings = {{"TACKON_ROWS", " 43"}},
       .findings = {{"TACKON_ROWS", " 43", "not 25, 43 or 50", "25"}}},
      {.name = "text display", .settings = {{"TACKON_DISPLAY", "text"}}, .display = DisplayMode::Text},
      {.name = "terminal display", .settings = {{"TACKON_DISPLAY", "terminal"}}, .display = DisplayMode::Terminal},
      {.name = "an unknown display is the default",
       .settings = {{"TACKON_DISPLAY", "Terminal"}},
       .findings = {{"TACKON_DISPLAY", "Terminal", "not terminal, text or none", "terminal on a terminal, else text"}}},
      {.name = "an empty dump path is no dump",
       .settings = {{"TACKON_SCREEN_DUMP", ""}},
       .findings = {{"TACKON_SCREEN_DUMP", "", "an empty path", "no dump"}}},
      {.name = "the longest dump path kept", .settings = {{"TACKON_SCREEN_DUMP", longestPath}}, .dump = longestPath},
      {.name = "a dump path too long to keep is no dump",
       .settings = {{"TACKON_SCREEN_DUMP", longPath}},
       .findings = {{"TACKON_SCREEN_DUMP", longPath, "a path longer than 4095 bytes", "no dump"}}},
      {.name = "quiet", .settings = {{"TACKON_QUIET", "1"}}, .quiet = true},
      {.name = "not quiet", .settings = {{"TACKON_QUIET", "0"}}},
      {.name = "an empty quiet is not quiet", .settings = {{"TACKON_QUIET", ""}}},
      {.name = "quiet is 0 or 1",
       .settings = {{"TACKON_QUIET", "yes"}},
       .findings = {{"TACKON_QUIET", "yes", "not 0 or 1", "0"}}},
      {.name = "findings in the order of the settings",
       .settings = {{"TACKON_ROWS", "80"}, {"TACKON_COM3", "bad"}, {"TACKON_VIDEO", "vga16"}, {"TACKON_DRIVE_A", ""}},
       .findings = {{"TACKON_COM3", "bad", "unknown line \"bad\"", "null"},
                    {"TACKON_DRIVE_A", "", "an empty directory name", "no drive A:"},
                    {"TACKON_VIDEO", "vga16", "not vga, ega, ega-mono, mcga, cga or mono", "vga"},
                    {"TACKON_ROWS", "80", "not 25, 43 or 50", "25"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::ConfigReading reading = Read(c.settings);
    const platform::MachineConfig& config = reading.config;
    // Ports count from 1 and the array from 0, so com[7] is COM8. Drives go by letter: 'D' - 'A'
    // is 3.
    EXPECT_EQ(config.com[0].spec.kind, c.com1);
    EXPECT_EQ(config.com[1].spec.kind, c.com2);
    EXPECT_EQ(config.com[7].spec.kind, c.com8);
    // Reading settings fills in the spec and creates no line. The pointer is for a caller that
    // brings a line object of its own, as the last test here does.
    for (const platform::ComPortConfig& port : config.com) EXPECT_EQ(port.line, nullptr);
    EXPECT_EQ(config.drives['C' - 'A'], c.driveC);
    EXPECT_EQ(config.drives['D' - 'A'], c.driveD);
    EXPECT_EQ(config.video, c.video);
    EXPECT_EQ(config.rows, c.rows);
    EXPECT_EQ(config.display, c.display);
    EXPECT_EQ(config.screenDump, c.dump);
    // No row changes the heap size, so it must stay at its default whatever else is set.
    EXPECT_EQ(config.heapSize, platform::DefaultHeapSize);
    EXPECT_EQ(config.quiet, c.quiet);
    // The vectors are compared in order, and the order is the reader's and not the map's. The last
    // row shows it: TACKON_VIDEO is reported before TACKON_ROWS, although the map sorts ROWS
    // first.
    EXPECT_EQ(reading.findings, c.findings);
    // A port's setting is kept as given, so that what is said about the
    // port can quote it; an unset one stays unset.
    for (int n = 1; n <= platform::ComPortCount; ++n) {
      const auto set = c.settings.find("TACKON_COM" + std::to_string(n));
      const std::optional<std::string> given = config.com[static_cast<std::size_t>(n - 1)].given;
      // The text is kept even where it could not be used: TACKON_COM2=modem makes the port a null
      // line, yet given still says "modem". The loop covers all ports, so a value stored under the
      // wrong number is found as well.
      EXPECT_EQ(given, set == c.settings.end() ? std::nullopt : std::optional<std::string>(set->second)) << n;
    }
  }
  // The line's own details come through as the setting gives them.
  const platform::LineSpec spec =
      Read({{"TACKON_COM4", "listen:4000,uart=16450,base=0x3220,irq=5"}}).config.com[3].spec;
  // Several modifiers on one value must not disturb each other or the address before them, and the
  // fourth port shows that the spec lands at index 3.
  EXPECT_EQ(spec.kind, LineKind::Listen);
  EXPECT_EQ(spec.port, 4000);
  EXPECT_EQ(spec.chip, platform::UartChip::Uart16450);
  EXPECT_EQ(spec.base, 0x3220);
  EXPECT_EQ(spec.irq, 5);
}

// The reader asks for every name of every setting in the table, once; for
// nodefile only for the settings it takes, so that a door's setting it
// cannot use is neither read nor reported there.
TEST(MachineConfig, TheReaderAsksForTheSettingsOfTheTable) {
  for (const platform::SettingsFor program : {platform::SettingsFor::Doors, platform::SettingsFor::Nodefile}) {
    // The expected list comes from the settings table itself, so a new setting needs no change
    // here; it fails if the reader does not ask for it, or asks for it where the table says
    // nodefile does not take it.
    std::vector<std::string> expected;
    for (const platform::Setting& setting : platform::MachineSettings()) {
      if (program == platform::SettingsFor::Nodefile && !setting.nodefile) continue;
      for (const std::string& name : platform::SettingNames(setting)) expected.push_back(name);
    }
    std::vector<std::string> asked;
    platform::ReadMachineConfig(
        [&asked](const std::string& name) -> std::optional<std::string> {
          // Recording the name and answering "not set" lets the reader run through its whole list
          // with no value to act on.
          asked.push_back(name);
          return std::nullopt;
        },
        program);
    // Equality of the two lists proves the order and also that no name is asked for twice.
    EXPECT_EQ(asked, expected);
  }
  for (const platform::Setting& setting : platform::MachineSettings()) {
    if (setting.family != platform::SettingFamily::ComPorts) continue;
    const std::vector<std::string> coms = platform::SettingNames(setting);
    // Fixes the ends of the range in plain names, since the comparison above would hold for any
    // range the table gave.
    EXPECT_EQ(coms.front(), "TACKON_COM1");
    EXPECT_EQ(coms.back(), "TACKON_COM8");
  }

  // The rows and COM1 values are both bad and would each be a finding for a door. Nodefile takes
  // neither setting, so the empty drive is the one finding left, while TACKON_QUIET, which it does
  // take, still has its effect.
  const std::map<std::string, std::string> settings = {
      {"TACKON_ROWS", "24"}, {"TACKON_COM1", "modem"}, {"TACKON_DRIVE_D", ""}, {"TACKON_QUIET", "1"}};
  const platform::ConfigReading reading = platform::ReadMachineConfig(
      [&settings](const std::string& name) -> std::optional<std::string> {
        const auto it = settings.find(name);
        if (it == settings.end()) return std::nullopt;
        return it->second;
      },
      platform::SettingsFor::Nodefile);
  const std::vector<ConfigFinding> onlyTheDrive = {{"TACKON_DRIVE_D", "", "an empty directory name", "no drive D:"}};
  EXPECT_EQ(reading.findings, onlyTheDrive);
  EXPECT_TRUE(reading.config.quiet);
  // COM1 is in the map but was never asked for, so not even its text is kept.
  EXPECT_EQ(reading.config.com[0].given, std::nullopt);
}

// The value is quoted as a shell would need it: bare when plain, in single quotes when it is empty
// or has a blank, and with an inner quote written as '\''. A value of 5000 characters is cut after
// 200 and marked with "...", so that the finding stays readable.
TEST(MachineConfig, AFindingIsOneLineThatShowsBlanksInTheValue) {
  const struct {
    ConfigFinding finding;
    std::string line;
  } cases[] = {
      {{"TACKON_ROWS", "24", "not 25, 43 or 50", "25"}, "TACKON_ROWS=24: not 25, 43 or 50; using 25"},
      {{"TACKON_ROWS", " 43", "not 25, 43 or 50", "25"}, "TACKON_ROWS=' 43': not 25, 43 or 50; using 25"},
      {{"TACKON_DRIVE_D", "", "an empty directory name", "no drive D:"},
       "TACKON_DRIVE_D='': an empty directory name; using no drive D:"},
      {{"TACKON_COM1", "tty:/dev/it's here", "x", "null"}, "TACKON_COM1='tty:/dev/it'\\''s here': x; using null"},
      {{"TACKON_SCREEN_DUMP", std::string(5000, 'd'), "a path longer than 4095 bytes", "no dump"},
       "TACKON_SCREEN_DUMP=" + std::string(200, 'd') + "...: a path longer than 4095 bytes; using no dump"},
  };
  std::vector<std::string> lines;
  // The capture writes into a local vector through a reference, so ResetDiagnostics has to run
  // before the test returns; a later diagnostic would otherwise write to a vector that is gone.
  platform::CaptureDiagnostics([&lines](std::string_view line) { lines.emplace_back(line); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Emptied for each case, so the comparison below also proves that one finding gives exactly
    // one line.
    lines.clear();
    platform::ReportFinding(c.finding);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
  platform::ResetDiagnostics();
}

// Registers of a UART at base: the line status after power-on, and the
// scratch register (which the 8250B does not have).
constexpr uint16_t LineStatus = 5, Scratch = 7;
// Bits 5 and 6 set: the holding register and the transmitter are both empty. A port with no UART
// reads 0xFF, so this value tells the two apart.
constexpr uint8_t LineStatusAtPowerOn = 0x60;

// Global because an interrupt handler is a plain function without arguments and has nowhere else
// to count. A test that uses it sets it to zero first.
int taken = 0;
void CountingHandler() { ++taken; }

TEST(Machine, BeforeItIsBuiltTheBusFloatsAndNothingIsDelivered) {
  // Brings about the state without a machine whichever tests ran before in the same process.
  platform::ShutdownMachine();
  EXPECT_FALSE(platform::MachineStarted());
  for (const uint16_t port : {uint16_t{0x3F8 + LineStatus}, uint16_t{platform::pic::MasterMaskPort},
                              uint16_t{platform::pic::SlaveMaskPort}, platform::CgaStatusPort}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(platform::InPort(port), 0xFF);
  }
  // Nobody delivers: a raised line and its vector stay as they are.
  taken = 0;
  // IRQ 4 arrives at vector 0x08 + 4 = 0x0C under the BIOS's base, so this handler would count if
  // anything were delivered; the zero below is then not due to an empty vector.
  platform::SetVector(0x0C, &CountingHandler);
  platform::SetIrqLine(4, true);
  platform::DeliveryPoint();
  // The line is lowered again so that it is not still up when a later test builds a machine.
  platform::SetIrqLine(4, false);
  EXPECT_EQ(taken, 0);
  std::string host;
  bool exists = false;
  EXPECT_EQ(platform::ResolveDosPath("C:\\", host, exists), platform::DosPathNotFound) << "no drive is mapped";
}

// Most fields are set away from their defaults, so that a value the builder ignored would show.
// The checks then go through the ports and the DOS calls a program uses, and end with the shutdown
// taking the UARTs and drives away again.
TEST(Machine, BuiltFromItsConfiguration) {
  testsupport::TempDir dir;
  platform::MachineConfig config;
  config.com[1].spec.kind = LineKind::None;
  config.com[2].spec = platform::ParseLineSpec("null,uart=8250b,base=0x3220");
  // The directory object is declared before the machine is started and lives past ShutdownMachine,
  // so drive C: has a real directory behind it for as long as it is mapped.
  config.drives['C' - 'A'] = dir.path().string();
  config.video = VideoAdapter::Mono;
  config.rows = 43;
  config.heapSize = 4096;
  config.identity.model = 0xF8;
  platform::StartMachine(config);
  EXPECT_TRUE(platform::MachineStarted());

  EXPECT_EQ(platform::InPort(platform::pic::MasterMaskPort), 0xFB) << "the pair as the BIOS leaves it";
  EXPECT_EQ(platform::InPort(0x3F8 + LineStatus), LineStatusAtPowerOn) << "COM1: a UART with the null line";
  EXPECT_EQ(platform::InPort(0x2F8 + LineStatus), 0xFF) << "COM2: none";
  EXPECT_EQ(platform::InPort(0x3E8 + LineStatus), 0xFF) << "COM3 moved away from its place";
  EXPECT_EQ(platform::InPort(0x3220 + LineStatus), LineStatusAtPowerOn) << "COM3 where the setting put it";
  // Writes a value other than 0xFF, so that reading 0xFF back shows the write was not kept. The
  // status read above has already shown that a UART does answer at this base.
  platform::OutPort(0x3220 + Scratch, 0x5A);
  EXPECT_EQ(platform::InPort(0x3220 + Scratch), 0xFF) << "an 8250B has no scratch register";
  // COM1 to COM3 are checked through their ports above; the ports from 4 up were left at their
  // defaults and must each have a UART with no setting at all.
  for (int n = 4; n <= platform::ComPortCount; ++n) EXPECT_NE(platform::ComUart(n), nullptr) << n;

  EXPECT_EQ(platform::CurrentVideoConfig().mode, platform::MonoTextMode);
  EXPECT_EQ(platform::ScreenRowsConfigured(), 43);
  EXPECT_EQ(platform::GetWindow().bottom, 43) << "the console over the configured rows";
  // The whole of the configured heap is free, so building the machine takes nothing from it.
  EXPECT_EQ(platform::HeapFreeBytes(), 4096u);
  EXPECT_EQ(platform::ReadModelByte(), 0xF8);
  std::string host;
  bool exists = false;
  // An assertion, because exists is meaningful only if the path was resolved. The drive letter is
  // lower case here and upper case after the shutdown.
  ASSERT_EQ(platform::ResolveDosPath("c:\\", host, exists), platform::DosOk);
  EXPECT_TRUE(exists);
  EXPECT_EQ(platform::CurrentMachineConfig().rows, 43);

  platform::ShutdownMachine();
  EXPECT_EQ(platform::InPort(0x3F8 + LineStatus), 0xFF);
  EXPECT_EQ(platform::ResolveDosPath("C:\\", host, exists), platform::DosPathNotFound);
}

// The IRQ a port's setting names is the one its UART raises; one not given
// is the port's standard IRQ, and irq=0 is IRQ 0, not "not given".
TEST(Machine, AUartRaisesTheIrqItsSettingNames) {
  constexpr uint16_t InterruptEnable = 1, ModemControl = 4;
  const struct {
    const char* setting;
    // The request register has one bit for each IRQ of the master, so IRQ 4 shows as 1 << 4 =
    // 0x10. The whole byte is compared: a second IRQ raised by mistake would fail too.
    uint8_t masterRequest;
  } cases[] = {
      {"null", 1u << 4},
      {"null,irq=5", 1u << 5},
      {"null,irq=0", 1u << 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    platform::MachineConfig config;
    config.com[0].spec = platform::ParseLineSpec(c.setting);
    // A refused setting becomes a null line at the standard IRQ, so without this check a typing
    // error in a row would show up as a wrong IRQ and not as a bad setting.
    ASSERT_TRUE(config.com[0].spec.Valid());
    platform::StartMachine(config);
    // OUT2 puts the interrupt on the bus; the empty holding register asks.
    platform::OutPort(0x3F8 + ModemControl, 0x08);
    // With OUT2 already up, this makes the edge that the controller latches. The request can be
    // read afterwards because it is not delivered: the BIOS mask 0xFB leaves IRQ 2 alone open, and
    // IRQs 0, 4 and 5 stay masked.
    platform::OutPort(0x3F8 + InterruptEnable, 0x02);
    EXPECT_EQ(platform::PeekInterruptControllers().masterRequest, c.masterRequest);
    platform::ShutdownMachine();
  }
}

TEST(Machine, BuildingAgainReplacesTheMachineBefore) {
  // The configuration holds bare pointers to these lines, so they must outlive the machine; the
  // shutdown at the end detaches the second one before both are destroyed.
  platform::TestLine first, second;
  platform::MachineConfig config;
  config.com[0].line = &first;
  config.heapSize = 1000;
  platform::StartMachine(config);
  ASSERT_NE(first.uart(), nullptr);
  // Left allocated on purpose, so that the rebuild meets a heap still in use.
  void* block = platform::HeapAlloc(100);
  ASSERT_NE(block, nullptr);

  platform::MachineConfig next;
  next.com[1].line = &second;
  next.com[1].spec.kind = LineKind::None;  // a line of the test's own comes with a UART
  // Started without a shutdown in between: building has to take down the earlier machine by
  // itself.
  platform::StartMachine(next);
  EXPECT_EQ(first.uart(), nullptr) << "the earlier line is detached";
  // COM1 has no line of the test's own in the new configuration, so it must not go on using the
  // pointer it was given before.
  EXPECT_NE(platform::ComLine(1), &first);
  EXPECT_EQ(platform::ComLine(2), &second);
  EXPECT_EQ(second.uart(), platform::ComUart(2));
  // The full default size, with neither the 1000 bytes of the earlier heap nor the 100 still
  // allocated from it counted.
  EXPECT_EQ(platform::HeapFreeBytes(), platform::DefaultHeapSize) << "a fresh heap";
  platform::HeapFree(block, 100);  // a block of the heap before gives its host bytes back
  platform::ShutdownMachine();
  EXPECT_EQ(second.uart(), nullptr);
}

}  // namespace
