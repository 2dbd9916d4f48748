// Parts of a screen: a scrolling viewport, a one-line text input and a spinner.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "internal/tui/toolkit/keys.h"
#include "internal/tui/toolkit/program.h"
#include "internal/tui/toolkit/style.h"

namespace qov::tui::toolkit {

// A window of `height` rows over text lines; lines wider than `width` wrap into several rows.
class Viewport {
 public:
  Viewport() = default;
  Viewport(int width, int height) : width_(width), height_(height) {}

  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetSize(int width, int height);
  void SetContent(std::string_view content);
  void SetLines(const std::vector<std::string>& lines);
  // Adds lines at the end, and drops the first `drop` lines, without laying out the others again.
  void Append(const std::vector<std::string>& lines, size_t drop = 0);
  int YOffset() const { return offset_; }
  int TotalRows() const { return static_cast<int>(rows_.size()); }
  bool AtBottom() const { return offset_ >= maxOffset(); }

  void LineUp(int n);
  void LineDown(int n);
  void PageUp() { LineUp(height_); }
  void PageDown() { LineDown(height_); }
  void GotoBottom() { offset_ = maxOffset(); }
  void GotoTop() { offset_ = 0; }

  // Page keys ("pgup", "pgdown") scroll a page; the mouse wheel scrolls three rows.
  void Update(const Msg& msg);
  // Exactly `height` rows joined by line feeds (empty rows below the text).
  std::string View() const;

 private:
  int maxOffset() const { return std::max(0, static_cast<int>(rows_.size()) - height_); }
  void rewrap();
  void addRows(const std::string& line);
  int width_ = 0, height_ = 0, offset_ = 0;
  std::deque<std::string> lines_;
  std::deque<int> rowsOf_;  // rows each line takes
  std::deque<std::string> rows_;
};

// One line of typed text with a cursor.
class TextInput {
 public:
  enum class EchoMode { Normal, Password };

  std::string Prompt = "> ";
  std::string Placeholder;
  int CharLimit = 0;  // 0: no limit
  EchoMode Echo = EchoMode::Normal;
  std::string EchoCharacter = "*";
  // Characters from this position on are shown as the echo character (-1: none); password mode masks them all.
  int MaskFrom = -1;
  Style PromptStyle, TextStyle, PlaceholderStyle;

  void Focus() { focused_ = true; }
  void Blur() { focused_ = false; }
  bool Focused() const { return focused_; }
  std::string Value() const;
  void SetValue(std::string_view v);
  void Reset() { SetValue(""); }
  int Position() const { return pos_; }

  // Typing, editing (backspace, delete, ctrl+u, ctrl+k, ctrl+w) and cursor keys (left, right, home, end, ctrl+a,
  // ctrl+e) while focused.
  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  std::vector<std::string> chars_;  // one character each
  int pos_ = 0;
  bool focused_ = false;
};

// The message that starts the cursor's blinking; the dashboard draws a steady cursor and needs no more.
struct BlinkMsg {};
Cmd Blink();

// Turns through frames, one every `FPS`.
class Spinner {
 public:
  std::vector<std::string> Frames;
  std::chrono::milliseconds FPS{100};
  Style FrameStyle;

  struct TickMsg {
    int id = 0;
    int tag = 0;
  };

  Spinner();
  // The command that gives the next tick after one interval.
  Cmd Tick() const;
  // A tick of this spinner moves it one frame on and returns the next tick; others are ignored.
  Cmd Update(const Msg& msg);
  std::string View() const;
  int Frame() const { return frame_; }
  int ID() const { return id_; }

 private:
  int id_;
  int tag_ = 0;
  int frame_ = 0;
};

}  // namespace qov::tui::toolkit
