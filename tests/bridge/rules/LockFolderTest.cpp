// The engine's lock folder: the per-user default, and the choice among candidates on a file
// system of folders, files and links that the test makes up.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "clientlib/bridge/rules/LockFolder.h"

namespace {

struct LockCase {
  const char* runtimeDir;
  const char* cacheHome;
  const char* home;
  std::string folder;
};

void PrintTo(const LockCase& c, std::ostream* out) { *out << '"' << c.folder << '"'; }

class LockFolders : public testing::TestWithParam<LockCase> {};

TEST_P(LockFolders, ArePerUser) {
  const LockCase& c = GetParam();
  EXPECT_EQ(bridge::DefaultLockFolder(c.runtimeDir, c.cacheHome, c.home), c.folder)
      << "XDG_RUNTIME_DIR=" << (c.runtimeDir ? c.runtimeDir : "(unset)")
      << " XDG_CACHE_HOME=" << (c.cacheHome ? c.cacheHome : "(unset)")
      << " HOME=" << (c.home ? c.home : "(unset)");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockFolders,
    testing::Values(
        LockCase{"/run/user/1000", "/home/u/.cache", "/home/u",
                 "/run/user/1000/gds32-bridge/firebird-lock"},
        LockCase{nullptr, "/home/u/cache", "/home/u", "/home/u/cache/gds32-bridge/firebird-lock"},
        LockCase{"relative", "", "/home/u", "/home/u/.cache/gds32-bridge/firebird-lock"},
        LockCase{"", nullptr, "/root/", "/root/.cache/gds32-bridge/firebird-lock"},
        LockCase{nullptr, nullptr, "/", "/.cache/gds32-bridge/firebird-lock"},
        LockCase{nullptr, nullptr, "home", ""}, LockCase{nullptr, nullptr, nullptr, ""}));

// ---- Choosing the lock folder --------------------------------------------------------------

using bridge::PathFacts;
constexpr unsigned User = 1000;
constexpr unsigned Other = 1001;

PathFacts FolderOf(unsigned owner, unsigned mode) {
  return {PathFacts::Kind::Folder, owner, mode, ""};
}

// A file system of folders, files and links as the rule sees it. Folders it makes are the
// user's, mode 0700, unless the path is one that refuses.
struct FakeSystem {
  std::map<std::string, PathFacts> paths;
  std::set<std::string> refuseToMake;
  std::vector<std::string> made;

