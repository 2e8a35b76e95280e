#pragma once
// Makes one system call fail on the calling thread, as on an older kernel.

namespace testing_helpers {

/// From now on, system call `number` fails with ENOSYS on the calling thread
/// and on the threads and processes it starts. There is no way back: call it
/// on a thread or in a process of its own. False when the filter could not
/// be installed.
bool refuse_syscall(long number);

}  // namespace testing_helpers
