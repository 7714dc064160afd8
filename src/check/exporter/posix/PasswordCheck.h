// Checks HTTP basic-auth credentials against the web configuration's bcrypt hashes with the
// system's crypt_r, taking the same time whether the user is known or not.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace check::exporter {

class PasswordCheck {
 public:
  // `users` maps names to bcrypt hashes (IsBcryptHash). A stand-in hash of the users' highest
  // cost is made here, for the names no user has.
  explicit PasswordCheck(std::map<std::string, std::string, std::less<>> users);

  // True when no login is asked for.
  bool Open() const { return users_.empty(); }

  // True when `user` is a user and `password` matches its hash. A name no user has, or a
  // password holding a NUL byte, is refused only after one bcrypt of the same cost, so that
  // the answer's time says nothing about which names exist.
  bool Verify(std::string_view user, std::string_view password) const;

 private:
  std::map<std::string, std::string, std::less<>> users_;
  std::string standIn_;
};

}  // namespace check::exporter
