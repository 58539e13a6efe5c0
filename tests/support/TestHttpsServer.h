#pragma once
#include "tests/support/TestPki.h"

#include <QString>
#include <QTemporaryDir>

#include <httplib.h>

#include <memory>
#include <thread>

// An HTTPS server on 127.0.0.1 with an ephemeral port and a certificate from a CA made for this
// run; clients trust it through CaFile(). Handlers run on the server's own threads.
class TTestHttpsServer
{
public:
    TTestHttpsServer();
    ~TTestHttpsServer();
    Q_DISABLE_COPY_MOVE(TTestHttpsServer)

    // Register handlers before Start().
    [[nodiscard]] httplib::Server& Http();
    void Start();
    void Stop();
    [[nodiscard]] int Port() const;
    [[nodiscard]] QString BaseUrl() const;   // "https://127.0.0.1:<port>"
    [[nodiscard]] QString CaFile() const;    // PEM of the CA that issued the server's certificate
    [[nodiscard]] const TTestCertificate& Ca() const;

private:
    QTemporaryDir fDir;
    TTestCertificate fCa;
    TTestCertificate fLeaf;
    std::unique_ptr<httplib::SSLServer> fServer;
    std::thread fThread;
    int fPort = -1;
};
