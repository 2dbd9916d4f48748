/*
 * Tests the terminal toolkit piece by piece. KeyDecoder turns raw input bytes into key and mouse
 * messages, and the text helpers measure and cut strings by terminal cells while keeping escape
 * styles. Style renders colours, padding and borders as exact escape strings, Renderer repaints
 * only the lines that changed, and Viewport, TextInput and Spinner react to messages. The Program
 * tests run the whole loop over pipes in place of a terminal, with start commands running off the
 * loop thread and the loop ending on Quit or at end of input. Colour output follows a process-wide
 * mode, so tests that check colours set it through ColorModeGuard and put it back afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/tui/toolkit/keys.h"
#include "internal/tui/toolkit/program.h"
#include "internal/tui/toolkit/renderer.h"
#include "internal/tui/toolkit/style.h"
#include "internal/tui/toolkit/text.h"
#include "internal/tui/toolkit/widgets.h"

namespace qov::tui::toolkit {
namespace {

// The keys of a decoded input, each as KeyMsg::String(), mouse reports as "mouse:<button>@x,y".
std::vector<std::string> keyWords(const std::vector<std::any>& msgs) {
  // Messages that are neither keys nor mouse reports are dropped, so the result compares only
  // input events.
  std::vector<std::string> out;
  for (const auto& m : msgs) {
    if (auto* k = std::any_cast<KeyMsg>(&m)) {
      out.push_back(k->String());
    } else if (auto* mm = std::any_cast<MouseMsg>(&m)) {
      // Button and action are printed as their enum's integer values, so expectations read as
      // numbers such as "mouse:4/0@9,4".
      out.push_back("mouse:" + std::to_string(static_cast<int>(mm->button)) + "/" +
                    std::to_string(static_cast<int>(mm->action)) + "@" + std::to_string(mm->x) + "," +
                    std::to_string(mm->y));
    }
  }
  return out;
}

// Each case gets a fresh decoder and appends Flush(), so bytes still held back at the end of the
// input are counted too. Mouse reports arrive with 1-based column;row and come out 0-based:
// "\x1b[<64;10;5M" gives x 9, y 4. Bracketed paste gives one key whose text keeps the "\r" instead
// of producing an enter key.
TEST(KeyDecoder, NamesControlBytesSequencesAndText) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"\x03", {"ctrl+c"}},
      {"\r", {"enter"}},
      {"\x7f", {"backspace"}},
      {"\t", {"tab"}},
      {"abc", {"abc"}},
      {"h\xc3\xa9llo\r", {"h\xc3\xa9llo", "enter"}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOH\x1bOF", {"up", "home", "end"}},
      {"\x1b[5~\x1b[6~\x1b[3~", {"pgup", "pgdown", "delete"}},
      {"\x1b[1;5C", {"ctrl+right"}},
      {"\x1b[Z", {"shift+tab"}},
      {"\x1b" "b", {"alt+b"}},
      {"\x1b[<64;10;5M", {"mouse:4/0@9,4"}},
      {"\x1b[<65;1;1M", {"mouse:5/0@0,0"}},
      {"\x1b[<0;3;4M\x1b[<32;4;4M\x1b[<0;4;4m", {"mouse:1/0@2,3", "mouse:1/2@3,3", "mouse:1/1@3,3"}},
      {"\x1b[200~a\rb\x1b[201~", {"a\rb"}},
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    auto got = d.Feed(c.in);
    auto rest = d.Flush();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(keyWords(got), c.want) << ::testing::PrintToString(c.in);
  }
}

// Incomplete escape sequences and partial UTF-8 characters are held inside the decoder and emit
// nothing until the rest arrives. A lone ESC stays pending until Flush, which is the only thing
// that turns it into "esc".
TEST(KeyDecoder, CompletesSequencesSplitBetweenReadsAndFlushesALoneEscape) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("\x1b[").empty());
  EXPECT_EQ(keyWords(d.Feed("A")), std::vector<std::string>{"up"});
  EXPECT_TRUE(d.Feed("\xe2\x9c").empty());  // the first two bytes of a three-byte character
  EXPECT_EQ(keyWords(d.Feed("\x93")), std::vector<std::string>{"\xe2\x9c\x93"});
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(keyWords(d.Flush()), std::vector<std::string>{"esc"});
  EXPECT_FALSE(d.Pending());
}

// Width skips escape sequences and counts a wide character as two cells. Truncate to 3 cells on
// "日本語" keeps only "日", because the second character would make 4. Wrap breaks at spaces where it
// can and splits a long word hard. It reopens an active style at the start of each wrapped line
// and closes it at the end. PadRight only adds spaces and never cuts a longer string.
TEST(Text, WidthTruncateAndWrapKeepStylesAndCountCells) {
  EXPECT_EQ(Width("\x1b[1;38;2;0;255;136mab\x1b[0m"), 2);
  EXPECT_EQ(Width("日本"), 4);
  EXPECT_EQ(Truncate("\x1b[1mhello\x1b[0m world", 3), "\x1b[1mhel\x1b[0m");
  EXPECT_EQ(Truncate("日本語", 3), "日");
  EXPECT_EQ(Wrap("one two three", 7), (std::vector<std::string>{"one two", "three"}));
  EXPECT_EQ(Wrap("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  EXPECT_EQ(Wrap("\x1b[1mabcdef\x1b[0m", 3), (std::vector<std::string>{"\x1b[1mabc\x1b[0m", "\x1b[1mdef\x1b[0m"}));
  EXPECT_EQ(Wrap("short", 10), std::vector<std::string>{"short"});
  EXPECT_EQ(PadRight("\x1b[1mab\x1b[0m", 4), "\x1b[1mab\x1b[0m  ");
  EXPECT_EQ(PadRight("abcdef", 4), "abcdef");
}

// The default member initializer runs before the constructor body, so `was` captures the mode
// before SetColorMode replaces it. The destructor restores it even when an assertion ends the test
// early.
struct ColorModeGuard {
  ColorMode was = CurrentColorMode();
  explicit ColorModeGuard(ColorMode m) { SetColorMode(m); }
  ~ColorModeGuard() { SetColorMode(was); }
};

// Empty text renders as an empty string, with no colour codes around it. Width counts the padding:
// Width(6) with one space on each side gives " ab   ", six cells. Around a border, the border is
// drawn outside the width. Width(5) minus 2 for padding leaves 3 cells, so "abcdef" wraps into
// "abc" and "def", and the top edge has five dashes between the corners.
TEST(Style, RendersColoursBoldAndBlocksAsGoldenStrings) {
  ColorModeGuard g(ColorMode::TrueColor);
  EXPECT_EQ(Style().Foreground("#00FF88").Bold().Render("hi"), "\x1b[1;38;2;0;255;136mhi\x1b[0m");
  EXPECT_EQ(Style().Foreground("#888888").Render(""), "");
  EXPECT_EQ(Style().Render("plain"), "plain");
  EXPECT_EQ(Style().Foreground("#7C3AED").Bold().MarginLeft(1).Render("T"), " \x1b[1;38;2;124;58;237mT\x1b[0m");
  // Inner space and a width: the text is filled to the width, all on the background.
  EXPECT_EQ(Style().Background("#141414").PaddingLeft(1).PaddingRight(1).Width(6).Render("ab"),
            "\x1b[48;2;20;20;20m ab   \x1b[0m");
  // The outer look comes back after an inner reset.
  EXPECT_EQ(Style().Background("#141414").Render("\x1b[1mA\x1b[0mB"),
            "\x1b[48;2;20;20;20m\x1b[1mA\x1b[0m\x1b[48;2;20;20;20mB\x1b[0m");
  // A rounded border around a set width that wraps.
  std::string box = Style().RoundedBorder(Color::Hex("#2A2A2A")).PaddingLeft(1).PaddingRight(1).Width(5).Render(
      "abcdef");
  // Each border piece is opened with the border colour and reset on its own, so the border colour
  // never leaks into the content.
  const std::string e = "\x1b[38;2;42;42;42m";
  EXPECT_EQ(box, e + "╭─────╮\x1b[0m\n" + e + "│\x1b[0m abc " + e + "│\x1b[0m\n" + e + "│\x1b[0m def " + e +
                     "│\x1b[0m\n" + e + "╰─────╯\x1b[0m");
}

// In 256-colour mode a hex colour becomes "38;5;<index>" via Nearest256. The guard sits in its own
// block so the later Nearest256 checks run after the mode is put back.
TEST(Style, UsesThe256ColourPaletteUnlessTheTerminalTakes24BitColour) {
  {
    ColorModeGuard g(ColorMode::ANSI256);
    EXPECT_EQ(Style().Foreground("#00FF88").Render("x"), "\x1b[38;5;48mx\x1b[0m");
    EXPECT_EQ(Style().Foreground("#888888").Render("x"), "\x1b[38;5;102mx\x1b[0m");
  }
  EXPECT_EQ(Nearest256(Color::Hex("#000000")), 16);
  EXPECT_EQ(Nearest256(Color::Hex("#FFFFFF")), 231);
  EXPECT_EQ(Nearest256(Color::Hex("#141414")), 233);
  EXPECT_EQ(Nearest256(Color::Hex("#FF4444")), 203);
}

// The first frame clears the screen, and every line ends with erase-to-end-of-line. The second
// frame moves the cursor up two lines to the top, skips the unchanged "a", rewrites only "B", and
// steps over the unchanged "c". The shorter frame "a" moves up and erases everything below. The
// 30-character line is cut to the window width of 20.
TEST(Renderer, WritesOnlyTheLinesThatChanged) {
  std::string out;
  Renderer r([&](std::string_view s) { out += s; });
  r.SetSize(20, 10);
  r.Render("a\nb\nc");
  EXPECT_EQ(out, "\x1b[H\x1b[2J\ra\x1b[K\r\nb\x1b[K\r\nc\x1b[K");
  out.clear();
  r.Render("a\nB\nc");
  EXPECT_EQ(out, "\x1b[2A\r\r\nB\x1b[K\r\n");
  out.clear();
  r.Render("a\nB\nc");
  EXPECT_EQ(out, "");  // the same frame writes nothing
  // No clear is needed before this render, because the identical frame before it left `out` empty.
  r.Render("a");
  EXPECT_EQ(out, "\x1b[2A\r\x1b[J");
  out.clear();
  r.Render(std::string(30, 'x'));  // cut to the window
  EXPECT_EQ(out, "\r" + std::string(20, 'x') + "\x1b[K");
}

// The window is 10 wide and 3 high. GotoBottom on 10 lines sets the offset to 7, pgup moves it up
// one page of 3 to 4, and each wheel step moves 3, from 4 to 1. The next wheel step stops at 0
// rather than going negative. A 16-character line wraps at width 10 into two rows, so TotalRows is
// 3. Content shorter than the height is padded with empty rows.
TEST(Viewport, ScrollsByPageAndWheelAndWrapsLongLines) {
  Viewport v(10, 3);
  std::string content;
  for (int i = 1; i <= 10; ++i) content += (i > 1 ? "\n" : "") + std::string("line") + std::to_string(i);
  v.SetContent(content);
  EXPECT_EQ(v.View(), "line1\nline2\nline3");
  v.GotoBottom();
  EXPECT_EQ(v.View(), "line8\nline9\nline10");
  v.Update(KeyMsg{"pgup", "", false, false});
  EXPECT_EQ(v.YOffset(), 4);
  MouseMsg wheel;
  wheel.button = MouseButton::WheelUp;
  v.Update(wheel);
  EXPECT_EQ(v.YOffset(), 1);
  v.Update(wheel);
  EXPECT_EQ(v.YOffset(), 0);
  v.SetContent("abcdefghijklmnop\nz");
  EXPECT_EQ(v.TotalRows(), 3);
  EXPECT_EQ(v.View(), "abcdefghij\nklmnop\nz");
  v.SetContent("one");
  EXPECT_EQ(v.View(), "one\n\n");
}

// CharLimit counts characters, not bytes, so "héllo!!" keeps "héllo" even though "é" takes two
// bytes. The edits work on the cursor position. Left then backspace removes the "l" before the
// cursor. Home then delete removes the "h". Ctrl+w at the end removes the word before the cursor,
// which here is everything.
TEST(TextInput, EditsWithinItsLimitAndMasksInPasswordMode) {
  ColorModeGuard g(ColorMode::TrueColor);
  TextInput in;
  in.CharLimit = 5;
  in.Focus();
  in.Update(KeyMsg{"runes", "héllo!!", false, false});
  EXPECT_EQ(in.Value(), "héllo");
  in.Update(KeyMsg{"left", "", false, false});
  in.Update(KeyMsg{"backspace", "", false, false});
  EXPECT_EQ(in.Value(), "hélo");
  in.Update(KeyMsg{"home", "", false, false});
  in.Update(KeyMsg{"delete", "", false, false});
  EXPECT_EQ(in.Value(), "élo");
  in.Update(KeyMsg{"end", "", false, false});
  in.Update(KeyMsg{"ctrl+w", "", false, false});
  EXPECT_EQ(in.Value(), "");
  in.SetValue("sk-secret");
  in.Echo = TextInput::EchoMode::Password;
  std::string view = in.View();
  EXPECT_EQ(view.find("secret"), std::string::npos);
  EXPECT_NE(view.find("*****"), std::string::npos);
  TextInput empty;
  empty.Placeholder = "Type...";
  empty.PlaceholderStyle = Style().Foreground("#888888");
  empty.Focus();
  // A focused, empty input shows the prompt, then the first placeholder character in the cursor's
  // colours, then the rest in the placeholder style.
  EXPECT_EQ(empty.View(), "> \x1b[38;2;0;0;0;48;2;250;250;250mT\x1b[0m\x1b[38;2;136;136;136mype...\x1b[0m");
}

// A tick advances the frame only when it carries this spinner's ID and the tag it currently
// expects. After the tick with tag 0 is accepted, a second tick with tag 0 is refused, and so is a
// tick for another ID. Update returns whether the tick was taken.
TEST(Spinner, AdvancesOnlyOnItsOwnCurrentTick) {
  Spinner s;
  s.Frames = {"a", "b", "c"};
  EXPECT_EQ(s.View(), "a");
  EXPECT_TRUE(s.Update(Spinner::TickMsg{s.ID(), 0}));
  EXPECT_EQ(s.View(), "b");
  EXPECT_FALSE(s.Update(Spinner::TickMsg{s.ID(), 0}));  // a second chain's stale tick
  EXPECT_FALSE(s.Update(Spinner::TickMsg{s.ID() + 1, 1}));
  EXPECT_EQ(s.View(), "b");
}

// A model that records what reaches it: a batch of two commands and a tick at start, quits on "q".
struct RecordingModel : Model {
  // Every string, window-size and key message is recorded in arrival order. The Program test
  // checks this order after the loop ends.
  std::vector<std::string> seen;
  // The trailing nullptr in the batch checks that Batch accepts an empty command among real ones.
  Cmd Init() override {
    return Batch({[]() -> Msg { return std::string("first"); }, []() -> Msg { return std::string("second"); },
                  Tick(std::chrono::milliseconds(10), []() -> Msg { return std::string("tick"); }), nullptr});
  }
  Cmd Update(const Msg& msg) override {
    if (auto* s = std::any_cast<std::string>(&msg)) seen.push_back(*s);
    if (auto* w = std::any_cast<WindowSizeMsg>(&msg)) seen.push_back("size " + std::to_string(w->width));
    if (auto* k = std::any_cast<KeyMsg>(&msg)) {
      seen.push_back("key " + k->String());
      // Quitting is triggered by a "q" anywhere in the key's text, so "xq" arriving in one read
      // still quits.
      if (k->runes.find('q') != std::string::npos) return Quit();
    }
    return nullptr;
  }
  // The view shows how many messages arrived, which lets the test wait on the screen output for
  // "seen 4".
  std::string View() const override { return "seen " + std::to_string(seen.size()); }
};

// The read end of the output pipe is non-blocking, so readScreen drains whatever is there and
// returns instead of blocking. "seen 4" means the initial size message and all three start
// messages were handled. Only then are keys typed, which fixes the size message first and the key
// last. The three start messages run off the loop thread, so they are sorted before being
// compared.
TEST(Program, RunsCommandsOffTheLoopAndQuits) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  RecordingModel m;
  Program p(m, {.in_fd = in[0], .out_fd = out[1], .handle_signals = false, .width = 40, .height = 10});
  Status result;
  // Run blocks until the model quits, so it runs on its own thread while this thread plays the
  // terminal.
  std::thread loop([&] { result = p.Run(); });
  // Wait for the start commands, then type.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string screen;
  auto readScreen = [&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) screen.append(buf, static_cast<size_t>(n));
  };
  while (screen.find("seen 4") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    readScreen();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(screen.find("seen 4"), std::string::npos) << screen;
  ASSERT_EQ(::write(in[1], "xq", 2), 2);
  // join returns only after "q" has made the loop quit. If it never quits, the test hangs here.
  loop.join();
  EXPECT_TRUE(result.ok());
  ASSERT_EQ(m.seen.size(), 5u);
  EXPECT_EQ(m.seen[0], "size 40");
  std::vector<std::string> started(m.seen.begin() + 1, m.seen.begin() + 4);
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::string>{"first", "second", "tick"}));
  EXPECT_EQ(m.seen[4], "key xq");  // both letters came in one read
  // A final drain picks up what the program wrote while shutting down.
  readScreen();
  EXPECT_NE(screen.find("\x1b[?25h"), std::string::npos);  // the cursor is shown again
  // The pipes are closed only after the loop thread has joined, so Run never sees its descriptors
  // close under it.
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

// The write end of the input pipe is closed before Run starts, so the first read sees end of
// input. Run must return ok rather than wait forever.
TEST(Program, EndsWhenItsInputEnds) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  ::close(in[1]);
  RecordingModel m;
  Program p(m, {.in_fd = in[0], .out_fd = out[1], .handle_signals = false, .width = 40, .height = 10});
  EXPECT_TRUE(p.Run().ok());
  for (int fd : {in[0], out[0], out[1]}) ::close(fd);
}

}  // namespace
}  // namespace qov::tui::toolkit
