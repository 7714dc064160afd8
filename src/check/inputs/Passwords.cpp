// Reading the passwords file: its modes, its lines and their escapes, and the first-match rule.
#include "check/inputs/Passwords.h"

#include <cstdio>
#include <filesystem>

#include "check/inputs/InputFiles.h"

namespace check::fleet {

namespace {

bool IsAbsolute(const char* path) {
  return path != nullptr && *path != '\0' && std::filesystem::path(path).is_absolute();
}

void ToUpper(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
}

// A quoted name's text: `""` stands for one `"`.
std::string Unquoted(std::string_view inner) {
  std::string text;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    text += inner[i];
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') {
      ++i;
    }
  }
  return text;
}

}  // namespace

void WipeText(std::string& text) {
  text.resize(text.capacity());
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) {
    bytes[i] = '\0';
  }
  text.clear();
}

std::string DefaultPasswordsFile(const char* configHome, const char* home) {
  std::filesystem::path folder;
  if (IsAbsolute(configHome)) {
    folder = configHome;
  } else if (IsAbsolute(home)) {
    folder = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return (folder / "ibapitest" / "passwords").string();
}

PasswordBook& PasswordBook::operator=(PasswordBook&& other) noexcept {
  if (this != &other) {
    Wipe();
    entries_ = std::move(other.entries_);
  }
  return *this;
}

PasswordBook::~PasswordBook() { Wipe(); }

void PasswordBook::Wipe() {
  for (Entry& entry : entries_) {
    WipeText(entry.Password);
  }
  entries_.clear();
}

std::variant<PasswordBook, std::string> PasswordBook::Parse(std::string_view text,
                                                            const std::string& fileName) {
  PasswordBook book;
  // Room for every line up front: the entries never move, so no copy of a password is left
  // behind in memory given back.
  std::size_t lines = 1;
  for (const char c : text) {
    lines += c == '\n' ? 1 : 0;
  }
  book.entries_.reserve(lines);

  std::size_t lineNumber = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    ++lineNumber;
    std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(position, end - position);
    position = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    const auto refuse = [&](const std::string& what) {
      return "The passwords file \"" + fileName + "\", line " + std::to_string(lineNumber) + ": " +
             what + ".";
    };
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos || line[first] == '#') {
      continue;
    }
    if (line.find('\0') != std::string_view::npos) {
      return refuse("the line holds a NUL byte");
    }

    Entry& entry = book.entries_.emplace_back();
    // The password never outgrows its line, so it is never moved to a larger buffer.
    entry.Password.reserve(line.size());
    const auto drop = [&](const std::string& what) {
      WipeText(entry.Password);
      book.entries_.pop_back();
      return refuse(what);
    };
    Pattern* patterns[2] = {&entry.Database, &entry.User};
    std::size_t field = 0;
    patterns[0]->emplace_back();
    bool fieldEmpty[2] = {true, true};
    // Whether the user field begins and ends with a '"' that no backslash escapes, and its
    // length as read: such a field is a quoted name.
    bool userOpensQuote = false;
    bool userClosesQuote = false;
    std::size_t userLength = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      bool literal = false;
      if (c == '\\') {
        if (i + 1 == line.size()) {
          return drop("a backslash ends the line; write a backslash as \\\\");
        }
        c = line[++i];
        literal = true;
      }
      if (field == 1 && (literal || c != ':')) {
        userOpensQuote = userLength == 0 ? !literal && c == '"' : userOpensQuote;
        userClosesQuote = !literal && c == '"';
        ++userLength;
      }
      if (field == 2) {
        if (!literal && c == ':') {
          return drop("the line has more than three fields; write a colon in a password as \\:");
        }
        entry.Password += c;
        continue;
      }
      if (!literal && c == ':') {
        ++field;
        if (field < 2) {
          patterns[field]->emplace_back();
        }
        continue;
      }
      fieldEmpty[field] = false;
      if (!literal && c == '*') {
        patterns[field]->emplace_back();
      } else {
        patterns[field]->back() += c;
      }
    }
    if (field < 2) {
      return drop("the line has fewer than three fields; a line is DATABASE-PATTERN:USER:PASSWORD");
    }
    if (fieldEmpty[0] || fieldEmpty[1]) {
      return drop(fieldEmpty[0] ? "the database pattern is empty" : "the user is empty");
    }
    // As Firebird takes a user name: in double quotes as it is, otherwise in capitals.
    if (userOpensQuote && userClosesQuote && userLength >= 2) {
      entry.User.front().erase(0, 1);
      entry.User.back().pop_back();
      for (std::string& piece : entry.User) {
        piece = Unquoted(piece);
      }
      if (entry.User.size() == 1 && entry.User.front().empty()) {
        return drop("the user is empty");
      }
    } else {
      for (std::string& piece : entry.User) {
        ToUpper(piece);
      }
    }
  }
  return book;
}

