#include "Offload/UI/DestinationFormModels.h"

#include "Offload/Destinations/SFTPHostKey.h"
#include "Support/WorkerThreads.h"

#include <filesystem>

#include <unistd.h>

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string s(const QString& text)
{
    return text.toStdString();
}

// The stored secret of an edited destination, read off the GUI thread; empty when none.
QCoro::Task<std::string> storedSecret(const OffloadDestinationStore& store, std::string id)
{
    auto reading = awaitOnWorker([secrets = store.secrets(), id = std::move(id)] {
        return secrets.read ? secrets.read(OffloadDestinationStore::secretAccount(id)) : std::nullopt;
    });
    co_return (co_await std::move(reading)).value_or(std::string {});
}

QCoro::Task<> awaitSave(QPointer<DestinationFormModel> form, QCoro::Task<bool> saving)
{
    const bool saved = co_await std::move(saving);
    if (form && saved) Q_EMIT form->done();
}

}  // namespace

// Shared

DestinationFormModel::DestinationFormModel(DestinationsModel& model, std::optional<std::string> editingID,
                                           QObject* parent)
    : QObject(parent), m_model(&model), m_editingID(std::move(editingID))
{
    connect(&model, &DestinationsModel::errorMessageChanged, this, &DestinationFormModel::changed);
}

QString DestinationFormModel::statusText() const
{
    return m_probe ? q(DestinationForms::connectionStatus(*m_probe)) : QString();
}

bool DestinationFormModel::statusReady() const
{
    return m_probe && DestinationForms::isReady(*m_probe);
}

QString DestinationFormModel::errorMessage() const
{
    return m_model && m_model->errorMessage() ? q(*m_model->errorMessage()) : QString();
}

void DestinationFormModel::setProbe(std::optional<ConnectionProbe> probe)
{
    m_probe = std::move(probe);
    Q_EMIT changed();
}

void DestinationFormModel::setTesting(bool testing)
{
    m_testing = testing;
    Q_EMIT changed();
}

void DestinationFormModel::finishWith(QCoro::Task<bool> saving)
{
    auto task = awaitSave(QPointer<DestinationFormModel>(this), std::move(saving));
    (void)task;  // runs to its end on its own; a page left meanwhile is not told
}

// S3

S3FormModel::S3FormModel(DestinationsModel& model, std::optional<std::string> editingID,
                         std::optional<Editing> editing, QObject* parent)
    : DestinationFormModel(model, std::move(editingID), parent)
{
    if (editing) {
        m_fields = {editing->displayName, editing->config.endpoint, editing->config.region, editing->config.bucket,
                    editing->config.prefix, editing->config.accessKeyID, {}};
    } else {
        m_fields.endpoint = DestinationForms::S3::defaultEndpoint;
        m_fields.region = DestinationForms::S3::defaultRegion;
    }
}

QVariantMap S3FormModel::fields() const
{
    const bool edit = editing();
    return {
        {"title", edit ? "Edit S3 destination" : "S3-compatible destination"},
        {"explanation", edit ? "Leave the secret blank to keep it. A different server, bucket or path creates another "
                               "destination."
                             : "Use a scoped key limited to one bucket. The secret is stored in your keyring."},
        {"secretLabel", edit ? "Secret access key (blank = keep)" : "Secret access key"},
        {"namePlaceholder", q(DestinationForms::S3::namePlaceholder(m_fields))},
        {"name", q(m_fields.name)},
        {"endpoint", q(m_fields.endpoint)},
        {"region", q(m_fields.region)},
        {"bucket", q(m_fields.bucket)},
        {"prefix", q(m_fields.prefix)},
        {"accessKeyID", q(m_fields.accessKeyID)},
        {"secret", q(m_fields.secret)},
    };
}

