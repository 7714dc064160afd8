// The bridge used by 16 threads at once: each attaches, reads the version, starts and commits a
// transaction and detaches, round after round, on two servers and two embedded databases; and
// the same on one server that is stopped (SIGSTOP) for 8 seconds while the rounds go on, with
// a timeout of 2 seconds: every call ends within the limit, and nothing stays attached.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dbroutines/DbRoutines.h"
#include "ibprocs/ibprocs.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;

constexpr int ThreadCount = 16;

// One call of a round, as a worker saw it.
struct CallRecord {
  const char* Call;
  Clock::time_point Started;
  Clock::time_point Ended;
  std::string Failure;  // empty when the call succeeded
};

// One round: the calls it made, up to its first failure and the detach after it.
struct Round {
  std::vector<CallRecord> Calls;
  bool Succeeded() const {
    return std::all_of(Calls.begin(), Calls.end(),
                       [](const CallRecord& call) { return call.Failure.empty(); });
  }
  const CallRecord* FirstFailure() const {
    for (const CallRecord& call : Calls) {
      if (!call.Failure.empty()) {
        return &call;
      }
    }
    return nullptr;
  }
};

long long Milliseconds(Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// Makes one call and notes it in `round`; true when it succeeded.
template <typename Call>
bool Note(Round& round, const char* name, Call call) {
  CallRecord record{name, Clock::now(), {}, {}};
  try {
    call();
  } catch (const Exception& error) {
    record.Failure = error.Message();
  }
  record.Ended = Clock::now();
  round.Calls.push_back(record);
  return record.Failure.empty();
}

void Check(const StatusVector& status, ISC_STATUS result) {
  if (result != 0) {
    dbroutines::RaiseStatusError(status);
  }
}

// The version text of the attachment `handle`, read through its own handle (the program's
// routines read the one shared handle of the window).
std::string VersionOf(isc_db_handle handle) {
  char answer[256] = {};
  const char items[1] = {static_cast<char>(isc_info_version)};
  StatusVector status;
  Check(status, ibprocs::isc_database_info(status, &handle, 1, items, sizeof answer, answer));
  // The item, two length bytes, the count of texts, then the first text with its length.
  if (static_cast<unsigned char>(answer[0]) != isc_info_version) {
    throw Exception("the answer to the version query is for another item");
  }
  return std::string(answer + 5, static_cast<unsigned char>(answer[4]));
}

// Attaches to `name`, reads the version, starts and commits a transaction and detaches; a
// round that fails stops there, but for the detach of an attachment it opened.
Round RunRound(const std::string& name, const std::string& password) {
  Round round;
  isc_db_handle database = 0;
  if (!Note(round, "attach",
            [&] { database = dbroutines::AttachDatabase(name, "SYSDBA", password); })) {
    return round;
  }
  bool going = Note(round, "version", [&] {
    // Compared as text: std::regex reads the locale in a way that races between threads in
    // GCC 12's library (ThreadSanitizer reports it).
    const std::string version = VersionOf(database);
    const std::string tail = " Firebird 3.0";
    if (version.rfind("LI-V6.3.", 0) != 0 || version.size() <= tail.size() ||
        version.compare(version.size() - tail.size(), tail.size(), tail) != 0) {
      throw Exception("the version text \"" + version + "\" is not Firebird 3's");
    }
  });
  TTransactionBlock block{&database, 0, nullptr};
  isc_tr_handle transaction = 0;
  going =
      going && Note(round, "start", [&] { transaction = dbroutines::StartTransaction(&block); });
  going = going && Note(round, "commit", [&] {
            StatusVector status;
            Check(status, ibprocs::isc_commit_transaction(status, &transaction));
          });
  Note(round, "detach", [&] {
    StatusVector status;
    Check(status, ibprocs::isc_detach_database(status, &database));
  });
  return round;
}

// Runs `rounds(thread)` on each of ThreadCount threads at once and returns their rounds.
template <typename Rounds>
std::vector<std::vector<Round>> RunThreads(Rounds rounds) {
  std::vector<std::vector<Round>> results(ThreadCount);
  std::vector<std::thread> threads;
  for (int at = 0; at < ThreadCount; ++at) {
    threads.emplace_back(
        [&results, &rounds, at] { results[static_cast<std::size_t>(at)] = rounds(at); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  return results;
}

// Waits at most 60 seconds for `server` to hold no attachment of a user on `database`; the
// count it saw last.
int AttachmentsLeft(FirebirdServer& server, const std::string& database,
                    const std::string& password) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int count = -1;
  do {
    count = server.UserAttachments(database, password);
    if (count == 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  } while (count > 0 && Clock::now() < deadline);
  return count;
}

// Creates the empty embedded database `path` with isql-fb; fails the test when it cannot.
void CreateEmbeddedDatabase(const std::string& path, const std::string& lockFolder) {
  ASSERT_TRUE(CreateDatabase(
      path,
      {{"FIREBIRD_LOCK", lockFolder}, {"FIREBIRD", ""}, {"ISC_USER", ""}, {"ISC_PASSWORD", ""}}));
}

// ---- Two servers and two embedded databases ------------------------------------------------

class Threads : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ibprocs::LoadClientLibrary();
    bridgeSettings_ = LoadedLibraryFolder() + "/gds32.conf";
    WriteFile(bridgeSettings_,
              "# The threads' bound, generous for a loaded machine.\ntimeout = 60\n");
    password_ = NewPassword();
    for (int at = 0; at < 2; ++at) {
      folders_[at] = std::make_unique<TemporaryFolder>();
      servers_[at] = std::make_unique<FirebirdServer>();
      databases_[at] = folders_[at]->Path() + "/data/threads.fdb";
      started_ = servers_[at]->Start(folders_[at]->Path(), password_, databases_[at]) && started_;
    }
    embedded_ = std::make_unique<TemporaryFolder>();
  }

  static void TearDownTestSuite() {
    for (int at = 0; at < 2; ++at) {
      servers_[at]->Stop();
      servers_[at].reset();
      folders_[at].reset();
    }
    embedded_.reset();
    std::error_code ignored;
    std::filesystem::remove(bridgeSettings_, ignored);
  }

  void SetUp() override { ASSERT_TRUE(started_) << "a server did not start"; }

  static inline std::string bridgeSettings_;
  static inline std::string password_;
  static inline std::unique_ptr<TemporaryFolder> folders_[2];
  static inline std::unique_ptr<FirebirdServer> servers_[2];
  static inline std::string databases_[2];
  static inline std::unique_ptr<TemporaryFolder> embedded_;
  static inline bool started_ = true;
};

TEST_F(Threads, SixteenThreadsOnTwoServersAndTwoEmbeddedDatabases) {
  const std::string files[2] = {embedded_->Path() + "/one.fdb", embedded_->Path() + "/two.fdb"};
  for (const std::string& file : files) {
    CreateEmbeddedDatabase(file, embedded_->Path() + "/lock");
  }
  const std::string names[4] = {
      "127.0.0.1/" + std::to_string(servers_[0]->Port()) + ":" + databases_[0],
      "127.0.0.1/" + std::to_string(servers_[1]->Port()) + ":" + databases_[1], files[0], files[1]};
  constexpr int Rounds = 4;
  const auto started = Clock::now();
  const auto results = RunThreads([&names](int thread) {
    std::vector<Round> rounds;
    for (int round = 0; round < Rounds; ++round) {
      rounds.push_back(RunRound(names[(thread + round) % 4], password_));
    }
    return rounds;
  });
  std::printf("%d threads made %d rounds each in %lld ms\n", ThreadCount, Rounds,
              Milliseconds(Clock::now() - started));
  for (std::size_t thread = 0; thread < results.size(); ++thread) {
    ASSERT_EQ(results[thread].size(), static_cast<std::size_t>(Rounds));
    for (const Round& round : results[thread]) {
      const CallRecord* failure = round.FirstFailure();
      EXPECT_EQ(failure, nullptr) << "thread " << thread << ": " << failure->Call
                                  << " failed: " << failure->Failure;
      EXPECT_EQ(round.Calls.size(), 5u) << "thread " << thread << " left calls out";
    }
  }
  for (int at = 0; at < 2; ++at) {
    EXPECT_EQ(AttachmentsLeft(*servers_[at], databases_[at], password_), 0)
        << "server " << at << " still holds attachments";
  }
}

// ---- One server, stopped while the rounds go on ---------------------------------------------

constexpr int TimeoutSeconds = 2;
constexpr auto StopFor = std::chrono::seconds(8);

class ThreadsOnAStoppedServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ibprocs::LoadClientLibrary();
    bridgeSettings_ = LoadedLibraryFolder() + "/gds32.conf";
    server_ = std::make_unique<SuiteServer>("/data/stopped.fdb");
    password_ = server_->Password();
    database_ = server_->Database();
    if (server_->Started()) {
      WriteFile(bridgeSettings_, "timeout = " + std::to_string(TimeoutSeconds) + "\n");
    }
  }

  static void TearDownTestSuite() {
    server_->Stop();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove(bridgeSettings_, ignored);
  }

  void SetUp() override { ASSERT_TRUE(server_->Started()) << "the server did not start"; }
  void TearDown() override { server_->Resume(); }

  static inline std::string bridgeSettings_;
  static inline std::string password_;
  static inline std::string database_;
  static inline std::unique_ptr<SuiteServer> server_;
};

