#pragma once

#include "Support/SerialQueue.h"
#include "Vault/MeetingTransfer.h"
#include "Vault/TransferSettingsPresentation.h"
#include "Vault/UI/TransferCodeSheetModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

// The "Your meetings" section of the General settings: the three steps of a move to another
// computer, and putting back meetings that the locked-meetings screen set aside.
class TransferSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(bool showsSection READ showsSection NOTIFY presentationChanged)
    Q_PROPERTY(bool showsMoveSteps READ showsMoveSteps NOTIFY presentationChanged)
    Q_PROPERTY(bool hasCode READ hasCode NOTIFY presentationChanged)
    Q_PROPERTY(bool showsPutBack READ showsPutBack NOTIFY presentationChanged)
    Q_PROPERTY(QString dataFolderDisplay READ dataFolderDisplay NOTIFY presentationChanged)
    Q_PROPERTY(QString setAsideOn READ setAsideOn NOTIFY presentationChanged)
    Q_PROPERTY(TransferCodeSheetModel* sheet READ sheet NOTIFY sheetChanged)

public:
    struct Inputs {
        std::shared_ptr<const MeetingTransferService> transfer;  // none: no transfer offered
        bool hasCode = false;
        // Finds the most recent set-aside folder; worker thread (it lists the data folder's
        // parent). Empty: none.
        std::function<std::optional<LockedArchive::Entry>()> findSetAside;
        std::filesystem::path dataFolder;
        std::filesystem::path home;
    };
    struct Actions {
        std::function<void()> onSaved;        // GUI thread, after a code was saved
        std::function<bool()> putBack;        // worker thread; true when put back. Empty: no put-back row
        std::function<void()> onPutBack;      // GUI thread, after a successful put-back
        std::function<void(const std::filesystem::path&)> showFolder;  // default: the file manager
        std::function<bool(const QString&)> writePasteboard;          // default: the secret clipboard
    };

    TransferSettingsModel(Inputs inputs, Actions actions, QObject* parent = nullptr);
    ~TransferSettingsModel() override;

    bool showsSection() const noexcept { return m_shown.showsSection; }
    bool showsMoveSteps() const noexcept { return m_shown.showsMoveSteps; }
    bool hasCode() const noexcept { return m_shown.hasCode; }
    bool showsPutBack() const noexcept { return m_shown.showsPutBack; }
    QString dataFolderDisplay() const { return QString::fromStdString(m_shown.dataFolderDisplay); }
    QString setAsideOn() const { return QString::fromStdString(m_shown.setAsideOn); }
    TransferCodeSheetModel* sheet() const { return m_sheet.data(); }

    // "Get Transfer Code…": a new code every time; nothing is stored until the sheet's Done.
    Q_INVOKABLE void getTransferCode();
    Q_INVOKABLE void showFolder();
    // The confirmed "Put Back…".
    Q_INVOKABLE void putBack();

    void finishPutBack(bool putBack);
    void showSetAside(std::optional<LockedArchive::Entry> setAside);

Q_SIGNALS:
    void presentationChanged();
    void sheetChanged();

private:
    void apply(TransferSettingsPresentation next);
    TransferSettingsPresentation::Inputs presentationInputs() const;
    void closeSheet();

    Inputs m_inputs;
    Actions m_actions;
    TransferSettingsPresentation m_shown;
    QPointer<TransferCodeSheetModel> m_sheet;
    bool m_busy = false;
    std::optional<LockedArchive::Entry> m_setAside;
    std::unique_ptr<SerialQueue> m_worker;
};
