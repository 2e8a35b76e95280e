// The screens from the plan onwards: Review, Confirm, Install and Finish,
// and the output panel of the last two.

#include <algorithm>
#include <string>
#include <vector>

#include "ui/palette.h"
#include "ui/screens.h"
#include "ui/ui.h"

namespace ui {
namespace {

using tui::Constraint;
using tui::Layout;
using tui::Line;
using tui::Paragraph;
using tui::Rect;
using tui::Span;

const char* yes_no(bool on) { return on ? "yes" : "no"; }

std::vector<tui::Row> plan_rows(const model::InstallPlan& plan, const app::App& app) {
  // An empty profile list reads "none" rather than an empty string.
  const std::string profiles = plan.network.iwd_profiles.empty()
                                   ? std::string("none")
                                   : join(plan.network.iwd_profiles, ", ");
  // Sudo shows as granted only when a user is named. With a root-only plan it reads "no" even if
  // grant_sudo is set.
  const bool user_sudo = plan.system.user_name.has_value() && app.grant_sudo;
  // Each row is one label/value pair for the two-column table in render_review. The Partitioning,
  // Initramfs and Boot values are fixed text, not taken from the plan.
  return {
      review_row("Disk",
                 plan.disk.install_path + " · " + model::format_bytes(plan.disk.size_bytes)),
      review_row("Partitioning", "GPT · 1 GiB FAT32 ESP · remaining space ZFS"),
      review_row("ZFS", "pool " + plan.storage.pool + " · dataset " + plan.storage.root_dataset),
      review_row("Packages", join(plan.packages, ", ")),
      review_row("System", "hostname " + plan.system.hostname + " · user " +
                               plan.system.user_name.value_or("root only") + " · " +
                               plan.system.init_path),
      review_row("Initramfs", "Booster · enable_zfs: true · pool cache embedded"),
      review_row("Boot", "Limine · init=/usr/bin/zivarizar"),
      review_row("Network", std::string(model::link_kind_label(plan.network.link_kind)) +
                                " · copy config: " + yes_no(plan.network.copy_live_config) +
                                " · profiles: " + profiles),
      review_row("Privileges", std::string("sudo for user: ") + yes_no(user_sudo) +
                                   " · save log: " + yes_no(app.save_log)),
  };
}

}  // namespace

// This makes two cells, an accent bold label and a foreground value, matching the 15-column label
// column and the value column of the plan table.
tui::Row review_row(std::string_view label, std::string value) {
  return tui::Row({Line(Span(label, palette::bold(palette::kAccent))),
                   Line(std::move(value), palette::fg(palette::kForeground))});
}

void render_review(tui::Frame& frame, const Rect& area, const app::App& app) {
  const auto pieces = content_layout(area, 4);
  render_heading(frame, pieces[0], "Review the install plan",
                 "Confirm every target and setting before arming the destructive executor.");
  // When no plan can be built, an error panel takes the table's place and nothing more is drawn.
  const std::optional<model::InstallPlan> plan = app.install_plan();
  if (!plan) {
    frame.render(Paragraph(Line("No eligible disk selected.", palette::fg(palette::kRed)))
                     .block(panel("PLAN ERROR")),
                 pieces[1]);
    return;
  }
  // The labels get 15 columns, the values at least 30, with two blanks between them.
  frame.render(tui::Table(plan_rows(*plan, app), {Constraint::length(15), Constraint::min(30)})
                   .column_spacing(2)
                   .block(panel("INSTALLATION PLAN")),
               pieces[1]);
}

void render_confirm(tui::Frame& frame, const Rect& area, const app::App& app) {
  // The block is centred at 78 by 17. It holds a 9-row warning panel, a 3-row input box and at
  // least 2 rows for the dry-run note, so within 17 rows the note has 5.
  const auto pieces =
      Layout::vertical({Constraint::length(9), Constraint::length(3), Constraint::min(2)})
          .split(centered_rect(area, 78, 17));
  const std::vector<Line> warning = {
      Line("This is the point of no return.", palette::bold(palette::kRed)),
      Line(),
      Line("The selected disk will be wiped, repartitioned, and replaced with a new Ondrix "
           "system.",
           palette::fg(palette::kForeground)),
      Line(),
      Line({Span("Type exactly:  ", palette::fg(palette::kMuted)),
            Span(app.required_phrase(), palette::bold(palette::kAmber))}),
  };
  frame.render(Paragraph(warning)
                   .block(panel("DESTRUCTIVE CONFIRMATION"))
                   .wrap({true})
                   .alignment(tui::Alignment::Center),
               pieces[0]);
  const tui::Block input_box = tui::Block::bordered()
                                   .border_type(tui::BorderType::Rounded)
                                   .border_style(palette::fg(palette::kRed))
                                   .title(Line(" Confirmation "))
                                   .padding(tui::Padding::horizontal(1));
  // The typed text sits on the first row inside the box and is cut at its right edge rather than
  // wrapped.
  render_text_box(frame, input_box, pieces[1], app.confirmation_input);
  // The green note appears only in dry-run mode; otherwise the bottom part stays empty.
  if (app.dry_run) {
    frame.render(Paragraph(Line("DRY RUN — commands and writes will be shown but skipped.",
                                palette::fg(palette::kGreen)))
                     .alignment(tui::Alignment::Center),
                 pieces[2]);
  }
}

void render_install(tui::Frame& frame, const Rect& area, const app::App& app) {
  // An 8-row status panel sits above an output log that takes the rest, at least 8 rows.
  const auto pieces = Layout::vertical({Constraint::length(8), Constraint::min(8)}).split(area);
  std::string step = "Preparing installation worker…";
  // The step index is zero-based. For example, index 0 of total 12 reads "Step 1 of 12". Before
  // any step is known, the preparing text stays.
  if (app.current_step) {
    step = "Step " + std::to_string(app.current_step->index + 1) + " of " +
           std::to_string(app.current_step->total) + "  ·  " + app.current_step->title;
  }
  const std::vector<Line> lines = {
      Line(std::move(step), palette::bold(palette::kForeground)),
      Line(),
      Line("COMMAND", palette::fg(palette::kAccent)),
      Line(app.current_command.empty() ? std::string("Waiting for the next command…")
                                       : app.current_command,
           palette::fg(palette::kAmber)),
  };
  // Wrapping is off so a long command line is cut rather than pushing rows past the 8-row panel.
  frame.render(Paragraph(lines).block(panel("INSTALLING")).wrap({false}), pieces[0]);
  render_log(frame, pieces[1], app);
}

void render_finish(tui::Frame& frame, const Rect& area, const app::App& app) {
  const auto pieces = Layout::vertical({Constraint::length(9), Constraint::min(7)}).split(area);
  // Drawn only with a result; a missing one reads as the failure it would be.
  const bool succeeded = app.outcome && app.outcome->succeeded();
  const tui::Color color = succeeded ? palette::kGreen : palette::kRed;
  std::string message =
      "Ondrix Linux is ready. Return to the live shell or unmount the target and reboot.";
  if (!succeeded) {
    // On failure the message is the outcome's error. It is empty when there is no outcome or no
    // error text.
    message = app.outcome ? app.outcome->error.value_or("") : std::string();
  }
  std::vector<Line> lines = {
      Line(succeeded ? "Installation complete" : "Installation failed", palette::bold(color)),
      Line(),
      Line(std::move(message), palette::fg(palette::kForeground)),
  };
  // A blank line and the saved log's path are added only when a log path is set.
  if (app.log_path) {
    lines.emplace_back();
    lines.emplace_back(std::vector<Span>{Span("Log saved to  ", palette::fg(palette::kMuted)),
                                         Span(*app.log_path, palette::fg(palette::kAccent))});
  }
  frame.render(Paragraph(std::move(lines))
                   .block(panel("RESULT"))
                   .wrap({true})
                   .alignment(tui::Alignment::Center),
               pieces[0]);
  render_log(frame, pieces[1], app);
}

void render_log(tui::Frame& frame, const tui::Rect& area, const app::App& app) {
  // Two rows go to the panel's top and bottom borders. Heights of 0 or 1 leave a window of 0
  // lines.
  const std::size_t window = area.height < 2 ? 0 : area.height - 2u;
  const std::size_t count = app.output_lines.size();
  const std::size_t end =
      count - static_cast<std::size_t>(std::min<std::uint64_t>(app.output_scroll, count));
  const std::size_t begin = end > window ? end - window : 0;
  std::vector<Line> lines;
  lines.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    lines.emplace_back(app.output_lines[i], palette::fg(palette::kMuted));
  }
  // The title tells the user that the view is no longer following the newest output.
  const char* title = app.output_scroll == 0 ? "STDOUT / STDERR" : "STDOUT / STDERR  ·  SCROLLED";
  // Wrapping is off so each output line takes exactly one row, which the window arithmetic above
  // relies on.
  frame.render(Paragraph(std::move(lines)).block(panel(title)).wrap({false}), area);
}

}  // namespace ui
