// trustctl as people and scripts use it: the built executable against a
// trustd the test starts (swtpm with a booted host's registers, TLS,
// tokens, a fresh store).
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <trustd/eventlog/event_log.hpp>

#include "daemon_process.hpp"
#include "sample_log.hpp"
#include "support/checks.hpp"
#include "support/swtpm.hpp"
#include "support/tpm2_eventlog.hpp"
#include "test_pki.hpp"

namespace {

namespace Tcg = Trustd::Tcg;
using Trustd::Testing::DaemonProcess;
using Trustd::Testing::Swtpm;

constexpr const char* kAdminToken = "trustctl-admin-token-0b7e44";
constexpr const char* kReaderToken = "trustctl-reader-token-9d13c2";
constexpr const char* kKdk = "kdk-from-stdin-5e9a0c17f2";
constexpr const char* kClientSecret = "client-secret-from-stdin-c84d";
constexpr const char* kJws = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJob3N0LTE3In0.c2lnbmF0dXJl";

struct CtlRun {
  int status = -1;
  std::string out, err;
};

std::string Quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Trustctl : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    swtpm_ = new Swtpm();
    dir_ = new Trustd::Testing::TempDir();
    root_ = new std::string(dir_->Path().string());
    ASSERT_EQ(swtpm_->Error(), "");
    Tovri::HttpTest::TestPki pki;
    std::string error;
    ASSERT_TRUE(Tovri::HttpTest::MakeTestPki(*root_, pki, error)) << error;
    ca_ = new std::string(pki.caCertificate);
    ASSERT_TRUE(
        Tovri::HttpTest::WriteFileWithMode(*root_ + "/admin.token", std::string(kAdminToken) + "\n", 0600));
    ASSERT_TRUE(Tovri::HttpTest::WriteFileWithMode(*root_ + "/reader.token", kReaderToken, 0600));
    ASSERT_TRUE(
        Tovri::HttpTest::WriteFileWithMode(*root_ + "/tokens",
                                           Tovri::HttpTest::TokenHash(kAdminToken) + " alice admin\n" +
                                               Tovri::HttpTest::TokenHash(kReaderToken) + " bob reader\n",
                                           0600));
    // A booted host: the log written, its digests in the swtpm.
    const auto log = Tcg::MakeLog({Tcg::kSha256, Tcg::kSha384}, Trustd::Testing::FirmwareEvents(-1));
    ASSERT_TRUE(log) << log.Error();
    Trustd::Testing::WriteBytes(*root_ + "/event.log", Tcg::Encode(log.Value()).Value());
    for (const Tcg::Extension& extension : Tcg::Extensions(log.Value())) {
      std::string argument = std::to_string(extension.pcr) + ":";
      for (const Tcg::Digest& digest : extension.digests)
        argument += (argument.back() == ':' ? "" : ",") + Tcg::AlgorithmName(digest.algorithmId) + "=" +
                    Trustd::Testing::Hex(digest.bytes);
      ASSERT_EQ(swtpm_->Run("tpm2_pcrextend " + argument).status, 0);
    }
    std::filesystem::create_directories(*root_ + "/reports/as-000000000001");
    std::ofstream(*root_ + "/reports/as-000000000001/boot.jwt") << kJws << "\n";
    std::ofstream(*root_ + "/trustd.json")
        << "{\"listen\": [{\"address\": \"127.0.0.1\", \"port\": 0}],\n"
        << " \"tls\": {\"certificate_chain\": \"" << pki.serverCertificate << "\", \"private_key\": \""
        << pki.serverKey << "\"},\n"
        << " \"token_file\": \"tokens\",\n"
        << " \"tpms\": [{\"id\": \"tpm0\", \"tcti\": \"" << swtpm_->Tcti()
        << "\", \"event_log\": \"event.log\"},\n"
        << "          {\"id\": \"tpm1\", \"tcti\": \"swtpm:host=127.0.0.1,port="
        << Trustd::Testing::FreeLoopbackPort() << "\"}],\n"
        << " \"state_directory\": \"state\", \"reports_directory\": \"reports\"}\n";
    daemon_ = new DaemonProcess(*root_ + "/trustd.json", *root_ + "/trustd.log");
    ASSERT_TRUE(daemon_->Start()) << daemon_->Log();
  }
  static void TearDownTestSuite() {
    delete daemon_;
    delete swtpm_;
    delete ca_;
    delete root_;
    delete dir_;
  }

  // Runs trustctl with the admin's settings in the environment (flags in
  // `args` override them), `input` on its standard input.
  static CtlRun Ctl(const std::vector<std::string>& args, const std::string& input = "") {
    static int count = 0;
    const std::string base = *root_ + "/run" + std::to_string(++count);
    std::ofstream(base + ".in") << input;
    std::string command = "NO_COLOR=1 TRUSTCTL_CONFIG=/nonexistent TRUSTCTL_SERVER=https://127.0.0.1:" +
                          std::to_string(daemon_->Port()) + " TRUSTCTL_CACERT=" + Quote(*ca_) +
                          " TRUSTCTL_TOKEN_FILE=" + Quote(*root_ + "/admin.token") + " " +
                          TRUSTCTL_EXECUTABLE;
    for (const auto& arg : args) command += " " + Quote(arg);
    command += " <" + base + ".in >" + base + ".out 2>" + base + ".err";
    commandLines_ += command + "\n";
    CtlRun run;
    run.status = Trustd::Testing::Shell(command);
    run.out = Read(base + ".out");
    run.err = Read(base + ".err");
    everything_ += run.out + run.err;
    return run;
  }

  // What varies from run to run: identifiers made by trustd, key material,
  // the temporary directory.
  static std::string Normalized(std::string text) {
    text = std::regex_replace(
        text, std::regex(R"(-----BEGIN ([A-Z ]+)-----[\s\S]*?-----END \1-----(\\n|\n)?)"), "<$1 PEM>");
    text = std::regex_replace(text, std::regex(R"(\b(as|ks)-[0-9a-f]{12}\b)"), "$1-<id>");
    std::size_t at;
    while ((at = text.find(*root_)) != std::string::npos) text.replace(at, root_->size(), "<dir>");
    return text;
  }

  static void ExpectGolden(const std::string& name, const std::string& text) {
    const std::string path = std::string(TRUSTCTL_GOLDEN_DIR) + "/" + name;
    const char* update = std::getenv("DRAL_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
      std::ofstream(path) << text;
      return;
    }
    const std::string expected = Read(path);
    EXPECT_EQ(text, expected) << "golden file " << path << " differs; DRAL_UPDATE_GOLDEN=1 rewrites it";
  }

  // Whatever a test did, no secret it used may show in any output of
  // trustctl, in trustd's log, or on a command line (where other users
  // would see it).
  void TearDown() override {
    const std::string log = daemon_->Log();
    for (const char* secret : {kKdk, kClientSecret, kAdminToken, kReaderToken}) {
      EXPECT_EQ(everything_.find(secret), std::string::npos) << secret;
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
      EXPECT_EQ(commandLines_.find(secret), std::string::npos) << secret;
    }
  }

  static Swtpm* swtpm_;
  static Trustd::Testing::TempDir* dir_;
  static std::string* root_;
  static std::string* ca_;
  static DaemonProcess* daemon_;
  static std::string everything_;
  static std::string commandLines_;
};
Swtpm* Trustctl::swtpm_ = nullptr;
Trustd::Testing::TempDir* Trustctl::dir_ = nullptr;
std::string* Trustctl::root_ = nullptr;
std::string* Trustctl::ca_ = nullptr;
DaemonProcess* Trustctl::daemon_ = nullptr;
std::string Trustctl::everything_;
std::string Trustctl::commandLines_;