void S3FormModel::setField(const QString& name, const QString& value)
{
    auto next = m_fields;
    std::string* field = name == "name"          ? &next.name
                       : name == "endpoint"      ? &next.endpoint
                       : name == "region"        ? &next.region
                       : name == "bucket"        ? &next.bucket
                       : name == "prefix"        ? &next.prefix
                       : name == "accessKeyID"   ? &next.accessKeyID
                       : name == "secret"        ? &next.secret
                                                 : nullptr;
    if (!field || *field == s(value)) return;
    *field = s(value);
    const bool clears = DestinationForms::S3::config(next) != DestinationForms::S3::config(m_fields) ||
                        next.secret != m_fields.secret;
    m_fields = std::move(next);
    if (clears) m_probe.reset();
    Q_EMIT changed();
}

bool S3FormModel::canTest() const
{
    return DestinationForms::S3::isComplete(m_fields, editing()) && !m_testing;
}

bool S3FormModel::canSave() const
{
    // A test running or failed does not hold a save back.
    return DestinationForms::S3::isComplete(m_fields, editing());
}

void S3FormModel::test()
{
    if (!canTest()) return;
    auto task = runTest();
    (void)task;
}

QCoro::Task<> S3FormModel::runTest()
{
    QPointer<S3FormModel> self(this);
    setTesting(true);
    const auto taken = m_fields;
    auto credential = m_model->credentialForProbe(taken.secret, m_editingID);
    const std::string secret = co_await std::move(credential);
    if (!self || !self->m_model) co_return;
    const auto config = DestinationForms::S3::config(taken);
    auto testing = awaitOnWorker([config, secret, transport = m_model->store().transport()] {
        return S3Destination("probe", config.bucket, config, secret, transport).testConnection();
    });
    const ConnectionProbe probe = co_await std::move(testing);
    if (!self) co_return;
    // Typing meanwhile already cleared the old result; this one is for other settings.
    if (DestinationForms::S3::config(self->m_fields) == config && self->m_fields.secret == taken.secret) {
        self->m_probe = probe;
    }
    self->setTesting(false);
}

void S3FormModel::save()
{
    if (!canSave()) return;
    auto task = runSave();
    (void)task;
}

QCoro::Task<> S3FormModel::runSave()
{
    QPointer<S3FormModel> self(this);
    const auto fields = m_fields;
    const auto config = DestinationForms::S3::config(fields);
    const auto name = DestinationForms::S3::displayName(fields);
    const auto tested = m_probe;  // of these very settings: any change cleared it
    if (!m_editingID) {
        finishWith(m_model->addS3(name, config, fields.secret, tested));
        co_return;
    }
    const std::string id = *m_editingID;
    auto reading = awaitOnWorker([store = m_model->store(), id] { return store.s3Config(id); });
    const auto stored = co_await std::move(reading);
    if (!self || !self->m_model || !stored || !*stored) co_return;  // nothing to edit any more
    if (DestinationForms::S3::namesAnotherPlace((*stored)->config, config)) {
        std::string secret = fields.secret;
        if (secret.empty()) {
            auto copying = storedSecret(self->m_model->store(), id);
            secret = co_await std::move(copying);
            if (!self || !self->m_model) co_return;
        }
        self->finishWith(self->m_model->addS3(name, config, secret, tested));
        co_return;
    }
    self->finishWith(self->m_model->updateS3(
        id, name, config, fields.secret.empty() ? std::nullopt : std::optional(fields.secret), tested));
}

// SFTP

SFTPFormModel::SFTPFormModel(DestinationsModel& model, std::optional<std::string> editingID,
                             std::optional<Editing> editing, QObject* parent)
    : DestinationFormModel(model, std::move(editingID), parent)
{
    if (!editing) return;
    const SFTPConfig& c = editing->config;
    m_fields = {editing->displayName, c.host, std::to_string(c.port), c.username, c.authMethod, {}, c.privateKeyPath,
                {}, c.remotePath};
    m_stored = c;
    m_capturedKey = c.pinnedHostKey;
    if (c.pinnedHostKey) m_fingerprint = SFTPHostKey::fingerprint(*c.pinnedHostKey);
}

