// Where the chat reads what the person types, and where it writes.
//
// A Prompter reads one line or one secret. On a terminal it is a line editor (history, Tab completion of slash
// commands, Ctrl+C and Ctrl+D ending the input, secrets read without echo); from a pipe it reads lines itself and
// echoes them, so that a transcript shows what was read. Either way it is the only reader of its descriptor, so
// nothing typed ahead is swallowed by a buffer that another reader never sees.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/error.h"
#include "lib/go/fmt.h"

namespace qov::cmd {

// Where the chat prints. Writes from two threads (the chat and its interrupt watcher) never tear a line.
class Output {
 public:
  virtual ~Output() = default;
  virtual void write(std::string_view text) = 0;
  template <class... A>
  void printf(std::string_view format, const A&... args) {
    write(go::Sprintf(format, args...));
  }
};

// Writes to a stream, flushed after each write.
class FileOutput : public Output {
 public:
  explicit FileOutput(std::FILE* f) : f_(f) {}
  void write(std::string_view text) override;

 private:
  std::mutex mu_;
  std::FILE* f_;
};

// Collects what is written (tests, and commands that print it later).
class StringOutput : public Output {
 public:
  void write(std::string_view text) override;
  std::string text() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

// Payload of the error that ends the input: end of file, Ctrl+D on an empty line, or Ctrl+C at the prompt.
struct EndOfInput : ErrorPayload {
  bool interrupted = false;  // Ctrl+C rather than the end of the input
};
Error endOfInput(bool interrupted = false);
bool isEndOfInput(const Error& err);

class Prompter {
 public:
  virtual ~Prompter() = default;
  virtual bool Interactive() = 0;
  virtual Result<std::string> ReadLine(std::string_view prompt) = 0;
  // A line that is not shown while typed (keys, passwords).
  virtual Result<std::string> ReadSecret(std::string_view prompt) = 0;
};

// Reads lines from a descriptor through its own 4096-byte buffer and echoes each line it read ("(hidden)" for a
// secret) after the prompt, so that the output reads like a typed session. A last line without a line end still
// counts.
class PipePrompter : public Prompter {
 public:
  PipePrompter(int fd, Output& out) : fd_(fd), out_(out) {}
  bool Interactive() override { return false; }
  Result<std::string> ReadLine(std::string_view prompt) override;
  Result<std::string> ReadSecret(std::string_view prompt) override;

 private:
  Result<std::string> read(std::string_view prompt, bool secret);
  int fd_;
  Output& out_;
  char buf_[4096];
  size_t start_ = 0, end_ = 0;
  bool eof_ = false;
};

// The line editor on a terminal. The terminal is in raw mode only while a line or a secret is read.
class TTYPrompter : public Prompter {
 public:
  // `in` is the terminal's descriptor, `out` the stream the editor draws on.
  TTYPrompter(int in, std::FILE* out);
  ~TTYPrompter() override;
  bool Interactive() override { return true; }
  Result<std::string> ReadLine(std::string_view prompt) override;
  Result<std::string> ReadSecret(std::string_view prompt) override;

  struct Editor;

 private:
  int fd_;
  std::FILE* out_;
  std::unique_ptr<Editor> ed_;
};

// The terminal prompter when standard input and standard output are both terminals, else the pipe prompter on
// standard input writing to `out`.
std::unique_ptr<Prompter> newPrompter(Output& out);

}  // namespace qov::cmd
