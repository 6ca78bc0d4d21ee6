#pragma once

#include "Support/UndoManager.h"

#include <QtQml/qqml.h>

// Each window makes its own undo manager in QML.
struct UndoManagerForeign {
    Q_GADGET
    QML_FOREIGN(UndoManager)
    QML_NAMED_ELEMENT(UndoManager)
};