QVariantMap SFTPFormModel::fields() const
{
    const bool edit = editing();
    const bool key = m_fields.authMethod == SFTPConfig::AuthMethod::privateKey;
    return {
        {"title", edit ? "Edit SFTP destination" : "SFTP destination"},
        {"explanation", edit ? "Leave the secret blank to keep it. A different server or path creates another "
                               "destination."
                             : "Your own server or NAS. Uploads are already encrypted; the passphrase is stored in "
                               "your keyring."},
        {"namePlaceholder", q(DestinationForms::SFTP::namePlaceholder(m_fields))},
        {"keyHelp", m_fields.privateKeyPath.empty() ? QStringLiteral("Choose a private key file.")
                                                    : q(m_fields.privateKeyPath)},
        {"name", q(m_fields.name)},
        {"host", q(m_fields.host)},
        {"port", q(m_fields.port)},
        {"username", q(m_fields.username)},
        {"authMethod", key ? "privateKey" : "password"},
        {"password", q(m_fields.password)},
        {"privateKeyPath", q(m_fields.privateKeyPath)},
        {"passphrase", q(m_fields.passphrase)},
        {"remotePath", q(m_fields.remotePath)},
    };
}

void SFTPFormModel::setField(const QString& name, const QString& value)
{
    auto next = m_fields;
    if (name == "authMethod") {
        next.authMethod = value == "privateKey" ? SFTPConfig::AuthMethod::privateKey : SFTPConfig::AuthMethod::password;
    } else {
        std::string* field = name == "name"             ? &next.name
                           : name == "host"             ? &next.host
                           : name == "port"             ? &next.port
                           : name == "username"         ? &next.username
                           : name == "password"         ? &next.password
                           : name == "privateKeyPath"   ? &next.privateKeyPath
                           : name == "passphrase"       ? &next.passphrase
                           : name == "remotePath"       ? &next.remotePath
                                                        : nullptr;
        if (!field) return;
        *field = s(value);
    }
    if (next == m_fields) return;
    using namespace DestinationForms::SFTP;
    if (connectionIdentity(next) != connectionIdentity(m_fields)) {
        // A key captured for one server, account or method is never pinned for another.
        m_capturedKey.reset();
        m_fingerprint.reset();
        m_probe.reset();
    } else if (next.remotePath != m_fields.remotePath || next.privateKeyPath != m_fields.privateKeyPath ||
               secret(next) != secret(m_fields)) {
        m_probe.reset();
    }
    m_fields = std::move(next);
    Q_EMIT changed();
}

bool SFTPFormModel::requiresTrust() const
{
    return DestinationForms::SFTP::requiresTrust(editing(), m_stored ? m_stored->pinnedHostKey : std::nullopt,
                                                 m_capturedKey);
}

QString SFTPFormModel::fingerprintNote() const
{
    return m_fingerprint ? q(DestinationForms::SFTP::hostKeyInstruction(*m_fingerprint, requiresTrust())) : QString();
}

QString SFTPFormModel::saveLabel() const
{
    return q(DestinationForms::SFTP::saveLabel(requiresTrust()));
}

bool SFTPFormModel::canTest() const
{
    return DestinationForms::SFTP::isComplete(m_fields, editing()) && !m_testing;
}

bool SFTPFormModel::canSave() const
{
    return DestinationForms::SFTP::saveEnabled(DestinationForms::SFTP::isComplete(m_fields, editing()),
                                               m_capturedKey.has_value(), m_testing);
}

void SFTPFormModel::test()
{
    if (!canTest()) return;
    auto task = runTest();
    (void)task;
}

