// trustd end to end: the built daemon started by the test against a real
// software TPM and a real SQLite file, called over TLS with a bearer token
// through the generated stubs, as trustctl and any application call it.
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <dral/tovri_bindings.hpp>
#include <tovri/http/client.hpp>

#include "await.hpp"
#include "daemon_process.hpp"
#include "sample_log.hpp"
#include "support/checks.hpp"
#include "support/swtpm.hpp"
#include "support/tpm2_eventlog.hpp"
#include "system_suite.hpp"
#include "test_pki.hpp"

namespace {

namespace ti = ::Com::Corvane::Morv::TrustedInfrastructure;
using host_trust::Await;
using Trustd::Testing::DaemonProcess;
using Trustd::Testing::Swtpm;

constexpr const char* kAdminToken = "trustd-admin-token-91c3e7";
constexpr const char* kReaderToken = "trustd-reader-token-5b20af";
constexpr const char* kKdk = "kdk-secret-7f3a9b1c5d2e4f60";
constexpr const char* kClientSecret = "client-secret-e4d1c9a8b7";

const char* const kCaPem =
    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQ2FnZXN0ZXN0Y2VydGlmaWNhdGUwCgYIKoZIzj0EAwIw\n"
    "-----END CERTIFICATE-----\n";

std::string ErrorId(const std::shared_ptr<const Tovri::Data::ErrorValue>& error) {
  return error ? error->GetId() : std::string("(none)");
}

std::string ErrorText(const std::shared_ptr<const Tovri::Data::ErrorValue>& error) {
  std::string text;
  if (!error) return text;
  for (const auto& message : error->GetMessages())
    text += (message.localized ? *message.localized : message.message.defaultMessage) + "\n";
  return text;
}

// A loopback port that accepts connections (the kernel completes them
// from the backlog) for as long as the object lives: a trust authority
// that answers.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class TrustdDaemon : public Trustd::Testing::SystemSuite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(RequireSwtpm());
    root_ = dir_.Path().string();
    tokens_ = root_ + "/tokens";
    ASSERT_TRUE(
        Tovri::HttpTest::WriteFileWithMode(tokens_,
                                           Tovri::HttpTest::TokenHash(kAdminToken) + " alice admin\n" +
                                               Tovri::HttpTest::TokenHash(kReaderToken) + " bob reader\n",
                                           0600));
    std::filesystem::create_directories(root_ + "/reports");
    Trustd::Testing::WriteBytes(root_ + "/event.log", Trustd::Testing::Bytes(5000, 0x5a));
    WriteConfig("");
    daemon_ = std::make_unique<DaemonProcess>(root_ + "/trustd.json", root_ + "/trustd.log");
  }

  // The configuration: TLS on a free loopback port, the token file, the
  // swtpm as tpm0 and a TPM nobody serves as tpm1, relative paths.
  void WriteConfig(const std::string& extra) {
    std::ofstream(root_ + "/trustd.json")
        << "{\"listen\": [{\"address\": \"127.0.0.1\", \"port\": 0}],\n"
        << " \"tls\": {\"certificate_chain\": \"" << pki_->serverCertificate << "\", \"private_key\": \""
        << pki_->serverKey << "\"},\n"
        << " \"token_file\": \"tokens\",\n"
        << " \"tpms\": [{\"id\": \"tpm0\", \"tcti\": \"" << swtpm_->Tcti()
        << "\", \"event_log\": \"event.log\",\n"
        << "           \"command_timeout_ms\": 1000},\n"
        << "          {\"id\": \"tpm1\", \"tcti\": \"swtpm:host=127.0.0.1,port="
        << Trustd::Testing::FreeLoopbackPort() << "\"}],\n"
        << " \"state_directory\": \"state\", \"reports_directory\": \"reports\",\n"
        << " \"limits\": {\"event_log_max_bytes\": 4096, \"probe_timeout_ms\": 500, \"shutdown_grace_ms\": "
           "3000}"
        << extra << "}\n";
  }

  std::shared_ptr<Tovri::Stub::AsyncApiStub> Connect(const char* token = kAdminToken) {
    Tovri::Http::ClientOptions options;
    options.port = daemon_->Port();
    options.tls = Tovri::Http::TlsClientOptions{pki_->caCertificate, {}, {}, {}};
    options.bearerToken = Tovri::SecretString(token);
    options.callTimeout = std::chrono::seconds(20);
    return std::make_shared<Tovri::Stub::AsyncApiStub>(std::make_shared<Tovri::Http::Client>(options),
                                                       std::make_shared<Tovri::Core::AsyncActivation>());
  }

  // Every secret a test used must be absent from everything trustd wrote.
  void ExpectNoSecretIn(const std::string& text, const std::string& where) {
    for (const char* secret : {kAdminToken, kReaderToken, kKdk, kClientSecret})
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << where;
  }

  std::shared_ptr<ti::Kms::ServicesSvc::CreateSpec> KeyServerSpec(const std::string& host, bool withClient) {
    auto spec = std::make_shared<ti::Kms::ServicesSvc::CreateSpec>();
    auto address = std::make_shared<ti::NetworkAddress>();
    address->hostname = host;
    address->port = 5696;
    spec->address = address;
    auto chain = std::make_shared<ti::X509CertChain>();
    chain->certChain = {kCaPem};
    spec->trustedCA = chain;
    spec->group = "fleet-a";
    if (withClient) {
      auto client = std::make_shared<ti::ApiClientSpec>();
      client->clientId = "host-17";
      client->clientName = std::string("Host 17");
      client->clientSecret = Tovri::SecretString(kClientSecret);
      spec->apiClient = client;
    }
    return spec;
  }

  Trustd::Testing::TempDir dir_;
  std::string root_;
  std::string tokens_;
  std::unique_ptr<DaemonProcess> daemon_;
};

