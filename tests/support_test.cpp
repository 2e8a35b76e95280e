/*
 * Exercises the support library's error chains, Secret buffers, channels and blocked signals, each
 * test standing alone. Error tests nest throws and check the joined message, outermost context
 * first. Secret tests install a release hook that copies every buffer handed back to it into the
 * global `released`, then check each copy is all zero, and compare the kept character count with
 * the UTF-8 lead bytes after each edit. Channel tests drive one sender/receiver pair through
 * copies, moves, close and threads, checking order and the three receive states. Signal tests read
 * the signal mask in this thread and in new threads, and count a pending signal through a global
 * flag.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "support/channel.h"
#include "support/error.h"
#include "support/secret.h"
#include "support/signals.h"

namespace {

// The inner throw takes its error from errno, so errno is set first; the outer catch adds context,
// and the chain shows contexts joined by ": " before the OS text and "(os error N)".
TEST(ErrorChain, JoinsContextsOverOsError) {
  try {
    try {
      errno = ENOENT;
      support::throw_errno("could not read /sys/class/block");
    } catch (...) {
      support::rethrow_with_context("failed to discover block devices");
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(support::error_chain(e),
              "failed to discover block devices: could not read /sys/class/block: "
              "No such file or directory (os error 2)");
  }
}

TEST(ErrorChain, PlainAndWithContext) {
  try {
    support::with_context("outer", [] { throw support::Error("inner"); });
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(support::error_chain(e), "outer: inner");
  }
  // An empty exception_ptr gives an empty chain rather than throwing.
  EXPECT_EQ(support::error_chain(std::exception_ptr()), "");
  EXPECT_EQ(support::error_chain(std::make_exception_ptr(support::os_error(EACCES))),
            "Permission denied (os error 13)");
}

// Global because the hook is a plain function with no captures; cleared at the start of the test
// that uses it.
std::vector<std::vector<unsigned char>> released;
void remember(const unsigned char* data, std::size_t size) {
  released.emplace_back(data, data + size);
}

TEST(Secret, EveryReleasedBufferIsZero) {
  released.clear();
  // Set before the Secret exists so buffers dropped while growing are seen too, and reset before
  // inspecting so later tests add nothing.
  support::Secret::set_release_hook(&remember);
  {
    support::Secret secret;
    for (int i = 0; i < 100; ++i) {
      // "ü" is two bytes: 100 appends give 200 bytes and 100 characters, and one pop_char leaves
      // 198 and 99.
      secret.append("ü");  // grows through several buffers
    }
    secret.pop_char();
    EXPECT_EQ(secret.size(), 198u);
    EXPECT_EQ(secret.char_count(), 99u);
    support::Secret moved = std::move(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(moved.size(), 198u);
  }
  support::Secret::set_release_hook(nullptr);
  // The zero check below is only meaningful if growth and destruction actually released buffers.
  ASSERT_GE(released.size(), 3u);
  for (const auto& buffer : released) {
    for (unsigned char byte : buffer) {
      ASSERT_EQ(byte, 0);
    }
  }
}

TEST(Secret, PopCharRemovesWholeCharacter) {
  // "a€" is one byte plus three; a single pop removes all three bytes of €, and the third pop on
  // an empty secret must do nothing.
  support::Secret secret("a€");
  secret.pop_char();
  EXPECT_EQ(secret.view(), "a");
  secret.pop_char();
  secret.pop_char();
  EXPECT_TRUE(secret.empty());
}

TEST(Secret, CharacterCountFollowsEveryEdit) {
  // The count is kept up to date edit by edit; it must always equal the
  // lead bytes of the text, also around stray continuation bytes.
  auto lead_bytes = [](std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text) {
      // Bytes of the form 10xxxxxx (0x80 to 0xBF) are continuations; every other byte starts a
      // character.
      count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
  };
  support::Secret secret;
  // Lead bytes here are a, ü, 日, 本, 😀, x and the cut-short \xe2, giving the count of 7; the stray
  // continuations add none and "" changes nothing.
  const char* const pieces[] = {"a", "ü", "日本", "😀", "\x80\x80", "x\xa9", "\xe2\x82", ""};
  for (const char* piece : pieces) {
    secret.append(piece);
    ASSERT_EQ(secret.char_count(), lead_bytes(secret.view())) << piece;
  }
  EXPECT_EQ(secret.char_count(), 7u);
  while (!secret.empty()) {
    secret.pop_char();
    ASSERT_EQ(secret.char_count(), lead_bytes(secret.view())) << secret.size();
  }
  // Split so the hex escape stops after \x80 instead of swallowing the hex digits "ab".
  support::Secret leading(
      "\x80\x80"
      "ab");
  // These pops remove "b" then "a", leaving two continuation bytes with no lead, which count as
  // zero characters.
  leading.pop_char();
  leading.pop_char();
  EXPECT_EQ(leading.char_count(), 0u);
  leading.pop_char();  // both stray bytes go together
  EXPECT_TRUE(leading.empty());
  EXPECT_EQ(leading.char_count(), 0u);

  support::Secret source("pä€");
  support::Secret target("old");
  // Move assignment must replace the target's count with the source's three characters and leave
  // the source at zero.
  target = std::move(source);
  EXPECT_EQ(target.char_count(), 3u);
  EXPECT_EQ(source.char_count(), 0u);
  target.clear();
  EXPECT_EQ(target.char_count(), 0u);
}

TEST(Channel, EmptyValueDisconnected) {
  auto [sender, receiver] = support::make_channel<int>();
  int value = 0;
  // Empty, not Disconnected, while any sender is still alive.
  EXPECT_EQ(receiver.try_recv(value), support::RecvStatus::Empty);
  {
    // A copied sender is a second sender; dropping it does not disconnect because the original
    // remains.
    auto copy = sender;
    EXPECT_TRUE(copy.send(7));
  }
  EXPECT_EQ(receiver.try_recv(value), support::RecvStatus::Value);
  EXPECT_EQ(value, 7);
  sender.send(8);
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.try_recv(value), support::RecvStatus::Value);
  EXPECT_EQ(value, 8);
  EXPECT_EQ(receiver.try_recv(value), support::RecvStatus::Disconnected);
}

TEST(Channel, SendAfterReceiverGoneFailsQuietly) {
  auto [sender, receiver] = support::make_channel<int>();
  receiver.close();
  EXPECT_FALSE(sender.send(1));
}

TEST(Channel, OrderKeptAcrossInterleavedSendsAndMoves) {
  auto [sender, receiver] = support::make_channel<int>();
  int value = 0;
  for (int i = 0; i < 3; ++i) {
    sender.send(i);
  }
  ASSERT_EQ(receiver.try_recv(value), support::RecvStatus::Value);
  EXPECT_EQ(value, 0);
  sender.send(3);
  // A receiver moved while it holds values already taken hands them out
  // first, then the ones sent after.
  support::Receiver<int> moved(std::move(receiver));
  // The moved-from receiver reports Disconnected rather than Empty.
  EXPECT_EQ(receiver.try_recv(value), support::RecvStatus::Disconnected);
  std::vector<int> got;
  while (moved.try_recv(value) == support::RecvStatus::Value) {
    got.push_back(value);
  }
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  // Empty, not Disconnected: the sender is still alive.
  EXPECT_EQ(moved.try_recv(value), support::RecvStatus::Empty);

  sender.send(4);
  sender.send(5);
  ASSERT_EQ(moved.try_recv(value), support::RecvStatus::Value);
  EXPECT_EQ(value, 4);
  // Closing drops the value still held and refuses later sends.
  moved.close();
  EXPECT_EQ(moved.try_recv(value), support::RecvStatus::Disconnected);
  EXPECT_FALSE(sender.send(6));
}

TEST(Channel, SendAllQueuesInOrderAfterWhatIsQueued) {
  auto [sender, receiver] = support::make_channel<int>();
  std::vector<int> batch{1, 2};
  // send_all empties the batch it is given, and also does so when the receiver is closed.
  EXPECT_TRUE(sender.send_all(batch));  // onto an empty queue
  EXPECT_TRUE(batch.empty());
  sender.send(3);
  batch = {4, 5};
  EXPECT_TRUE(sender.send_all(batch));  // behind a queued value
  EXPECT_TRUE(batch.empty());
  int value = 0;
  std::vector<int> got;
  while (receiver.try_recv(value) == support::RecvStatus::Value) {
    got.push_back(value);
  }
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));

  receiver.close();
  batch = {6};
  EXPECT_FALSE(sender.send_all(batch));
  EXPECT_TRUE(batch.empty());
}

TEST(Channel, ManyProducers) {
  auto [sender, receiver] = support::make_channel<int>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread owns its own copy of the sender; once the original is dropped and all threads
    // end, no sender remains, so 4 × 1000 values come out and then Disconnected.
    threads.emplace_back([s = sender] {
      for (int i = 0; i < 1000; ++i) {
        s.send(i);
      }
    });
  }
  { auto gone = std::move(sender); }
  for (auto& t : threads) {
    t.join();
  }
  int count = 0;
  int value = 0;
  while (receiver.try_recv(value) == support::RecvStatus::Value) {
    ++count;
  }
  EXPECT_EQ(count, 4000);
  EXPECT_EQ(receiver.try_recv(value), support::RecvStatus::Disconnected);
}

bool sigterm_blocked_here() {
  sigset_t mask;
  // A null new set leaves the mask unchanged and only reads this thread's mask into `mask`.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, SIGTERM) == 1;
}

// Written from a signal handler, hence volatile sig_atomic_t.
volatile sig_atomic_t usr1_taken = 0;

TEST(BlockedSignal, HeldForItsLifeAndForThreadsStartedMeanwhile) {
  ASSERT_FALSE(sigterm_blocked_here());
  bool blocked_in_thread = false;
  {
    const support::BlockedSignal held(SIGTERM);
    EXPECT_TRUE(sigterm_blocked_here());
    // A new thread inherits its creator's signal mask, so a thread started while `held` lives sees
    // SIGTERM blocked, and one started after does not.
    std::thread([&] { blocked_in_thread = sigterm_blocked_here(); }).join();
  }
  EXPECT_TRUE(blocked_in_thread);
  EXPECT_FALSE(sigterm_blocked_here());
  bool blocked_after = true;
  std::thread([&] { blocked_after = sigterm_blocked_here(); }).join();
  EXPECT_FALSE(blocked_after);
}

TEST(BlockedSignal, ASignalThatCameMeanwhileIsTakenAtTheEnd) {
  struct sigaction counting {};
  // A captureless lambda converts to the plain function pointer sa_handler needs.
  counting.sa_handler = [](int) { usr1_taken = 1; };
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &counting, &previous), 0);
  usr1_taken = 0;
  {
    const support::BlockedSignal held(SIGUSR1);
    // Blocked, the signal stays pending and the handler has not run; it runs when `held` is
    // destroyed and unblocks it.
    ASSERT_EQ(pthread_kill(pthread_self(), SIGUSR1), 0);
    EXPECT_EQ(usr1_taken, 0);
  }
  EXPECT_EQ(usr1_taken, 1);
  // Restores the earlier handler so later tests see SIGUSR1 as before.
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