QCoro::Task<> SFTPFormModel::runTest()
{
    QPointer<SFTPFormModel> self(this);
    setTesting(true);
    const auto taken = m_fields;
    const auto takenConfig = DestinationForms::SFTP::config(taken, m_capturedKey);
    auto credential = m_model->credentialForProbe(DestinationForms::SFTP::secret(taken), m_editingID);
    const std::string secret = co_await std::move(credential);
    if (!self) co_return;
    // Without a key the user confirmed, the test only reads the server's key: no credentials
    // go to a server nobody has vouched for.
    auto config = takenConfig;
    config.pinnedHostKey = DestinationForms::SFTP::confirmedKeyForTest(self->m_stored, takenConfig);
    const bool firstContact = !config.pinnedHostKey;
    auto testing = awaitOnWorker([config, secret, name = DestinationForms::SFTP::displayName(taken)] {
        return SFTPDestination("probe", name, config, secret).probeAndCaptureHostKey();
    });
    const HostKeyCapture result = co_await std::move(testing);
    if (!self) co_return;
    if (DestinationForms::SFTP::config(self->m_fields, self->m_capturedKey) == takenConfig &&
        DestinationForms::SFTP::secret(self->m_fields) == DestinationForms::SFTP::secret(taken)) {
        self->m_capturedKey = result.hostKeyLine;
        self->m_fingerprint = result.fingerprint;
        // A first contact shows the key to confirm and no result: nothing was tried yet.
        if (firstContact && result.hostKeyLine) {
            self->m_probe.reset();
        } else {
            self->m_probe = result.probe;
        }
    }
    self->setTesting(false);
}

void SFTPFormModel::save()
{
    if (!canSave()) return;
    using DestinationForms::SFTP::SaveStep;
    switch (DestinationForms::SFTP::saveStep(editing(), requiresTrust(),
                                             m_stored ? m_stored->pinnedHostKey : std::nullopt)) {
    case SaveStep::save: {
        auto task = runSave();
        (void)task;
        return;
    }
    case SaveStep::confirm:
        m_confirmsKeyChange = true;
        Q_EMIT changed();
        return;
    case SaveStep::verify: {
        auto task = verifyAndSave();
        (void)task;
        return;
    }
    }
}

void SFTPFormModel::trustChangedKey()
{
    m_confirmsKeyChange = false;
    Q_EMIT changed();
    auto task = verifyAndSave();
    (void)task;
}

void SFTPFormModel::keepKey()
{
    m_confirmsKeyChange = false;
    Q_EMIT changed();
}

QCoro::Task<> SFTPFormModel::verifyAndSave()
{
    QPointer<SFTPFormModel> self(this);
    if (!m_capturedKey || !requiresTrust() || m_testing) co_return;
    const std::string expected = *m_capturedKey;
    setTesting(true);
    const auto taken = m_fields;
    const auto takenConfig = DestinationForms::SFTP::config(taken, expected);
    auto credential = m_model->credentialForProbe(DestinationForms::SFTP::secret(taken), m_editingID);
    const std::string secret = co_await std::move(credential);
    if (!self) co_return;
    // The server must now present exactly the key the user is about to trust.
    auto checking = awaitOnWorker([takenConfig, secret, name = DestinationForms::SFTP::displayName(taken)] {
        return SFTPDestination("probe", name, takenConfig, secret).probeAndCaptureHostKey();
    });
    const HostKeyCapture result = co_await std::move(checking);
    if (!self) co_return;
    if (DestinationForms::SFTP::config(self->m_fields, self->m_capturedKey) != takenConfig ||
        DestinationForms::SFTP::secret(self->m_fields) != DestinationForms::SFTP::secret(taken)) {
        self->setTesting(false);
        co_return;
    }
    self->m_probe = result.probe;
    if (DestinationForms::SFTP::verificationPasses(result, expected)) {
        auto saving = self->runSave();
        co_await std::move(saving);
        if (!self) co_return;
    }
    self->setTesting(false);
}

QCoro::Task<std::optional<SFTPConfig>> SFTPFormModel::storedConfig()
{
    if (!m_editingID) co_return std::nullopt;
    auto reading = awaitOnWorker([store = m_model->store(), id = *m_editingID] { return store.sftpConfig(id); });
    const auto stored = co_await std::move(reading);
    if (!stored || !*stored) co_return std::nullopt;
    co_return (*stored)->config;
}

