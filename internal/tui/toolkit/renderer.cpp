/*
 * Redraws frames in place: Render trims each frame to the window and compares it line by line with
 * the frame last written. It then moves the cursor back up to that frame's first line and rewrites
 * only the lines that differ. SetSize and Repaint force one cleared, full redraw instead.
 */
#include "internal/tui/toolkit/renderer.h"

#include "internal/tui/toolkit/text.h"

namespace qov::tui::toolkit {

void Renderer::SetSize(int width, int height) {
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    Repaint();
  }
}

void Renderer::Repaint() { clear_ = true; }

void Renderer::Render(const std::string& frame) {
  std::vector<std::string> lines = Lines(frame);
  if (height_ > 0 && static_cast<int>(lines.size()) > height_) {
    lines.erase(lines.begin(), lines.end() - height_);
  }
  if (width_ > 0) {
    for (auto& l : lines) {
      if (Width(l) > width_) l = Truncate(l, width_);
    }
  }
  if (!clear_ && lines == shown_) return;
  std::string out;
  if (clear_) {
    // Start again at the top of the window.
    out += "\x1b[H\x1b[2J";
    shown_.clear();
  } else if (shown_.size() > 1) {
    // The cursor was left on the previous frame's last line, so going up size-1 rows reaches its
    // first line.
    out += "\x1b[" + std::to_string(shown_.size() - 1) + "A";
  }
  out += "\r";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    if (i < shown_.size() && shown_[i] == lines[i]) continue;
    out += lines[i];
    out += "\x1b[K";
  }
  if (lines.size() < shown_.size()) out += "\x1b[J";
  clear_ = false;
  shown_ = std::move(lines);
  write_(out);
}

void Renderer::Finish() {
  if (!shown_.empty()) write_("\r\n");
  shown_.clear();
}

}  // namespace qov::tui::toolkit
