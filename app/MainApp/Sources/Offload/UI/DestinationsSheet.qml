import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The storage destinations: which one is active, each one's connection test and the search for
// recordings already there, and disconnecting one (nothing at the destination is deleted).
Pane {
    id: root
    property var model: null
    signal done()

    objectName: "destinationsSheet"
    implicitWidth: 560
    implicitHeight: Math.max(420, column.implicitHeight + 40)
    padding: 20
    property string confirmingID: ""

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 12

        Text {
            text: "Storage Destinations"
            font.bold: true
            font.pixelSize: Theme.bodySize + 2
            color: Theme.primary
        }
        Text {
            text: "Moved recordings stay encrypted. Choose where they go; disconnecting a destination deletes nothing there."
            color: Theme.secondary
            font.pixelSize: Theme.captionSize
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            objectName: "destinationsEmpty"
            visible: root.model !== null && root.model.destinations.length === 0
            text: "No destinations yet."
            color: Theme.secondary
            font.pixelSize: Theme.bodySize
        }
        ButtonGroup { id: activeGroup }
        Repeater {
            model: root.model ? root.model.destinations : []
            delegate: ColumnLayout {
                required property var modelData
                objectName: "destination-row-" + modelData.id
                Layout.fillWidth: true
                spacing: 4
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    RadioButton {
                        objectName: "destination-active-" + modelData.id
                        ButtonGroup.group: activeGroup
                        checked: modelData.active
                        onClicked: root.model.chooseActive(modelData.id)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        Text { text: modelData.name; color: Theme.primary; font.pixelSize: Theme.bodySize }
                        Text {
                            text: modelData.subtitle
                            color: Theme.secondary
                            font.pixelSize: Theme.captionSize
                            elide: Text.ElideMiddle
                            Layout.fillWidth: true
                        }
                    }
                    Button {
                        objectName: "destination-test-" + modelData.id
                        text: modelData.testing ? "Testing…" : "Test"
                        enabled: !modelData.testing
                        onClicked: root.model.testConnection(modelData.id)
                    }
                    Button {
                        objectName: "destination-find-" + modelData.id
                        text: "Find Moved Recordings"
                        enabled: !modelData.scanning
                        onClicked: root.model.findMovedRecordings(modelData.id)
                    }
                    Button {
                        objectName: "destination-disconnect-" + modelData.id
                        text: "Disconnect…"
                        onClicked: root.confirmingID = modelData.id
                    }
                }
                Text {
                    visible: text !== ""
                    text: modelData.status
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                    Layout.leftMargin: 32
                }
                Text {
                    visible: text !== ""
                    text: modelData.report !== undefined ? modelData.report : ""
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                    Layout.leftMargin: 32
                }
                RowLayout {
                    visible: root.confirmingID === modelData.id
                    Layout.leftMargin: 32
                    spacing: 8
                    Text {
                        text: "Disconnect “" + modelData.name + "”? Recordings already there stay there."
                        color: Theme.primary
                        font.pixelSize: Theme.captionSize
                    }
                    Button {
                        objectName: "destination-disconnect-confirm-" + modelData.id
                        text: "Disconnect"
                        palette.buttonText: Theme.red
                        onClicked: {
                            root.confirmingID = ""
                            root.model.disconnect(modelData.id)
                        }
                    }
                    Button { text: "Cancel"; onClicked: root.confirmingID = "" }
                }
            }
        }
        Text {
            visible: text !== ""
            text: root.model ? root.model.errorMessage : ""
            color: Theme.red
            font.pixelSize: Theme.captionSize
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "destinationsDoneButton"
                text: "Done"
                highlighted: true
                onClicked: root.done()
            }
        }
    }
}
