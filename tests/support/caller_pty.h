// A pseudo-terminal as a board gives one to a door: the program started as
// the leader of a new session on its slave, which is then its controlling
// terminal and its standard input and output (and error, unless a file is
// named), the slave left in the modes a new pty has (cooked: echo,
// canonical input, CR turned into LF on input, LF into CR LF on output).
// The test holds the master: what it writes there is the caller's typing,
// what it reads the door's output.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <utility>
#include <vector>

namespace testsupport {

class CallerPty {
 public:
  CallerPty();
  ~CallerPty();
  CallerPty(const CallerPty&) = delete;
  CallerPty& operator=(const CallerPty&) = delete;

  bool Open() const { return master_ >= 0; }
  int Master() const { return master_; }
  const std::string& SlavePath() const { return slave_; }

  // The slave's modes now (read through a descriptor of the test's own).
  bool Modes(termios& modes) const;

  // Starts path with args on the slave. With replaceEnvironment the
  // program gets env alone (as a board's own environment setting gives
  // it), else env on top of the test's.
  pid_t Start(const std::string& path, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& env, bool replaceEnvironment,
              const std::filesystem::path& cwd, const std::filesystem::path& stderrFile = {});

  // Reads what the program has written until text is there (from the
  // offset given) or the time is up; false then, or when the slave has no
  // writer left.
  bool WaitFor(const std::string& text, std::size_t from = 0, int timeoutMs = 10000);
  // Everything that arrives for ms, or until the slave has no writer left.
  void Drain(int ms);
  bool Send(const std::string& bytes) const;
  const std::string& Received() const { return got_; }
  // Closes the master: the slave's session is hung up.
  void HangUp();

 private:
  // One read of what is there within ms; false at the end.
  bool ReadSome(int ms);

  int master_ = -1;
  std::string slave_;
  std::string got_;
};

// The fields of two sets of terminal modes that differ, by name; empty when
// they are the same.
std::string ModeDifferences(const termios& before, const termios& after);

}  // namespace testsupport
