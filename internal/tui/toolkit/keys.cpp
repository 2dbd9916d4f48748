/*
 * Decodes raw terminal input into KeyMsg and MouseMsg values held in std::any. Feed appends bytes
 * to buf_ and decode walks the buffer, turning control bytes, ESC-prefixed sequences and UTF-8
 * text into messages, with consecutive printable characters gathered into one "runes" message.
 * Bytes that might start an unfinished sequence stay in buf_ for the next Feed, and Flush decodes
 * with final set so whatever remains is forced out as keys. A bracketed paste between the 200~ and
 * 201~ markers is collected in paste_ across reads and sent as one message marked paste.
 */
#include "internal/tui/toolkit/keys.h"

#include <cstdlib>

#include "lib/go/utf8.h"

namespace qov::tui::toolkit {
namespace {

// alt is set from the caller's flag only, and the name itself gets no prefix.
KeyMsg named(std::string name, bool alt = false) {
  KeyMsg k;
  k.name = std::move(name);
  k.alt = alt;
  return k;
}

// The explicit cases take precedence over the letter range, so 0x09, 0x0a, 0x0d and 0x08 become
// tab, enter and backspace rather than ctrl+i, ctrl+j, ctrl+m and ctrl+h. Any other byte gives an
// empty name.
std::string controlName(unsigned char c) {
  switch (c) {
    case 0x09: return "tab";
    case 0x0d: case 0x0a: return "enter";
    case 0x7f: case 0x08: return "backspace";
    case 0x1b: return "esc";
    case 0x00: return "ctrl+@";
    case 0x1c: return "ctrl+\\";
    case 0x1d: return "ctrl+]";
    case 0x1e: return "ctrl+^";
    case 0x1f: return "ctrl+_";
    default: break;
  }
  // Example: 0x01 gives "ctrl+a" and 0x17 gives "ctrl+w".
  if (c >= 1 && c <= 26) return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  return "";
}

std::string withModifier(const std::string& base, int mod) {
  // xterm's modifier parameter: 1 + (shift 1 | alt 2 | ctrl 4).
  if (mod <= 1) return base;
  // Example: mod 6 gives bits 5, which is ctrl plus shift, so "up" becomes "ctrl+shift+up". The
  // prefixes always come in ctrl, alt, shift order.
  int bits = mod - 1;
  std::string p;
  if (bits & 4) p += "ctrl+";
  if (bits & 2) p += "alt+";
  if (bits & 1) p += "shift+";
  return p + base;
}

// Splits a CSI parameter string at ';'. An empty field counts as 0, and any byte that is neither a
// digit nor ';' is skipped. Example: "1;5" gives {1, 5} and ";5" gives {0, 5}.
std::vector<int> params(std::string_view s) {
  std::vector<int> out;
  int cur = -1;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      cur = (cur < 0 ? 0 : cur) * 10 + (c - '0');
    } else if (c == ';') {
      out.push_back(cur < 0 ? 0 : cur);
      cur = -1;
    }
  }
  // A trailing field is kept even when it is empty, so "1;" gives {1, 0}, and only an empty string
  // gives no parameters.
  if (cur >= 0 || !s.empty()) out.push_back(cur < 0 ? 0 : cur);
  return out;
}

// Maps the number of an "ESC [ n ~" sequence to a key name. Unknown numbers give an empty name,
// and decode then drops the sequence.
std::string tildeKey(int code) {
  switch (code) {
    case 1: case 7: return "home";
    case 2: return "insert";
    case 3: return "delete";
    case 4: case 8: return "end";
    case 5: return "pgup";
    case 6: return "pgdown";
    case 11: return "f1";
    case 12: return "f2";
    case 13: return "f3";
    case 14: return "f4";
    case 15: return "f5";
    case 17: return "f6";
    case 18: return "f7";
    case 19: return "f8";
    case 20: return "f9";
    case 21: return "f10";
    case 23: return "f11";
    case 24: return "f12";
    default: return "";
  }
}

