// The screens before anything is planned: Welcome, Preflight, Storage,
// Network and System; and the dispatch to every screen.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "support/utf8.h"
#include "ui/palette.h"
#include "ui/screens.h"
#include "ui/ui.h"

namespace ui {
namespace {

using app::SystemField;
using tui::Constraint;
using tui::Layout;
using tui::Line;
using tui::Paragraph;
using tui::Rect;
using tui::Span;
using tui::Style;

// Welcome reads nothing from the app. It is a fixed 72 by 18 panel centred in the area.
void render_welcome(tui::Frame& frame, const Rect& area) {
  const std::vector<Line> lines = {
      Line(),
      Line("Install Ondrix Linux", palette::bold(palette::kForeground)),
      Line(),
      Line("A focused UEFI installation with ZFS, Limine, Booster,", palette::fg(palette::kMuted)),
      Line("and ZivarIzar. No profiles, no mystery presets.", palette::fg(palette::kMuted)),
      Line(),
      Line({Span("Packages  ", palette::fg(palette::kAccent)),
            Span("base · zfs · limine · linux-firmware · network client",
                 palette::fg(palette::kForeground))}),
      Line({Span("Storage   ", palette::fg(palette::kAccent)),
            Span("1 GiB ESP + ZFS root", palette::fg(palette::kForeground))}),
      Line(),
      Line("Nothing is modified while you review the plan.", palette::fg(palette::kGreen)),
  };
  frame.render(
      Paragraph(lines).block(panel("WELCOME")).wrap({true}).alignment(tui::Alignment::Center),
      centered_rect(area, 72, 18));
}

void render_preflight(tui::Frame& frame, const Rect& area, const app::App& app) {
  // The bottom 4 rows of the layout are left empty on this screen.
  const auto pieces = content_layout(area, 4);
  render_heading(frame, pieces[0], "Preflight checks",
                 "Confirm the live environment is ready before choosing a disk.");
  std::vector<tui::Row> rows;
  rows.reserve(app.snapshot.checks.size());
  // There is one row per check, in the snapshot's order.
  for (const auto& check : app.snapshot.checks) {
    rows.push_back(check_row(check));
  }
  // The 7-column first cell holds the PASS, WARN or FAIL word from check_row. The label gets 26
  // columns and the detail takes the rest.
  frame.render(tui::Table(std::move(rows),
                          {Constraint::length(7), Constraint::length(26), Constraint::min(20)})
                   .column_spacing(1)
                   .block(panel("LIVE SYSTEM")),
               pieces[1]);
}

void render_storage(tui::Frame& frame, const Rect& area, const app::App& app) {
  const auto pieces = content_layout(area, 4);
  render_heading(
      frame, pieces[0], "Choose the installation disk",
      "The selected disk will eventually be repartitioned. Mounted disks cannot be selected.");
  std::vector<tui::Row> rows;
  rows.reserve(app.snapshot.disks.size());
  // Each disk's index is passed along so disk_row can tell the selected row by comparing it with
  // selected_disk.
  for (std::size_t i = 0; i < app.snapshot.disks.size(); ++i) {
    rows.push_back(disk_row(app.snapshot.disks[i], i, app.selected_disk));
  }
  // The first header cell is blank because it sits over the column of "◆" selection markers.
  const tui::Row header({Line(""), Line("DISK"), Line("SIZE"), Line("BUS"), Line("STATE")},
                        palette::bold(palette::kAccent));
  // The five widths line up with the five cells disk_row makes: marker, name, size, bus and state.
  frame.render(tui::Table(std::move(rows),
                          {Constraint::length(3), Constraint::min(28), Constraint::length(12),
                           Constraint::length(10), Constraint::length(12)})
                   .header(header)
                   .column_spacing(1)
                   .block(panel("BLOCK DEVICES")),
               pieces[1]);
}

void render_network(tui::Frame& frame, const Rect& area, const app::App& app) {
  // The bottom 9 rows hold the target configuration panel. The interfaces panel takes the middle.
  const auto pieces = content_layout(area, 9);
  render_heading(
      frame, pieces[0], "Carry network settings forward",
      "The live ISO already handles dhcpcd and iwctl; the installer can preserve that work.");
  const model::NetworkSnapshot& network = app.snapshot.network;
  std::vector<Line> interfaces;
  for (const auto& interface : network.interfaces) {
    interfaces.push_back(interface_line(interface));
  }
  // A placeholder line stands in when no interface was found, so the panel is never blank.
  if (interfaces.empty()) {
    interfaces.emplace_back("No network interfaces discovered.", palette::fg(palette::kAmber));
  }
  frame.render(Paragraph(std::move(interfaces)).block(panel("INTERFACES")), pieces[1]);

  const std::string route = network.default_route.value_or("no default route");
  const std::string profiles = network.iwd_profiles.empty() ? std::string("no saved IWD profiles")
                                                            : join(network.iwd_profiles, ", ");
  const std::vector<Line> target = {
      Line({Span("Detected  ", palette::fg(palette::kAccent)),
            Span(std::string(model::link_kind_label(app::detect_link_kind(network))) + " via " +
                     route,
                 palette::fg(palette::kForeground))}),
      Line({Span(std::string(check_mark(app.copy_live_config)) + " ",
                 palette::bold(palette::kAccent)),
            Span("Copy live network configuration", palette::fg(palette::kForeground))}),
      Line("Copies the matching live configuration, then enables services with moriv-service.",
           palette::fg(palette::kMuted)),
      Line("IWD profiles: " + profiles, palette::fg(palette::kMuted)),
      Line("Wi-Fi credentials are never displayed or written to logs.",
           palette::fg(palette::kGreen)),
  };
  frame.render(Paragraph(target).block(panel("TARGET CONFIGURATION")).wrap({true}), pieces[2]);
}

// SaveLog leaves the switch, so it gets the label returned after it.
const char* field_label(SystemField field) {
  switch (field) {
    case SystemField::Hostname:
      return "Hostname";
    case SystemField::UserName:
      return "User name (optional)";
    case SystemField::RootPassword:
      return "Root password";
    case SystemField::UserPassword:
      return "User password";
    case SystemField::GrantSudo:
      return "Grant sudo permission";
    case SystemField::SaveLog:
      break;
  }
  return "Save sanitized install log";
}

/// One "•" per character: the length of a password is all that shows. Only
/// the bullets that fit in `columns` are made.
std::string bullets(std::size_t count, std::size_t columns) {
  // At most columns bullets are made, since no more could show. Each "•" is three bytes in UTF-8,
  // hence the reserve. For example, a 12-character password in an 8-column box gives 8 bullets, 24
  // bytes.
  const std::size_t shown = std::min(count, columns);
  std::string text;
  text.reserve(shown * 3);
  for (std::size_t i = 0; i < shown; ++i) {
    text += "•";
  }
  return text;
}

/// The text a System box shows in a box with room for `columns`: passwords
/// masked (their bullets kept in `masked`), toggles as their state.
std::string_view field_text(const app::App& app, SystemField field, std::size_t columns,
                            std::string& masked) {
  // For the password fields the returned view points into masked. The caller therefore has to keep
  // masked alive until the text is drawn.
  switch (field) {
    case SystemField::Hostname:
      return app.hostname;
    case SystemField::UserName:
      return app.user_name;
    case SystemField::RootPassword:
      masked = bullets(app.root_password.char_count(), columns);
      return masked;
    case SystemField::UserPassword:
      masked = bullets(app.user_password.char_count(), columns);
      return masked;
    case SystemField::GrantSudo:
      // The toggle fields show a check mark and their state instead of editable text.
      return app.grant_sudo ? "[×] enabled" : "[ ] disabled";
    case SystemField::SaveLog:
      break;
  }
  return app.save_log ? "[×] enabled" : "[ ] disabled";
}

void render_system(tui::Frame& frame, const Rect& area, const app::App& app) {
  // The layout is a 4-row heading, 18 rows for six 3-row field boxes, and at least 2 rows for the
  // note.
  const auto pieces =
      Layout::vertical({Constraint::length(4), Constraint::length(18), Constraint::min(2)})
          .split(area);
  render_heading(frame, pieces[0], "Name the system",
                 "Create an optional daily user and set credentials for the installed system.");
  // The boxes follow the SystemField values 0 to 5 in order. Each index is cast straight to the
  // enum, so the count must match that enum.
  constexpr int kFieldCount = 6;
  const auto boxes = Layout::vertical(std::vector<Constraint>(kFieldCount, Constraint::length(3)))
                         .split(pieces[1]);
  for (int i = 0; i < kFieldCount; ++i) {
    const auto field = static_cast<SystemField>(i);
    const Rect& box_area = boxes[static_cast<std::size_t>(i)];
    // Only the focused field's border and title switch to the accent colour.
    const bool focused = field == app.focused_field;
    const tui::Block box =
        tui::Block::bordered()
            .border_type(tui::BorderType::Rounded)
            .border_style(palette::fg(focused ? palette::kAccent : palette::kBorder))
            .title(Line(std::string(" ") + field_label(field) + " ",
                        palette::fg(focused ? palette::kAccent : palette::kMuted)))
            .padding(tui::Padding::horizontal(1));
    // A fresh masked string per field outlives the string_view passed to render_text_box within
    // this statement.
    std::string masked;
    // The width is measured with the same box and area that are drawn, so the bullet count matches
    // the visible columns.
    render_text_box(frame, box, box_area,
                    field_text(app, field, text_box_columns(frame, box, box_area), masked));
  }
  frame.render(Paragraph(Line("Passwords may be any non-empty length. Leave the user name empty "
                              "for a root-only install.",
                              palette::fg(palette::kMuted)))
                   .wrap({true}),
               pieces[2]);
}

/// Pads `text` with blanks to `width` characters; never cuts it.
std::string pad_right(const std::string& text, std::size_t width) {
  // Characters are counted rather than bytes so multibyte names pad correctly. For example,
  // "wlan0" padded to 14 gets 9 blanks, and a name of 14 or more characters is left whole.
  const std::size_t chars = support::utf8::count_chars(text);
  std::string padded = text;
  if (chars < width) {
    padded.append(width - chars, ' ');
  }
  return padded;
}

}  // namespace

// The separator goes only between items, so an empty list gives an empty string and a single item
// comes back as is.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      text += separator;
    }
    text += items[i];
  }
  return text;
}

