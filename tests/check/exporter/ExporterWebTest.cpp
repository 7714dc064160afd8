// The exporter behind its web configuration: TLS with a throwaway certificate made by openssl,
// client certificates signed by a throwaway CA, and basic auth with a bcrypt hash; checked
// through curl against a real server's probe.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "tests/check/exporter/ExporterSupport.h"
#include "tests/support/EngineSupport.h"
#include "tests/support/FirebirdServer.h"

namespace {

using namespace enginetest;
using namespace exportertest;

// Runs openssl with `arguments`; fails the test with its output when it fails.
bool RunOpenssl(const std::vector<std::string>& arguments) {
  // OPENSSL_PROGRAM comes first as the program to run, so callers pass just the subcommand and its
  // options.
  std::vector<std::string> command = {OPENSSL_PROGRAM};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const ProgramRun run = RunProgram(command, {}, "", std::chrono::seconds(60));
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  // EXPECT records the failure without leaving the function, so the caller still gets false and
  // can stop its && chain.
  return run.ExitCode == 0;
}

// Hashes with bcrypt at cost 8, which is 2^8 = 256 rounds and keeps the test quick. The null
// random bytes with length 0 make crypt_gensalt_rn draw the salt itself, so the hash differs on
// each run and can't be compared with a fixed string.
std::string BcryptOf(const std::string& password) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE] = {};
  crypt_gensalt_rn("$2b$", 8, nullptr, 0, setting, sizeof setting);
  crypt_data data{};
  std::string hash = crypt_r(password.c_str(), setting, &data);
  // Index 2 is the variant letter: "$2b$08$..." becomes "$2y$08$...". The login test searches
  // answers for "$2y$", so the two must change together.
  hash[2] = 'y';  // as htpasswd -B writes it
  return hash;
}

