// Input from the terminal as key and mouse messages: control bytes, CSI and SS3 sequences (arrows, home, end, page
// keys, delete, function keys, with their modifiers), SGR mouse reports and UTF-8 text.
#pragma once

#include <any>
#include <string>
#include <string_view>
#include <vector>

namespace qov::tui::toolkit {

// A key. `name` is "runes" for typed text (the text in `runes`), else the key's name: "enter", "tab", "esc",
// "backspace", "delete", "insert", "up", "down", "left", "right", "home", "end", "pgup", "pgdown", "shift+tab",
// "ctrl+a" to "ctrl+z" (except those with names of their own: tab, enter, backspace), "f1" to "f12", modified keys
// as "ctrl+up", "shift+left", "alt+up"; `alt` marks a key pressed with Alt.
struct KeyMsg {
  std::string name;
  std::string runes;
  bool alt = false;
  bool paste = false;
  // The key as one word: the runes for text ("alt+" in front when Alt was held), else the name.
  std::string String() const;
};

enum class MouseButton { None, Left, Middle, Right, WheelUp, WheelDown };
enum class MouseAction { Press, Release, Motion };

// A mouse report; x and y count cells from 0 at the top left.
struct MouseMsg {
  int x = 0, y = 0;
  MouseButton button = MouseButton::None;
  MouseAction action = MouseAction::Press;
  bool shift = false, alt = false, ctrl = false;
};

// Turns bytes read from the terminal into messages. A sequence split between two reads is completed by the next
// one; a lone ESC stays pending until the next read or Flush.
class KeyDecoder {
 public:
  std::vector<std::any> Feed(std::string_view bytes);
  // Whatever is pending, as keys (a lone ESC becomes "esc").
  std::vector<std::any> Flush();
  bool Pending() const { return !buf_.empty(); }

 private:
  std::vector<std::any> decode(bool final);
  std::string buf_;
  bool pasting_ = false;
  std::string paste_;
};

}  // namespace qov::tui::toolkit
