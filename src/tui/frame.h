#pragma once
// The frame handed to a drawing callback: a buffer and its area.

#include "tui/buffer.h"
#include "tui/layout.h"

namespace tui {

/// A frame being drawn. Screens render widgets into areas of it; tests make
/// one over an off-screen buffer.
class Frame {
 public:
  explicit Frame(Buffer& buffer) : buffer_(buffer) {}

  /// The whole drawable area.
  [[nodiscard]] Rect area() const { return buffer_.area(); }
  [[nodiscard]] Buffer& buffer() { return buffer_; }

  /// Draws `widget` (anything with `render(Rect, Buffer&) const`) into `area`.
  template <typename Widget>
  void render(const Widget& widget, const Rect& area) {
    widget.render(area, buffer_);
  }

 private:
  Buffer& buffer_;
};

}  // namespace tui
