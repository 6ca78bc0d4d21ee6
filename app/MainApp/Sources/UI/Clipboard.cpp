#include "UI/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

bool Clipboard::writeText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        return false;
    }
    clipboard->clear();
    clipboard->setText(text);
    return clipboard->text() == text;
}