TEST_F(TrustdDaemon, ServesTheTpmItsKeysAndItsLog) {
  ASSERT_TRUE(daemon_->Start()) << daemon_->Log();
  auto api = Connect(kReaderToken);
  ti::Hardware::TpmSvc::AsyncServiceStub tpm(api);
  ti::Hardware::Tpm::EndorsementKeysSvc::AsyncServiceStub keys(api);
  ti::Hardware::Tpm::EventLogSvc::AsyncServiceStub log(api);
  const auto wait = std::chrono::seconds(30);

  auto tpms = Await<ti::Hardware::TpmSvc::ListMethod>(
      [&](const auto& done) { tpm.List(nullptr, nullptr, done); }, wait);
  ASSERT_TRUE(tpms.value) << ErrorText(tpms.error);
  ASSERT_EQ(tpms.value->size(), 2u);
  EXPECT_EQ(tpms.value->front()->tpm, "tpm0");
  EXPECT_TRUE(tpms.value->front()->active);
  EXPECT_EQ(tpms.value->front()->majorVersion, 2);
  EXPECT_FALSE(tpms.value->back()->active);

  auto info =
      Await<ti::Hardware::TpmSvc::GetMethod>([&](const auto& done) { tpm.Get("tpm0", nullptr, done); }, wait);
  ASSERT_TRUE(info.value) << ErrorText(info.error);
  EXPECT_EQ(*(*info.value)->manufacturer, "IBM");
  ASSERT_EQ((*info.value)->banks.size(), 2u);  // sha256, sha384
  EXPECT_EQ((*info.value)->banks.front()->pcrs.size(), 24u);
  EXPECT_EQ((*info.value)->banks.front()->pcrs.at(0), std::vector<unsigned char>(32, 0));

  auto absent =
      Await<ti::Hardware::TpmSvc::GetMethod>([&](const auto& done) { tpm.Get("tpm1", nullptr, done); }, wait);
  EXPECT_EQ(ErrorId(absent.error), Tovri::Errors::kError);
  EXPECT_NE(ErrorText(absent.error).find("tpm1"), std::string::npos) << ErrorText(absent.error);
  auto unknown =
      Await<ti::Hardware::TpmSvc::GetMethod>([&](const auto& done) { tpm.Get("tpm9", nullptr, done); }, wait);
  EXPECT_EQ(ErrorId(unknown.error), Tovri::Errors::kNotFound);

  // The endorsement certificate swtpm_setup wrote, byte for byte.
  auto listed = Await<ti::Hardware::Tpm::EndorsementKeysSvc::ListMethod>(
      [&](const auto& done) { keys.List("tpm0", nullptr, nullptr, done); }, wait);
  ASSERT_TRUE(listed.value) << ErrorText(listed.error);
  ASSERT_EQ(listed.value->size(), 2u);
  auto rsa = Await<ti::Hardware::Tpm::EndorsementKeysSvc::GetMethod>(
      [&](const auto& done) { keys.Get("tpm0", "ek-rsa-2048", nullptr, done); }, wait);
  ASSERT_TRUE(rsa.value) << ErrorText(rsa.error);
  ASSERT_TRUE((*rsa.value)->certificate);
  ASSERT_EQ(swtpm_->Run("tpm2_nvread 0x01c00002 -C o -o nv-rsa.der").status, 0);
  const auto nv = Trustd::Testing::FileBytes(swtpm_->Directory() / "nv-rsa.der");
  const auto der = Trustd::Testing::CertificateDer(*(*rsa.value)->certificate);
  ASSERT_TRUE(der);
  ASSERT_LE(der->size(), nv.size());
  EXPECT_TRUE(std::equal(der->begin(), der->end(), nv.begin()));
  EXPECT_TRUE(Trustd::Testing::SamePublicKey((*rsa.value)->publicKey, *(*rsa.value)->certificate));
  auto ecc = Await<ti::Hardware::Tpm::EndorsementKeysSvc::GetMethod>(
      [&](const auto& done) { keys.Get("tpm0", "ek-ecc-nist-p256", nullptr, done); }, wait);
  ASSERT_TRUE(ecc.value) << ErrorText(ecc.error);
  EXPECT_FALSE((*ecc.value)->certificate);  // swtpm_setup certifies P-384, not P-256

  // The log, cut at the configured maximum.
  auto read = Await<ti::Hardware::Tpm::EventLogSvc::GetMethod>(
      [&](const auto& done) { log.Get("tpm0", nullptr, done); }, wait);
  ASSERT_TRUE(read.value) << ErrorText(read.error);
  EXPECT_TRUE((*read.value)->truncated);
  EXPECT_EQ(*(*read.value)->tcgCryptoAgile, std::vector<unsigned char>(4096, 0x5a));
  auto none = Await<ti::Hardware::Tpm::EventLogSvc::GetMethod>(
      [&](const auto& done) { log.Get("tpm1", nullptr, done); }, wait);
  EXPECT_EQ(ErrorId(none.error), Tovri::Errors::kNotFound);

  // The TPM goes away mid-service and comes back: an error saying so, then
  // answers again without a restart of trustd.
  swtpm_->Kill();
  auto gone =
      Await<ti::Hardware::TpmSvc::GetMethod>([&](const auto& done) { tpm.Get("tpm0", nullptr, done); }, wait);
  EXPECT_EQ(ErrorId(gone.error), Tovri::Errors::kError);
  EXPECT_NE(ErrorText(gone.error).find("TPM \"tpm0\" did not answer"), std::string::npos)
      << ErrorText(gone.error);
  ASSERT_TRUE(swtpm_->Restart()) << swtpm_->Error();
  auto back =
      Await<ti::Hardware::TpmSvc::GetMethod>([&](const auto& done) { tpm.Get("tpm0", nullptr, done); }, wait);
  EXPECT_TRUE(back.value) << ErrorText(back.error);

  // A TPM that stops answering without going away (SIGSTOP): the call
  // talking to it waits for it, the calls behind it fail once the command
  // timeout has passed instead of piling up.
  swtpm_->Stop();
  bool firstAnswered = false;
  std::thread first([&] {
    auto answer = Await<ti::Hardware::TpmSvc::GetMethod>(
        [&](const auto& done) { tpm.Get("tpm0", nullptr, done); }, std::chrono::seconds(30));
    firstAnswered = answer.value.has_value();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  auto behind =
      Await<ti::Hardware::TpmSvc::GetMethod>([&](const auto& done) { tpm.Get("tpm0", nullptr, done); }, wait);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(ErrorId(behind.error), Tovri::Errors::kError);
  EXPECT_NE(ErrorText(behind.error).find("busy"), std::string::npos) << ErrorText(behind.error);
  swtpm_->Continue();
  first.join();
  EXPECT_TRUE(firstAnswered);

  daemon_->Signal(SIGTERM);
  EXPECT_EQ(daemon_->Wait(), 0);
  ExpectNoSecretIn(daemon_->Log(), "the log");
}

// The log a boot would leave: written by the test, its digests extended into
// the swtpm as firmware would, served by trustd with the banks; it must
// replay to the served registers, by our codec and by tpm2_eventlog.
TEST_F(TrustdDaemon, TheServedLogReplaysToTheServedRegisters) {
  namespace Tcg = Trustd::Tcg;
  const auto log = Tcg::MakeLog({Tcg::kSha256, Tcg::kSha384}, Trustd::Testing::FirmwareEvents(-1));
  ASSERT_TRUE(log) << log.Error();
  const auto bytes = Tcg::Encode(log.Value());
  ASSERT_TRUE(bytes) << bytes.Error();
  Trustd::Testing::WriteBytes(root_ + "/event.log", bytes.Value());
  for (const Tcg::Extension& extension : Tcg::Extensions(log.Value())) {
    std::string argument = std::to_string(extension.pcr) + ":";
    for (const Tcg::Digest& digest : extension.digests)
      argument += (argument.back() == ':' ? "" : ",") + Tcg::AlgorithmName(digest.algorithmId) + "=" +
                  Trustd::Testing::Hex(digest.bytes);
    ASSERT_EQ(swtpm_->Run("tpm2_pcrextend " + argument).status, 0) << argument;
  }
  WriteConfig("");
  ASSERT_TRUE(daemon_->Start()) << daemon_->Log();
  ti::Hardware::Tpm::EventLogSvc::AsyncServiceStub service(Connect(kReaderToken));
  auto served = Await<ti::Hardware::Tpm::EventLogSvc::GetMethod>(
      [&](const auto& done) { service.Get("tpm0", nullptr, done); }, std::chrono::seconds(30));
  ASSERT_TRUE(served.value) << ErrorText(served.error);
  const auto& info = **served.value;
  EXPECT_FALSE(info.truncated);
  ASSERT_EQ(*info.tcgCryptoAgile, bytes.Value());

  Tcg::Banks banks;
  for (const auto& bank : info.banks) {
    const std::uint16_t id =
        bank->algorithm == ti::Hardware::Tpm::HashAlgorithm::SHA256 ? Tcg::kSha256 : Tcg::kSha384;
    for (const auto& [index, value] : bank->pcrs) banks[id][static_cast<std::uint32_t>(index)] = value;
  }
  const auto replayed = Tcg::Replay(log.Value());
  ASSERT_TRUE(replayed) << replayed.Error();
  int matched = 0;
  for (const auto& row : Tcg::Compare(replayed.Value(), banks)) {
    if (row.state == Tcg::RegisterState::kMatches) {
      ++matched;
      continue;
    }
    // Registers the log does not touch keep their reset value: zeros, or
    // ones for the dynamic-launch registers 17 to 22.
    const bool ones = std::all_of(row.served.begin(), row.served.end(), [](auto b) { return b == 0xff; });
    EXPECT_TRUE(row.state == Tcg::RegisterState::kNotInLog && (row.servedAllZero || ones))
        << "PCR " << row.pcr;
  }
  EXPECT_EQ(matched, 2 * 9);  // registers 0-8 in both banks

  // tpm2_eventlog, a reader nobody here wrote, replays the served bytes to
  // the same registers.
  Trustd::Testing::WriteBytes(root_ + "/served.log", bytes.Value());
  const auto tool = Trustd::Testing::RunTpm2Eventlog(root_ + "/served.log");
  ASSERT_EQ(tool.status, 0);
  for (const auto& [algorithm, registers] : banks) {
    for (const auto& [index, value] : registers) {
      if (index > 8) continue;
      EXPECT_EQ(tool.pcrs.at(Tcg::AlgorithmName(algorithm)).at(index), Trustd::Testing::Hex(value)) << index;
    }
  }
}

TEST_F(TrustdDaemon, KeepsWhatItIsToldAcrossRestartsAndRefusesWhatItMust) {
  Listener authority;
  WriteConfig(", \"trust_authority\": {\"hostname\": \"127.0.0.1\", \"port\": " +
              std::to_string(authority.Port()) + "}");
  ASSERT_TRUE(daemon_->Start()) << daemon_->Log();
  std::string answers;  // everything answered, scanned for secrets at the end
  std::string serverId;
  {
    auto api = Connect();
    ti::Kms::ProvidersSvc::AsyncServiceStub providers(api);
    ti::Kms::ServicesSvc::AsyncServiceStub servers(api);
    ti::Attestation::ServicesSvc::AsyncServiceStub attestation(api);

    auto native = std::make_shared<ti::Kms::ProvidersSvc::CreateSpec>();
    native->provider = "kp-native";
    auto nativeSpec = std::make_shared<ti::Kms::ProvidersSvc::NativeProviderCreateSpec>();
    nativeSpec->keyId = "key-1";
    nativeSpec->keyDerivationKey = Tovri::SecretString(kKdk);
    native->nativeSpec = nativeSpec;
    auto created = Await<ti::Kms::ProvidersSvc::CreateMethod>(
        [&](const auto& done) { providers.Create(native, nullptr, done); });
    ASSERT_FALSE(created.error) << ErrorText(created.error);
    auto again = Await<ti::Kms::ProvidersSvc::CreateMethod>(
        [&](const auto& done) { providers.Create(native, nullptr, done); });
    EXPECT_EQ(ErrorId(again.error), Tovri::Errors::kAlreadyExists);
    auto authorityProvider = std::make_shared<ti::Kms::ProvidersSvc::CreateSpec>();
    authorityProvider->provider = "kp-authority";
    ASSERT_FALSE(Await<ti::Kms::ProvidersSvc::CreateMethod>([&](const auto& done) {
                   providers.Create(authorityProvider, nullptr, done);
                 }).error);

    auto update = std::make_shared<ti::Kms::ProvidersSvc::UpdateSpec>();
    auto updateNative = std::make_shared<ti::Kms::ProvidersSvc::NativeProviderUpdateSpec>();
    updateNative->keyId = std::string("key-2");
    update->nativeSpec = updateNative;
    EXPECT_FALSE(Await<ti::Kms::ProvidersSvc::UpdateMethod>([&](const auto& done) {
                   providers.Update("kp-native", update, nullptr, done);
                 }).error);
    auto unsupported = Await<ti::Kms::ProvidersSvc::UpdateMethod>(
        [&](const auto& done) { providers.Update("kp-authority", update, nullptr, done); });
    EXPECT_EQ(ErrorId(unsupported.error), Tovri::Errors::kUnsupported);
    auto bad = std::make_shared<ti::Kms::ProvidersSvc::CreateSpec>();
    bad->provider = "kp bad/../id";
    auto invalid = Await<ti::Kms::ProvidersSvc::CreateMethod>(
        [&](const auto& done) { providers.Create(bad, nullptr, done); });
    EXPECT_EQ(ErrorId(invalid.error), Tovri::Errors::kInvalidArgument);

    // Derived state: the native key opens, the authority answers.
    auto list = Await<ti::Kms::ProvidersSvc::ListMethod>(
        [&](const auto& done) { providers.List(nullptr, nullptr, done); }, std::chrono::seconds(10));
    ASSERT_TRUE(list.value) << ErrorText(list.error);
    ASSERT_EQ(list.value->size(), 2u);
    for (const auto& summary : *list.value) {
      EXPECT_TRUE(summary->available) << summary->provider;
      EXPECT_EQ(*summary->health, ti::Kms::ProvidersSvc::Health::OK) << summary->provider;
      ASSERT_EQ(summary->details.size(), 1u);
      answers += summary->details.front()->defaultMessage + "\n";
    }

    auto createdServer = Await<ti::Kms::ServicesSvc::CreateMethod>(
        [&](const auto& done) { servers.Create(KeyServerSpec("kms.example", true), nullptr, done); });
    ASSERT_TRUE(createdServer.value) << ErrorText(createdServer.error);
    serverId = *createdServer.value;
    auto clash = Await<ti::Kms::ServicesSvc::CreateMethod>(
        [&](const auto& done) { servers.Create(KeyServerSpec("kms.example", false), nullptr, done); });
    EXPECT_EQ(ErrorId(clash.error), Tovri::Errors::kAlreadyExists);
    EXPECT_NE(ErrorText(clash.error).find(serverId), std::string::npos) << ErrorText(clash.error);
    answers += ErrorText(clash.error);

    auto attestationSpec = std::make_shared<ti::Attestation::ServicesSvc::CreateSpec>();
    attestationSpec->address = KeyServerSpec("attest.example", false)->address;
    attestationSpec->trustedCA = KeyServerSpec("attest.example", false)->trustedCA;
    attestationSpec->group = "fleet-a";
    auto attestationId = Await<ti::Attestation::ServicesSvc::CreateMethod>(
        [&](const auto& done) { attestation.Create(attestationSpec, nullptr, done); });
    ASSERT_TRUE(attestationId.value) << ErrorText(attestationId.error);
    auto described = Await<ti::Attestation::ServicesSvc::GetMethod>(
        [&](const auto& done) { attestation.Get(*attestationId.value, nullptr, done); });
    ASSERT_TRUE(described.value) << ErrorText(described.error);
    EXPECT_EQ((*described.value)->address->hostname, "attest.example");
    EXPECT_EQ((*described.value)->trustedCA->certChain.front(), kCaPem);
    auto filter = std::make_shared<ti::Attestation::ServicesSvc::FilterSpec>();
    filter->group = std::set<std::string>{"fleet-b"};
    auto filtered = Await<ti::Attestation::ServicesSvc::ListMethod>(
        [&](const auto& done) { attestation.List(filter, nullptr, done); });
    ASSERT_TRUE(filtered.value) << ErrorText(filtered.error);
    EXPECT_TRUE(filtered.value->empty());
    auto deleteMissing = Await<ti::Attestation::ServicesSvc::DeleteMethod>(
        [&](const auto& done) { attestation.Delete("as-000000000000", nullptr, done); });
    EXPECT_EQ(ErrorId(deleteMissing.error), Tovri::Errors::kNotFound);

    // Reports: a well-formed token is served with its service's group; a
    // file that is not a compact JWS is skipped.
    const std::string service = *attestationId.value;
    std::filesystem::create_directories(root_ + "/reports/" + service);
    const std::string jws = "eyJhbGciOiJFUzI1NiJ9.eyJzdWIiOiJob3N0LTE3In0.c2lnbmF0dXJl";
    std::ofstream(root_ + "/reports/" + service + "/boot.jwt") << jws << "\n";
    std::ofstream(root_ + "/reports/" + service + "/broken.jwt") << "not-a-token";
    ti::Attestation::ReportsSvc::AsyncServiceStub reports(api);
    auto held = Await<ti::Attestation::ReportsSvc::ListMethod>(
        [&](const auto& done) { reports.List(nullptr, done); });
    ASSERT_TRUE(held.value) << ErrorText(held.error);
    ASSERT_EQ(held.value->size(), 1u);
    EXPECT_EQ(held.value->front()->report, service + ".boot");
    EXPECT_EQ(held.value->front()->reportingJwt->jwt, jws);
    EXPECT_EQ(held.value->front()->reportingJwt->group, "fleet-a");
    EXPECT_NE(daemon_->Log().find("broken.jwt: not a compact JWS"), std::string::npos);

    auto got = Await<ti::Kms::ServicesSvc::GetMethod>(
        [&](const auto& done) { servers.Get(serverId, nullptr, done); });
    ASSERT_TRUE(got.value) << ErrorText(got.error);
    EXPECT_EQ((*got.value)->apiClient->clientId, "host-17");
  }

  // A restart keeps everything; the reader may read but not change.
  daemon_->Signal(SIGTERM);
  ASSERT_EQ(daemon_->Wait(), 0);
  ASSERT_TRUE(daemon_->Start()) << daemon_->Log();
  {
    auto api = Connect(kReaderToken);
    ti::Kms::ProvidersSvc::AsyncServiceStub providers(api);
    auto got = Await<ti::Kms::ProvidersSvc::GetMethod>(
        [&](const auto& done) { providers.Get("kp-native", nullptr, done); });
    ASSERT_TRUE(got.value) << ErrorText(got.error);
    EXPECT_EQ((*got.value)->nativeInfo->keyId, "key-2");
    auto refused = Await<ti::Kms::ProvidersSvc::DeleteMethod>(
        [&](const auto& done) { providers.Delete("kp-native", nullptr, done); });
    EXPECT_EQ(ErrorId(refused.error), Tovri::Errors::kUnauthorized);
    ti::Kms::ServicesSvc::AsyncServiceStub servers(api);
    auto all = Await<ti::Kms::ServicesSvc::ListMethod>(
        [&](const auto& done) { servers.List(nullptr, nullptr, done); });
    ASSERT_TRUE(all.value) << ErrorText(all.error);
    ASSERT_EQ(all.value->size(), 1u);
    serverId = all.value->front()->service;
  }
  {
    // The admin deletes what the reader could not.
    auto api = Connect();
    ti::Kms::ProvidersSvc::AsyncServiceStub providers(api);
    ti::Kms::ServicesSvc::AsyncServiceStub servers(api);
    EXPECT_FALSE(Await<ti::Kms::ProvidersSvc::DeleteMethod>([&](const auto& done) {
                   providers.Delete("kp-authority", nullptr, done);
                 }).error);
    EXPECT_FALSE(Await<ti::Kms::ServicesSvc::DeleteMethod>([&](const auto& done) {
                   servers.Delete(serverId, nullptr, done);
                 }).error);
    auto gone = Await<ti::Kms::ServicesSvc::GetMethod>(
        [&](const auto& done) { servers.Get(serverId, nullptr, done); });
    EXPECT_EQ(ErrorId(gone.error), Tovri::Errors::kNotFound);
  }

  // SIGHUP: the reader's token is revoked without a restart.
  ASSERT_TRUE(Tovri::HttpTest::WriteFileWithMode(
      tokens_, Tovri::HttpTest::TokenHash(kAdminToken) + " alice admin\n", 0600));
  daemon_->Signal(SIGHUP);
  for (int i = 0; i < 200 && daemon_->Log().find("tokens reloaded") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  {
    ti::Kms::ProvidersSvc::AsyncServiceStub providers(Connect(kReaderToken));
    auto revoked = Await<ti::Kms::ProvidersSvc::GetMethod>(
        [&](const auto& done) { providers.Get("kp-native", nullptr, done); });
    EXPECT_EQ(ErrorId(revoked.error), Tovri::Errors::kUnauthenticated);
  }

  daemon_->Signal(SIGTERM);
  EXPECT_EQ(daemon_->Wait(), 0);
  const std::string log = daemon_->Log();
  ExpectNoSecretIn(log, "the log");
  ExpectNoSecretIn(answers, "the answers");
  // Nothing of the state is readable by anyone but its owner, and the
  // secrets are not in the database in the clear.
  for (const char* file : {"/state/trustd.db", "/state/store.key"}) {
    struct stat info {};
    ASSERT_EQ(::stat((root_ + file).c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 077, 0u) << file;
  }
  std::string database;
  for (const char* file : {"/state/trustd.db", "/state/trustd.db-wal"}) {
    const auto bytes = Trustd::Testing::FileBytes(root_ + file);
    database.append(bytes.begin(), bytes.end());
  }
  ExpectNoSecretIn(database, "the database");
}

TEST_F(TrustdDaemon, EveryAcknowledgedCreateSurvivesAKillAndNothingIsHalfWritten) {
  std::set<std::string> acknowledged;
  std::mt19937 random(20261207);
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(daemon_->Start()) << daemon_->Log();
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      ti::Kms::ProvidersSvc::AsyncServiceStub providers(Connect());
      for (int i = 0; i < 1000 && !stop.load(); ++i) {
        auto spec = std::make_shared<ti::Kms::ProvidersSvc::CreateSpec>();
        spec->provider = "kp-" + std::to_string(round) + "-" + std::to_string(i);
        auto native = std::make_shared<ti::Kms::ProvidersSvc::NativeProviderCreateSpec>();
        native->keyId = "key-" + std::to_string(i);
        native->keyDerivationKey = Tovri::SecretString(kKdk);
        spec->nativeSpec = native;
        try {
          auto created = Await<ti::Kms::ProvidersSvc::CreateMethod>(
              [&](const auto& done) { providers.Create(spec, nullptr, done); }, std::chrono::seconds(10));
          if (created.error) break;  // the daemon is gone
          std::lock_guard<std::mutex> lock(mutex);
          acknowledged.insert(spec->provider);
        } catch (const host_trust::NoAnswer&) {
          break;
        }
      }
    });
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 250)(random)));
    daemon_->Kill();
    stop.store(true);
    writer.join();
  }
  ASSERT_GT(acknowledged.size(), 6u);
  RecordProperty("acknowledged_creates", static_cast<int>(acknowledged.size()));
  ASSERT_TRUE(daemon_->Start()) << daemon_->Log();
  ti::Kms::ProvidersSvc::AsyncServiceStub providers(Connect());
  auto list = Await<ti::Kms::ProvidersSvc::ListMethod>(
      [&](const auto& done) { providers.List(nullptr, nullptr, done); }, std::chrono::seconds(30));
  ASSERT_TRUE(list.value) << ErrorText(list.error);
  std::set<std::string> present;
  for (const auto& summary : *list.value) {
    present.insert(summary->provider);
    // A record whose sealed key did not make it whole would not open.
    EXPECT_TRUE(summary->available) << summary->provider;
  }
  for (const std::string& id : acknowledged) EXPECT_EQ(present.count(id), 1u) << id << " was acknowledged";
  // At most the one create in flight at each kill may have landed unacknowledged.
  EXPECT_LE(present.size(), acknowledged.size() + 6);
}

