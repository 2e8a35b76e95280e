#pragma once
// The interface's colours, all 24-bit.

#include "tui/style.h"

namespace ui::palette {

/// The header mark, the current step, panel titles, markers.
inline constexpr tui::Color kAccent = tui::Color::rgb(216, 74, 143);
/// Ordinary text.
inline constexpr tui::Color kForeground = tui::Color::rgb(226, 224, 232);
/// Secondary text: subtitles, steps ahead, key hints.
inline constexpr tui::Color kMuted = tui::Color::rgb(137, 133, 151);
/// Passing and success marks.
inline constexpr tui::Color kGreen = tui::Color::rgb(101, 196, 135);
/// The footer's status mark and warnings.
inline constexpr tui::Color kAmber = tui::Color::rgb(235, 185, 87);
/// Failures.
inline constexpr tui::Color kRed = tui::Color::rgb(235, 100, 109);
/// Every border line; also the background of the selected disk row.
inline constexpr tui::Color kBorder = tui::Color::rgb(102, 45, 76);
/// The inside of every panel.
inline constexpr tui::Color kPanelBackground = tui::Color::rgb(28, 25, 34);
/// The whole frame.
inline constexpr tui::Color kFrameBackground = tui::Color::rgb(17, 15, 21);

/// A style with only a foreground colour.
constexpr tui::Style fg(tui::Color color) { return tui::Style{}.fg(color); }
/// A style with a foreground colour, bold.
constexpr tui::Style bold(tui::Color color) { return tui::Style{}.fg(color).bold(); }

}  // namespace ui::palette
