// `pellimar --fetch` through the SOCKS 5 proxy that all_proxy names (Dante
// on loopback, with the test user's login) to a local Dovecot mailbox.
#include "app/core/download.h"
#include "tests/integration/fetch_fixture.h"
#include "tests/support/dante_server.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/local_mailbox.h"

#include <QProcess>
#include <QUrl>

namespace {

class SocksFetchTest : public FetchFolderTest {
protected:
    // Runs one fetch with all_proxy set; returns its exit status.
    int Fetch(const QString& proxy)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("all_proxy"), proxy);
        QProcess fetch;
        fetch.setProcessEnvironment(env);
        fetch.setWorkingDirectory(work_.path());
        fetch.start(PellimarProgram(), {QStringLiteral("--fetch")});
        EXPECT_TRUE(fetch.waitForFinished(120000));
        output_ = QString::fromLatin1(fetch.readAllStandardOutput());
        return fetch.exitCode();
    }
    QString output_;
};

TEST_F(SocksFetchTest, FetchesThroughTheProxyAndLogsItWithoutThePassword)
{
    std::string why;
    if (!DovecotServer::Available(&why) || !DanteServer::Available(&why))
        GTEST_SKIP() << why;
    DanteServer dante;
    ASSERT_TRUE(dante.Start(&why)) << why;
    DovecotServer dovecot;
    dovecot.AddUser("fax", "fax");
    ASSERT_TRUE(dovecot.Start(&why)) << why;
    dovecot.PutMessage("fax", MakeMail({QStringLiteral("--attach"),
                                        QStringLiteral(PELLIMAR_SOURCE_DIR "/tests/data/fax/text-standard.apf"),
                                        QStringLiteral("--name"), QStringLiteral("proxied.apf")})
                                  .toStdString());
    // The mailbox host goes to the proxy as a name, unresolved.
    StoreMailbox(QStringLiteral("127.0.0.1:") + QString::fromStdString(dovecot.PortText()), QStringLiteral("fax"));
    const QString password = QString::fromStdString(dante.Password());
    const QString user = QString::fromLatin1(DanteServer::User());
    const QString proxy = QStringLiteral("socks5h://%1:%2@127.0.0.1:%3")
                              .arg(user, QString::fromLatin1(QUrl::toPercentEncoding(password)),
                                   QString::fromStdString(dante.PortText()));

    // A wrong password: the proxy refuses, nothing is fetched, the run says why.
    EXPECT_EQ(Fetch(QStringLiteral("socks5://%1:wrong@127.0.0.1:%2").arg(user, QString::fromStdString(dante.PortText()))),
              static_cast<int>(TRunOutcome::NotConnected));
    EXPECT_TRUE(output_.contains(QStringLiteral("SOCKS proxy: socks authentication failed"))) << output_.toStdString();
    EXPECT_EQ(dovecot.CountMessages("fax"), 1);

    EXPECT_EQ(Fetch(proxy), 0) << output_.toStdString();
    EXPECT_TRUE(output_.contains(QStringLiteral("Connecting through the SOCKS 5 proxy 127.0.0.1 port %1 as user %2 "
                                                "(from all_proxy).")
                                     .arg(QString::fromStdString(dante.PortText()), user)))
        << output_.toStdString();
    EXPECT_FALSE(output_.contains(password));
    EXPECT_EQ(ReadFile(WorkPath(QStringLiteral("faxes/proxied.apf"))), SampleFax("text-standard.apf"));
    EXPECT_EQ(dovecot.CountMessages("fax"), 0);
    // The mailbox was reached by the proxy, not directly.
    EXPECT_TRUE(QString::fromStdString(dante.Log()).contains(QString::fromStdString(dovecot.PortText())))
        << dante.Log();
}

}  // namespace
