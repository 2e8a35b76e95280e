// Drawing a full 200x60 frame (background, header, sidebar, a table panel
// and a log panel showing a window of a 4,000-line output buffer) through
// the diffing surface into memory. Reports the time per frame and the bytes
// written when nothing changed, when one line changed, and when every cell
// changed.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/terminal.h"
#include "tui/widgets.h"

namespace {

using tui::Block;
using tui::Borders;
using tui::BorderType;
using tui::Color;
using tui::Constraint;
using tui::Layout;
using tui::Line;
using tui::Padding;
using tui::Paragraph;
using tui::Span;
using tui::Style;

constexpr tui::Size kSize{200, 60};

struct Theme {
  Color accent;
  Color text;
  Color muted;
  Color border;
  Color panel;
  Color frame;
};

// kOther uses kDark's values with each colour's channels rotated, for example (216, 74, 143)
// becomes (74, 143, 216). So switching themes changes every colour used.
constexpr Theme kDark{Color::rgb(216, 74, 143), Color::rgb(226, 224, 232),
                      Color::rgb(137, 133, 151), Color::rgb(102, 45, 76),
                      Color::rgb(28, 25, 34),    Color::rgb(17, 15, 21)};
constexpr Theme kOther{Color::rgb(74, 143, 216), Color::rgb(224, 232, 226),
                       Color::rgb(133, 151, 137), Color::rgb(45, 76, 102),
                       Color::rgb(25, 34, 28),    Color::rgb(15, 21, 17)};

// Builds 4,000 distinct lines, each numbered, so no two are equal.
std::vector<std::string> make_output() {
  std::vector<std::string> lines;
  lines.reserve(4000);
  for (int i = 0; i < 4000; ++i) {
    lines.push_back("  [" + std::to_string(i) +
                    "] installing package files into /mnt/usr/lib: some output of a "
                    "long-running command that may wrap on narrow panels");
  }
  return lines;
}

// A panel has a rounded border, a bold accent title with a space on each side, the panel
// background, and one column of padding left and right.
Block panel(const Theme& theme, const std::string& title) {
  return Block::bordered()
      .border_type(BorderType::Rounded)
      .border_style(Style().fg(theme.border))
      .title(Line(" " + title + " ", Style().fg(theme.accent).bold()))
      .style(Style().bg(theme.panel))
      .padding(Padding::horizontal(1));
}

void scene(tui::Frame& frame, const Theme& theme, const std::vector<std::string>& output,
           const std::string& status) {
  // Fills the whole frame with the frame background first, so every cell gets a background colour
  // even where no widget draws.
  Block().style(Style().bg(theme.frame)).render(frame.area(), frame.buffer());
  // Splits the frame into header, body and footer rows, used as rows[0], rows[1] and rows[2].
  const auto rows = Layout::vertical({Constraint::length(3), Constraint::min(10),
                                      Constraint::length(3)})
                        .split(frame.area());
  frame.render(Paragraph(Line(std::vector<Span>{Span("  ◆ ", Style().fg(theme.accent)),
                                                Span("ONDRIX", Style().fg(theme.text).bold()),
                                                Span("  guided installer",
                                                     Style().fg(theme.muted))}))
                   .block(Block().borders(Borders::Bottom).border_style(Style().fg(theme.border))),
               rows[0]);
  // A 20-column sidebar, with the content area taking the rest of the body.
  const auto body =
      Layout::horizontal({Constraint::length(20), Constraint::min(40)}).split(rows[1]);
  std::vector<Line> steps;
  // Nine step names, one list line each, all in the text colour.
  for (const char* name : {"Welcome", "Preflight", "Storage", "Network", "System", "Review",
                           "Confirm", "Install", "Finish"}) {
    steps.emplace_back(std::vector<Span>{Span(" ●  ", Style().fg(theme.text)),
                                         Span(name, Style().fg(theme.text))});
  }
  frame.render(tui::List(steps).block(Block()
                                          .borders(Borders::Right)
                                          .border_style(Style().fg(theme.border))
                                          .padding(Padding{0, 0, 1, 0})),
               body[0]);
  // The content area loses one cell on each side, then splits into a 12-row table panel above the
  // log panel.
  const auto content = Layout::vertical({Constraint::length(12), Constraint::min(8)})
                           .split(body[1].shrink(1));
  std::vector<tui::Row> table_rows;
  for (int i = 0; i < 8; ++i) {
    // Eight rows that differ only in the marker (shown on row 2 alone) and the device number.
    table_rows.emplace_back(
        std::vector<Line>{Line(i == 2 ? "◆" : " "),
                          Line("Samsung SSD 980 PRO 1TB  (/dev/nvme" + std::to_string(i) + "n1)"),
                          Line("931.5 GiB"), Line("nvme"), Line("available")},
        Style().fg(theme.text));
  }
  frame.render(tui::Table(table_rows, {Constraint::length(3), Constraint::min(28),
                                       Constraint::length(12), Constraint::length(10),
                                       Constraint::length(12)})
                   .header(tui::Row(std::vector<Line>{"", "DISK", "SIZE", "BUS", "STATE"},
                                    Style().fg(theme.accent).bold()))
                   .block(panel(theme, "BLOCK DEVICES")),
               content[0]);
  // The log panel copies only the window of lines it can show.
  const std::size_t height = content[1].height > 2 ? content[1].height - 2U : 0U;
  // Keeps the last `height` lines, or all of them when there are fewer. For example, 4,000 lines
  // and an inner height of 30 give start 3,970.
  const std::size_t start = output.size() > height ? output.size() - height : 0;
  std::vector<Line> window;
  for (std::size_t i = start; i < output.size(); ++i) {
    window.emplace_back(output[i], Style().fg(theme.muted));
  }
  frame.render(Paragraph(tui::Text(std::move(window)))
                   .wrap(tui::Wrap{false})
                   .block(panel(theme, "STDOUT / STDERR")),
               content[1]);
  frame.render(Paragraph(Line("  " + status, Style().fg(theme.muted)))
                   .block(Block().borders(Borders::Top).border_style(Style().fg(theme.border))),
               rows[2]);
}

/// Draws frames whose content alternates as `vary` says; reports the bytes
/// of the last frame.
template <typename Vary>
void run(benchmark::State& state, Vary vary) {
  // The output is built once, outside the timed loop.
  const std::vector<std::string> output = make_output();
  tui::StringSink sink;
  // The terminal asks this callback for its size; a constant keeps every frame at kSize.
  tui::Terminal terminal(sink, [] { return kSize; });
  std::size_t frame_number = 0;
  // Each call flips the parity: frame 0 passes odd = false, frame 1 true, frame 2 false, and so
  // on.
  auto draw = [&] {
    const bool odd = (frame_number++ % 2) == 1;
    terminal.draw([&](tui::Frame& frame) { vary(frame, odd, output); });
  };
  // Two warm-up frames, one of each parity. The first timed frame is then compared against a frame
  // of the other parity instead of an empty screen. take() then drops their output.
  draw();
  draw();
  sink.take();
  std::size_t bytes = 0;
  for (auto _ : state) {
    draw();
    // take() empties the sink, so each count is one frame's bytes. Only the last iteration's count
    // is kept.
    bytes = sink.take().size();
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
  terminal.forget_hidden_cursor();
}

void BM_UnchangedFrame(benchmark::State& state) {
  run(state, [](tui::Frame& frame, bool, const std::vector<std::string>& output) {
    // Both parities draw the same scene, so each frame matches the one before it.
    scene(frame, kDark, output, "↑/↓ scroll output   End follow output");
  });
}

void BM_OneLineChange(benchmark::State& state) {
  run(state, [](tui::Frame& frame, bool odd, const std::vector<std::string>& output) {
    // Only the footer's status text alternates between the two parities.
    scene(frame, kDark, output, odd ? "Step 3 of 14  ·  Partitioning" : "Step 4 of 14  ·  Pool");
  });
}

void BM_EveryCellChanges(benchmark::State& state) {
  run(state, [](tui::Frame& frame, bool odd, const std::vector<std::string>& output) {
    // The theme alternates between parities, so every cell's colours change on each frame.
    scene(frame, odd ? kOther : kDark, output, "↑/↓ scroll output   End follow output");
  });
}

BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneLineChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EveryCellChanges)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
