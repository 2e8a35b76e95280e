// How the App takes in the worker's events.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "discovery/discovery.h"

namespace {

using app::App;
using app::Screen;

/// An App on the Install screen, fed through a channel the test holds.
class AppEvents : public ::testing::Test {
 protected:
  // The demonstration snapshot in dry-run mode, placed straight on Install; installing the
  // receiving end as worker_events is what gives tick() something to read, while the test keeps
  // the sending end.
  AppEvents() : app(discovery::demo_snapshot(), true) {
    auto [sender_end, receiver_end] = support::make_channel<runner::InstallEvent>();
    sender.emplace(std::move(sender_end));
    app.worker_events.emplace(std::move(receiver_end));
    app.screen = Screen::Install;
  }

  void send_lines(int count, int first = 0) {
    for (int i = first; i < first + count; ++i) {
      sender->send(runner::OutputEvent{"line " + std::to_string(i)});
    }
  }

  App app;
  // Held in an optional so a test can reset it and close the channel without a FinishedEvent.
  std::optional<runner::EventSender> sender;
};

TEST_F(AppEvents, NothingWithoutWorker) {
  // A separate App with no worker_events, so tick() has no channel to read and changes nothing.
  App idle(discovery::demo_snapshot(), true);
  idle.tick();
  EXPECT_EQ(idle.screen, Screen::Welcome);
  EXPECT_TRUE(idle.output_lines.empty());
}

// Five events queued before one tick are all applied in order: the later step event replaces the
// first one and empties the command that came between them.
TEST_F(AppEvents, DrainsEveryQueuedEventInOnePass) {
  sender->send(runner::StepEvent{"Partition disk", 1, 14});
  sender->send(runner::CommandEvent{"sgdisk --zap-all /dev/nvme0n1"});
  send_lines(3);
  sender->send(runner::StepEvent{"Create pool", 3, 14});
  app.tick();
  EXPECT_EQ(app.current_step, (app::StepProgress{"Create pool", 3, 14}));
  EXPECT_EQ(app.current_command, "");  // emptied by the step event
  EXPECT_EQ(app.output_lines, (std::vector<std::string>{"line 0", "line 1", "line 2"}));

  sender->send(runner::CommandEvent{"zpool create ondrix"});
  app.tick();
  EXPECT_EQ(app.current_command, "zpool create ondrix");
  EXPECT_EQ(app.current_step, (app::StepProgress{"Create pool", 3, 14}));
  app.tick();  // empty channel: nothing changes
  EXPECT_EQ(app.current_command, "zpool create ondrix");
  EXPECT_EQ(app.screen, Screen::Install);
}

TEST_F(AppEvents, OutputIsBoundedByTrimmingAThousandAtOnce) {
  send_lines(4000);
  app.tick();
  ASSERT_EQ(app.output_lines.size(), 4000u);
  send_lines(1, 4000);
  app.tick();
  ASSERT_EQ(app.output_lines.size(), 3001u);
  EXPECT_EQ(app.output_lines.front(), "line 1000");
  EXPECT_EQ(app.output_lines.back(), "line 4000");
  send_lines(999, 4001);
  app.tick();
  EXPECT_EQ(app.output_lines.size(), 4000u);
  send_lines(1, 5000);
  app.tick();
  EXPECT_EQ(app.output_lines.size(), 3001u);
  EXPECT_EQ(app.output_lines.front(), "line 2000");
}

TEST_F(AppEvents, ScrolledViewStaysOnItsLines) {
  send_lines(10);
  app.tick();
  EXPECT_EQ(app.output_scroll, 0u);  // following new output

  // A non-zero scroll counts lines up from the bottom, so each new output line adds one to keep
  // the same lines in view: 5 becomes 6, 7 and 8.
  app.output_scroll = 5;
  for (std::uint64_t expected : {6u, 7u, 8u}) {
    send_lines(1);
    app.tick();
    EXPECT_EQ(app.output_scroll, expected);
  }
  sender->send(runner::StepEvent{"Mount", 8, 14});
  sender->send(runner::CommandEvent{"mount"});
  app.tick();
  EXPECT_EQ(app.output_scroll, 8u);  // only output lines move the view

  // At the top of its range the count stays put instead of wrapping round to 0, which would jump
  // back to following.
  app.output_scroll = std::numeric_limits<std::uint64_t>::max();
  send_lines(1);
  app.tick();
  EXPECT_EQ(app.output_scroll, std::numeric_limits<std::uint64_t>::max());
}

// The failure text becomes the outcome and the channel is dropped; output that arrived before the
// FinishedEvent in the same tick is kept.
TEST_F(AppEvents, FinishedEventEndsTheInstallation) {
  send_lines(2);
  sender->send(
      runner::FinishedEvent{"step 4 (Create ZFS pool) failed: boom", "/tmp/ondrix-installer.log"});
  app.tick();
  EXPECT_EQ(app.screen, Screen::Finish);
  EXPECT_EQ(app.outcome, app::InstallOutcome{"step 4 (Create ZFS pool) failed: boom"});
  EXPECT_FALSE(app.outcome->succeeded());
  EXPECT_EQ(app.log_path, "/tmp/ondrix-installer.log");
  EXPECT_FALSE(app.worker_events);
  EXPECT_EQ(app.output_lines.size(), 2u);
  // The receiver is gone: the worker's later sends fail quietly.
  EXPECT_FALSE(sender->send(runner::OutputEvent{"late"}));
}

TEST_F(AppEvents, ClosedChannelWithoutFinishedKeepsInstall) {
  send_lines(1);
  // Dropping the only sender closes the channel; the two ticks after it show that a closed channel
  // alone neither ends the installation nor drops the receiver.
  sender.reset();
  app.tick();
  app.tick();
  EXPECT_EQ(app.screen, Screen::Install);
  EXPECT_TRUE(app.worker_events);
  EXPECT_FALSE(app.outcome);
  EXPECT_EQ(app.output_lines, std::vector<std::string>{"line 0"});
}

}  // namespace
