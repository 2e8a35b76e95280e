#pragma once
// The screens' drawing functions and the small text helpers they share;
// internal to the drawing code.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "tui/frame.h"
#include "tui/layout.h"
#include "tui/widgets.h"

namespace ui {

void render_review(tui::Frame& frame, const tui::Rect& area, const app::App& app);
void render_confirm(tui::Frame& frame, const tui::Rect& area, const app::App& app);
void render_install(tui::Frame& frame, const tui::Rect& area, const app::App& app);
void render_finish(tui::Frame& frame, const tui::Rect& area, const app::App& app);

/// Columns a one-row text has inside `box` when the box is drawn over
/// `area` of `frame`.
std::size_t text_box_columns(const tui::Frame& frame, const tui::Block& box, const tui::Rect& area);

/// Draws `text` in foreground on the first row inside `box` over `area`, not
/// wrapped: cut at the right edge. Only the part that shows is read.
void render_text_box(tui::Frame& frame, const tui::Block& box, const tui::Rect& area,
                     std::string_view text);

/// `items` joined by `separator`.
std::string join(const std::vector<std::string>& items, std::string_view separator);

/// "[×]" when on, "[ ]" when off.
const char* check_mark(bool on);

}  // namespace ui