TEST_F(TrustdDaemon, RefusesToStartOnWhatItCannotTrust) {
  ASSERT_TRUE(daemon_->Start()) << daemon_->Log();
  daemon_->Signal(SIGTERM);
  ASSERT_EQ(daemon_->Wait(), 0);
  const std::string db = root_ + "/state/trustd.db";
  const std::string key = root_ + "/state/store.key";
  const auto refused = [&](const std::string& expected) {
    const std::size_t before = daemon_->Log().size();
    EXPECT_FALSE(daemon_->Start(std::chrono::seconds(10)));
    EXPECT_EQ(daemon_->Wait(), 1);
    const std::string said = daemon_->Log().substr(before);
    EXPECT_NE(said.find(expected), std::string::npos) << said;
    EXPECT_NE(said.find("<3>error "), std::string::npos) << said;
  };
  {
    SCOPED_TRACE("database readable by others");
    ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
    refused("trustd.db");
    ASSERT_EQ(::chmod(db.c_str(), 0600), 0);
  }
  {
    SCOPED_TRACE("key file readable by the group");
    ASSERT_EQ(::chmod(key.c_str(), 0640), 0);
    refused("store.key");
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
  }
  {
    SCOPED_TRACE("another key");
    const auto original = Trustd::Testing::FileBytes(key);
    Trustd::Testing::WriteBytes(key, Trustd::Testing::Bytes(32, 7));
    refused("is not the key of the database");
    Trustd::Testing::WriteBytes(key, original);
  }
  {
    SCOPED_TRACE("a database of a newer schema");
    const auto setVersion = [&](int version) {
      return Trustd::Testing::Shell("python3 -c \"import sqlite3; c = sqlite3.connect('" + db +
                                    "'); c.execute('PRAGMA user_version = " + std::to_string(version) +
                                    "'); c.commit()\"");
    };
    ASSERT_EQ(setVersion(99), 0);
    refused("schema version 99");
    ASSERT_EQ(setVersion(2), 0);
  }
  {
    SCOPED_TRACE("a configuration with a typo");
    WriteConfig(", \"log_levle\": \"debug\"");
    refused("$.log_levle: unknown key");
  }
  {
    SCOPED_TRACE("a token file readable by others");
    WriteConfig("");
    ASSERT_EQ(::chmod(tokens_.c_str(), 0644), 0);
    refused("group or others");
  }
}

