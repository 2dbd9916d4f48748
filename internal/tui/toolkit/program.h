// The message loop of a full-window terminal program. One model holds all state; the loop hands it one message at
// a time (keys, mouse, window size, and whatever commands return), then draws its view. A command is a function
// the loop runs on a thread pool, off the loop; the message it returns comes back to the loop. A batch runs
// several commands at once; a tick is a command that waits and then returns its message.
//
// The terminal is put in raw mode with the cursor hidden (and mouse reports on, when asked) while the loop runs,
// and put back as it was when the loop ends: on quit, on SIGINT or SIGTERM, and around a stop by SIGTSTP (the
// screen is drawn again after SIGCONT). The view is drawn inline (no alternate screen); only the lines that
// changed since the last frame are written.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/error.h"

namespace qov::tui::toolkit {

using Msg = std::any;
// A command: run off the loop; an empty result sends nothing.
using Cmd = std::function<Msg()>;

struct QuitMsg {};
struct BatchMsg {
  std::vector<Cmd> cmds;
};
struct WindowSizeMsg {
  int width = 0, height = 0;
};

// The commands together (the empty ones left out); none when none is left.
Cmd Batch(std::vector<Cmd> cmds);
// Ends the loop.
Cmd Quit();
// Waits `d`, then gives fn(). The wait ends early, giving nothing, when the program stops.
Cmd Tick(std::chrono::milliseconds d, std::function<Msg()> fn);

// Sleeps on the command's thread; false when the program stopped meanwhile.
bool SleepFor(std::chrono::milliseconds d);

class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  virtual std::string View() const = 0;
};

struct ProgramOptions {
  int in_fd = 0;
  int out_fd = 1;
  bool mouse_cell_motion = false;
  // Install the handlers of SIGWINCH, SIGINT, SIGTERM and SIGTSTP (one program at a time per process).
  bool handle_signals = true;
  // The window size when the output is not a terminal (tests); {0, 0} asks the terminal.
  int width = 0, height = 0;
};

class Program {
 public:
  Program(Model& model, ProgramOptions options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs until a QuitMsg, the end of the input, or a signal that ends it. A SIGINT or SIGTERM ends the run with an error whose exit code
  // is 128 plus the signal.
  Status Run();
  // Hands a message to the loop from any thread (dropped once the loop has ended).
  void Send(Msg msg);

  struct State;

 private:
  Model& model_;
  ProgramOptions opt_;
  std::shared_ptr<State> state_;
};

}  // namespace qov::tui::toolkit
