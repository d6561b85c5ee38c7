#include "door/status_bar.h"

#include <cmath>
#include <cstdio>

#include "display/screen_probe.h"
#include "door/clock.h"
#include "platform/dos/heap.h"
#include "platform/dos/strings.h"
#include "platform/pc/video.h"
#include "session/session.h"

namespace door {

using session::DoorRecord;
using session::Session;
namespace {

constexpr int MaxJustifyWidth = 50;

int CappedWidth(int width) {
  if (width > MaxJustifyWidth) return MaxJustifyWidth;
  return width < 0 ? 0 : width;
}

void Item(uint8_t column, uint8_t row, std::string_view text) {
  WriteAt(column, row, text, Session.Config.BarForeground(), Session.Config.BarBackground());
}

void FillRows(uint8_t foreground, uint8_t background) {
  const std::string blanks(80, ' ');
  WriteAt(1, 1, blanks, foreground, background);
  WriteAt(1, 2, blanks, foreground, background);
}

char FlagLetter(char upper, bool on) { return on ? upper : static_cast<char>(upper - 'A' + 'a'); }

void DrawNameAndLocation() {
  const DoorRecord& d = Session.Door;
  if (d.Paging()) {
    // Blinking in the page colour while the caller asks for the sysop.
    WriteAt(1, 1, LeftJustify(d.UserName().View(), 28), static_cast<uint8_t>(Session.Config.PageForeground() + 128),
            Session.Config.BarBackground());
  } else {
    Item(1, 1, LeftJustify(d.UserName().View(), 28));
  }
  Item(1, 2, LeftJustify(d.Location().View(), 28));
}

void DrawTime() { Item(43, 1, "Left: " + LeftJustify(platform::IntToStr(SecondsLeft() / 60), 11)); }

void DrawFlags() {
  const DoorRecord& d = Session.Door;
  std::string text = "Flags:[";
  text.push_back(FlagLetter('A', session::CallerHasAnsi()));
  text.push_back(FlagLetter('S', d.FlagS()));
  text.push_back(FlagLetter('C', d.FlagC()));
  text.push_back(FlagLetter('Q', d.CaptureOn()));
  text.push_back(FlagLetter('F', d.FlagF()));
  text += "-]";
  Item(61, 1, text);
}

void DrawCounts() {
  const DoorRecord& d = Session.Door;
  Item(30, 1, "SecLvl:[" + LeftJustify(platform::IntToStr(d.SecurityLevel()), 3) + "]");
  Item(43, 2,
       "UL:" + LeftJustify(WholeNumberText(d.UploadTotal()) + "(" + platform::IntToStr(d.UploadCount()) + ")", 16));
  Item(62, 2,
       "DL:" + LeftJustify(WholeNumberText(d.DownloadTotal()) + "(" + platform::IntToStr(d.DownloadCount()) + ")", 16));
  Item(30, 2, "CnfAxs:[" + LeftJustify(platform::UpperCase(d.ConferenceAccess().View()), 3) + "]");
}

void DrawMemory() {
  const auto kilo = static_cast<int32_t>(static_cast<double>(platform::HeapFreeBytes()) / 1000.0);
  Item(76, 1, RightJustify(platform::IntToStr(kilo) + "kb", 5));
}

}  // namespace

void WriteAt(uint8_t column, uint8_t row, std::string_view text, uint8_t foreground, uint8_t background) {
  if (row < 1 || column < 1) return;
  const auto attr = static_cast<uint8_t>(background * 16 + foreground);
  uint32_t offset = display::CellOffset(row, column);
  for (char c : text) {
    platform::PokeVideo(platform::ColourSegment, offset + 1, attr);
    platform::PokeVideo(platform::ColourSegment, offset, static_cast<uint8_t>(c));
    offset += 2;
  }
}

std::string LeftJustify(std::string_view text, int width) {
  const auto n = static_cast<std::size_t>(CappedWidth(width));
  std::string out(text.substr(0, n));
  out.resize(n, ' ');
  return out;
}

std::string RightJustify(std::string_view text, int width) {
  const auto n = static_cast<std::size_t>(CappedWidth(width));
  if (text.size() >= n) return std::string(text.substr(0, n));
  return std::string(n - text.size(), ' ') + std::string(text);
}

double RoundHalfAway(double value) {
  // From 2^52 on every double is a whole number already; NaN and the
  // infinities fail the test and stay what they are.
  constexpr double WholeFrom = 4503599627370496.0;
  if (!(value > -WholeFrom && value < WholeFrom)) return value;
  // Below 2^52 the conversion cuts toward zero exactly, and what it cut off
  // is exactly representable, so the comparison with a half is exact: no
  // value just below a half (0.49999999999999994) is pushed over it, as
  // adding 0.5 and cutting would.
  const auto whole = static_cast<double>(static_cast<int64_t>(value));
  const double fraction = value - whole;
  if (fraction >= 0.5) return whole + 1.0;
  if (fraction <= -0.5) return whole - 1.0;
  // A negative value that rounds to zero gives -0.0, as the C library's
  // round does.
  return std::copysign(whole, value);
}

std::string WholeNumberText(double value) {
  // A record from the host may hold anything; a value that is no number
  // shows as 0 rather than as letters.
  if (!std::isfinite(value)) return "0";
  const double whole = RoundHalfAway(value);
  // A whole number within 64 bits is that integer exactly; its digits need
  // none of the C library's floating-point printing.
  constexpr double TwoTo63 = 9223372036854775808.0;
  if (whole > -TwoTo63 && whole < TwoTo63) return std::to_string(static_cast<int64_t>(whole));
  char buffer[400];
  // Cannot be cut short: a finite double has at most 309 digits before the point.
  (void)std::snprintf(buffer, sizeof buffer, "%.0f", whole);
  std::string text = buffer;
  if (text == "-0") text = "0";
  return text;
}

void DrawStatusBar(StatusBarKind kind) {
  const bool all = kind == BarAll;
  if (all) DrawNameAndLocation();
  if (all || (kind == BarTime && !Session.Door.UserName().Empty())) DrawTime();
  if (all || kind == BarFlags) DrawFlags();
  if (kind == BarErase) FillRows(0, 0);
  if (kind == BarBlank) FillRows(Session.Config.BarForeground(), Session.Config.BarBackground());
  if (all) DrawCounts();
  if (all || kind == BarTime) DrawMemory();
}

}  // namespace door
