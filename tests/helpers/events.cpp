/*
 * Turns the events the engine queued on its channel into vectors for assertions. It also defines
 * GoogleTest printers for each event type, so a failing expectation shows the event's fields.
 */
#include "helpers/events.h"

#include <variant>

namespace testing_helpers {

std::vector<runner::InstallEvent> drain(runner::EventReceiver& receiver) {
  std::vector<runner::InstallEvent> events;
  runner::InstallEvent event;
  // Stops at the first status other than Value, so events sent after this call are not included.
  while (receiver.try_recv(event) == support::RecvStatus::Value) {
    events.push_back(std::move(event));
  }
  return events;
}

std::vector<std::string> output_lines(const std::vector<runner::InstallEvent>& events) {
  std::vector<std::string> lines;
  for (const auto& event : events) {
    if (const auto* output = std::get_if<runner::OutputEvent>(&event)) {
      lines.push_back(output->line);
    }
  }
  return lines;
}

}  // namespace testing_helpers

namespace runner {

void PrintTo(const StepEvent& event, std::ostream* out) {
  *out << "Step{\"" << event.title << "\", " << event.index << ", " << event.total << "}";
}
void PrintTo(const CommandEvent& event, std::ostream* out) {
  *out << "Command{\"" << event.text << "\"}";
}
void PrintTo(const OutputEvent& event, std::ostream* out) {
  *out << "Output{\"" << event.line << "\"}";
}
// An absent error or log path prints as none, so a success reads Finished{none, …}.
void PrintTo(const FinishedEvent& event, std::ostream* out) {
  *out << "Finished{" << (event.error ? "\"" + *event.error + "\"" : "none") << ", "
       << (event.log_path ? "\"" + *event.log_path + "\"" : "none") << "}";
}

}  // namespace runner
