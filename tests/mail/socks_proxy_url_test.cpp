// Reading the proxy the environment names: URL forms, escapes, refusals,
// and which variables win.
#include "mail/socks_proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(SocksProxyUrl, FormsEscapesAndRefusals)
{
    struct Case {
        std::string url, server, port, user, password;
    };
    const Case cases[] = {
        {"socks5://proxy.lan:1081", "proxy.lan", "1081", "", ""},
        {"SOCKS5H://proxy.lan", "proxy.lan", "1080", "", ""},
        {"socks5h://fax%20office:p%40ss%3Aw%25rd@10.0.0.1:9050/", "10.0.0.1", "9050", "fax office", "p@ss:w%rd"},
        {"socks5://us:er@pa@ss@host:1", "host", "1", "us", "er@pa@ss"},
        {"socks5://[::1]:1080", "::1", "1080", "", ""},
        {"socks5://user@[fe80::1]", "fe80::1", "1080", "user", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        TSocksProxy proxy;
        std::string problem;
        ASSERT_TRUE(ParseSocksProxyUrl(c.url, proxy, problem)) << problem;
        EXPECT_EQ(proxy.Server, c.server);
        EXPECT_EQ(proxy.Port, c.port);
        EXPECT_EQ(proxy.Usercode, c.user);
        EXPECT_EQ(proxy.Password, c.password);
    }
    const char* refused[] = {"socks5://host:0",   "socks5://host:65536", "socks5://host:80a",  "socks5://:1080",
                             "socks5://[::1",     "socks5://u:%zz@host", "socks5://u:%4@host", "socks4://host:1080",
                             "http://host:3128", "host:1080"};
    for (const char* url : refused) {
        TSocksProxy proxy;
        std::string problem;
        EXPECT_FALSE(ParseSocksProxyUrl(url, proxy, problem)) << url;
        EXPECT_FALSE(problem.empty()) << url;
    }
}

TEST(SocksProxyUrl, EnvironmentVariablesAndExceptions)
{
    const char* names[] = {"all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
    std::string saved[4];
    bool had[4];
    for (int i = 0; i < 4; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        saved[i] = v ? v : "";
        unsetenv(names[i]);
    }
    EXPECT_EQ(ProxyFromEnvironment("mail.example.org").kind, TProxySetting::Direct);

    setenv("ALL_PROXY", "socks5://upper:1", 1);
    TProxySetting s = ProxyFromEnvironment("mail.example.org");
    EXPECT_EQ(s.kind, TProxySetting::Socks);
    EXPECT_EQ(s.variable, "ALL_PROXY");
    EXPECT_EQ(s.proxy.Server, "upper");

    setenv("all_proxy", "socks5h://lower:2", 1);
    s = ProxyFromEnvironment("mail.example.org");
    EXPECT_EQ(s.variable, "all_proxy");
    EXPECT_EQ(s.proxy.Server, "lower");

    setenv("NO_PROXY", "localhost, .example.org", 1);
    EXPECT_EQ(ProxyFromEnvironment("mail.EXAMPLE.org").kind, TProxySetting::Direct);
    EXPECT_EQ(ProxyFromEnvironment("example.org").kind, TProxySetting::Direct);
    EXPECT_EQ(ProxyFromEnvironment("badexample.org").kind, TProxySetting::Socks);
    setenv("no_proxy", "*", 1);
    EXPECT_EQ(ProxyFromEnvironment("anything").kind, TProxySetting::Direct);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");

    setenv("all_proxy", "http://web:3128", 1);
    EXPECT_EQ(ProxyFromEnvironment("mail.example.org").kind, TProxySetting::NotSocks);
    setenv("all_proxy", "socks5h://:1080", 1);
    EXPECT_EQ(ProxyFromEnvironment("mail.example.org").kind, TProxySetting::Invalid);

    for (int i = 0; i < 4; ++i) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

}  // namespace
