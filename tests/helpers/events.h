#pragma once
// Reading what the engine sent on its event channel.

#include <ostream>
#include <string>
#include <vector>

#include "runner.h"

namespace testing_helpers {

/// Every event queued on `receiver` right now, oldest first.
std::vector<runner::InstallEvent> drain(runner::EventReceiver& receiver);

/// The `line`s of the Output events among `events`, in order.
std::vector<std::string> output_lines(const std::vector<runner::InstallEvent>& events);

}  // namespace testing_helpers

namespace runner {
// Readable events in test failure messages.
void PrintTo(const StepEvent& event, std::ostream* out);
void PrintTo(const CommandEvent& event, std::ostream* out);
void PrintTo(const OutputEvent& event, std::ostream* out);
void PrintTo(const FinishedEvent& event, std::ostream* out);
}  // namespace runner
