// The chat's two prompters: lines from a pipe (echoed into the transcript) and the line editor on a terminal (a
// pseudo-terminal here): Tab completion, Ctrl+C and Ctrl+D, and hidden input.
#include "cmd/prompter.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "cmd/helpers.h"

namespace qov::cmd {
namespace {

// A pipe whose read end the prompter reads; the text is written (and the write end closed) up front.
struct Input {
  int fds[2] = {-1, -1};
  explicit Input(const std::string& text) {
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
  }
  ~Input() { ::close(fds[0]); }
};

TEST(PipePrompter, ReadsLineByLineAndEchoesWhatItRead) {
  Input input("first\r\n\nsecret\nlast without end");
  StringOutput out;
  PipePrompter p(input.fds[0], out);
  EXPECT_FALSE(p.Interactive());
  EXPECT_EQ(p.ReadLine("qov> ").value_or("?"), "first");
  EXPECT_EQ(p.ReadLine("qov> ").value_or("?"), "");
  EXPECT_EQ(p.ReadSecret("  Key: ").value_or("?"), "secret");
  EXPECT_EQ(p.ReadLine("qov> ").value_or("?"), "last without end");
  auto end = p.ReadLine("qov> ");
  ASSERT_FALSE(end.ok());
  EXPECT_TRUE(isEndOfInput(end.error()));
  EXPECT_EQ(out.text(), "qov> first\nqov> \n  Key: (hidden)\nqov> last without end\nqov> ");
}

TEST(PipePrompter, LongLinesAndTypeAheadStayWithTheOneReader) {
  const std::string longLine(10000, 'a');
  Input input(longLine + "\nnext\n");
  StringOutput out;
  PipePrompter p(input.fds[0], out);
  EXPECT_EQ(p.ReadLine("").value_or("?"), longLine);
  EXPECT_EQ(p.ReadLine("").value_or("?"), "next");
}

// A pseudo-terminal: the prompter works on its terminal side, the test types on the other.
struct Pty {
  int master = -1, term = -1;
  std::FILE* out = nullptr;
  Pty() {
    EXPECT_EQ(::openpty(&master, &term, nullptr, nullptr, nullptr), 0);
    termios t{};
    ::tcgetattr(term, &t);
    ::cfmakeraw(&t);  // typed bytes arrive as they are, whenever the prompter reads them
    t.c_oflag |= OPOST | ONLCR;
    ::tcsetattr(term, TCSANOW, &t);
    out = ::fdopen(::dup(term), "w");
  }
  ~Pty() {
    std::fclose(out);
    ::close(term);
    ::close(master);
  }
  void type(const std::string& keys) {
    ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Types the keys once the terminal shows `prompt` (as a person does), on a thread of its own; what the terminal
  // showed until then is kept in `shown`.
  std::thread typeAt(std::string prompt, std::string keys) {
    return std::thread([this, prompt = std::move(prompt), keys = std::move(keys)] {
      shown.clear();
      char buf[4096];
      for (int i = 0; i < 3000 && shown.find(prompt) == std::string::npos; ++i) {  // up to a minute
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, 20) <= 0) continue;
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) shown.append(buf, static_cast<size_t>(n));
      }
      type(keys);
    });
  }
  std::string shown;
  // What the terminal showed so far.
  std::string screen() {
    std::string s;
    char buf[4096];
    pollfd fd{master, POLLIN, 0};
    while (::poll(&fd, 1, 50) > 0) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      s.append(buf, static_cast<size_t>(n));
    }
    return s;
  }
};

TEST(TTYPrompter, TabCompletesAndCtrlDOrCtrlCEndTheInput) {
  Pty pty;
  TTYPrompter p(pty.term, pty.out);
  EXPECT_TRUE(p.Interactive());

  auto read = [&](const std::string& prompt, const std::string& keys) {
    std::thread typist = pty.typeAt(prompt, keys);
    auto line = p.ReadLine(prompt);
    typist.join();
    return line;
  };
  EXPECT_EQ(read("qov> ", "/he\t\r").value_or("?"), "/help ");
  EXPECT_EQ(read("qov> ", "/pro\tli\t\r").value_or("?"), "/project list ");
  EXPECT_EQ(read("qov> ", "hello there\r").value_or("?"), "hello there");

  auto eof = read("qov> ", "\x04");
  ASSERT_FALSE(eof.ok());
  ASSERT_NE(eof.error().find<EndOfInput>(), nullptr);
  EXPECT_FALSE(eof.error().find<EndOfInput>()->interrupted);

  auto intr = read("[y/N] ", "half a line\x03");
  ASSERT_FALSE(intr.ok());
  ASSERT_NE(intr.error().find<EndOfInput>(), nullptr);
  EXPECT_TRUE(intr.error().find<EndOfInput>()->interrupted);

  // The terminal is back in the mode it had between reads.
  termios t{};
  ::tcgetattr(pty.term, &t);
  EXPECT_EQ(t.c_oflag & OPOST, static_cast<tcflag_t>(OPOST));
}

TEST(TTYPrompter, HiddenInputShowsNothingOfTheValue) {
  Pty pty;
  TTYPrompter p(pty.term, pty.out);
  std::thread typist = pty.typeAt("(hidden): ", "sk-verysecret\x7fT\r");
  auto value = p.ReadSecret("  Paste the claude key (hidden): ");
  typist.join();
  EXPECT_EQ(value.value_or("?"), "sk-verysecreT");
  std::string shown = pty.shown + pty.screen();
  EXPECT_NE(shown.find("  Paste the claude key (hidden): "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("verysecre"), std::string::npos) << shown;

  typist = pty.typeAt("Key: ", "\x03");
  auto intr = p.ReadSecret("  Key: ");
  typist.join();
  ASSERT_FALSE(intr.ok());
  EXPECT_TRUE(isEndOfInput(intr.error()));
}

}  // namespace
}  // namespace qov::cmd
