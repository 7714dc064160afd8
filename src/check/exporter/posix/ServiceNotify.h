// Tells the service manager how the exporter stands (systemd's sd_notify), where one asked.
#pragma once

namespace check::exporter {

// READY=1 once the exporter serves; STOPPING=1 as it stops. Nothing when the process was not
// started by a service manager that listens (no NOTIFY_SOCKET).
void NotifyReady();
void NotifyStopping();

}  // namespace check::exporter
