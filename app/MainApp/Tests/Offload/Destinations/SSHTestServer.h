#pragma once

#include "TemporaryFolder.h"

#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <set>
#include <sstream>
#include <thread>
#include <stdexcept>
#include <string>
#include <unistd.h>

inline std::string runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(60'000) || tool.exitCode() != 0) {
        throw std::runtime_error(program.toStdString() + " failed: " + tool.readAllStandardError().toStdString());
    }
    return tool.readAllStandardOutput().toStdString();
}

// A key pair made with ssh-keygen; `line` is the public key without its comment.
struct SSHKeyPair {
    std::filesystem::path file;
    std::string line;
    std::string fingerprint;  // as ssh-keygen -lf prints it

    SSHKeyPair(const std::filesystem::path& path, const std::string& passphrase)
        : file(path)
    {
        runTool("ssh-keygen", {"-q", "-t", "ed25519", "-N", QString::fromStdString(passphrase), "-C", "test", "-f",
                               QString::fromStdString(path.string())});
        std::ifstream in(path.string() + ".pub");
        std::string type, base64;
        in >> type >> base64;
        line = type + " " + base64;
        const auto listed = runTool("ssh-keygen", {"-lf", QString::fromStdString(path.string() + ".pub")});
        fingerprint = listed.substr(listed.find(' ') + 1, 50);
    }
};

inline int freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline std::string currentUser()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? entry->pw_name : "root";
}

// OpenSSH's sshd on a free loopback port with its own host key; the user logs in with a
// passphrase-protected Ed25519 key, or with `clientKey` (no passphrase) for the sftp command.
class SSHTestServer {
public:
    static constexpr const char* passphrase = "correct horse";

    SSHTestServer()
        : m_hostKey(m_folder.path() / "host_ed25519", "")
        , m_userKey(m_folder.path() / "user_ed25519", passphrase)
        , m_clientKey(m_folder.path() / "client_ed25519", "")
    {
        std::filesystem::create_directories(m_folder.path() / "remote");
        std::ofstream(m_folder.path() / "authorized_keys") << readText(m_userKey.file.string() + ".pub")
                                                             << readText(m_clientKey.file.string() + ".pub");
        // sshd refuses to start without its privilege separation folder.
        std::error_code ignored;
        std::filesystem::create_directories("/run/sshd", ignored);
        for (int attempt = 0; attempt < 5 && !m_process.waitForStarted(0); ++attempt) start();
        if (m_process.state() != QProcess::Running) throw std::runtime_error("sshd did not start");
    }
    ~SSHTestServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10'000)) m_process.kill();
        m_process.waitForFinished(10'000);
    }

    int port() const { return m_port; }
    std::filesystem::path remote() const { return m_folder.path() / "remote"; }
    const SSHKeyPair& hostKey() const { return m_hostKey; }
    const SSHKeyPair& userKey() const { return m_userKey; }
    const SSHKeyPair& clientKey() const { return m_clientKey; }
    std::filesystem::path folder() const { return m_folder.path(); }

    // Ends every open session the way a lost network does; the server goes on listening.
    void dropConnections()
    {
        const auto sessions = descendants(static_cast<pid_t>(m_process.processId()));
        for (pid_t pid : sessions) ::kill(pid, SIGKILL);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            bool gone = true;
            for (pid_t pid : sessions) gone = gone && !isRunning(pid);
            if (gone) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("sshd sessions did not end");
    }

    // The same address with another host key, as after a reinstalled server.
    void restartWithNewHostKey()
    {
        dropConnections();
        m_process.terminate();
        if (!m_process.waitForFinished(10'000)) m_process.kill();
        m_process.waitForFinished(10'000);
        std::filesystem::remove(m_hostKey.file);
        std::filesystem::remove(m_hostKey.file.string() + ".pub");
        m_hostKey = SSHKeyPair(m_hostKey.file, "");
        const int port = m_port;
        for (int attempt = 0; attempt < 5 && m_process.state() != QProcess::Running; ++attempt) start(port);
        if (m_process.state() != QProcess::Running) throw std::runtime_error("sshd did not start again");
    }

private:
    // A zombie counts as gone: its socket is closed.
    static bool isRunning(pid_t pid)
    {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return false;
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    }

    static std::set<pid_t> descendants(pid_t root)
    {
        std::set<pid_t> found;
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
                const auto name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                std::ifstream stat(entry.path() / "stat");
                std::string text;
                if (!std::getline(stat, text)) continue;
                const auto close = text.rfind(')');
                if (close == std::string::npos) continue;
                std::istringstream rest(text.substr(close + 2));
                char state = 0;
                pid_t parent = 0;
                rest >> state >> parent;
                const pid_t pid = std::stoi(name);
                if ((parent == root || found.contains(parent)) && found.insert(pid).second) grew = true;
            }
        }
        return found;
    }

    static std::string readText(const std::string& path)
    {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    void start(int port = 0)
    {
        m_port = port ? port : freeLoopbackPort();
        const auto config = m_folder.path() / "sshd_config";
        std::ofstream(config) << "Port " << m_port << "\nListenAddress 127.0.0.1\nHostKey "
                              << m_hostKey.file.string() << "\nPidFile " << (m_folder.path() / "sshd.pid").string()
                              << "\nUsePAM no\nPermitRootLogin yes\nStrictModes no\nPasswordAuthentication no\n"
                              << "AuthorizedKeysFile " << (m_folder.path() / "authorized_keys").string()
                              << "\nSubsystem sftp internal-sftp\nLogLevel ERROR\n";
        m_process.setProgram("/usr/sbin/sshd");
        m_process.setArguments({"-D", "-e", "-f", QString::fromStdString(config.string())});
        m_process.start();
        if (!m_process.waitForStarted(10'000)) return;
        // Listening once a connection is accepted.
        for (int waited = 0; waited < 200; ++waited) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
            if (socket.waitForConnected(100)) return;
            if (m_process.waitForFinished(50)) return;
        }
    }

    TemporaryFolder m_folder;
    SSHKeyPair m_hostKey;
    SSHKeyPair m_userKey;
    SSHKeyPair m_clientKey;
    QProcess m_process;
    int m_port = 0;
};

// The scripted SFTP server (sftp-fault-server.py, python3-asyncssh): password logins, a new
// host key at every start, and one fault.
class SFTPFaultServer {
public:
    static constexpr const char* password = "pass word";

    SFTPFaultServer(const std::string& script, const std::string& fault)
    {
        std::filesystem::create_directories(remote());
        m_process.start("/usr/bin/python3", {QString::fromStdString(script), QString::fromStdString(remote().string()),
                                             password, QString::fromStdString(fault)});
        if (!m_process.waitForReadyRead(30'000)) throw std::runtime_error("the SFTP fault server did not start");
        m_port = m_process.readLine().trimmed().toInt();
    }
    ~SFTPFaultServer()
    {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }

    int port() const { return m_port; }
    std::filesystem::path remote() const { return m_folder.path() / "remote"; }

private:
    TemporaryFolder m_folder;
    QProcess m_process;
    int m_port = 0;
};