// A core dump would hold the store key and the secrets of calls: trustd
// turns them off whatever limit it inherits. Plain HTTP off loopback is
// refused unless the configuration allows it.
TEST_F(TrustdDaemon, KeepsSecretsOutOfCoreDumpsAndPlainHttpOnLoopback) {
  rlimit inherited{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &inherited), 0);
  // Hand trustd the largest limit allowed, so that its own setting shows.
  const rlimit raised{inherited.rlim_max, inherited.rlim_max};
  ::setrlimit(RLIMIT_CORE, &raised);
  const bool started = daemon_->Start();
  ::setrlimit(RLIMIT_CORE, &inherited);
  ASSERT_TRUE(started) << daemon_->Log();
  if (inherited.rlim_max == 0) std::cout << "note: core dumps are off for this test already\n";
  std::ifstream limits("/proc/" + std::to_string(daemon_->Pid()) + "/limits");
  std::string line, core;
  while (std::getline(limits, line)) {
    if (line.rfind("Max core file size", 0) == 0) core = line;
  }
  std::istringstream words(core.substr(std::string("Max core file size").size()));
  std::string soft, hard;
  words >> soft >> hard;
  EXPECT_EQ(soft, "0") << core;
  EXPECT_EQ(hard, "0") << core;
  daemon_->Signal(SIGTERM);
  EXPECT_EQ(daemon_->Wait(), 0);

  // Plain HTTP on every address, not allowed: refused before listening.
  std::ofstream(root_ + "/plain.json") << "{\"listen\": [{\"address\": \"0.0.0.0\", \"port\": 0}], "
                                       << "\"state_directory\": \"plain-state\"}\n";
  DaemonProcess plain(root_ + "/plain.json", root_ + "/plain.log");
  EXPECT_FALSE(plain.Start(std::chrono::seconds(10)));
  EXPECT_EQ(plain.Wait(), 1);
  EXPECT_NE(plain.Log().find("not a loopback address"), std::string::npos) << plain.Log();
}

}  // namespace
