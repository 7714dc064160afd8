// Explaining a failed load from the loader's reason and the file it found.
#include "check/run/LoadExplanation.h"

#include <cstdint>
#include <fstream>

#include "check/CheckPlatform.h"

namespace check {

namespace {

constexpr unsigned long BadExeFormat = 193;  // ERROR_BAD_EXE_FORMAT
constexpr unsigned long ModNotFound = 126;   // ERROR_MOD_NOT_FOUND
constexpr unsigned long AccessDenied = 5;    // ERROR_ACCESS_DENIED

constexpr int ProgramBits = sizeof(void*) * 8;

std::string FileName(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Bitness(int libraryBits, const char* what) {
  const std::string library = std::to_string(libraryBits) + "-bit";
  const std::string program = std::to_string(ProgramBits) + "-bit";
  return "The file is a " + library + " " + what + ", but this program is " + program +
         ": it needs the " + program + " client library.";
}

std::string NotALibrary(FileKind kind) {
  if (kind == FileKind::Pe32 || kind == FileKind::Pe64) {
    return "The file is a Windows DLL, which this system cannot load: it needs a client library "
           "built for this system.";
  }
  return "The file is not a library of this system at all.";
}

std::string NothingFound(const LoadFailure& failure) {
  return "No file named " + FileName(failure.Name) + " was found in the " +
         std::to_string(failure.Searched.size()) +
         (failure.Searched.size() == 1 ? " folder" : " folders") + " searched.";
}

std::string Unreadable(const std::string& file) {
  return "The file " + file +
         " exists, but this user may not read it (or a folder on its path): the loader needs "
         "read permission on it.";
}

std::uint32_t Little(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  }
  return value;
}

}  // namespace

FileKind ProbeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return FileKind::Missing;
  }
  unsigned char head[64] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const std::streamsize got = in.gcount();
  if (got >= 5 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') {
    return head[4] == 1 ? FileKind::Elf32 : head[4] == 2 ? FileKind::Elf64 : FileKind::Other;
  }
  if (got == sizeof head && head[0] == 'M' && head[1] == 'Z') {
    // The PE header's offset is at 0x3c; its optional header's magic tells 32 from 64 bits.
    const std::uint32_t offset = Little(head + 0x3c, 4);
    unsigned char pe[26] = {};
    in.clear();
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(pe), sizeof pe);
    if (in.gcount() == sizeof pe && pe[0] == 'P' && pe[1] == 'E' && pe[2] == 0 && pe[3] == 0) {
      const std::uint32_t magic = Little(pe + 24, 2);
      return magic == 0x20b ? FileKind::Pe64 : FileKind::Pe32;
    }
  }
  return FileKind::Other;
}

std::optional<std::string> ExplainLoadFailure(const LoadFailure& failure) {
  const std::string& reason = failure.Reason;
  if (reason.find("wrong ELF class: ELFCLASS32") != std::string::npos) {
    return Bitness(32, "library");
  }
  if (reason.find("wrong ELF class: ELFCLASS64") != std::string::npos) {
    return Bitness(64, "library");
  }
  if (reason.find("invalid ELF header") != std::string::npos ||
      reason.find("file too short") != std::string::npos) {
    return NotALibrary(failure.Kind);
  }
  static const std::string cannotOpen = ": cannot open shared object file";
  if (const auto at = reason.find(cannotOpen); at != std::string::npos) {
    const std::string named = reason.substr(0, at);
    const bool itself = named == failure.Name || (failure.File && named == *failure.File) ||
                        (!failure.File && FileName(named) == FileName(failure.Name));
    if (reason.find("Permission denied", at) != std::string::npos) {
      if (!itself) {
        return "The library was found, but this user may not read a library it needs: " + named +
               ".";
      }
      const bool hasFolder = named.find_first_of("/\\") != std::string::npos;
      return Unreadable(hasFolder || !failure.File ? named : *failure.File);
    }
    if (itself) {
      return NothingFound(failure);
    }
    return "The library was found, but a library it needs is missing: " + named + ".";
  }
  if (failure.Code == BadExeFormat) {
    if (failure.Kind == FileKind::Pe32 && ProgramBits == 64) {
      return Bitness(32, "DLL");
    }
    if (failure.Kind == FileKind::Pe64 && ProgramBits == 32) {
      return Bitness(64, "DLL");
    }
    if (failure.Kind == FileKind::Other || failure.Kind == FileKind::Elf32 ||
        failure.Kind == FileKind::Elf64) {
      return std::string("The file is not a library of this system at all.");
    }
    return "The file is not a DLL for this " + std::to_string(ProgramBits) +
           "-bit program: most often it is a DLL of the other bitness.";
  }
  if (failure.Code == AccessDenied && failure.File) {
    return Unreadable(*failure.File);
  }
  if (failure.Code == ModNotFound) {
    if (failure.File) {
      return "The DLL was found at " + *failure.File + ", but a DLL it needs is missing.";
    }
    return NothingFound(failure);
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> NotRegularFileRefusal(
    const std::string& path, std::filesystem::file_type type) {
  using Type = std::filesystem::file_type;
  switch (type) {
    case Type::regular:
    case Type::none:
    case Type::not_found:
    case Type::unknown:
      return std::nullopt;
    case Type::directory: {
      const std::string example = (std::filesystem::path(path) / FirebirdClientName).string();
      return std::pair{path + ": Is a directory",
                       "The path names a folder, not a library file: name the library file "
                       "inside it, such as " +
                           example + "."};
    }
    case Type::fifo:
      return std::pair{path + ": Is a named pipe (FIFO), not a regular file.",
                       std::string("A named pipe is not a library: the loader would wait on it "
                                   "for a writer without end, so it was not opened.")};
    case Type::block:
    case Type::character:
      return std::pair{path + ": Is a device, not a regular file.",
                       std::string("A device is not a library: the loader could wait on it or "
                                   "read it without end, so it was not opened.")};
    case Type::socket:
      return std::pair{path + ": Is a socket, not a regular file.",
                       std::string("A socket is not a library, so it was not opened.")};
    default:
      break;
  }
  return std::pair{path + ": Is not a regular file.",
                   std::string("Only a regular file can be a library, so it was not opened.")};
}

}  // namespace check
