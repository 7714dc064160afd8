// The Qt backend's start-up on POSIX systems: the display check and the end-of-session signals.
#include "vcl/qt/QtStartup.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace Vcl {
namespace {

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Whether every platform that QT_QPA_PLATFORM names (a ";"-separated list of fallbacks, each
// with optional ":"-options) is one that shows windows on a display; unset means xcb.
bool PlatformNeedsDisplay() {
  const std::string platforms = Setting("QT_QPA_PLATFORM");
  if (platforms.empty()) {
    return true;
  }
  std::size_t start = 0;
  while (start <= platforms.size()) {
    const std::size_t end = std::min(platforms.find(';', start), platforms.size());
    const std::string entry = platforms.substr(start, end - start);
    const std::string name = entry.substr(0, entry.find(':'));
    if (name != "xcb" && name.rfind("wayland", 0) != 0) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Opens and closes a connection through the same library that Qt's platform would use,
// loaded for the check only; false when the library or the display is missing.
bool XDisplayOpens() {
  if (Setting("DISPLAY").empty()) {
    return false;
  }
  void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (xcb == nullptr) {
    return false;
  }
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect = reinterpret_cast<Connect>(dlsym(xcb, "xcb_connect"));
  const auto hasError = reinterpret_cast<HasError>(dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(dlsym(xcb, "xcb_disconnect"));
  bool opened = false;
  if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
    // xcb_connect always returns a connection object; a failed one reports an error.
    void* connection = connect(nullptr, nullptr);
    opened = hasError(connection) == 0;
    disconnect(connection);
  }
  dlclose(xcb);
  return opened;
}

bool WaylandDisplayOpens() {
  if (Setting("WAYLAND_DISPLAY").empty()) {
    return false;
  }
  void* wayland = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  if (wayland == nullptr) {
    return false;
  }
  using Connect = void* (*)(const char*);
  using Disconnect = void (*)(void*);
  const auto connect = reinterpret_cast<Connect>(dlsym(wayland, "wl_display_connect"));
  const auto disconnect = reinterpret_cast<Disconnect>(dlsym(wayland, "wl_display_disconnect"));
  bool opened = false;
  if (connect != nullptr && disconnect != nullptr) {
    if (void* display = connect(nullptr)) {
      opened = true;
      disconnect(display);
    }
  }
  dlclose(wayland);
  return opened;
}

sigset_t SessionSignals() {
  sigset_t sessionSignals;
  sigemptyset(&sessionSignals);
  sigaddset(&sessionSignals, SIGINT);
  sigaddset(&sessionSignals, SIGTERM);
  return sessionSignals;
}

// The end-of-session action goes to the application only while it exists.
std::mutex DeliveryMutex;
bool Delivering = true;

// A child must not start with the parent's signals blocked: it could not be stopped by them.
void UnblockInChild() {
  const sigset_t sessionSignals = SessionSignals();
  pthread_sigmask(SIG_UNBLOCK, &sessionSignals, nullptr);
}

}  // namespace

void RequireDisplay() {
  if (!PlatformNeedsDisplay() || XDisplayOpens() || WaylandDisplayOpens()) {
    return;
  }
  std::fputs(
      "ibapitest: no display could be opened (DISPLAY and WAYLAND_DISPLAY name none that "
      "answers); to run on a virtual display, start it as: xvfb-run -a ibapitest\n",
      stderr);
  std::exit(1);
}

void TakeEndOfSessionSignals(std::function<void()> endSession) {
  static bool taken = false;
  if (taken) {
    return;
  }
  taken = true;
  const sigset_t sessionSignals = SessionSignals();
  pthread_sigmask(SIG_BLOCK, &sessionSignals, nullptr);
  pthread_atfork(nullptr, nullptr, &UnblockInChild);
  std::thread([sessionSignals, endSession = std::move(endSession)] {
    int received = 0;
    if (sigwait(&sessionSignals, &received) != 0) {
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(DeliveryMutex);
      QCoreApplication* application = QCoreApplication::instance();
      if (!Delivering || application == nullptr) {
        // Before the application exists, or while it goes, there is nothing to close.
        _exit(128 + received);
      }
      QMetaObject::invokeMethod(application, endSession, Qt::QueuedConnection);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    _exit(128 + received);
  }).detach();
}

void StopEndOfSessionDelivery() {
  const std::lock_guard<std::mutex> lock(DeliveryMutex);
  Delivering = false;
}

}  // namespace Vcl