// Every command once for people and once as JSON, against golden files.
// The session creates what it lists and deletes it again.
TEST_F(Trustctl, EveryCommandPrintsWhatItsGoldenFileHolds) {
  const std::string ca = *root_ + "/ca.pem";
  std::ostringstream human, json;
  // A read runs in both forms; a change runs once, in the form asked for.
  const auto show = [&](std::ostringstream& into, const std::vector<std::string>& args,
                        const std::string& input, int status) {
    const CtlRun run = Ctl(args, input);
    into << "$ trustctl";
    for (const auto& arg : args) into << " " << arg;
    into << "\n" << run.out << run.err << "[" << run.status << "]\n\n";
    EXPECT_EQ(run.status, status) << run.err;
    return run.out;
  };
  const auto step = [&](std::vector<std::string> args) {
    show(human, args, "", 0);
    args.insert(args.begin(), "--json");
    show(json, args, "", 0);
  };
  const auto change = [&](const std::vector<std::string>& args, const std::string& input = "",
                          int status = 0) {
    std::string out = show(args.front() == "--json" ? json : human, args, input, status);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  step({"tpm", "list"});
  step({"tpm", "list", "--active", "no"});
  step({"tpm", "get", "tpm0"});
  step({"tpm", "keys", "list", "tpm0"});
  step({"tpm", "keys", "get", "tpm0", "ek-rsa-2048"});
  step({"tpm", "keys", "get", "tpm0", "ek-ecc-nist-p256"});
  step({"tpm", "event-log", "tpm0"});
  step({"tpm", "event-log", "tpm0", "--events"});
  change({"kms", "providers", "create", "kp-native-01", "--key-id", "key-2026", "--kdk-stdin"}, kKdk);
  change({"kms", "providers", "create", "kp-authority-01"});
  change({"kms", "providers", "update", "kp-native-01", "--key-id", "key-2027"});
  step({"kms", "providers", "list"});
  step({"kms", "providers", "list", "--type", "native"});
  step({"kms", "providers", "get", "kp-native-01"});
  const std::string attestation =
      change({"--quiet", "attestation", "services", "create", "--host", "attest.example", "--port", "443",
              "--ca-file", ca, "--group", "fleet-a"});
  step({"attestation", "services", "list"});
  step({"attestation", "services", "get", attestation});
  step({"attestation", "reports", "list"});
  const std::string server = change(
      {"--quiet", "kms", "servers", "create", "--host", "kms.example", "--port", "5696", "--ca-file", ca,
       "--group", "fleet-a", "--client-id", "host-17", "--client-name", "Host 17", "--client-secret-stdin"},
      kClientSecret);
  step({"kms", "servers", "list"});
  step({"kms", "servers", "list", "--group", "fleet-b"});
  step({"kms", "servers", "get", server});
  change({"kms", "servers", "delete", server});
  change({"attestation", "services", "delete", attestation});
  change({"kms", "providers", "delete", "kp-authority-01"});
  change({"kms", "providers", "delete", "kp-native-01"});
  const std::string second = change({"attestation", "services", "create", "--host", "attest.example",
                                     "--ca-file", ca, "--group", "fleet-a"});
  change({"--json", "attestation", "services", "delete", second.substr(0, 15)});
  const std::string third = change({"--json", "kms", "servers", "create", "--host", "kms2.example",
                                    "--ca-file", ca, "--group", "fleet-a"});
  change({"--json", "kms", "servers", "delete", third.substr(1, 15)});
  change({"--json", "kms", "providers", "create", "kp-json"});
  change({"--json", "kms", "providers", "update", "kp-json", "--key-id", "k"}, "", 8);
  change({"--json", "kms", "providers", "delete", "kp-json"});
  ExpectGolden("session.txt", Normalized(human.str()));
  ExpectGolden("session-json.txt", Normalized(json.str()));
}

TEST_F(Trustctl, JsonIsWhatJqReads) {
  ASSERT_EQ(Ctl({"kms", "providers", "create", "kp-jq"}).status, 0);
  const auto jq = [&](const std::string& args, const std::string& filter) {
    const std::string command =
        std::string("NO_COLOR=1 TRUSTCTL_CONFIG=/nonexistent TRUSTCTL_SERVER=https://127.0.0.1:") +
        std::to_string(daemon_->Port()) + " TRUSTCTL_CACERT=" + Quote(*ca_) +
        " TRUSTCTL_TOKEN_FILE=" + Quote(*root_ + "/admin.token") + " " + TRUSTCTL_EXECUTABLE + " --json " +
        args + " | jq -e " + Quote(filter) + " >/dev/null";
    return Trustd::Testing::Shell(command);
  };
  EXPECT_EQ(jq("kms providers list", R"(map(select(.provider == "kp-jq")) | .[0].type == "TRUST_AUTHORITY")"),
            0);
  EXPECT_EQ(jq("tpm get tpm0", R"(.manufacturer == "IBM" and (.banks | length) == 2)"), 0);
  EXPECT_EQ(jq("tpm get tpm0", R"(.banks[0].pcrs["0"] | length > 0)"), 0);
  EXPECT_EQ(jq("tpm list", R"(map(.tpm) == ["tpm0", "tpm1"])"), 0);
  EXPECT_EQ(jq("attestation reports list", R"(.[0].reporting_jwt.jwt | startswith("eyJ"))"), 0);
  EXPECT_EQ(jq("tpm keys list tpm0", R"(length == 3)"), 1);  // jq -e: false is status 1
  ASSERT_EQ(Ctl({"kms", "providers", "delete", "kp-jq"}).status, 0);
}

TEST_F(Trustctl, EachKindOfErrorHasItsExitStatus) {
  ASSERT_EQ(Ctl({"kms", "providers", "create", "kp-exists"}).status, 0);
  const std::string closed = "https://127.0.0.1:" + std::to_string(Trustd::Testing::FreeLoopbackPort());
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } rows[] = {
      {{"kms"}, 2, "A subcommand is required"},
      {{"tpm", "get"}, 2, "tpm is required"},
      {{"--cacert", "/nonexistent/ca.pem", "tpm", "list"}, 7, "(service_unavailable)"},
      {{"--token-file", "/nonexistent/token", "tpm", "list"}, 2, "cannot read the token file"},
      {{"--server", "ftp://127.0.0.1", "tpm", "list"}, 2, "is not http(s)://"},
      {{"kms", "providers", "create", "kp-x", "--key-id", "k"}, 2, "key derivation key is needed"},
      {{"tpm", "get", "tpm9"}, 3, "No TPM \"tpm9\" is configured"},
      {{"kms", "providers", "create", "kp-exists"}, 4, "(already_exists)"},
      {{"kms", "providers", "create", "kp exists"}, 5, "cannot identify a key provider"},
      {{"--token-file", "READER", "kms", "providers", "delete", "kp-exists"}, 6, "(unauthorized)"},
      {{"--token-file", "", "tpm", "list"}, 6, "(unauthenticated)"},
      {{"--server", closed, "tpm", "list"}, 7, "(service_unavailable)"},
      {{"kms", "providers", "update", "kp-exists", "--key-id", "k2"}, 8, "(unsupported)"},
      {{"tpm", "get", "tpm1"}, 1, "TPM \"tpm1\" did not answer"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args = row.args;
    for (auto& arg : args)
      if (arg == "READER") arg = *root_ + "/reader.token";
    const CtlRun run = Ctl(args);
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    EXPECT_EQ(run.status, row.status) << shown << "\n" << run.err;
    EXPECT_NE(run.err.find(row.says), std::string::npos) << shown << "\n" << run.err;
    EXPECT_EQ(run.out, "") << shown;
  }
  EXPECT_EQ(Ctl({"kms", "providers", "delete", "kp-exists"}).status, 0);
}

TEST_F(Trustctl, CompletionOffersTheWordsThatMayFollow) {
  const CtlRun groups = Ctl({"__complete"});
  for (const char* word : {"tpm\n", "attestation\n", "kms\n", "--json\n"})
    EXPECT_NE(groups.out.find(word), std::string::npos) << word << groups.out;
  EXPECT_EQ(groups.out.find("__complete"), std::string::npos);
  const CtlRun create = Ctl({"__complete", "kms", "providers", "create"});
  EXPECT_NE(create.out.find("--kdk-stdin\n"), std::string::npos) << create.out;
  EXPECT_NE(create.out.find("--key-id\n"), std::string::npos) << create.out;
  const CtlRun script = Ctl({"completion", "bash"});
  EXPECT_EQ(script.status, 0);
  EXPECT_NE(script.out.find("complete -o default -F _trustctl trustctl"), std::string::npos);
  // bash itself reads the script and completes "trustctl kms pro".
  std::ofstream(*root_ + "/complete.sh")
      << script.out << "PATH=" << std::filesystem::path(TRUSTCTL_EXECUTABLE).parent_path().string()
      << ":$PATH\nCOMP_WORDS=(trustctl kms pro); COMP_CWORD=2; _trustctl; echo ${COMPREPLY[@]}\n";
  const auto bash = Trustd::Testing::Shell("bash " + *root_ + "/complete.sh > " + *root_ + "/complete.out");
  EXPECT_EQ(bash, 0);
  EXPECT_EQ(Read(*root_ + "/complete.out"), "providers\n");
}

TEST_F(Trustctl, TheDecodedEventsAgreeWithTpm2Eventlog) {
  const std::string raw = *root_ + "/served.log";
  const CtlRun run = Ctl({"--full", "tpm", "event-log", "tpm0", "--events", "--raw", raw});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("matches the TPM (18 registers)"), std::string::npos) << run.out;
  const auto tool = Trustd::Testing::RunTpm2Eventlog(raw);
  ASSERT_EQ(tool.status, 0);
  // Our events table: "EVENT PCR TYPE DIGESTS", digests as "sha256:<hex> sha384:<hex>".
  const std::string table = run.out.substr(run.out.find("\nEVENT ") + 1);
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);
  std::size_t rows = 0;
  while (std::getline(lines, line) && !line.empty()) {
    std::istringstream words(line);
    std::size_t index = 0;
    std::uint32_t pcr = 0;
    std::string type, digest;
    words >> index >> pcr >> type;
    ASSERT_LT(index, tool.events.size()) << line;
    const auto& seen = tool.events[index];
    EXPECT_EQ(pcr, seen.pcr) << line;
    EXPECT_EQ(type, seen.type) << line;
    std::size_t digests = 0;
    while (words >> digest) {
      const std::size_t colon = digest.find(':');
      EXPECT_EQ(digest.substr(colon + 1), seen.digests.at(digest.substr(0, colon))) << line;
      ++digests;
    }
    EXPECT_EQ(digests, seen.digests.size()) << line;
    ++rows;
  }
  EXPECT_EQ(rows + 1, tool.events.size());  // the tool also counts the header
}

}  // namespace
