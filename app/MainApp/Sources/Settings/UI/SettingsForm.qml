import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A pane of the Settings window: grouped sections in a column that scrolls.
Flickable {
    id: root
    default property alias sections: column.data

    contentWidth: width
    contentHeight: column.implicitHeight + 48
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: root.width - 48
        spacing: 20
    }
}
