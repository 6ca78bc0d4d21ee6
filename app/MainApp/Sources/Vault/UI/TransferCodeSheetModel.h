#pragma once

#include "Support/SerialQueue.h"
#include "Vault/TransferCode.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The sheet that shows a freshly drawn transfer code once and stores the envelope only after
// the person confirms they saved the code.
class TransferCodeSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(QString groupedCode READ groupedCode CONSTANT)
    Q_PROPERTY(bool savedTheCode READ savedTheCode WRITE setSavedTheCode NOTIFY savedTheCodeChanged)
    Q_PROPERTY(bool canFinish READ canFinish NOTIFY stateChanged)
    Q_PROPERTY(QString problem READ problem NOTIFY stateChanged)
    Q_PROPERTY(bool hasProblem READ hasProblem NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)

public:
    struct Actions {
        // Worker thread: none when saved, else the sentence to show.
        std::function<std::optional<std::string>(const TransferCode&)> save;
        std::function<void()> onDone;    // GUI thread
        std::function<void()> onCancel;  // GUI thread
        // GUI thread: puts the text on the clipboard; true on success.
        std::function<bool(const QString&)> writePasteboard;
    };

    TransferCodeSheetModel(TransferCode code, Actions actions, QObject* parent = nullptr);
    ~TransferCodeSheetModel() override;

    QString groupedCode() const { return QString::fromStdString(m_code.grouped()); }
    bool savedTheCode() const noexcept { return m_savedTheCode; }
    void setSavedTheCode(bool saved);
    bool canFinish() const noexcept { return m_savedTheCode && !m_busy; }
    QString problem() const { return QString::fromStdString(m_problem.value_or(std::string())); }
    bool hasProblem() const noexcept { return m_problem.has_value(); }
    bool busy() const noexcept { return m_busy; }

    // "Copy Code": the grouped code, hyphens included, marked secret for clipboard managers.
    Q_INVOKABLE bool copyCode();
    Q_INVOKABLE void done();
    Q_INVOKABLE void cancel();

    void finishSave(std::optional<std::string> problem);

Q_SIGNALS:
    void savedTheCodeChanged();
    void stateChanged();

private:
    TransferCode m_code;
    Actions m_actions;
    bool m_savedTheCode = false;
    bool m_busy = false;
    std::optional<std::string> m_problem;
    std::unique_ptr<SerialQueue> m_worker;
};
