#pragma once

#include "TemporaryFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

inline void runS3cmd(const QStringList& arguments)
{
    QProcess s3cmd;
    s3cmd.start(QStringLiteral("s3cmd"), arguments);
    if (!s3cmd.waitForFinished(60'000) || s3cmd.exitCode() != 0) {
        throw std::runtime_error("s3cmd failed: " + s3cmd.readAllStandardError().toStdString() +
                                 s3cmd.readAllStandardOutput().toStdString());
    }
}

// A test certificate authority and a server certificate for 127.0.0.1 and localhost, made with
// the openssl command.
struct TestCertificates {
    TemporaryFolder folder;
    std::filesystem::path ca = folder.path() / "ca.pem";
    std::filesystem::path cert = folder.path() / "server.pem";
    std::filesystem::path key = folder.path() / "server.key";

    TestCertificates()
    {
        const auto dir = folder.path().string();
        std::ofstream(folder.path() / "san.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Tallyhollow Test CA",
             "-keyout", QString::fromStdString(dir + "/ca.key"), "-out", QString::fromStdString(ca.string())});
        run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
             QString::fromStdString(key.string()), "-out", QString::fromStdString(dir + "/server.csr")});
        run({"x509", "-req", "-in", QString::fromStdString(dir + "/server.csr"), "-CA",
             QString::fromStdString(ca.string()), "-CAkey", QString::fromStdString(dir + "/ca.key"),
             "-CAcreateserial", "-days", "2", "-extfile", QString::fromStdString(dir + "/san.cnf"), "-out",
             QString::fromStdString(cert.string())});
    }

    static void run(const QStringList& arguments)
    {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), arguments);
        if (!openssl.waitForFinished(60'000) || openssl.exitCode() != 0) {
            throw std::runtime_error("openssl failed: " + openssl.readAllStandardError().toStdString());
        }
    }
};

// The S3 stand-in (s3-stub.py) on a free loopback port.
class S3TestServer {
public:
    static constexpr const char* accessKey = "AKIDTEST";
    static constexpr const char* secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYTEST";

    S3TestServer(const TestCertificates& certificates, const std::string& script)
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments({QString::fromStdString(script), "--root", QString::fromStdString(root().string()),
                                "--cert", QString::fromStdString(certificates.cert.string()), "--key",
                                QString::fromStdString(certificates.key.string()), "--access-key", accessKey,
                                "--secret", secret, "--log", QString::fromStdString(log().string())});
        m_process.start();
        if (!m_process.waitForReadyRead(30'000)) throw std::runtime_error("the S3 stand-in did not start");
        m_port = m_process.readLine().trimmed().toInt();
    }
    ~S3TestServer()
    {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }

    int port() const { return m_port; }
    std::filesystem::path root() const { return m_folder.path() / "objects"; }
    std::filesystem::path log() const { return m_folder.path() / "requests.log"; }
    std::string requests() const
    {
        std::ifstream in(log());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    TemporaryFolder m_folder;
    QProcess m_process;
    int m_port = 0;
};

// The npm package @20minutes/s3rver (which checks V4 signatures) over TLS on a free port, with
// one bucket; its account is S3RVER/S3RVER.
class S3rverServer {
public:
    static constexpr const char* accessKey = "S3RVER";
    static constexpr const char* secret = "S3RVER";

    S3rverServer(const TestCertificates& certificates, const std::string& launcher, const std::string& cli,
                 const std::string& bucket)
    {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("S3RVER_CLI", QString::fromStdString(cli));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("node", {"--openssl-legacy-provider", QString::fromStdString(launcher), "-d",
                                 QString::fromStdString(m_folder.path().string()), "-a", "127.0.0.1", "-p", "0",
                                 "--key", QString::fromStdString(certificates.key.string()), "--cert",
                                 QString::fromStdString(certificates.cert.string()), "--configure-bucket",
                                 QString::fromStdString(bucket)});
        QByteArray output;
        while (!output.contains("listening on") && m_process.waitForReadyRead(30'000)) output += m_process.readAll();
        const auto at = output.indexOf("127.0.0.1:");
        if (at < 0) throw std::runtime_error("s3rver did not start: " + output.toStdString());
        m_port = output.mid(at + 10).trimmed().split('\n').front().trimmed().toInt();
    }
    ~S3rverServer()
    {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }

    int port() const { return m_port; }

private:
    TemporaryFolder m_folder;
    QProcess m_process;
    int m_port = 0;
};
