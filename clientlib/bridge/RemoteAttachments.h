// The registry of attachments to servers: every open one by its database handle, with the
// transactions, statements and blobs issued on it, so that a call on any of them is bounded.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "clientlib/bridge/ClientEntries.h"
#include "interface/ClientInterface.h"

namespace bridge {

// A remote attachment as a call on it needs to know it.
struct RemoteAttachment {
  isc_db_handle Database = 0;
  std::string Server;
};

// Every open attachment to a server, by database handle, and the transactions, statements
// and blobs that the library issued on them. Attachments opened in the caller's own process
// are not kept: their calls need no bound. Safe to use from any thread.
class RemoteAttachments {
 public:
  // Notes `handle` (0 is never noted) as issued on `attachment`; a database handle notes the
  // attachment itself.
  void Add(HandleKind kind, std::uint32_t handle, const RemoteAttachment& attachment);

  // Forgets `handle`; nothing happens when it was not noted.
  void Remove(HandleKind kind, std::uint32_t handle);

  // The attachment that `handle` belongs to, or nothing when it is no remote one's.
  std::optional<RemoteAttachment> Find(HandleKind kind, std::uint32_t handle);

 private:
  static std::uint64_t Key(HandleKind kind, std::uint32_t handle);

  std::mutex mutex_;
  std::map<isc_db_handle, std::string> servers_;
  std::map<std::uint64_t, isc_db_handle> owners_;
};

// The one registry of the process.
RemoteAttachments& Remote();

}  // namespace bridge
