#include "tests/support/TestHttpsServer.h"

#include <QtGlobal>

TTestHttpsServer::TTestHttpsServer()
{
    if (!fDir.isValid())
        qFatal("test HTTPS server: no temporary folder");
    TTestCertOptions caOptions;
    caOptions.CommonName = QStringLiteral("Vantor Test Loopback CA");
    caOptions.IsCA = true;
    fCa = TTestCertificate::Make(caOptions);
    TTestCertOptions leafOptions;
    leafOptions.CommonName = QStringLiteral("localhost");
    leafOptions.DnsNames = {QStringLiteral("localhost")};
    leafOptions.IpAddresses = {QStringLiteral("127.0.0.1")};
    leafOptions.ForTlsServer = true;
    fLeaf = TTestCertificate::Make(leafOptions, &fCa);
    TTestCertificate::WriteFile(CaFile(), fCa.CertPem());
    fServer = std::make_unique<httplib::SSLServer>(fLeaf.Cert.get(), fLeaf.Key.get());
    if (!fServer->is_valid())
        qFatal("test HTTPS server: the TLS context could not be made");
}

TTestHttpsServer::~TTestHttpsServer()
{
    Stop();
}

httplib::Server& TTestHttpsServer::Http()
{
    return *fServer;
}

void TTestHttpsServer::Start()
{
    // Never any other interface: the server must not be reachable from outside this machine.
    fPort = fServer->bind_to_any_port("127.0.0.1");
    if (fPort <= 0)
        qFatal("test HTTPS server: cannot bind to 127.0.0.1");
    // The port is already bound here, so Port and BaseUrl are right as soon as Start returns.
    fThread = std::thread([this] { fServer->listen_after_bind(); });
}

void TTestHttpsServer::Stop()
{
    // Only a started server has a joinable thread, so Stop twice or without Start does nothing.
    if (fThread.joinable()) {
        fServer->stop();
        fThread.join();
    }
}

int TTestHttpsServer::Port() const
{
    return fPort;
}

QString TTestHttpsServer::BaseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(fPort);
}

QString TTestHttpsServer::CaFile() const
{
    return fDir.filePath(QStringLiteral("loopback-ca.pem"));
}

const TTestCertificate& TTestHttpsServer::Ca() const
{
    return fCa;
}
