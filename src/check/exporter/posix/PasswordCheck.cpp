// bcrypt through libcrypt's crypt_r: the system verifies, no hash code of ours.
#include "check/exporter/posix/PasswordCheck.h"

#include <crypt.h>

#include <algorithm>
#include <memory>

namespace check::exporter {

namespace {

constexpr int DefaultCost = 10;

int CostOf(const std::string& hash) { return (hash[4] - '0') * 10 + (hash[5] - '0'); }

// `phrase` hashed with the setting (or hash) `setting`; empty when crypt_r refuses it.
std::string Hash(const std::string& phrase, const std::string& setting) {
  // crypt_data is large (tens of KiB): on the heap, one per call, so that calls on several
  // threads share nothing.
  const auto data = std::make_unique<crypt_data>();
  const char* hashed = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  // libxcrypt answers a refusal with a failure token starting with "*", never a "$" hash.
  if (hashed == nullptr || hashed[0] != '$') {
    return {};
  }
  return hashed;
}

// Compares every byte whatever the first difference, so that the time says nothing of where
// the texts differ.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace

PasswordCheck::PasswordCheck(std::map<std::string, std::string, std::less<>> users)
    : users_(std::move(users)) {
  if (users_.empty()) {
    return;
  }
  int cost = DefaultCost;
  for (const auto& [user, hash] : users_) {
    cost = std::max(cost, CostOf(hash));
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE] = {};
  // A null random source: libcrypt takes its salt from the system's.
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                       sizeof setting) != nullptr) {
    standIn_ = Hash("a phrase no user is given", setting);
  }
  if (standIn_.empty()) {
    // Any hash of that cost serves: it only costs the same time.
    standIn_ = users_.begin()->second;
  }
}

bool PasswordCheck::Verify(std::string_view user, std::string_view password) const {
  const auto found = users_.find(user);
  const bool known = found != users_.end();
  const std::string& expected = known ? found->second : standIn_;
  const bool clean = password.find('\0') == std::string_view::npos;
  const std::string hashed = Hash(clean ? std::string(password) : std::string(), expected);
  return SameText(hashed, expected) && known && clean;
}

}  // namespace check::exporter
