/*
 * Implements the viewport, text input and spinner widgets, each driven by messages passed to its
 * Update. The Viewport keeps its source lines, the rows they wrap into and the row count of each
 * line in step, so Append can drop leading lines without wrapping the rest again; the offset is
 * clamped after each change. TextInput stores its value as one string per UTF-8 character, with
 * the cursor as an index into that list. Spinner ticks carry its id and a tag, so only its own
 * current tick advances it.
 */
#include "internal/tui/toolkit/widgets.h"

#include <atomic>

#include "internal/tui/toolkit/text.h"
#include "lib/go/utf8.h"

namespace qov::tui::toolkit {

// ---- viewport ----------------------------------------------------------------------------------------------------

void Viewport::SetSize(int width, int height) {
  // Only a width change alters the wrapping; a new height only moves the offset's upper limit.
  bool rewrapNeeded = width != width_;
  width_ = width;
  height_ = height;
  if (rewrapNeeded) rewrap();
  offset_ = std::min(offset_, maxOffset());
}

void Viewport::SetContent(std::string_view content) {
  auto l = Lines(content);
  lines_.assign(l.begin(), l.end());
  rewrap();
  offset_ = std::min(offset_, maxOffset());
}

void Viewport::SetLines(const std::vector<std::string>& lines) {
  lines_.assign(lines.begin(), lines.end());
  rewrap();
  offset_ = std::min(offset_, maxOffset());
}

void Viewport::addRows(const std::string& l) {
  if (width_ > 0 && toolkit::Width(l) > width_) {
    auto wrapped = Wrap(l, width_);
    rowsOf_.push_back(static_cast<int>(wrapped.size()));
    for (auto& r : wrapped) rows_.push_back(std::move(r));
  } else {
    rowsOf_.push_back(1);
    rows_.push_back(l);
  }
}

void Viewport::Append(const std::vector<std::string>& lines, size_t drop) {
  for (const auto& l : lines) {
    lines_.push_back(l);
    addRows(l);
  }
  // rowsOf_ gives how many rows the front line took, so its rows are erased without wrapping
  // again; the loop stops early when fewer lines exist than drop.
  for (size_t i = 0; i < drop && !lines_.empty(); ++i) {
    lines_.pop_front();
    rows_.erase(rows_.begin(), rows_.begin() + rowsOf_.front());
    rowsOf_.pop_front();
  }
  offset_ = std::min(offset_, maxOffset());
}

void Viewport::rewrap() {
  rows_.clear();
  rowsOf_.clear();
  for (const auto& l : lines_) addRows(l);
}

// LineUp and LineDown clamp to 0 and to maxOffset: 10 rows in a height of 4 allow offsets 0..6.
void Viewport::LineUp(int n) { offset_ = std::max(0, offset_ - n); }
void Viewport::LineDown(int n) { offset_ = std::min(maxOffset(), offset_ + n); }

void Viewport::Update(const Msg& msg) {
  if (auto* k = std::any_cast<KeyMsg>(&msg)) {
    if (k->name == "pgup") PageUp();
    else if (k->name == "pgdown") PageDown();
  } else if (auto* m = std::any_cast<MouseMsg>(&msg)) {
    if (m->button == MouseButton::WheelUp) LineUp(3);
    else if (m->button == MouseButton::WheelDown) LineDown(3);
  }
}

std::string Viewport::View() const {
  std::string out;
  for (int i = 0; i < height_; ++i) {
    if (i) out += '\n';
    size_t r = static_cast<size_t>(offset_ + i);
    // Rows past the end stay empty but still get their line feed, so the view keeps its height.
    if (r < rows_.size()) out += rows_[r];
  }
  return out;
}

// ---- text input --------------------------------------------------------------------------------------------------

std::string TextInput::Value() const {
  std::string out;
  for (const auto& c : chars_) out += c;
  return out;
}

void TextInput::SetValue(std::string_view v) {
  chars_.clear();
  while (!v.empty()) {
    auto d = go::utf8::DecodeRune(v);
    chars_.emplace_back(v.substr(0, static_cast<size_t>(d.size)));
    v.remove_prefix(static_cast<size_t>(d.size));
  }
  // A value longer than CharLimit keeps only its first CharLimit characters, and the cursor goes
  // to its end.
  if (CharLimit > 0 && static_cast<int>(chars_.size()) > CharLimit) chars_.resize(static_cast<size_t>(CharLimit));
  pos_ = static_cast<int>(chars_.size());
}

Cmd TextInput::Update(const Msg& msg) {
  auto* k = std::any_cast<KeyMsg>(&msg);
  if (!k || !focused_) return nullptr;
  const std::string& n = k->name;
  auto at = [&](int i) { return chars_.begin() + i; };
  if (n == "runes" && !k->alt) {
    std::string_view v = k->runes;
    while (!v.empty()) {
      auto d = go::utf8::DecodeRune(v);
      std::string ch(v.substr(0, static_cast<size_t>(d.size)));
      v.remove_prefix(static_cast<size_t>(d.size));
      // Control characters, such as a paste's line feeds or tabs, are skipped while the rest is
      // still inserted.
      if (d.rune < 0x20 || d.rune == 0x7f) continue;  // line breaks of a paste are dropped
      // Once the limit is reached, the rest of the typed or pasted text is dropped.
      if (CharLimit > 0 && static_cast<int>(chars_.size()) >= CharLimit) break;
      chars_.insert(at(pos_), std::move(ch));
      ++pos_;
    }
  } else if (n == "backspace" || n == "ctrl+h") {
    if (pos_ > 0) {
      chars_.erase(at(pos_ - 1));
      --pos_;
    }
  } else if (n == "delete" || n == "ctrl+d") {
    if (pos_ < static_cast<int>(chars_.size())) chars_.erase(at(pos_));
  } else if (n == "left" || n == "ctrl+b") {
    if (pos_ > 0) --pos_;
  } else if (n == "right" || n == "ctrl+f") {
    if (pos_ < static_cast<int>(chars_.size())) ++pos_;
  } else if (n == "home" || n == "ctrl+a") {
    pos_ = 0;
  } else if (n == "end" || n == "ctrl+e") {
    pos_ = static_cast<int>(chars_.size());
  } else if (n == "ctrl+u") {
    chars_.erase(chars_.begin(), at(pos_));
    pos_ = 0;
  } else if (n == "ctrl+k") {
    chars_.erase(at(pos_), chars_.end());
  } else if (n == "ctrl+w" || n == "alt+backspace") {
    int i = pos_;
    while (i > 0 && chars_[static_cast<size_t>(i - 1)] == " ") --i;
    while (i > 0 && chars_[static_cast<size_t>(i - 1)] != " ") --i;
    chars_.erase(at(i), at(pos_));
    pos_ = i;
  }
  return nullptr;
}

std::string TextInput::View() const {
  static const Style cursor = Style().Foreground("#000000").Background("#FAFAFA");
  std::string out = PromptStyle.Render(Prompt);
  if (chars_.empty() && !Placeholder.empty()) {
    std::vector<std::string> ph;
    std::string_view v = Placeholder;
    auto d = go::utf8::DecodeRune(v);
    std::string first(v.substr(0, static_cast<size_t>(d.size)));
    std::string rest(v.substr(static_cast<size_t>(d.size)));
    // With no value, a focused input shows the cursor on the placeholder's first character.
    out += focused_ ? cursor.Render(first) : PlaceholderStyle.Render(first);
    out += PlaceholderStyle.Render(rest);
    return out;
  }
  auto shown = [&](int i) {
    bool masked = Echo == EchoMode::Password || (MaskFrom >= 0 && i >= MaskFrom);
    // Masking puts EchoCharacter in place of each character, so the shown width follows it rather
    // than the typed text.
    return masked ? EchoCharacter : chars_[static_cast<size_t>(i)];
  };
  std::string before, after;
  for (int i = 0; i < pos_; ++i) before += shown(i);
  // At the end of the value, the cursor sits on a blank cell.
  std::string under = " ";
  if (pos_ < static_cast<int>(chars_.size())) under = shown(pos_);
  for (int i = pos_ + 1; i < static_cast<int>(chars_.size()); ++i) after += shown(i);
  out += TextStyle.Render(before);
  out += focused_ ? cursor.Render(under) : TextStyle.Render(under);
  out += TextStyle.Render(after);
  return out;
}

Cmd Blink() {
  return []() -> Msg { return BlinkMsg{}; };
}

// ---- spinner -------------------------------------------------------------------------------------------------------

namespace {
std::atomic<int> g_spinner_ids{0};
}

// Ids come from a shared atomic counter starting at 1, so a tick meant for one spinner is ignored
// by any other.
Spinner::Spinner() : id_(++g_spinner_ids) {}

Cmd Spinner::Tick() const {
  int id = id_, tag = tag_;
  return toolkit::Tick(FPS, [id, tag]() -> Msg { return TickMsg{id, tag}; });
}

Cmd Spinner::Update(const Msg& msg) {
  auto* t = std::any_cast<TickMsg>(&msg);
  // Each accepted tick raises tag_, so of several pending ticks with the same tag, only the first
  // advances the spinner.
  if (!t || t->id != id_ || t->tag != tag_) return nullptr;
  // With no frames, a tick still counts and schedules the next one while frame_ stays 0.
  if (!Frames.empty()) frame_ = (frame_ + 1) % static_cast<int>(Frames.size());
  ++tag_;
  return Tick();
}

std::string Spinner::View() const {
  if (Frames.empty()) return "";
  return FrameStyle.Render(Frames[static_cast<size_t>(frame_)]);
}

}  // namespace qov::tui::toolkit