// Shares one database server and two exporters among its tests: login_ asks for a password,
// certificates_ for a client certificate. Counters in an exporter therefore carry over from test
// to test, and the exact counts checked below hold only while no other test adds to them.
class ExporterWeb : public testing::Test {
 protected:
  // Runs once before the first test. Failures are gathered in ok_ instead of asserted here, and
  // SetUp turns them into a failure of each test.
  static void SetUpTestSuite() {
    server_ = std::make_unique<SuiteServer>("/data/web.fdb");
    folder_ = std::make_unique<TemporaryFolder>();
    const std::string& f = folder_->Path();
    // The server's certificate for 127.0.0.1, a CA, and a client certificate it signed.
    ok_ = RunOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                      f + "/server.key", "-out", f + "/server.pem"}) &&
          RunOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                      "/CN=test CA", "-keyout", f + "/ca.key", "-out", f + "/ca.pem"}) &&
          RunOpenssl({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=prometheus", "-keyout",
                      f + "/client.key", "-out", f + "/client.csr"}) &&
          RunOpenssl({"x509", "-req", "-in", f + "/client.csr", "-CA", f + "/ca.pem", "-CAkey",
                      f + "/ca.key", "-CAcreateserial", "-days", "1", "-out", f + "/client.pem"}) &&
          RunOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                      "/CN=stranger", "-keyout", f + "/stranger.key", "-out", f + "/stranger.pem"});
    // The -nodes option leaves the key unencrypted, so the file mode is what keeps it to its
    // owner.
    chmod((f + "/server.key").c_str(), 0600);
    target_ = server_->Address() + ":" + server_->Database();
    WriteFile(f + "/targets", target_ + "\n");
    WriteFile(f + "/passwords",
              PasswordsField(server_->Address()) + "*:*:" + server_->Password() + "\n");
    chmod((f + "/passwords").c_str(), 0600);
    // Paths relative to the configuration's folder, as the toolkit reads them.
    WriteFile(f + "/web.yml",
              "tls_server_config:\n  cert_file: server.pem\n  key_file: "
              "server.key\nbasic_auth_users:\n  prometheus: " +
                  BcryptOf(RightPassword) + "\n");
    // No basic_auth_users here: the client certificate alone decides. ca.pem signed client.pem,
    // while stranger.pem is self-signed and so has no chain to it.
    WriteFile(f + "/mtls.yml",
              "tls_server_config:\n  cert_file: server.pem\n  key_file: "
              "server.key\n  client_auth_type: RequireAndVerifyClientCert\n  "
              "client_ca_file: ca.pem\n  min_version: TLS12\n");
    const std::vector<std::string> common = {"--targets",      f + "/targets", "--passwords",
                                             f + "/passwords", "--user",       "SYSDBA"};
    std::vector<std::string> withLogin = common;
    withLogin.insert(withLogin.end(), {"--web.config.file", f + "/web.yml"});
    std::vector<std::string> withCertificates = common;
    withCertificates.insert(withCertificates.end(), {"--web.config.file", f + "/mtls.yml"});
    login_ = std::make_unique<ExporterProcess>();
    certificates_ = std::make_unique<ExporterProcess>();
    // The && order matters: neither exporter starts unless the certificates were made and the
    // server is up, and the second waits for the first to succeed.
    ok_ = ok_ && server_->Started() && login_->Start(withLogin) &&
          certificates_->Start(withCertificates);
  }
  // The exporters go first, since they probe the server and were started on files in the folder.
  static void TearDownTestSuite() {
    login_.reset();
    certificates_.reset();
    server_.reset();
    folder_.reset();
  }
  // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the shared
  // pointers without checking them.
  void SetUp() override { ASSERT_TRUE(ok_) << "the set-up failed"; }

  // Escapes just the two reserved characters a target here contains: "host:1234:/data/web.fdb"
  // becomes "host%3A1234%3A%2Fdata%2Fweb.fdb". A database path with a space, "&" or "%" would need
  // more cases.
  static std::string ProbePath() {
    std::string escaped;
    for (const char c : target_) {
      escaped += c == ':' ? "%3A" : c == '/' ? "%2F" : std::string(1, c);
    }
    return "/probe?target=" + escaped;
  }

  static constexpr const char* RightPassword = "correct horse staple";
  static inline std::unique_ptr<SuiteServer> server_;
  static inline std::unique_ptr<TemporaryFolder> folder_;
  static inline std::unique_ptr<ExporterProcess> login_, certificates_;
  static inline std::string target_;
  static inline bool ok_ = false;
};

// The credentials are extra curl options, so an empty list means a request with no Authorization
// header.
struct LoginCase {
  const char* name;
  std::vector<std::string> credentials;
  int status;
};

// The wrong password is the right one plus a final "r", so a comparison that stopped at the
// shorter length would be caught.
TEST_F(ExporterWeb, TheRightPasswordPassesAndAnyOtherGets401) {
  const std::string url = "https://" + login_->Address();
  const std::string ca = folder_->Path() + "/server.pem";
  const LoginCase cases[] = {
      {"right password", {"-u", std::string("prometheus:") + RightPassword}, 200},
      {"wrong password", {"-u", "prometheus:correct horse stapler"}, 401},
      {"unknown user", {"-u", std::string("grafana:") + RightPassword}, 401},
      {"no credentials", {}, 401},
  };
  for (const LoginCase& c : cases) {
    for (const char* path : {"/metrics", "/"}) {
      // The server's certificate is self-signed, so it serves as its own CA for curl.
      std::vector<std::string> options = {"--cacert", ca};
      options.insert(options.end(), c.credentials.begin(), c.credentials.end());
      const HttpResult result = Curl(url + path, options);
      EXPECT_EQ(result.Status, c.status) << c.name << " " << path << ": " << result.Error;
      EXPECT_EQ(result.Body.find(RightPassword), std::string::npos) << c.name;
      EXPECT_EQ(result.Body.find("$2y$"), std::string::npos) << c.name << ": a hash was shown";
    }
  }
  const HttpResult probe =
      Curl(url + ProbePath(), {"--cacert", ca, "-u", std::string("prometheus:") + RightPassword});
  ASSERT_EQ(probe.Status, 200) << probe.Error;
  EXPECT_EQ(SampleValue(probe.Body, UpSeries), 1.0) << probe.Body;
  const HttpResult metrics =
      Curl(url + "/metrics", {"--cacert", ca, "-u", std::string("prometheus:") + RightPassword});
  // Three refused cases times two paths make 6. The accepted requests add nothing, and a new case
  // or path in the loop changes this number.
  EXPECT_EQ(SampleValue(metrics.Body,
                        "firebird_exporter_requests_refused_total{reason=\"unauthorized\"}"),
            6.0)
      << metrics.Body;
}