const char* check_mark(bool on) { return on ? "[×]" : "[ ]"; }

tui::Row check_row(const model::PreflightCheck& check) {
  // PASS and green are the starting values, so the Pass case needs no assignments.
  const char* word = "PASS";
  tui::Color color = palette::kGreen;
  switch (check.status) {
    case model::CheckStatus::Pass:
      break;
    case model::CheckStatus::Warn:
      word = "WARN";
      color = palette::kAmber;
      break;
    case model::CheckStatus::Fail:
      word = "FAIL";
      color = palette::kRed;
      break;
  }
  // The three cells match the three columns of the preflight table: status word, label and detail.
  return tui::Row({Line(word, palette::bold(color)),
                   Line(check.label, palette::fg(palette::kForeground)),
                   Line(check.detail, palette::fg(palette::kMuted))});
}

tui::Row disk_row(const model::DiskInfo& disk, std::size_t index,
                  std::optional<std::uint64_t> selected_disk) {
  // A row is selected only when there is a selection and its index equals this row's position.
  const bool selected = selected_disk && *selected_disk == index;
  const bool eligible = model::is_eligible(disk);
  // The model is trimmed before use. A blank model shows only the path; otherwise the row reads
  // "model  (path)".
  const std::string model_name(support::utf8::trim(disk.model));
  const std::string name = model_name.empty() ? disk.path : model_name + "  (" + disk.path + ")";
  Style style;
  // Selection wins over eligibility. A selected row is bold on the border colour even when the
  // disk is in use.
  if (selected) {
    style = palette::bold(palette::kForeground).bg(palette::kBorder);
  } else if (eligible) {
    style = palette::fg(palette::kForeground);
  } else {
    style = palette::fg(palette::kMuted);
  }
  return tui::Row(
      {Line(selected ? "◆" : " "), Line(name), Line(model::format_bytes(disk.size_bytes)),
       Line(disk.transport), Line(eligible ? "available" : "in use")},
      style);
}

