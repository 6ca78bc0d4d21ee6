#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Enumerations the shared views take. Capitalised: QML reads enumerators only by an
// upper-case first letter.

// How strongly a section notice speaks.
namespace NoticeTone {
Q_NAMESPACE
QML_ELEMENT
enum Value { Attention, Quiet };
Q_ENUM_NS(Value)
}  // namespace NoticeTone

// The symbol that leads a status line; Neutral takes the caller's symbol.
namespace StatusTone {
Q_NAMESPACE
QML_ELEMENT
enum Value { Neutral, Ready, Attention, Failed, InProgress };
Q_ENUM_NS(Value)
}  // namespace StatusTone

// Which machine-written text a disclosure line marks.
namespace DisclosureKind {
Q_NAMESPACE
QML_ELEMENT
enum Value { Summary, AskAnswer, Transcript };
Q_ENUM_NS(Value)
}  // namespace DisclosureKind
