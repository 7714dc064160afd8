// The library discovery of a run: the folders searched, the other candidate files on that
// search, the file a failed load found, and the Firebird library behind a bridge.
// What cannot be read (a folder, a link) is left out of the answers, never raised; raises
// nothing but std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace check {

// The folders the load of `library` looks in: the folder of a name with a path separator
// (absolute; "." for none), else `folders`, the loader's search for a bare name.
std::vector<std::string> SearchedFolders(const std::string& library,
                                         const std::vector<std::string>& folders);

// Every other file of `library`'s file name, or of Firebird's client library, in `folders`,
// absolute and each file once, leaving out `loaded`.
std::vector<std::string> OtherCandidates(const std::string& library,
                                         const std::vector<std::string>& folders,
                                         const std::optional<std::string>& loaded);

// The file that a load of `library` meant: the named file itself for a path, else the first
// file of that name in `searched`; nothing when there is none.
std::optional<std::string> FileOnSearch(const std::string& library,
                                        const std::vector<std::string>& searched);

// The Firebird client library that a bridge at `loaded` loaded behind itself: after the attach,
// a Firebird client library in the process that is not the loaded file itself. Nothing when
// `loaded` is Firebird's own library, or none is found.
std::optional<std::string> LibraryBehind(const std::optional<std::string>& loaded);

}  // namespace check
