// The window: time from process start to the window first shown, and peak resident memory, of
// ibapitest against a plain Qt program with the same five widgets. Both are watched from
// outside on the X display: the program reads nothing that a benchmark could set.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench/Comparison.h"

extern char** environ;

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// How long a program may take to show its window before the launch counts as failed.
constexpr std::chrono::seconds ShowTimeout{30};

struct Launch {
  double seconds = 0;    // from just before the process is started to its window's map
  double peakBytes = 0;  // the process's peak resident memory over its whole run
};

// A connection to the X display that reports every top-level window mapped on it.
class Display {
 public:
  // Connects to $DISPLAY; `error` says why when Connected() is false.
  Display() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) != 0) {
      error = "no X display to show the windows on (run under xvfb-run)";
      return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, mask);
    const char name[] = "_NET_WM_PID";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name),
                              nullptr),
        &std::free);
    pidAtom_ = atom != nullptr ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
    xcb_flush(connection_);
  }
  ~Display() { xcb_disconnect(connection_); }

  bool Connected() const { return error.empty(); }

  // Starts `program` with this process's environment and no arguments, waits for the map of a
  // window that carries its process id, lets it run for `settle`, then stops it. Returns
  // nothing, with `error` set, when it cannot start, exits early or shows nothing in time.
  std::optional<Launch> Run(const std::string& program, std::chrono::milliseconds settle) {
    Drain();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
      error = "cannot start " + program;
      return std::nullopt;
    }
    const std::optional<Clock::time_point> shown = WaitForMap(pid, start + ShowTimeout);
    if (shown) {
      std::this_thread::sleep_for(settle);
    }
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!shown) {
      error = program + " showed no window within 30 s";
      return std::nullopt;
    }
    Launch launch;
    launch.seconds = std::chrono::duration<double>(*shown - start).count();
    launch.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;  // reported in KiB
    return launch;
  }

  std::string error;

 private:
  void Drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      std::free(event);
    }
  }

  std::optional<pid_t> WindowPid(xcb_window_t window) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr),
        &std::free);
    if (reply == nullptr || xcb_get_property_value_length(reply.get()) != 4) {
      return std::nullopt;
    }
    return static_cast<pid_t>(*static_cast<const uint32_t*>(xcb_get_property_value(reply.get())));
  }

  // The moment the first window of `pid` is mapped, taken when the map event arrives.
  std::optional<Clock::time_point> WaitForMap(pid_t pid, Clock::time_point deadline) {
    pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
    while (Clock::now() < deadline) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const Clock::time_point arrived = Clock::now();
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) {
          continue;
        }
        const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (map->override_redirect == 0 && WindowPid(map->window) == pid) {
          return arrived;
        }
      }
      if (xcb_connection_has_error(connection_) != 0 || waitpid(pid, nullptr, WNOHANG) == pid) {
        return std::nullopt;
      }
      poll(&descriptor, 1, 100);
    }
    return std::nullopt;
  }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
};

// One launch per iteration, its start-up time as the iteration's time and its peak memory as
// the peak-memory counter (averaged over the iterations).
void Window(benchmark::State& state, const std::string& program) {
  // One connection for the whole run: an X server resets when its last client leaves, and
  // refuses connections while it does.
  static Display display;
  if (!display.Connected()) {
    state.SkipWithError(display.error.c_str());
  }
  const std::chrono::milliseconds settle(Quick() ? 200 : 500);
  double peakBytes = 0;
  for (auto _ : state) {
    const std::optional<Launch> launch = display.Run(program, settle);
    if (!launch) {
      state.SkipWithError(display.error.c_str());
      break;
    }
    state.SetIterationTime(launch->seconds);
    peakBytes += launch->peakBytes;
  }
  state.counters[PeakMemoryCounter] =
      benchmark::Counter(peakBytes, benchmark::Counter::kAvgIterations);
}

}  // namespace

void RegisterWindow() {
  AddRow({"Window", "window: process start to window first shown", Measure::Time, 1.1});
  AddRow({"Window", "window: peak resident memory", Measure::PeakMemory, 1.1});
  const int launches = Quick() ? 1 : 3;
  benchmark::RegisterBenchmark("Window/program", Window, std::string(PROGRAM_PATH))
      ->UseManualTime()
      ->Iterations(launches)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Window/reference", Window, std::string(REFERENCE_WINDOW_PATH))
      ->UseManualTime()
      ->Iterations(launches)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