std::variant<PasswordBook, std::string> PasswordBook::Read(const std::string& path,
                                                           bool mustExist) {
  const std::string named = "The passwords file \"" + path + "\"";
  OpenedFile opened = OpenRegularFile(path, MaxPasswordsFileBytes);
  if (!opened.File) {
    if (opened.Missing && !mustExist) {
      return PasswordBook();
    }
    return named + " " + opened.Refusal + ".";
  }
  if (const auto mode = OpenToOthers(opened.File.get())) {
    return named + " may be used by its group or by others (mode " + *mode +
           "), so it is not read; make it private to its owner with chmod 600.";
  }
  std::string text;
  text.reserve(MaxPasswordsFileBytes + 1);
  char chunk[4096];
  for (;;) {
    const std::size_t count = std::fread(chunk, 1, sizeof chunk, opened.File.get());
    text.append(chunk, count);
    if (count < sizeof chunk || text.size() > MaxPasswordsFileBytes) {
      break;
    }
  }
  volatile char* scratch = chunk;
  for (std::size_t i = 0; i < sizeof chunk; ++i) {
    scratch[i] = '\0';
  }
  std::variant<PasswordBook, std::string> result =
      std::ferror(opened.File.get()) != 0
          ? std::variant<PasswordBook, std::string>(named + " could not be read to its end.")
      : text.size() > MaxPasswordsFileBytes
          ? std::variant<PasswordBook, std::string>(named + " holds more than the " +
                                                    std::to_string(MaxPasswordsFileBytes) +
                                                    " bytes it may hold.")
          : Parse(text, path);
  WipeText(text);
  return result;
}

bool PasswordBook::Matches(const Pattern& pattern, std::string_view text) {
  // The first piece anchors the start and the last the end; the pieces between are found
  // leftmost in order, which is enough for wildcards that match any text.
  if (pattern.size() == 1) {
    return text == pattern.front();
  }
  const std::string& head = pattern.front();
  const std::string& tail = pattern.back();
  if (text.size() < head.size() + tail.size() || text.substr(0, head.size()) != head ||
      text.substr(text.size() - tail.size()) != tail) {
    return false;
  }
  std::size_t at = head.size();
  const std::size_t limit = text.size() - tail.size();
  for (std::size_t i = 1; i + 1 < pattern.size(); ++i) {
    const std::size_t found = text.substr(0, limit).find(pattern[i], at);
    if (found == std::string_view::npos) {
      return false;
    }
    at = found + pattern[i].size();
  }
  return true;
}

std::string FirebirdUserName(std::string_view user) {
  if (user.size() >= 2 && user.front() == '"' && user.back() == '"') {
    return Unquoted(user.substr(1, user.size() - 2));
  }
  std::string name(user);
  ToUpper(name);
  return name;
}

std::optional<std::string> PasswordBook::Find(std::string_view database,
                                              std::string_view user) const {
  const std::string name = FirebirdUserName(user);
  for (const Entry& entry : entries_) {
    if (Matches(entry.Database, database) && Matches(entry.User, name)) {
      return entry.Password;
    }
  }
  return std::nullopt;
}

}  // namespace check::fleet
