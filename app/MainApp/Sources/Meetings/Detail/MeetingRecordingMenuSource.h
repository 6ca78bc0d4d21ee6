#pragma once

#include "Meetings/Database/MeetingRecord.h"
#include "Meetings/Detail/MeetingCommands.h"

#include <QObject>

#include <qcoro/qcorotask.h>

// Where a meeting's Recording submenu comes from when recordings can move: the facts are read
// off the GUI thread, and `changed` says a transfer started or ended, so open menus read again.
class MeetingRecordingMenuSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<MeetingRecordingMenu> menu(MeetingRecord record) = 0;

Q_SIGNALS:
    void changed();
};
