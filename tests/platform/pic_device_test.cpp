// One 8259 controller alone, as transcripts at its two ports and its
// inputs: the initialisation sequence and its states, the command words,
// the edge latch, fully nested priority and the cascade input.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/pc/pic_device.h"
#include "platform/pc/pic_registers.h"
#include "tests/support/transcript.h"

namespace {

using platform::PicDevice;
using platform::pic::Reg;
using testsupport::Hex;
using enum platform::pic::Reg;

struct Row {
  enum class Op : uint8_t {
    Write,    // a port write
    Read,     // a port read that must give value
    Input,    // a request input goes to a level
    Cascade,  // the level on the cascade input
    Pending,  // the INT output: the input that would be acknowledged, or none
    Ack,      // the acknowledge cycle for an input, which must give the vector
    Int,      // the INT output as a line: as read and as last reported
  };
  Op op;
  // Matters for Write and Read alone; the other builders fill in Command as a placeholder.
  Reg reg = Reg::Command;
  // Depends on op: the byte written or expected, a level as 0 or 1, or the vector an acknowledge
  // must give.
  uint8_t value = 0;
  // In a Pending row -1 is a real expectation, that no input is offered; in register and cascade
  // rows it is just unused.
  int input = -1;
  // The pointer is kept as given, so it must outlive the row; the scripts pass string literals.
  const char* note = nullptr;

