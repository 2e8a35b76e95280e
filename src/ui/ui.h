#pragma once
// Drawing the guided interface: the frame (header, sidebar, footer), the
// shared panels and layouts, and the nine screens. Drawing only reads the
// App and cannot fail.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "model.h"
#include "tui/frame.h"
#include "tui/layout.h"
#include "tui/text.h"
#include "tui/widgets.h"

namespace ui {

/// Draws one whole frame: background, header with the step counter, the
/// step sidebar (bodies of 76 columns and more), the current screen, and the
/// footer with the key hints or the status message.
void render(tui::Frame& frame, const app::App& app);

/// Draws the App's current screen into the content area `area`.
void render_screen(tui::Frame& frame, const tui::Rect& area, const app::App& app);

/// The standard panel: rounded border, " {title} " in accent bold, the panel
/// background, one column of padding left and right.
tui::Block panel(std::string_view title);

/// The heading, body and bottom areas of a screen: Length 4, Min 8 and
/// Length `bottom_height`, top to bottom.
std::array<tui::Rect, 3> content_layout(const tui::Rect& area, std::uint16_t bottom_height);

/// The two-line screen heading: the title in foreground bold, the subtitle
/// in muted; wrapped at word boundaries.
void render_heading(tui::Frame& frame, const tui::Rect& area, std::string_view title,
                    std::string_view subtitle);

/// A rectangle of at most `width` x `height` centred in `area` (an odd spare
/// column or row falls to the right or bottom).
tui::Rect centered_rect(const tui::Rect& area, std::uint16_t width, std::uint16_t height);

/// One row of the preflight table: status word, label, detail.
tui::Row check_row(const model::PreflightCheck& check);

/// One row of the disk table: marker, disk, size, bus, state, with the row
/// style that shows the selection and eligibility.
tui::Row disk_row(const model::DiskInfo& disk, std::size_t index,
                  std::optional<std::uint64_t> selected_disk);

/// One line of the interface list: name, kind, link state.
tui::Line interface_line(const model::NetworkInterface& interface);

/// One row of the plan table: the label in accent bold, the value in
/// foreground.
tui::Row review_row(std::string_view label, std::string value);

/// The output panel of the Install and Finish screens: the window of output
/// lines that `output_scroll` selects, as many lines as the panel has rows.
void render_log(tui::Frame& frame, const tui::Rect& area, const app::App& app);

/// The key hints of the App's current screen.
std::string_view footer_hint(const app::App& app);

}  // namespace ui
