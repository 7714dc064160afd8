// sd_notify through libsystemd.
#include "check/exporter/posix/ServiceNotify.h"

#include <systemd/sd-daemon.h>

namespace check::exporter {

void NotifyReady() { sd_notify(0, "READY=1\nSTATUS=Serving probes"); }

// The variable is unset once the last word is told.
void NotifyStopping() { sd_notify(1, "STOPPING=1"); }

}  // namespace check::exporter
