// The bridge's shutting down of the sockets that another thread waits on, against real threads
// blocked in the system on socket pairs, pipes and condition variables.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "clientlib/bridge/Host.h"

namespace {

using bridge::host::SocketWait;

const char* NameOf(SocketWait wait) {
  switch (wait) {
    case SocketWait::ShutDown:
      return "ShutDown";
    case SocketWait::NotWaiting:
      return "NotWaiting";
    case SocketWait::Unknown:
      return "Unknown";
  }
  return "?";
}

// Two connected descriptors, closed at the end: a socket pair or a pipe.
struct DescriptorPair {
  int Ends[2] = {-1, -1};
  ~DescriptorPair() {
    for (const int end : Ends) {
      if (end >= 0) {
        close(end);
      }
    }
  }
};

// How a waiter blocks on the first end of its pair; the number that it returns tells how the
// wait ended (what read or poll gave).
struct WaitCase {
  const char* Name;
  bool Sockets;  // a socket pair, else a pipe
  std::function<long(int)> Wait;
  SocketWait Expected;
};

std::ostream& operator<<(std::ostream& out, const WaitCase& wait) { return out << wait.Name; }

long ReadOne(int descriptor) {
  char byte = 0;
  return static_cast<long>(read(descriptor, &byte, 1));
}

long ReceiveOne(int descriptor) {
  char byte = 0;
  return static_cast<long>(recv(descriptor, &byte, 1, 0));
}

long PollOne(int descriptor) {
  pollfd entry = {descriptor, POLLIN, 0};
  return poll(&entry, 1, -1) == 1 ? entry.revents : -1;
}

class SocketWaits : public testing::TestWithParam<WaitCase> {};

// The waiter blocks; ShutDownSocketsAwaitedBy is asked (again, until the thread is seen in its
// wait) and must end a wait on a socket at once, leaving the number open on the same socket,
// and must leave a pipe alone.
TEST_P(SocketWaits, EndsAWaitOnASocketAndKeepsItOpen) {
  const WaitCase& wait = GetParam();
  DescriptorPair pair;
  ASSERT_EQ(wait.Sockets ? socketpair(AF_UNIX, SOCK_STREAM, 0, pair.Ends) : pipe(pair.Ends), 0);
  struct stat before = {};
  ASSERT_EQ(fstat(pair.Ends[0], &before), 0);

  std::promise<long> thread;
  std::future<long> threadId = thread.get_future();
  std::future<long> ended = std::async(std::launch::async, [&] {
    thread.set_value(bridge::host::CurrentThread().value_or(-1));
    return wait.Wait(pair.Ends[0]);
  });
  const long waiter = threadId.get();
  ASSERT_GT(waiter, 0) << "the system numbers no threads";

  // The waiter may not have reached its wait yet: it is asked again until it has, for at most
  // ten seconds; a waiter on a pipe, for a second.
  SocketWait found = SocketWait::NotWaiting;
  const auto deadline = std::chrono::steady_clock::now() +
                        (wait.Sockets ? std::chrono::seconds(10) : std::chrono::seconds(1));
  while (found == SocketWait::NotWaiting && std::chrono::steady_clock::now() < deadline &&
         ended.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {
    found = bridge::host::ShutDownSocketsAwaitedBy(waiter);
  }
  EXPECT_STREQ(NameOf(found), NameOf(wait.Expected));

  if (wait.Expected == SocketWait::ShutDown) {
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the wait did not end once its socket was shut down";
    EXPECT_GE(ended.get(), 0) << "the wait ended with an error, not with the end of the stream";
    struct stat after = {};
    ASSERT_EQ(fstat(pair.Ends[0], &after), 0) << "the socket's number was closed";
    EXPECT_EQ(after.st_ino, before.st_ino) << "the number names another file now";
    EXPECT_EQ(ReceiveOne(pair.Ends[0]), 0) << "a later read on the socket does not end at once";
  } else {
    EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "a wait on no socket was ended";
    const char byte = 'x';
    ASSERT_EQ(write(pair.Ends[1], &byte, 1), 1);
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_GT(ended.get(), 0) << "the pipe no longer carries data";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SocketWaits,
    testing::Values(WaitCase{"recv_on_a_socket", true, ReceiveOne, SocketWait::ShutDown},
                    WaitCase{"read_on_a_socket", true, ReadOne, SocketWait::ShutDown},
                    WaitCase{"poll_on_a_socket", true, PollOne, SocketWait::ShutDown},
                    WaitCase{"read_on_a_pipe", false, ReadOne, SocketWait::NotWaiting},
                    WaitCase{"poll_on_a_pipe", false, PollOne, SocketWait::NotWaiting}),
    [](const testing::TestParamInfo<WaitCase>& shown) { return std::string(shown.param.Name); });

// A thread that waits on a condition variable waits on no socket, and is left waiting.
TEST(SocketWaitsOnOtherThings, LeavesAThreadThatWaitsForALockAlone) {
  std::mutex mutex;
  std::condition_variable woken;
  bool go = false;
  std::promise<long> thread;
  std::future<long> threadId = thread.get_future();
  std::thread waiter([&] {
    thread.set_value(bridge::host::CurrentThread().value_or(-1));
    std::unique_lock<std::mutex> lock(mutex);
    woken.wait(lock, [&] { return go; });
  });
  const long id = threadId.get();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_STREQ(NameOf(bridge::host::ShutDownSocketsAwaitedBy(id)), "NotWaiting");
  {
    const std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  woken.notify_one();
  waiter.join();
}

}  // namespace
