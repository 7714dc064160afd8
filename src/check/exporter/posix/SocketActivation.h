// The listening socket a service manager hands over (systemd's socket activation: LISTEN_FDS
// and LISTEN_PID), which the exporter serves on instead of binding --listen.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "check/exporter/posix/Listener.h"

namespace check::exporter {

// The socket handed to this process, made close-on-exec, with the address it is bound to;
// nothing when none was (no LISTEN_FDS, or one meant for another process). Refused, with a
// sentence: more than one socket, or one that is not a listening TCP or stream socket. The
// variables are unset either way, so that no later child takes them for its own.
std::optional<std::variant<Listening, std::string>> TakeActivatedListener();

}  // namespace check::exporter
