import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// What the three destination forms share: the way back, the title and its line, the model's
// error, the fields (the children) and the footer with Test Connection, Cancel and Save.
ColumnLayout {
    id: root
    required property QtObject form
    property string saveLabel: "Save"
    property real minimumWidth: 480
    property real minimumHeight: 420
    default property alias fields: fieldColumn.data
    signal back()

    spacing: 0
    implicitWidth: Math.max(minimumWidth, fieldColumn.implicitWidth + 40)
    implicitHeight: Math.max(minimumHeight, header.implicitHeight + notice.implicitHeight
                             + fieldColumn.implicitHeight + footer.implicitHeight + 60)

    ColumnLayout {
        id: header
        Layout.fillWidth: true
        Layout.margins: 16
        spacing: 4
        Button {
            objectName: "destinationBackButton"
            text: "\u2039 Destinations"
            flat: true
            padding: 2
            onClicked: root.back()
        }
        Text {
            text: root.form.fields.title
            font.pixelSize: Theme.bodySize + 2
            font.bold: true
            color: Theme.primary
        }
        Text {
            text: root.form.fields.explanation
            font.pixelSize: Theme.captionSize
            color: Theme.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.preferredWidth: root.minimumWidth - 32  // wraps inside the page, never widens it
        }
    }
    Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
    SectionNotice {
        id: notice
        a11yID: "destinationFormError"
        visible: root.form.errorMessage !== ""
        message: root.form.errorMessage
        Layout.fillWidth: true
        Layout.preferredWidth: root.minimumWidth - 32
        Layout.margins: visible ? 16 : 0
        Layout.preferredHeight: visible ? implicitHeight : 0
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.margins: 16
        implicitHeight: fieldColumn.implicitHeight + 24
        radius: 8
        color: Theme.quaternaryFill
        border.color: Theme.separator
        border.width: 1
        ColumnLayout {
            id: fieldColumn
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 8
        }
    }
    Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
    RowLayout {
        id: footer
        Layout.fillWidth: true
        Layout.margins: 16
        spacing: 8
        Button {
            objectName: "destinationFormTestButton"
            text: "Test Connection"
            enabled: root.form.canTest
            onClicked: root.form.test()
        }
        BusyIndicator {
            objectName: "destinationFormProgress"
            visible: root.form.testing
            running: visible
            implicitWidth: 18
            implicitHeight: 18
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "destinationFormCancelButton"
            text: "Cancel"
            onClicked: root.back()
        }
        Button {
            objectName: "destinationFormSaveButton"
            text: root.saveLabel.replace("&", "&&")  // a single one would mark a mnemonic
            Accessible.name: root.saveLabel
            highlighted: true
            enabled: root.form.canSave
            onClicked: root.form.save()
        }
    }
    Keys.onReturnPressed: if (root.form.canSave) root.form.save()
}
