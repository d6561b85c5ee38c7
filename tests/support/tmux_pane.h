// A real terminal for end-to-end tests: a detached tmux session of a given
// size on its own server socket, with what it shows read back through
// capture-pane and what a program writes into it recorded with pipe-pane.
// Header-only; the tests that use it skip themselves when tmux is missing.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

namespace testsupport {

inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

inline bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

class TmuxPane {
 public:
  // command: a shell line without single quotes.
  explicit TmuxPane(const std::string& command, int columns = 80, int rows = 25) {
    socket_ = "tackon-test-" + std::to_string(getpid()) + "-" + std::to_string(counter_++);
    Tmux("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " '" + command + "'");
  }
  ~TmuxPane() { Tmux("kill-server"); }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  std::string Tmux(const std::string& args) const { return Shell("tmux -L " + socket_ + " " + args + " 2>/dev/null"); }
  // The pane's rows, one per line; with escapes, the SGR sequences too;
  // with history, the rows scrolled off the top before them.
  std::string Capture(bool escapes, bool history = false) const {
    return Tmux(std::string("capture-pane -p -N") + (escapes ? " -e" : "") + (history ? " -S -" : ""));
  }
  bool WaitFor(const std::string& text, int seconds = 10) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Capture(false).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  static inline int counter_ = 0;
  std::string socket_;
};

}  // namespace testsupport