// These final bytes serve both CSI and SS3 sequences, such as "ESC [ A" and "ESC O A".
std::string finalKey(char f) {
  switch (f) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    case 'P': return "f1";
    case 'Q': return "f2";
    case 'R': return "f3";
    case 'S': return "f4";
    case 'Z': return "shift+tab";
    default: return "";
  }
}

// Reads an SGR report "button;x;y". Button bits 4, 8 and 16 are shift, alt and ctrl, and bit 32
// marks motion. The terminal's 1-based cells become 0-based. Example: "32;10;5" ending in M is a
// left-button motion at x 9, y 4.
MouseMsg sgrMouse(const std::vector<int>& p, bool release) {
  MouseMsg m;
  int b = p.size() > 0 ? p[0] : 0;
  m.x = (p.size() > 1 ? p[1] : 1) - 1;
  m.y = (p.size() > 2 ? p[2] : 1) - 1;
  m.shift = b & 4;
  m.alt = b & 8;
  m.ctrl = b & 16;
  bool motion = b & 32;
  int base = b & ~(4 | 8 | 16 | 32);
  // Codes 64 and 65 are the wheel and are reported as presses whatever the final byte. Other codes
  // from 64 up give no button.
  if (base >= 64) {
    m.button = base == 64 ? MouseButton::WheelUp : (base == 65 ? MouseButton::WheelDown : MouseButton::None);
    m.action = MouseAction::Press;
    return m;
  }
  // The low two bits pick the button, and 3 gives None.
  switch (base & 3) {
    case 0: m.button = MouseButton::Left; break;
    case 1: m.button = MouseButton::Middle; break;
    case 2: m.button = MouseButton::Right; break;
    default: m.button = MouseButton::None; break;
  }
  // A lower-case m final byte marks a release, which takes precedence over motion.
  m.action = release ? MouseAction::Release : (motion ? MouseAction::Motion : MouseAction::Press);
  return m;
}

}  // namespace

std::string KeyMsg::String() const {
  if (name == "runes") return (alt ? "alt+" : "") + runes;
  return name;
}

std::vector<std::any> KeyDecoder::Feed(std::string_view bytes) {
  buf_.append(bytes);
  return decode(false);
}

std::vector<std::any> KeyDecoder::Flush() { return decode(true); }