  std::string Describe() const {
    const char* name = reg == Reg::Command ? "command" : "data";
    std::string s;
    switch (op) {
      case Op::Write: s = std::string("write ") + name + " <- " + Hex(value); break;
      case Op::Read: s = std::string("read ") + name + " -> " + Hex(value); break;
      case Op::Input: s = "IR" + std::to_string(input) + (value != 0 ? " high" : " low"); break;
      case Op::Cascade: s = std::string("cascade input ") + (value != 0 ? "high" : "low"); break;
      case Op::Pending:
        s = input < 0 ? std::string("nothing pending") : "IR" + std::to_string(input) + " pending";
        break;
      case Op::Ack: s = "acknowledge IR" + std::to_string(input) + " -> vector " + Hex(value); break;
      case Op::Int: s = std::string("INT output ") + (value != 0 ? "high" : "low"); break;
    }
    if (note != nullptr) s += std::string(" (") + note + ")";
    return s;
  }
};

Row W(Reg reg, uint8_t value, const char* note = nullptr) { return Row{Row::Op::Write, reg, value, -1, note}; }
Row R(Reg reg, uint8_t value, const char* note = nullptr) { return Row{Row::Op::Read, reg, value, -1, note}; }
Row Input(int input, bool level) { return Row{Row::Op::Input, Reg::Command, static_cast<uint8_t>(level), input}; }
Row CascadeLevel(bool level) { return Row{Row::Op::Cascade, Reg::Command, static_cast<uint8_t>(level)}; }
Row Pending(int input, const char* note = nullptr) { return Row{Row::Op::Pending, Reg::Command, 0, input, note}; }
Row Ack(int input, uint8_t vector, const char* note = nullptr) {
  return Row{Row::Op::Ack, Reg::Command, vector, input, note};
}
Row Int(bool high, const char* note = nullptr) {
  return Row{Row::Op::Int, Reg::Command, static_cast<uint8_t>(high), -1, note};
}

// The INT output as the transcript's controller last reported it.
bool reportedInt = false;
void ReportInt(bool level) { reportedInt = level; }

void RunPic(PicDevice& pic, std::initializer_list<Row> rows) {
  pic.SetIntOutput(&ReportInt);
  testsupport::RunRows(std::span<const Row>(rows.begin(), rows.size()), [&pic](const Row& row) {
    const uint16_t offset = platform::pic::Offset(row.reg);
    switch (row.op) {
      case Row::Op::Write: pic.Write(offset, row.value); break;
      case Row::Op::Read: EXPECT_EQ(Hex(pic.Read(offset)), Hex(row.value)); break;
      case Row::Op::Input: pic.SetInput(row.input, row.value != 0); break;
      case Row::Op::Cascade: pic.SetCascadeLevel(row.value != 0); break;
      case Row::Op::Pending: EXPECT_EQ(pic.Pending(), row.input); break;
      case Row::Op::Ack: EXPECT_EQ(Hex(pic.Acknowledge(row.input)), Hex(row.value)); break;
      case Row::Op::Int:
        EXPECT_EQ(pic.IntLevel(), row.value != 0) << "as read";
        EXPECT_EQ(reportedInt, row.value != 0) << "as reported on the output line";
        break;
    }
    // The request path changes the INT output only for a request above
    // everything in service; Pending() is the plain answer, and after every
    // row the output must be what it says.
    EXPECT_EQ(pic.IntLevel(), pic.Pending() >= 0) << "the INT output disagrees with Pending()";
    EXPECT_EQ(reportedInt, pic.IntLevel()) << "the INT output changed without being reported";
  });
}

// A controller as the BIOS leaves the master: vectors from 0x08, IR2 open.
PicDevice Bios() {
  PicDevice pic;
  // 0xFB is 1111 1011 in binary: the one clear bit is bit 2, and a set bit masks its input.
  pic.Reset(0x08, 0xFB);
  return pic;
}

TEST(PicDevice, InitialisationWordsInTurnThenTheMask) {
  struct Case {
    const char* name;
    // Bit 0 of ICW1 announces a fourth word: 0x11 has it, 0x10 does not.
    uint8_t icw1;
    bool icw4;
  } cases[] = {{"ICW1 asks for ICW4", 0x11, true}, {"ICW1 without ICW4", 0x10, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    PicDevice pic = Bios();
    // Before ICW1, IR3 is in service and IR5 is requested, so the zero reads afterwards prove that
    // both registers were cleared. IR3 is masked by 0xFB here, yet a direct acknowledge still
    // returns 0x08 + 3 = 0x0B.
    RunPic(pic, {
                    Input(3, true),
                    Ack(3, 0x0B),
                    Input(5, true),
                    W(Command, k.icw1),
                    R(Data, 0x00, "ICW1 clears the mask"),
                    W(Command, 0x0B),
                    R(Command, 0x00, "and forgets what was in service"),
                    W(Command, 0x0A),
                    R(Command, 0x00, "and what was requested"),
                    W(Data, 0x57, "ICW2: the input bits are the controller's own"),
                    R(Data, 0x00, "still initialising"),
                    W(Data, 0x04, "ICW3"),
                });
    // When ICW4 was announced, the sequence takes one more data byte. Without this step the OCW1
    // below would be swallowed as ICW4 and the mask would stay 0x00.
    if (k.icw4) RunPic(pic, {W(Data, 0x01, "ICW4"), R(Data, 0x00, "ICW4 is no mask")});
    // 0xF7 opens IR3 alone. Its line has been high since before ICW1, which dropped the latched
    // request, so it must fall and rise again to ask anew. ICW2 was 0x57; its low three bits are
    // ignored, giving base 0x50 and vector 0x50 + 3 = 0x53.
    RunPic(pic, {
                    W(Data, 0xF7, "OCW1"),
                    R(Data, 0xF7),
                    Input(3, false),
                    Input(3, true),
                    Pending(3),
                    Ack(3, 0x53, "vector base 0x50"),
                });
  }
}

TEST(PicDevice, CommandWordsSelectTheRegisterReadAndEndInterrupts) {
  PicDevice pic = Bios();
  pic.SetMask(0x00);
  // Requests on IR1, IR4 and IR6 read as 0x02 + 0x10 + 0x40 = 0x52. Acknowledging moves a bit from
  // the request to the in-service register, so after IR1 and IR0 are taken the ISR reads 0x03 and
  // the IRR 0x50. The register selection survives EOIs and acknowledges, which is why 0x10 near
  // the end is still the ISR: IR4 alone in service.
  RunPic(pic, {
                  Input(1, true),
                  Input(4, true),
                  Input(6, true),
                  R(Command, 0x52, "the request register after reset"),
                  Ack(1, 0x09),
                  Pending(-1, "IR1 in service holds everything below it"),
                  Input(0, true),
                  Pending(0, "a higher priority still comes through"),
                  Ack(0, 0x08),
                  W(Command, 0x0B, "OCW3: ISR"),
                  R(Command, 0x03),
                  W(Command, 0x08, "OCW3 without the read bit keeps the selection"),
                  R(Command, 0x03),
                  W(Command, 0x20, "non-specific EOI: the highest in service ends"),
                  R(Command, 0x02),
                  W(Command, 0x0A, "OCW3: IRR"),
                  R(Command, 0x50),
                  Pending(-1),
                  W(Command, 0xA0, "rotation is not modelled: nothing changes"),
                  W(Command, 0x0B),
                  R(Command, 0x02),
                  W(Command, 0x61, "specific EOI for IR1"),
                  R(Command, 0x00),
                  Pending(4),
                  Ack(4, 0x0C),
                  W(Command, 0x66, "specific EOI for IR6, which is not in service"),
                  R(Command, 0x10),
                  Pending(-1),
                  W(Command, 0x64, "specific EOI for IR4"),
                  Pending(6),
              });
}

TEST(PicDevice, InputsAreLatchedOnTheRisingEdge) {
  PicDevice pic = Bios();
  // The level and the latched request are separate here: a fall withdraws a request not yet taken,
  // while after an acknowledge a line still high asks for nothing more. The mask hides a request
  // from Pending but not from the IRR, so IR3 is offered again once the mask is opened.
  RunPic(pic, {
                  W(Data, 0x00),
                  Input(3, true),
                  Pending(3),
                  Input(3, false),
                  Pending(-1, "a request whose line fell before it was taken is lost"),
                  Input(3, true),
                  Ack(3, 0x0B),
                  W(Command, 0x20),
                  Pending(-1, "a line held high raises one request"),
                  Input(3, false),
                  Input(3, true),
                  Pending(3, "the next edge"),
                  W(Data, 0x08),
                  Pending(-1, "masked"),
                  W(Command, 0x0A),
                  R(Command, 0x08, "the request waits behind the mask"),
                  W(Data, 0x00),
                  Pending(3),
              });
}

TEST(PicDevice, TheIntOutputFollowsRequestsAboveWhatIsInService) {
  // While a handler runs, its own line and the lines below it change the
  // request register but not the INT output; a line above it reaches the
  // output at once, both ways.
  PicDevice pic = Bios();
  RunPic(pic, {
                  W(Data, 0x00),
                  Int(false),
                  Input(4, true),
                  Int(true),
                  Ack(4, 0x0C),
                  Int(false, "IR4 in service"),
                  Input(4, false),
                  Input(4, true),
                  Int(false, "its own line again while in service: held"),
                  Input(6, true),
                  Int(false, "a lower priority: held"),
                  Input(1, true),
                  Int(true, "a higher priority comes through at once"),
                  Input(1, false),
                  Int(false, "and goes with its line"),
                  Input(0, true),
                  Int(true),
                  W(Data, 0x01),
                  Int(false, "masked"),
                  W(Data, 0x00),
                  Int(true, "unmasked"),
                  Ack(0, 0x08),
                  Int(false, "IR0 in service above IR4"),
                  W(Command, 0x20),
                  Int(false, "IR0 ended: IR4 is still in service"),
                  W(Command, 0x20),
                  Int(true, "IR4 ended: its new edge is taken"),
                  Ack(4, 0x0C),
                  W(Command, 0x20),
                  Int(true, "then IR6"),
                  Ack(6, 0x0E),
                  Int(false),
              });
}

TEST(PicDevice, TheCascadeInputIsALevel) {
  PicDevice master(0x08, platform::pic::CascadeIrq);
  master.Reset(0x08, 0xFB);
  // Unlike an edge input, the cascade input keeps asking for as long as its level is high: the
  // acknowledge does not use it up, and after the EOI IR2 is offered again without a new edge.
  // Mask and in-service state hold it back as they do any other input.
  RunPic(master, {
                     Input(2, true),
                     Pending(-1, "the latch of the cascade input is not used"),
                     CascadeLevel(true),
                     Pending(2),
                     CascadeLevel(false),
                     Pending(-1, "the slave's request went: nothing to take"),
                     CascadeLevel(true),
                     W(Data, 0xFF),
                     Pending(-1, "masked"),
                     W(Data, 0xFB),
                     Ack(2, 0x0A),
                     Pending(-1, "in service"),
                     W(Command, 0x20),
                     Pending(2, "the slave still asks"),
                 });
  // Built without a cascade input, this controller treats IR2 as an ordinary edge input, and its
  // vector is 0x70 + 2 = 0x72.
  PicDevice slave;
  slave.Reset(0x70, 0x00);
  RunPic(slave, {CascadeLevel(true), Pending(-1, "no cascade input: the level means nothing"), Input(2, true),
                 Pending(2), Ack(2, 0x72)});
}

// The INT output as a line, against a model of fully nested priority kept
// in the test: after every kind of change, on a seeded random walk, the line
// is up exactly when the model offers an input, the controller's own answer
// is the model's, and the line was reported on every change and only then.
std::vector<bool> intReports;
// Carries no context, so the levels go to a file-level vector that the test must clear before it
// installs this function.
void RecordInt(bool level) { intReports.push_back(level); }

// Takes the request, mask and in-service registers from the device itself, so it checks the choice
// made from them and not how they came about. The cascade level has to be passed in, since the
// request register does not show it.
int ModelPending(const PicDevice& pic, bool cascadeLevel) {
  auto ready = static_cast<uint8_t>(pic.request() & ~pic.mask());
  const uint8_t cascade = platform::pic::InputBit(platform::pic::CascadeIrq);
  // The cascade bit comes from the level and the mask; whatever edge IR2 latched in the request
  // register is discarded.
  ready = cascadeLevel && (pic.mask() & cascade) == 0 ? static_cast<uint8_t>(ready | cascade)
                                                      : static_cast<uint8_t>(ready & ~cascade);
  for (int input = 0; input < platform::pic::InputCount; ++input) {
    const uint8_t bit = platform::pic::InputBit(input);
    // In service is tested before ready, so an input in service blocks itself as well as those
    // below. With IR1 in service, a ready IR4 gives -1, but a ready IR0 is found first and
    // returned.
    if ((pic.inService() & bit) != 0) return -1;
    if ((ready & bit) != 0) return input;
  }
  return -1;
}

TEST(PicDevice, TheIntOutputIsReportedAtEveryChangeAndOnlyThen) {
  PicDevice pic(0x08, platform::pic::CascadeIrq);
  pic.Reset(0x08, 0xFB);
  intReports.clear();
  pic.SetIntOutput(&RecordInt);
  // Installing the output reports the present level once, and reported starts from that same low
  // level.
  ASSERT_EQ(intReports, std::vector<bool>{false});
  std::mt19937 random(14);
  bool cascade = false;
  bool reported = false;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    // Marks the count before the step, so the checks below see just the reports this one operation
    // caused.
    const std::size_t before = intReports.size();
    const unsigned what = random() % 7;
    const int input = static_cast<int>(random() % 8);
    switch (what) {
      case 0:
      case 1: pic.SetInput(input, random() % 2 == 0); break;
      case 2:
        cascade = random() % 2 == 0;
        pic.SetCascadeLevel(cascade);
        break;
      case 3: {
        // Two draws together: a mask with about a quarter of its inputs set.
        const auto first = random();
        const auto second = random();
        pic.Write(platform::pic::Offset(Data), static_cast<uint8_t>(first & second));
        break;
      }
      case 4: pic.Write(platform::pic::Offset(Command), platform::pic::NonSpecificEoi); break;
      case 5:
        // The input is 0 to 7 and fills the low three bits of the command, as in 0x64 for IR4.
        pic.Write(platform::pic::Offset(Command), static_cast<uint8_t>(platform::pic::Ocw2SpecificEoi | input));
        break;
      case 6:
        // An acknowledge is made just for an input the device offers, so -1 never reaches it.
        if (pic.Pending() >= 0) pic.Acknowledge(pic.Pending());
        break;
    }
    const int model = ModelPending(pic, cascade);
    ASSERT_EQ(pic.Pending(), model);
    ASSERT_EQ(pic.IntLevel(), model >= 0);
    if (pic.IntLevel() != reported) {
      // A change of level must give exactly one report; two would mean the line passed through a
      // state in between.
      ASSERT_EQ(intReports.size(), before + 1);
      EXPECT_EQ(intReports.back(), pic.IntLevel());
      reported = pic.IntLevel();
    } else {
      ASSERT_EQ(intReports.size(), before) << "reported without a change";
    }
  }
}

}  // namespace
