// The frame around every screen, and the panels and layouts the screens
// share.

#include <algorithm>
#include <vector>

#include "ui/palette.h"
#include "ui/screens.h"
#include "ui/ui.h"

namespace ui {
namespace {

using app::Screen;
using tui::Block;
using tui::Borders;
using tui::Constraint;
using tui::Layout;
using tui::Line;
using tui::Paragraph;
using tui::Rect;
using tui::Span;

// The labels are read as kScreenLabels[static_cast<int>(app.screen)], and positions 0 to 8 are
// compared with that same cast. So their order has to follow the numbering of app::Screen. The
// header counter also shows this count as its total.
constexpr int kScreenCount = 9;
constexpr const char* kScreenLabels[kScreenCount] = {
    "Welcome", "Preflight", "Storage", "Network", "System",
    "Review",  "Confirm",   "Install", "Finish",
};
/// Bodies this wide or wider get the step sidebar.
constexpr std::uint16_t kSidebarMinBodyWidth = 76;

/// A block with a border on one side only, in the plain line set.
Block edge(Borders side) {
  return Block().borders(side).border_style(palette::fg(palette::kBorder));
}

void render_header(tui::Frame& frame, const Rect& area, const app::App& app) {
  // The title takes whatever is left (at least 20 columns), and the step counter gets a fixed 10.
  // Both cells carry a bottom border, so the rule under the header runs the full width.
  const auto parts = Layout::horizontal({Constraint::min(20), Constraint::length(10)}).split(area);
  const Line title({Span("  ◆ ", palette::fg(palette::kAccent)),
                    Span("ONDRIX", palette::bold(palette::kForeground)),
                    Span("  guided installer", palette::fg(palette::kMuted))});
  frame.render(Paragraph(title).block(edge(Borders::Bottom)), parts[0]);
  // The screen's position is shown one-based. For example, Storage at position 2 shows "3 / 9"
  // followed by two blanks, which keep the right-aligned text off the edge.
  const int number = static_cast<int>(app.screen) + 1;
  const std::string counter = std::to_string(number) + " / " + std::to_string(kScreenCount) + "  ";
  frame.render(Paragraph(Line(counter, palette::fg(palette::kMuted)))
                   .alignment(tui::Alignment::Right)
                   .block(edge(Borders::Bottom)),
               parts[1]);
}

/// One sidebar item: done steps in foreground, the current one in accent
/// bold, the ones ahead in muted.
Line sidebar_item(int position, int current) {
  tui::Style style;
  const char* marker = nullptr;
  // Each step is compared with the current one. For example, with current 3 (Network), steps 0 to
  // 2 get "●", step 3 gets "◆" and steps 4 to 8 get "○".
  if (position == current) {
    marker = "◆";
    style = palette::bold(palette::kAccent);
  } else if (position < current) {
    marker = "●";
    style = palette::fg(palette::kForeground);
  } else {
    marker = "○";
    style = palette::fg(palette::kMuted);
  }
  // Position must lie in 0 to kScreenCount - 1, because it indexes the label table directly.
  return Line(
      {Span(std::string(" ") + marker + "  ", style), Span(kScreenLabels[position], style)});
}

void render_sidebar(tui::Frame& frame, const Rect& area, const app::App& app) {
  std::vector<Line> items;
  items.reserve(kScreenCount);
  for (int i = 0; i < kScreenCount; ++i) {
    items.push_back(sidebar_item(i, static_cast<int>(app.screen)));
  }
  // The right border is the rule between the sidebar and the screen body.
  frame.render(tui::List(std::move(items)).block(edge(Borders::Right).padding({0, 0, 1, 0})), area);
}

void render_footer(tui::Frame& frame, const Rect& area, const app::App& app) {
  Line line;
  // A pending status message takes the footer's place; the key hints show only when there is none.
  if (app.status_message) {
    line = Line({Span("  !  ", palette::bold(palette::kAmber)),
                 Span(*app.status_message, palette::fg(palette::kForeground))});
  } else {
    line = Line("  " + std::string(footer_hint(app)), palette::fg(palette::kMuted));
  }
  frame.render(Paragraph(std::move(line)).block(edge(Borders::Top)), area);
}

}  // namespace

// Finish is the only case that leaves the switch; its hint depends on the outcome, not just the
// screen.
std::string_view footer_hint(const app::App& app) {
  switch (app.screen) {
    case Screen::Welcome:
      return "Enter begin   q quit";
    case Screen::Preflight:
      return "Enter continue   r refresh   Esc back   q quit";
    case Screen::Storage:
      return "↑/↓ select   Enter continue   Esc back   q quit";
    case Screen::Network:
      return "Space toggle copy   Enter continue   Esc back   q quit";
    case Screen::System:
      return "Tab next field   Enter next/continue   Esc back   Ctrl-C quit";
    case Screen::Review:
      return "Enter arm installation   Esc back   q quit";
    case Screen::Confirm:
      return "Type phrase   Enter install   Esc back";
    case Screen::Install:
      return "↑/↓ scroll output   End follow output";
    case Screen::Finish:
      break;
  }
  // The reboot key works only after a successful installation.
  if (app.outcome && app.outcome->succeeded()) {
    return "r reboot   s return to shell   ↑/↓ scroll output";
  }
  return "s return to shell   ↑/↓ scroll output";
}

// The whole area is painted with the frame background before the header, body and footer draw over
// it. The rows are a 3-row header, a body of at least 10 rows and a 3-row footer.
void render(tui::Frame& frame, const app::App& app) {
  const Rect area = frame.area();
  frame.render(Block().style(tui::Style{}.bg(palette::kFrameBackground)), area);
  const auto rows =
      Layout::vertical({Constraint::length(3), Constraint::min(10), Constraint::length(3)})
          .split(area);
  render_header(frame, rows[0], app);
  const Rect& body = rows[1];
  // The sidebar appears only from 76 columns up. For example, a body 80 wide splits into 20 for
  // the sidebar and 60 for the screen, while a body 70 wide gives the screen all of it.
  if (body.width >= kSidebarMinBodyWidth) {
    const auto columns =
        Layout::horizontal({Constraint::length(20), Constraint::min(40)}).split(body);
    render_sidebar(frame, columns[0], app);
    render_screen(frame, columns[1].shrink(1), app);
  } else {
    render_screen(frame, body.shrink(1), app);
  }
  render_footer(frame, rows[2], app);
}

tui::Block panel(std::string_view title) {
  // The blanks on both sides keep the title text apart from the border line it sits on.
  std::string text = " ";
  text += title;
  text += ' ';
  return Block::bordered()
      .border_type(tui::BorderType::Rounded)
      .border_style(palette::fg(palette::kBorder))
      .title(Line(std::move(text), palette::bold(palette::kAccent)))
      .style(tui::Style{}.bg(palette::kPanelBackground))
      .padding(tui::Padding::horizontal(1));
}

// The result is a 4-row heading, a middle of at least 8 rows and a bottom of exactly bottom_height
// rows, in that order.
std::array<tui::Rect, 3> content_layout(const tui::Rect& area, std::uint16_t bottom_height) {
  const auto pieces = Layout::vertical({Constraint::length(4), Constraint::min(8),
                                        Constraint::length(bottom_height)})
                          .split(area);
  return {pieces[0], pieces[1], pieces[2]};
}

void render_heading(tui::Frame& frame, const tui::Rect& area, std::string_view title,
                    std::string_view subtitle) {
  const tui::Text text({Line(Span(title, palette::bold(palette::kForeground))),
                        Line(Span(subtitle, palette::fg(palette::kMuted)))});
  frame.render(Paragraph(text).wrap({true}), area);
}

namespace {

/// Where the text of a box drawn over `area` goes, clipped as the widgets
/// clip: to the frame, then inside the box.
Rect text_box_inner(const tui::Frame& frame, const tui::Block& box, const tui::Rect& area) {
  // The area is clipped to the frame first, then its inside is intersected with the drawn part
  // again. This keeps the text inside what the box really covers when the area runs past the
  // frame.
  const Rect drawn = area.intersection(frame.area());
  return box.inner(drawn).intersection(drawn);
}

}  // namespace

std::size_t text_box_columns(const tui::Frame& frame, const tui::Block& box,
                             const tui::Rect& area) {
  // render_system uses this width to make only as many password bullets as can show.
  return text_box_inner(frame, box, area).width;
}

void render_text_box(tui::Frame& frame, const tui::Block& box, const tui::Rect& area,
                     std::string_view text) {
  // The box is drawn first, so the text then overwrites its inside.
  frame.render(box, area);
  tui::render_cut_text(text, palette::fg(palette::kForeground), text_box_inner(frame, box, area),
                       frame.buffer());
}

// The rectangle is clamped to the area and centred in it. For example, in an area 100 by 30 at (0,
// 0), a 72 by 18 request lands at x 14, y 6. If the area is smaller, the rectangle fills it with
// no offset.
tui::Rect centered_rect(const tui::Rect& area, std::uint16_t width, std::uint16_t height) {
  Rect rect;
  rect.width = std::min(area.width, width);
  rect.height = std::min(area.height, height);
  rect.x = static_cast<std::uint16_t>(area.x + (area.width - rect.width) / 2);
  rect.y = static_cast<std::uint16_t>(area.y + (area.height - rect.height) / 2);
  // Keep the rectangle within the 16-bit coordinate space.
  rect.width = static_cast<std::uint16_t>(std::min<std::uint32_t>(rect.width, 0xFFFFu - rect.x));
  rect.height = static_cast<std::uint16_t>(std::min<std::uint32_t>(rect.height, 0xFFFFu - rect.y));
  return rect;
}

}  // namespace ui
