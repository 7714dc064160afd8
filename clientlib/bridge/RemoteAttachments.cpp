// Notes and finds the attachments to servers and the handles issued on them.
#include "clientlib/bridge/RemoteAttachments.h"

namespace bridge {

void RemoteAttachments::Add(HandleKind kind, std::uint32_t handle,
                            const RemoteAttachment& attachment) {
  if (handle == 0) {
    return;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (kind == HandleKind::Database) {
    servers_[handle] = attachment.Server;
  } else {
    owners_[Key(kind, handle)] = attachment.Database;
  }
}

void RemoteAttachments::Remove(HandleKind kind, std::uint32_t handle) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (kind == HandleKind::Database) {
    servers_.erase(handle);
  } else {
    owners_.erase(Key(kind, handle));
  }
}

std::optional<RemoteAttachment> RemoteAttachments::Find(HandleKind kind, std::uint32_t handle) {
  const std::lock_guard<std::mutex> lock(mutex_);
  isc_db_handle database = handle;
  if (kind != HandleKind::Database) {
    const auto owner = owners_.find(Key(kind, handle));
    if (owner == owners_.end()) {
      return std::nullopt;
    }
    database = owner->second;
  }
  const auto server = servers_.find(database);
  if (server == servers_.end()) {
    return std::nullopt;
  }
  return RemoteAttachment{database, server->second};
}

std::uint64_t RemoteAttachments::Key(HandleKind kind, std::uint32_t handle) {
  return (static_cast<std::uint64_t>(kind) << 32) | handle;
}

// Never destroyed: a helper thread that outlives the caller's attach may still end its
// attachment while the process ends.
RemoteAttachments& Remote() {
  static RemoteAttachments& instance = *new RemoteAttachments;
  return instance;
}

}  // namespace bridge