tui::Line interface_line(const model::NetworkInterface& interface) {
  // The name is padded to 14 and the kind to 10 so that the state words line up across lines of
  // short names.
  return Line(
      {Span(pad_right(interface.name, 14), palette::fg(palette::kForeground)),
       Span(pad_right(interface.wireless ? "Wi-Fi" : "wired", 10), palette::fg(palette::kMuted)),
       interface.up ? Span("connected", palette::fg(palette::kGreen))
                    : Span("down", palette::fg(palette::kMuted))});
}

void render_screen(tui::Frame& frame, const tui::Rect& area, const app::App& app) {
  // Each app::Screen value has its own drawing function. Welcome is the only one drawn without the
  // app.
  switch (app.screen) {
    case app::Screen::Welcome:
      render_welcome(frame, area);
      break;
    case app::Screen::Preflight:
      render_preflight(frame, area, app);
      break;
    case app::Screen::Storage:
      render_storage(frame, area, app);
      break;
    case app::Screen::Network:
      render_network(frame, area, app);
      break;
    case app::Screen::System:
      render_system(frame, area, app);
      break;
    case app::Screen::Review:
      render_review(frame, area, app);
      break;
    case app::Screen::Confirm:
      render_confirm(frame, area, app);
      break;
    case app::Screen::Install:
      render_install(frame, area, app);
      break;
    case app::Screen::Finish:
      render_finish(frame, area, app);
      break;
  }
}

}  // namespace ui
