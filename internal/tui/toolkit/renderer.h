// Draws frames inline at the cursor: each frame replaces the previous one, writing only the lines that changed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qov::tui::toolkit {

class Renderer {
 public:
  explicit Renderer(std::function<void(std::string_view)> write) : write_(std::move(write)) {}

  void SetSize(int width, int height);
  // Draws the frame; a frame equal to the last one writes nothing. Lines wider than the window are cut, and only
  // the last `height` lines are drawn.
  void Render(const std::string& frame);
  // Forgets what is on screen: the next frame is drawn whole from the top of the window.
  void Repaint();
  // Leaves the cursor on a fresh line below the last frame.
  void Finish();
  int LinesOnScreen() const { return static_cast<int>(shown_.size()); }

 private:
  std::function<void(std::string_view)> write_;
  std::vector<std::string> shown_;
  int width_ = 0, height_ = 0;
  bool clear_ = false;
};

}  // namespace qov::tui::toolkit
