#pragma once
// The screens' drawing functions and the small text helpers they share;
// internal to the drawing code.

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "tui/frame.h"
#include "tui/layout.h"

namespace ui {

void render_review(tui::Frame& frame, const tui::Rect& area, const app::App& app);
void render_confirm(tui::Frame& frame, const tui::Rect& area, const app::App& app);
void render_install(tui::Frame& frame, const tui::Rect& area, const app::App& app);
void render_finish(tui::Frame& frame, const tui::Rect& area, const app::App& app);

/// `items` joined by `separator`.
std::string join(const std::vector<std::string>& items, std::string_view separator);

/// "[×]" when on, "[ ]" when off.
const char* check_mark(bool on);

}  // namespace ui
