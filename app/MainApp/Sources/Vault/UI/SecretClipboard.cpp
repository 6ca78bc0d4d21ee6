#include "Vault/UI/SecretClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace SecretClipboard {

bool write(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return false;
    }
    clipboard->clear();
    auto mime = std::make_unique<QMimeData>();
    mime->setText(text);
    mime->setData(QString::fromLatin1(passwordManagerHint), QByteArrayLiteral("secret"));
    clipboard->setMimeData(mime.release());  // the clipboard owns it from here
    return true;
}

}  // namespace SecretClipboard