// i counts the bytes consumed, and only those are erased at the end, so a break leaves the
// unfinished tail for the next call. With final set, every such tail is resolved instead of kept.
std::vector<std::any> KeyDecoder::decode(bool final) {
  std::vector<std::any> out;
  std::string text;  // printable characters gathered into one message
  // Pending text is emitted before any other message so that keys keep their order relative to
  // typed text.
  auto flushText = [&] {
    if (text.empty()) return;
    KeyMsg k;
    k.name = "runes";
    k.runes = std::move(text);
    text.clear();
    out.emplace_back(std::move(k));
  };
  size_t i = 0;
  const std::string& b = buf_;
  while (i < b.size()) {
    if (pasting_) {
      // Everything before the end marker is paste text, escapes included, and i then skips the
      // marker's six bytes.
      size_t end = b.find("\x1b[201~", i);
      if (end == std::string::npos) {
        // Keep a possible start of the end marker for the next read.
        size_t keep = std::min<size_t>(5, b.size() - i);
        paste_.append(b, i, b.size() - i - keep);
        i = b.size() - keep;
        if (final) {
          paste_.append(b, i, std::string::npos);
          i = b.size();
        } else {
          break;
        }
        continue;
      }
      paste_.append(b, i, end - i);
      i = end + 6;
      pasting_ = false;
      KeyMsg k;
      k.name = "runes";
      k.runes = std::move(paste_);
      k.paste = true;
      paste_.clear();
      out.emplace_back(std::move(k));
      continue;
    }
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == 0x1b) {
      // A lone ESC at the end waits, because the next read may complete a sequence; the loop's 50
      // ms timeout then calls Flush to turn it into "esc".
      if (i + 1 >= b.size()) {
        if (!final) break;  // wait: it may begin a sequence
        flushText();
        out.emplace_back(named("esc"));
        ++i;
        continue;
      }
      char n = b[i + 1];
      if (n == '[') {
        // CSI: parameters and intermediates up to a final byte 0x40..0x7e.
        size_t j = i + 2;
        while (j < b.size() && !(b[j] >= 0x40 && b[j] <= 0x7e)) ++j;
        // No final byte has arrived yet. Without final the loop waits for more bytes; with final
        // the ESC is reported as "esc" and the rest is decoded as ordinary input.
        if (j >= b.size()) {
          if (!final) break;
          flushText();
          out.emplace_back(named("esc"));
          ++i;
          continue;
        }
        std::string_view body(b.data() + i + 2, j - i - 2);
        char f = b[j];
        flushText();
        i = j + 1;
        // SGR mouse reports start with '<' and end in M for a press or motion and in m for a
        // release.
        if (!body.empty() && body[0] == '<' && (f == 'M' || f == 'm')) {
          out.emplace_back(sgrMouse(params(body.substr(1)), f == 'm'));
          continue;
        }
        auto p = params(body);
        if (f == '~') {
          int code = p.empty() ? 0 : p[0];
          // 200~ opens a bracketed paste, and the following bytes go to paste_ until the end
          // marker.
          if (code == 200) {
            pasting_ = true;
            continue;
          }
          std::string k = tildeKey(code);
          // The second parameter is the xterm modifier, so "ESC [ 3 ; 5 ~" gives "ctrl+delete".
          if (!k.empty()) out.emplace_back(named(withModifier(k, p.size() > 1 ? p[1] : 1)));
          continue;
        }
        std::string k = finalKey(f);
        if (!k.empty()) out.emplace_back(named(withModifier(k, p.size() > 1 ? p[1] : 1)));
        continue;  // other reports (focus, cursor position) are dropped
      }
      // SS3 is ESC, then O, then one final byte.
      if (n == 'O') {
        // If only "ESC O" has arrived, decode waits; with final it becomes Alt with O.
        if (i + 2 >= b.size()) {
          if (!final) break;
          flushText();
          out.emplace_back(named("alt+O"));
          i += 2;
          continue;
        }
        flushText();
        std::string k = finalKey(b[i + 2]);
        if (!k.empty()) out.emplace_back(named(k));
        i += 3;
        continue;
      }
      // ESC and a key: that key with Alt.
      flushText();
      unsigned char m = static_cast<unsigned char>(n);
      std::string cn = controlName(m);
      // An ESC followed by a control byte is that control key with Alt, named for example
      // "alt+enter". A second ESC is not handled this way.
      if (!cn.empty() && m != 0x1b) {
        KeyMsg k = named(cn, true);
        k.name = "alt+" + cn;
        out.emplace_back(std::move(k));
        i += 2;
        continue;
      }
      // Otherwise the character after the ESC is taken as typed text with Alt, and DecodeRune
      // decides how many bytes that character has.
      auto d = go::utf8::DecodeRune(std::string_view(b).substr(i + 1));
      KeyMsg k;
      k.name = "runes";
      k.alt = true;
      k.runes = b.substr(i + 1, static_cast<size_t>(d.size));
      out.emplace_back(std::move(k));
      i += 1 + static_cast<size_t>(d.size);
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      flushText();
      out.emplace_back(named(controlName(c)));
      ++i;
      continue;
    }
    // UTF-8 text; an incomplete sequence at the end waits for the next read.
    int need = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    if (i + static_cast<size_t>(need) > b.size() && !final) break;
    auto d = go::utf8::DecodeRune(std::string_view(b).substr(i));
    // The decoded size, not need, decides how many bytes are taken and how far i advances.
    text.append(b, i, static_cast<size_t>(d.size));
    i += static_cast<size_t>(d.size);
  }
  flushText();
  // Only consumed bytes are erased, and the kept tail is decoded again from its start on the next
  // call.
  buf_.erase(0, i);
  return out;
}

}  // namespace qov::tui::toolkit