TEST_F(ThreadsOnAStoppedServer, EveryCallEndsInTimeAndNothingStaysAttached) {
  const std::string server = "127.0.0.1/" + std::to_string(server_->Port());
  const std::string name = server + ":" + database_;
  const std::string limitLine =
      "The time limit is the \"timeout =\" setting of \"" + bridgeSettings_ + "\" (0 for none).";
  const std::string head = "The server \"" + server + "\" did not answer within " +
                           std::to_string(TimeoutSeconds) + " seconds; ";
  const std::string callTimedOut = Lines({head + "the connection was closed.", limitLine});
  const std::string attachTimedOut =
      Lines({head + "the attach was given up, and a connection that it still makes is closed.",
             limitLine});

  // The server is stopped once the threads have made as many rounds in full as there are
  // threads (or after a minute, on a machine too slow for that), and goes on after StopFor.
  std::atomic<bool> going{true};
  std::atomic<int> roundsSucceeded{0};
  Clock::time_point paused;
  Clock::time_point resumed;
  std::thread conductor([&] {
    const auto latest = Clock::now() + std::chrono::seconds(60);
    while (roundsSucceeded < ThreadCount && Clock::now() < latest) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    paused = Clock::now();
    server_->Pause();
    std::this_thread::sleep_for(StopFor);
    server_->Resume();
    resumed = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    going = false;
  });
  const auto results = RunThreads([&](int) {
    std::vector<Round> rounds;
    while (going) {
      rounds.push_back(RunRound(name, password_));
      roundsSucceeded += rounds.back().Succeeded() ? 1 : 0;
    }
    return rounds;
  });
  conductor.join();

  // What every call took, by call, and how the rounds ended.
  std::map<std::string, long long> longest;
  std::map<std::string, int> failures;
  int roundsBeforeStop = 0;
  int attachesCutOff = 0;
  for (std::size_t thread = 0; thread < results.size(); ++thread) {
    for (const Round& round : results[thread]) {
      for (const CallRecord& call : round.Calls) {
        const long long took = Milliseconds(call.Ended - call.Started);
        longest[call.Call] = std::max(longest[call.Call], took);
        EXPECT_LT(took, (TimeoutSeconds + 3) * 1000)
            << "thread " << thread << ": " << call.Call << " took " << took << " ms, from "
            << Milliseconds(call.Started - paused) << " ms after the stop";
      }
      // Before the stop, a call on a loaded machine may run past the limit too: any failure is
      // judged below like the others.
      if (round.Calls.back().Ended < paused && round.Succeeded()) {
        ++roundsBeforeStop;
      }
      if (const CallRecord* failure = round.FirstFailure()) {
        ++failures[failure->Call];
        attachesCutOff += failure->Failure == attachTimedOut ? 1 : 0;
        EXPECT_TRUE(failure->Failure ==
                    (std::string(failure->Call) == "attach" ? attachTimedOut : callTimedOut))
            << "thread " << thread << ": " << failure->Call << " "
            << Milliseconds(failure->Started - paused)
            << " ms after the stop failed with: " << failure->Failure;
      }
    }
  }
  for (const auto& [call, took] : longest) {
    std::printf("longest %s: %lld ms; rounds that failed first at it: %d\n", call.c_str(), took,
                failures[call]);
  }
  std::printf(
      "rounds in full before the stop: %d; attaches ended by the bridge: %d; stop %lld ms\n",
      roundsBeforeStop, attachesCutOff, Milliseconds(resumed - paused));
  EXPECT_GE(roundsBeforeStop, ThreadCount) << "the rounds hardly ran before the stop";
  EXPECT_GT(attachesCutOff, 0) << "no attach was under way while the server was stopped";
  EXPECT_EQ(AttachmentsLeft(*server_, database_, password_), 0)
      << "attachments given up while the server was stopped are still open";
}

}  // namespace
