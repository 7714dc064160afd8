// The cause catalogue: one entry per cause with its sentences, fixes that name the setting.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "check/diagnosis/Causes.h"
#include "check/diagnosis/ClientSettings.h"
#include "check/diagnosis/ConnectionName.h"
#include "check/diagnosis/DatabaseFile.h"
#include "check/diagnosis/RetryPlan.h"
#include "check/diagnosis/WireProbe.h"
#include "interface/ClientCodes.h"

namespace check::diagnosis {
namespace {

TEST(CauseCatalogue, HasOneEntryPerCauseWithItsSentences) {
  std::set<std::string> keys;
  std::size_t index = 0;
  for (const CauseEntry& entry : CauseCatalogue()) {
    SCOPED_TRACE(entry.Key);
    EXPECT_EQ(static_cast<std::size_t>(entry.Id), index++);
    EXPECT_TRUE(keys.insert(entry.Key).second);
    EXPECT_EQ(CauseByKey(entry.Key), entry.Id);
    const std::string text = entry.Text;
    EXPECT_TRUE(!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
                text.back() == '.');
    if (entry.Fix != nullptr) {
      const std::string fix = entry.Fix;
      EXPECT_TRUE(!fix.empty() && std::isupper(static_cast<unsigned char>(fix[0])) &&
                  fix.back() == '.');
    }
  }
  EXPECT_EQ(&DescribeCause(CauseId::CredentialsFromEnvironment), &CauseCatalogue().back());
  EXPECT_FALSE(CauseByKey("no_such_cause"));
}

TEST(CauseCatalogue, FixesNameTheSettingAndTheFile) {
  const std::pair<CauseId, std::vector<const char*>> table[] = {
      {CauseId::AuthPluginMismatch, {"AuthClient", "AuthServer", "firebird.conf"}},
      {CauseId::WireCryptMismatch, {"WireCrypt", "firebird.conf"}},
      {CauseId::LegacyAuthWithoutEncryption, {"AuthServer", "WireCrypt", "firebird.conf"}},
      {CauseId::ProviderMissing, {"Providers", "firebird.conf"}},
      {CauseId::AliasUnknown, {"databases.conf"}},
      {CauseId::LockFolder, {"FIREBIRD_LOCK"}},
      {CauseId::DatabaseInUse, {"ServerMode", "firebird.conf"}},
      {CauseId::PortSyntax, {"host/PORT:path"}},
      {CauseId::OdsUnsupported, {"gbak"}},
      {CauseId::CredentialsFromEnvironment, {"ISC_USER", "ISC_PASSWORD"}},
  };
  for (const auto& [id, words] : table) {
    const CauseEntry& entry = DescribeCause(id);
    ASSERT_NE(entry.Fix, nullptr) << entry.Key;
    for (const char* word : words) {
      EXPECT_NE(std::string(entry.Fix).find(word), std::string::npos)
          << entry.Key << "'s fix does not name " << word << ": " << entry.Fix;
    }
  }
}

}  // namespace
}  // namespace check::diagnosis
