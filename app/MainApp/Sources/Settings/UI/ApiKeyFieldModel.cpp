#include "Settings/UI/ApiKeyFieldModel.h"

#include "Support/SerialQueue.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>

ApiKeyFieldModel::ApiKeyFieldModel(AppSettings& settings, APIKeyAccount account, SerialQueue& keychainQueue,
                                   QObject* parent)
    : QObject(parent)
    , m_settings(&settings)
    , m_account(account)
    , m_queue(keychainQueue)
{
}

void ApiKeyFieldModel::setText(const QString& text)
{
    if (text == m_text) {
        return;
    }
    m_text = text;
    Q_EMIT textChanged();
}

void ApiKeyFieldModel::setErrorText(const QString& text)
{
    if (text == m_errorText) {
        return;
    }
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

void ApiKeyFieldModel::begin()
{
    if (m_pending++ == 0) {
        Q_EMIT busyChanged();
    }
}

void ApiKeyFieldModel::end()
{
    if (--m_pending == 0) {
        Q_EMIT busyChanged();
    }
}

namespace {

// A field closed while the keyring answers is gone by then: the answer is dropped on the main
// thread, where the field lives and dies, instead of being handed to a destroyed context.
template <class F>
void onMainThread(F&& work)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::forward<F>(work), Qt::QueuedConnection);
}

}  // namespace

void ApiKeyFieldModel::load()
{
    if (!m_settings) {
        return;
    }
    begin();
    // The keyring call reads only the account and service, copied here: the settings object
    // itself stays on the main thread.
    const std::string service = m_settings->keychainService();
    const std::string account(rawValue(m_account));
    m_queue.submit([service, account] { return KeychainHelper::read(account, service); })
        .then([self = QPointer(this)](const std::optional<std::string>& stored) {
            onMainThread([self, stored] {
                if (self) {
                    self->setText(stored ? QString::fromStdString(*stored) : QString());
                    self->end();
                }
            });
        });
}

void ApiKeyFieldModel::save(const QString& value)
{
    if (!m_settings || value == m_text) {
        return;
    }
    begin();
    const std::string service = m_settings->keychainService();
    const std::string account(rawValue(m_account));
    const std::string bytes = value.toStdString();
    m_queue
        .submit([service, account, bytes] { return KeychainHelper::saveOrRemove(account, bytes, service); })
        .then([self = QPointer(this), value](const std::expected<void, KeychainError>& result) {
            onMainThread([self, value, result] {
                if (!self) {
                    return;
                }
                if (result) {
                    self->setText(value);
                    self->setErrorText({});
                } else {
                    self->setErrorText(QString::fromStdString(result.error().userMessage()));
                }
                self->end();
                Q_EMIT self->saveFinished(result.has_value());
            });
        });
}