TEST_F(ExporterWeb, PlainHttpToTheTlsPortFailsCleanlyAndTlsGoesOn) {
  const HttpResult plain = Curl("http://" + login_->Address() + "/metrics", {"--max-time", "10"});
  EXPECT_EQ(plain.Status, 0) << "plain HTTP got an answer: " << plain.Body;
  EXPECT_NE(plain.CurlExit, 0);
  // 28 is curl's exit code for a timeout, here the 10 seconds of --max-time; the connection must
  // be closed sooner.
  EXPECT_NE(plain.CurlExit, 28) << "plain HTTP hung until curl gave up: " << plain.Error;
  // TLS 1.1 and lower are refused by default.
  const HttpResult old =
      Curl("https://" + login_->Address() + "/metrics",
           {"--cacert", folder_->Path() + "/server.pem", "--tlsv1.0", "--tls-max", "1.1"});
  // The request carries no credentials, so if the handshake had passed, the status would be 401
  // instead of 0.
  EXPECT_EQ(old.Status, 0) << "an old TLS version was served";
  const HttpResult after = Curl("https://" + login_->Address() + "/metrics",
                                {"--cacert", folder_->Path() + "/server.pem", "-u",
                                 std::string("prometheus:") + RightPassword});
  EXPECT_EQ(after.Status, 200) << after.Error;
  EXPECT_TRUE(login_->Running());
}

TEST_F(ExporterWeb, OnlyAClientCertificateTheCaSignedPasses) {
  const std::string& f = folder_->Path();
  const std::string url = "https://" + certificates_->Address() + ProbePath();
  const HttpResult signedBy = Curl(url, {"--cacert", f + "/server.pem", "--cert", f + "/client.pem",
                                         "--key", f + "/client.key"});
  ASSERT_EQ(signedBy.Status, 200) << signedBy.Error;
  EXPECT_EQ(SampleValue(signedBy.Body, UpSeries), 1.0) << signedBy.Body;
  const std::vector<std::string> signedOptions = {
      "--cacert", f + "/server.pem", "--cert", f + "/client.pem", "--key", f + "/client.key"};
  // Adds up successful and failed probes. A missing series counts as -1, so one success with no
  // failure series gives 1 - 1 = 0 and fails the check for 1, instead of passing as a zero count.
  // Reading /metrics needs the signed certificate too.
  const auto probes = [&] {
    const HttpResult metrics =
        Curl("https://" + certificates_->Address() + "/metrics", signedOptions);
    return SampleValue(metrics.Body, "firebird_exporter_probes_total{result=\"success\"}")
               .value_or(-1) +
           SampleValue(metrics.Body, "firebird_exporter_probes_total{result=\"failure\"}")
               .value_or(-1);
  };
  const double before = probes();
  // The signed request above is the one probe this exporter has run so far.
  EXPECT_EQ(before, 1.0);
  const HttpResult stranger = Curl(url, {"--cacert", f + "/server.pem", "--cert",
                                         f + "/stranger.pem", "--key", f + "/stranger.key"});
  EXPECT_NE(stranger.Status, 200) << "a certificate no CA signed was let in";
  const HttpResult none = Curl(url, {"--cacert", f + "/server.pem"});
  EXPECT_NE(none.Status, 200) << "no certificate was let in";
  EXPECT_EQ(stranger.Body.find("ibapicheck_"), std::string::npos);
  // The status alone can't show whether the database was contacted before the refusal; an
  // unchanged count does.
  EXPECT_EQ(probes(), before) << "a refused request was probed";
}

}  // namespace
