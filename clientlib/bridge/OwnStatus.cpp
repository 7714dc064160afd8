// The bridge's own status vectors: kept texts, the vector layout, and their formatting.
#include "clientlib/bridge/OwnStatus.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

namespace bridge {

namespace {

constexpr std::size_t WordsPerMessage = 4;

// Every text the bridge has reported, once each. Nodes of a set never move, so the addresses
// handed out stay valid for the life of the process.
class KeptTexts {
 public:
  const char* Keep(std::string_view text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return texts_.emplace(text).first->c_str();
  }

  bool Holds(const char* text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(texts_.begin(), texts_.end(),
                       [text](const std::string& kept) { return kept.c_str() == text; });
  }

 private:
  std::mutex mutex_;
  std::set<std::string> texts_;
};

// Never destroyed: a helper thread that outlives the caller's call may still keep a text
// while the process ends.
KeptTexts& Kept() {
  static KeptTexts& instance = *new KeptTexts;
  return instance;
}

const char* AsText(ISC_STATUS word) { return reinterpret_cast<const char*>(word); }

}  // namespace

ISC_STATUS ReportOwnFailure(ISC_STATUS* status, const std::vector<std::string>& messages) {
  if (status == nullptr) {
    return OwnFailureCode;
  }
  std::size_t at = 0;
  for (std::size_t index = 0; index < messages.size() && index < MaxOwnMessages; ++index) {
    status[at++] = isc_arg_gds;
    status[at++] = OwnFailureCode;
    status[at++] = isc_arg_string;
    status[at++] = reinterpret_cast<ISC_STATUS>(Kept().Keep(messages[index]));
  }
  if (at == 0) {
    status[at++] = isc_arg_gds;
    status[at++] = OwnFailureCode;
    status[at++] = isc_arg_string;
    status[at++] = reinterpret_cast<ISC_STATUS>(Kept().Keep("The bridge gds32.dll failed."));
  }
  status[at] = isc_arg_end;
  static_assert(MaxOwnMessages * WordsPerMessage + 1 <= StatusVectorLength);
  return OwnFailureCode;
}

std::optional<ISC_LONG> InterpretOwnMessage(char* buffer, const ISC_STATUS** cursor) {
  return InterpretOwnMessage(buffer, CallerMessageBufferSize, cursor);
}

std::optional<ISC_LONG> InterpretOwnMessage(char* buffer, std::size_t size,
                                            const ISC_STATUS** cursor) {
  if (buffer == nullptr || cursor == nullptr || *cursor == nullptr) {
    return std::nullopt;
  }
  const ISC_STATUS* words = *cursor;
  if (words[0] != isc_arg_gds || words[1] != OwnFailureCode || words[2] != isc_arg_string ||
      !Kept().Holds(AsText(words[3]))) {
    return std::nullopt;
  }
  if (size == 0) {
    return 0;
  }
  const char* text = AsText(words[3]);
  const std::size_t room = size - 1;
  constexpr std::string_view Cut = "...";
  std::size_t length = std::strlen(text);
  if (length > room) {
    const std::size_t kept = room > Cut.size() ? room - Cut.size() : room;
    std::memcpy(buffer, text, kept);
    std::memcpy(buffer + kept, Cut.data(), room - kept);
    length = room;
  } else {
    std::memcpy(buffer, text, length);
  }
  buffer[length] = '\0';
  *cursor = words + WordsPerMessage;
  return static_cast<ISC_LONG>(std::max<std::size_t>(length, 1));
}

void KeepStatusTexts(ISC_STATUS* status) {
  if (status == nullptr) {
    return;
  }
  // Every argument is its kind and one word, but a counted string, which has two.
  for (int at = 0; at < StatusVectorLength && status[at] != isc_arg_end;) {
    const ISC_STATUS kind = status[at];
    if (kind == isc_arg_cstring && at + 2 < StatusVectorLength) {
      const char* text = AsText(status[at + 2]);
      if (text != nullptr) {
        const auto length = static_cast<std::size_t>(status[at + 1]);
        status[at + 2] = reinterpret_cast<ISC_STATUS>(Kept().Keep(std::string_view(text, length)));
      }
      at += 3;
      continue;
    }
    if ((kind == isc_arg_string || kind == isc_arg_interpreted || kind == isc_arg_sql_state) &&
        at + 1 < StatusVectorLength && status[at + 1] != 0) {
      status[at + 1] = reinterpret_cast<ISC_STATUS>(Kept().Keep(AsText(status[at + 1])));
    }
    at += 2;
  }
}

}  // namespace bridge