QCoro::Task<> SFTPFormModel::runSave()
{
    QPointer<SFTPFormModel> self(this);
    const auto fields = m_fields;
    // Saving pins the key last captured or confirmed.
    const auto config = DestinationForms::SFTP::config(fields, m_capturedKey);
    const auto name = DestinationForms::SFTP::displayName(fields);
    const auto typed = DestinationForms::SFTP::secret(fields);
    const auto tested = m_probe;
    if (!m_editingID) {
        finishWith(m_model->addSFTP(name, config, typed, tested));
        co_return;
    }
    const std::string id = *m_editingID;
    auto reading = storedConfig();
    const auto stored = co_await std::move(reading);
    if (!self || !self->m_model || !stored) co_return;  // nothing to edit any more
    if (DestinationForms::SFTP::namesAnotherPlace(*stored, config)) {
        std::string secret = typed;
        if (secret.empty()) {
            auto copying = storedSecret(self->m_model->store(), id);
            secret = co_await std::move(copying);
            if (!self || !self->m_model) co_return;
        }
        self->finishWith(self->m_model->addSFTP(name, config, secret, tested));
        co_return;
    }
    self->finishWith(
        self->m_model->updateSFTP(id, name, config, typed.empty() ? std::nullopt : std::optional(typed), tested));
}

// External volume

ExternalVolumeFormModel::ExternalVolumeFormModel(DestinationsModel& model, std::optional<std::string> editingID,
                                                 std::optional<Editing> editing, QObject* parent)
    : DestinationFormModel(model, std::move(editingID), parent)
{
    if (editing) {
        m_name = editing->displayName;
        m_displayPath = editing->config.displayPath;
    }
}

QVariantMap ExternalVolumeFormModel::fields() const
{
    return {
        {"title", editing() ? "Edit external volume" : "External volume"},
        {"explanation", "A folder on a disk you plug in. Recordings are copied there as sealed files and play in place "
                        "while the volume is mounted. Choosing a different folder adds a new destination."},
        {"namePlaceholder", q(DestinationForms::ExternalVolume::namePlaceholder(m_pickedFolder))},
        {"name", q(m_name)},
        {"displayPath", q(m_displayPath)},
    };
}

void ExternalVolumeFormModel::setField(const QString& name, const QString& value)
{
    if (name != "name" || m_name == s(value)) return;
    m_name = s(value);
    Q_EMIT changed();
}

void ExternalVolumeFormModel::choose(const QUrl& folder)
{
    if (!folder.isLocalFile()) return;
    // The path as it is on disk, not percent-encoded.
    const std::string path = s(folder.toLocalFile());
    m_pickedFolder = path;
    m_displayPath = path;
    m_probe.reset();
    Q_EMIT changed();
}

bool ExternalVolumeFormModel::canTest() const
{
    return DestinationForms::ExternalVolume::isComplete(m_displayPath, editing(), m_pickedFolder.has_value());
}

void ExternalVolumeFormModel::test()
{
    if (!canTest() || m_testing) return;
    auto task = runTest();
    (void)task;
}

QCoro::Task<> ExternalVolumeFormModel::runTest()
{
    QPointer<ExternalVolumeFormModel> self(this);
    setTesting(true);
    const std::string path = m_displayPath;
    // A volume that went away can hang a look at it: never on the GUI thread.
    auto checking = awaitOnWorker([path] {
        std::error_code error;
        const bool exists = std::filesystem::exists(path, error);
        return DestinationForms::ExternalVolume::check(exists, exists && ::access(path.c_str(), W_OK) == 0);
    });
    const ConnectionProbe probe = co_await std::move(checking);
    if (!self) co_return;
    if (self->m_displayPath == path) self->m_probe = probe;
    self->setTesting(false);
}

void ExternalVolumeFormModel::save()
{
    if (!canSave()) return;
    auto task = runSave();
    (void)task;
}

QCoro::Task<> ExternalVolumeFormModel::runSave()
{
    const auto name = DestinationForms::ExternalVolume::displayName(m_name, m_pickedFolder, m_displayPath);
    std::optional<std::filesystem::path> folder;
    if (m_pickedFolder) folder = std::filesystem::path(*m_pickedFolder);
    if (m_editingID) {
        finishWith(m_model->updateExternalVolume(*m_editingID, name, folder, m_probe));
    } else if (folder) {
        finishWith(m_model->addExternalVolume(name, *folder, m_probe));
    }
    co_return;
}