  bridge::LockFolderSystem System() {
    bridge::LockFolderSystem system;
    system.User = User;
    system.Inspect = [this](const std::string& path, bool follow) {
      const auto found = paths.find(path);
      if (found == paths.end()) {
        return PathFacts{};
      }
      // A link in the fake leads to a folder of the user's own.
      if (follow && found->second.Type == PathFacts::Kind::Link) {
        return FolderOf(User, 0700);
      }
      return found->second;
    };
    system.MakeFolder = [this](const std::string& path) -> std::string {
      if (refuseToMake.count(path) != 0) {
        return "Permission denied";
      }
      made.push_back(path);
      paths[path] = FolderOf(User, 0700);
      return {};
    };
    return system;
  }
};

struct LockChoiceCase {
  const char* name;
  std::map<std::string, PathFacts> paths;
  std::set<std::string> refuseToMake;
  std::string folder;                   // the choice, empty for none
  std::vector<std::string> passedOver;  // in order
  std::vector<std::string> made;        // in order
};

void PrintTo(const LockChoiceCase& c, std::ostream* out) { *out << c.name; }

class LockFolderChoices : public testing::TestWithParam<LockChoiceCase> {};

TEST_P(LockFolderChoices, TakeTheFirstFolderOfTheUsersOwn) {
  const LockChoiceCase& c = GetParam();
  FakeSystem fake{c.paths, c.refuseToMake, {}};
  const auto candidates =
      bridge::LockFolderCandidates("/run/user/1000", "/home/u/cache", "/home/u");
  const bridge::LockFolderChoice choice = bridge::ChooseLockFolder(candidates, fake.System());
  EXPECT_EQ(choice.Folder, c.folder) << c.name;
  EXPECT_EQ(choice.PassedOver, c.passedOver) << c.name;
  EXPECT_EQ(fake.made, c.made) << c.name;
}

const std::string Run = "/run/user/1000";
const std::string RunLock = Run + "/gds32-bridge/firebird-lock";
const std::string Cache = "/home/u/cache";
const std::string CacheLock = Cache + "/gds32-bridge/firebird-lock";
const std::string HomeCache = "/home/u/.cache";
const std::string HomeLock = HomeCache + "/gds32-bridge/firebird-lock";
const PathFacts Mine = FolderOf(User, 0700);
const PathFacts Theirs = FolderOf(Other, 0700);
const PathFacts RootsShared = FolderOf(0, 0755);
const PathFacts AFile{PathFacts::Kind::Other, User, 0600, ""};
const PathFacts ALink{PathFacts::Kind::Link, User, 0777, ""};

INSTANTIATE_TEST_SUITE_P(
    Table, LockFolderChoices,
    testing::Values(
        LockChoiceCase{"the runtime folder, made inside it",
                       {{Run, Mine}},
                       {},
                       RunLock,
                       {},
                       {Run + "/gds32-bridge", RunLock}},
        LockChoiceCase{"an existing lock folder, used as it is",
                       {{Run, Mine}, {Run + "/gds32-bridge", Mine}, {RunLock, Mine}},
                       {},
                       RunLock,
                       {},
                       {}},
        LockChoiceCase{"another user's runtime folder",
                       {{Run, Theirs}, {Cache, Mine}},
                       {},
                       CacheLock,
                       {"\"" + RunLock + "\": \"" + Run +
                        "\" belongs to user 1001, not to the running user 1000."},
                       {Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{"a runtime folder writable by the group",
                       {{Run, FolderOf(User, 0770)}, {Cache, Mine}},
                       {},
                       CacheLock,
                       {"\"" + RunLock + "\": \"" + Run + "\" is open to other users (mode 0770)."},
                       {Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{
            "a lock folder that others may read",
            {{Run, Mine},
             {Run + "/gds32-bridge", Mine},
             {RunLock, FolderOf(User, 0750)},
             {Cache, Mine}},
            {},
            CacheLock,
            {"\"" + RunLock + "\": \"" + RunLock + "\" is open to other users (mode 0750)."},
            {Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{"a world-writable lock folder of another user",
                       {{Run, Mine},
                        {Run + "/gds32-bridge", Mine},
                        {RunLock, FolderOf(Other, 0777)},
                        {Cache, Mine}},
                       {},
                       CacheLock,
                       {"\"" + RunLock + "\": \"" + RunLock +
                        "\" belongs to user 1001, not to the running user 1000."},
                       {Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{"a file in the place of the bridge's folder",
                       {{Run, Mine}, {Run + "/gds32-bridge", AFile}, {Cache, Mine}},
                       {},
                       CacheLock,
                       {"\"" + RunLock + "\": \"" + Run + "/gds32-bridge\" is not a folder."},
                       {Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{
            "a link in the place of the lock folder",
            {{Run, Mine}, {Run + "/gds32-bridge", Mine}, {RunLock, ALink}, {Cache, Mine}},
            {},
            CacheLock,
            {"\"" + RunLock + "\": \"" + RunLock + "\" is a symbolic link, not a folder."},
            {Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{"a runtime folder that is a link to the user's own",
                       {{Run, ALink}},
                       {},
                       RunLock,
                       {},
                       {Run + "/gds32-bridge", RunLock}},
        LockChoiceCase{
            "missing bases, made inside the user's home",
            {{"/run", RootsShared}, {"/home/u", Mine}},
            {},
            CacheLock,
            {"\"" + RunLock + "\": \"/run\" belongs to user 0, not to the running user 1000."},
            {Cache, Cache + "/gds32-bridge", CacheLock}},
        LockChoiceCase{
            "a folder that cannot be made",
            {{Run, Mine}, {Cache, Mine}, {HomeCache, Mine}},
            {Run + "/gds32-bridge", CacheLock},
            HomeLock,
            {"\"" + RunLock + "\": \"" + Run +
                 "/gds32-bridge\" could not be made: Permission denied.",
             "\"" + CacheLock + "\": \"" + CacheLock + "\" could not be made: Permission denied."},
            {Cache + "/gds32-bridge", HomeCache + "/gds32-bridge", HomeLock}},
        LockChoiceCase{
            "none usable",
            {{Run, Theirs}, {Cache, FolderOf(User, 0777)}, {"/home/u", Mine}, {HomeCache, AFile}},
            {},
            "",
            {"\"" + RunLock + "\": \"" + Run +
                 "\" belongs to user 1001, not to the running user 1000.",
             "\"" + CacheLock + "\": \"" + Cache + "\" is open to other users (mode 0777).",
             "\"" + HomeLock + "\": \"" + HomeCache + "\" is not a folder."},
            {}}));

TEST(LockFolderChoices, WithNoCandidateSayWhy) {
  FakeSystem fake;
  const bridge::LockFolderChoice choice = bridge::ChooseLockFolder(
      bridge::LockFolderCandidates(nullptr, "relative", ""), fake.System());
  EXPECT_EQ(choice.Folder, "");
  EXPECT_EQ(choice.PassedOver, std::vector<std::string>{"XDG_RUNTIME_DIR, XDG_CACHE_HOME and HOME "
                                                        "name no absolute folder."});
}

TEST(LockFolderCandidates, ComeInOrderEachOnce) {
  const auto candidates = bridge::LockFolderCandidates("/run/user/7/", "/home/u/.cache", "/home/u");
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates[0].Folder, "/run/user/7/gds32-bridge/firebird-lock");
  EXPECT_EQ(candidates[0].Base, "/run/user/7");
  EXPECT_EQ(candidates[1].Folder, "/home/u/.cache/gds32-bridge/firebird-lock");
}

}  // namespace
