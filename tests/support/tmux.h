// A full-screen program in a real tmux, on a private server (its own socket name, no configuration file), as a
// person sees it: keys sent with send-keys, the screen read with capture-pane (with its colours when asked), the
// window resized. The pane runs a plain bash, so that a test can see the shell again after the program ends.
// Every wait is bounded; the tmux server is killed when the Tmux goes, pass or fail.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qov::testing {

class Tmux {
 public:
  // A session of `cols` x `rows` running bash with exactly `env` ("KEY=VALUE") besides PATH, TERM and LANG.
  Tmux(int cols, int rows, const std::vector<std::string>& env);
  ~Tmux();
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  bool ok() const { return ok_; }
  // Types the text literally (no key names).
  void type(const std::string& text);
  // Sends tmux key names ("Enter", "C-c", "PPage").
  void keys(const std::vector<std::string>& names);
  // Types a line and Enter.
  void line(const std::string& text) {
    type(text);
    keys({"Enter"});
  }
  // The visible screen; with `escapes`, the colour and attribute sequences too.
  std::string screen(bool escapes = false) const;
  // Waits (60 s at most) until the screen holds `text`; false on time-out.
  bool waitFor(const std::string& text, bool escapes = false,
               std::chrono::milliseconds bound = std::chrono::seconds(60)) const;
  // Waits until the screen no longer holds `text`.
  bool waitGone(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(60)) const;
  void resize(int cols, int rows);
  // The process id of the program in the foreground of the pane (the shell when nothing else runs), or -1.
  int foregroundPid() const;
  // The pid of the pane's shell.
  int shellPid() const;
  // Waits until the shell is in the foreground again (the program it ran has ended or stopped).
  bool waitShell(std::chrono::milliseconds bound = std::chrono::seconds(60)) const;
  // Waits until a program other than the shell is in the foreground; its process group id, or -1.
  int waitProgram(std::chrono::milliseconds bound = std::chrono::seconds(60)) const;

 private:
  std::string run(const std::vector<std::string>& args) const;
  std::string socket_;
  bool ok_ = false;
};

}  // namespace qov::testing
