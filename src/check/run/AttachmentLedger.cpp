// The process's count of the checker's attachments, on atomic counters.
#include "check/run/AttachmentLedger.h"

#include <atomic>

#include "check/diagnosis/ConnectionName.h"

namespace check {

namespace {

std::atomic<std::size_t> Embedded{0};
std::atomic<std::size_t> Remote{0};
std::atomic<std::size_t> Failed{0};
std::atomic<std::size_t> Open{0};

}  // namespace

void NoteAttached(const std::string& name, bool firebirdClient) {
  diagnosis::NameInput input;
  input.Name = name;
  input.DriveLetters = true;
  const bool remote =
      firebirdClient && diagnosis::ReadConnectionName(input).Route == diagnosis::RouteKind::Remote;
  (remote ? Remote : Embedded).fetch_add(1);
  Open.fetch_add(1);
}

void NoteFailedAttach() { Failed.fetch_add(1); }

void NoteDetached() { Open.fetch_sub(1); }

AttachmentCounts CountAttachments() {
  AttachmentCounts counts;
  counts.Embedded = Embedded.load();
  counts.Remote = Remote.load();
  counts.Failed = Failed.load();
  counts.Open = Open.load();
  return counts;
}

bool MayEndWithoutLibraryExit(const AttachmentCounts& counts) {
  return counts.Remote > 0 && counts.Embedded == 0 && counts.Failed == 0 && counts.Open == 0;
}

}  // namespace check
