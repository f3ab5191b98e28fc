// The setup program through real proxies that ask for credentials: an HTTP proxy (tinyproxy) and a
// SOCKS5 proxy (microsocks), configured in the product's settings the way its settings dialog
// stores them. The password never shows in any log file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/proxysettings.h"
#include "runtime/quarnruntime.h"
#include "runtime/qvrt.h"
#include "setupmachine.h"
#include "testsupport/servers.h"

namespace e2e {
namespace {

constexpr char kUser[] = "e2eproxyuser";
constexpr char kPassword[] = "Pr0xyS3cretE2e";

struct ProxyCase {
    const char* name;
    ProxyType type;
    const char* logged; // how the request names the proxy in the log
};

class ThroughProxy : public testing::TestWithParam<ProxyCase> {
protected:
    void SetUp() override {
        machine.RecordAgreement();
        site.Publish(DemoPackage(kOldVersion));
        nginx = std::make_unique<testsupport::NginxServer>(site.Root());
        ASSERT_TRUE(nginx->Started()) << nginx->Log();
    }

    // Stores the proxy as the settings dialog does: the product's own proxy, with the user name
    // and the password protected for this user.
    static void Configure(ProxyType type, int port) {
        StartRuntime(QuarnRuntime::kSourceCurrentKey);
        ProxyConfig config;
        config.mode = eProxyModeOwn;
        config.type = type;
        config.host = "127.0.0.1";
        config.port = port;
        config.user = kUser;
        EXPECT_TRUE(config.password.SetText(kPassword));
        EXPECT_TRUE(SaveProxySettings(config));
        ReleaseRuntime();
    }

    SetupMachine machine;
    Site site;
    std::unique_ptr<testsupport::NginxServer> nginx;
};

TEST_P(ThroughProxy, InstallsWithCredentialsAndNeverLogsThePassword) {
    const ProxyCase& proxyCase = GetParam();
    std::unique_ptr<testsupport::BackgroundServer> proxy;
    if (proxyCase.type == eProxyTypeHttp) {
        proxy = std::make_unique<testsupport::TinyproxyServer>(kUser, kPassword);
    } else {
        proxy = std::make_unique<testsupport::MicrosocksServer>(kUser, kPassword);
    }
    ASSERT_TRUE(proxy->Started()) << proxy->Log();
    Configure(proxyCase.type, proxy->Port());

    machine.Run({"/URL:" + BaseUrl(nginx->Url()), "/LOGLEVEL:DEBUG2"}, "");
    EXPECT_EQ(machine.InstalledVersion(), kOldVersion) << machine.SetupLog();
    const std::string log = machine.SetupLog();
    EXPECT_EQ(log.find("without proxy"), std::string::npos) << log;
    EXPECT_NE(
        log.find(std::string(proxyCase.logged) + "127.0.0.1:" + std::to_string(proxy->Port())),
        std::string::npos)
        << log;

    const std::vector<std::string> logs = machine.AllLogFiles();
    EXPECT_FALSE(logs.empty());
    for (const std::string& path : logs) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ReadFileIfPresent(path).find(kPassword), std::string::npos);
    }
    EXPECT_EQ(machine.LastOutput().find(kPassword), std::string::npos);
    // Stored protected, never in clear.
    for (const char* hive : {"HKEY_CURRENT_USER.reg", "HKEY_LOCAL_MACHINE.reg"}) {
        SCOPED_TRACE(hive);
        EXPECT_EQ(ReadFileIfPresent(machine.Root() + "registry/" + hive).find(kPassword),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ThroughProxy,
    testing::Values(ProxyCase{"HttpProxy", eProxyTypeHttp, "via HTTP proxy "},
                    ProxyCase{"Socks5Proxy", eProxyTypeSocks, "via SOCKS proxy socks="}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return info.param.name; });

} // namespace
} // namespace e2e
