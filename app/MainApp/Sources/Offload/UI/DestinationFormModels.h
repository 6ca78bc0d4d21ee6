#pragma once

#include "Offload/Destinations/DestinationsModel.h"
#include "Offload/UI/DestinationFormRules.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>

// What the three destination forms share: the model they save through, the destination being
// edited, the last test and its state, and the model's error. Main thread; tests, reads of
// the stored record and saves run on workers or in the model. Fields are read and written by
// name so the view binds each field the same way.
class DestinationFormModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the destinations sheet")
    Q_PROPERTY(QVariantMap fields READ fields NOTIFY changed)
    Q_PROPERTY(bool editing READ editing CONSTANT)
    Q_PROPERTY(bool testing READ testing NOTIFY changed)
    Q_PROPERTY(bool canTest READ canTest NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusReady READ statusReady NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    DestinationFormModel(DestinationsModel& model, std::optional<std::string> editingID, QObject* parent = nullptr);

    virtual QVariantMap fields() const = 0;
    Q_INVOKABLE virtual void setField(const QString& name, const QString& value) = 0;
    Q_INVOKABLE virtual void test() = 0;
    Q_INVOKABLE virtual void save() = 0;

    bool editing() const { return m_editingID.has_value(); }
    bool testing() const { return m_testing; }
    virtual bool canTest() const = 0;
    virtual bool canSave() const = 0;
    QString statusText() const;
    bool statusReady() const;
    QString errorMessage() const;
    const std::optional<ConnectionProbe>& probe() const { return m_probe; }

Q_SIGNALS:
    void changed();
    // Saved: the sheet returns to the list.
    void done();

protected:
    void setProbe(std::optional<ConnectionProbe> probe);
    void setTesting(bool testing);
    // Runs a save task of the model; `done` follows a stored destination.
    void finishWith(QCoro::Task<bool> saving);

    QPointer<DestinationsModel> m_model;
    std::optional<std::string> m_editingID;
    std::optional<ConnectionProbe> m_probe;
    bool m_testing = false;
};

class S3FormModel : public DestinationFormModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the destinations sheet")
public:
    using Editing = OffloadDestinationStore::Named<S3Config>;
    S3FormModel(DestinationsModel& model, std::optional<std::string> editingID, std::optional<Editing> editing,
                QObject* parent = nullptr);

    QVariantMap fields() const override;
    void setField(const QString& name, const QString& value) override;
    void test() override;
    void save() override;
    bool canTest() const override;
    bool canSave() const override;
    const DestinationForms::S3Fields& values() const { return m_fields; }

private:
    QCoro::Task<> runTest();
    QCoro::Task<> runSave();

    DestinationForms::S3Fields m_fields;
};

class SFTPFormModel : public DestinationFormModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the destinations sheet")
    Q_PROPERTY(QString fingerprintNote READ fingerprintNote NOTIFY changed)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)
    Q_PROPERTY(bool confirmsKeyChange READ confirmsKeyChange NOTIFY changed)
public:
    using Editing = OffloadDestinationStore::Named<SFTPConfig>;
    SFTPFormModel(DestinationsModel& model, std::optional<std::string> editingID, std::optional<Editing> editing,
                  QObject* parent = nullptr);

    QVariantMap fields() const override;
    void setField(const QString& name, const QString& value) override;
    void test() override;
    void save() override;
    bool canTest() const override;
    bool canSave() const override;
    QString fingerprintNote() const;
    QString saveLabel() const;
    bool confirmsKeyChange() const { return m_confirmsKeyChange; }
    // The key-change dialog's answer: verify the new key and save, or leave everything.
    Q_INVOKABLE void trustChangedKey();
    Q_INVOKABLE void keepKey();

    const DestinationForms::SFTPFields& values() const { return m_fields; }
    const std::optional<std::string>& capturedHostKey() const { return m_capturedKey; }

private:
    bool requiresTrust() const;
    QCoro::Task<> runTest();
    QCoro::Task<> verifyAndSave();
    QCoro::Task<> runSave();
    QCoro::Task<std::optional<SFTPConfig>> storedConfig();

    DestinationForms::SFTPFields m_fields;
    // The stored record as read when the form opened; what the user confirmed before.
    std::optional<SFTPConfig> m_stored;
    std::optional<std::string> m_capturedKey;
    std::optional<std::string> m_fingerprint;
    bool m_confirmsKeyChange = false;
};

class ExternalVolumeFormModel : public DestinationFormModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the destinations sheet")
public:
    using Editing = OffloadDestinationStore::Named<ExternalVolumeConfig>;
    ExternalVolumeFormModel(DestinationsModel& model, std::optional<std::string> editingID,
                            std::optional<Editing> editing, QObject* parent = nullptr);

    QVariantMap fields() const override;
    void setField(const QString& name, const QString& value) override;
    // The folder chooser's answer.
    Q_INVOKABLE void choose(const QUrl& folder);
    Q_INVOKABLE void chooseFolder(const QString& path) { choose(QUrl::fromLocalFile(path)); }
    void test() override;
    void save() override;
    bool canTest() const override;
    bool canSave() const override { return canTest(); }

private:
    QCoro::Task<> runTest();
    QCoro::Task<> runSave();

    std::string m_name;
    std::string m_displayPath;
    std::optional<std::string> m_pickedFolder;
};
