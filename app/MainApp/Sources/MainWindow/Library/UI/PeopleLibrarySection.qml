import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Library
import Tallyhollow.Naming

// The People section: the microphone owner's name and the person export above either the saved
// voices or why people are not recognised across meetings, with the way into Settings.
Item {
    id: root
    objectName: "people-section"
    required property PeopleLibraryModel people
    property UndoManager undoManager: null

    Component {
        id: header
        ColumnLayout {
            width: parent ? parent.width : 0
            spacing: 0
            RowLayout {
                objectName: "people-mic-row"
                visible: root.people.showsMicRow
                enabled: root.people.micRowEnabled
                opacity: root.people.micRowEnabled ? 1 : 0.5
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 8
                Text {
                    text: "Your name"
                    color: Theme.secondary
                    font.pixelSize: Theme.bodySize
                }
                TextField {
                    objectName: "people-mic-name"
                    Layout.maximumWidth: 220
                    Layout.fillWidth: true
                    placeholderText: "Me"
                    background: null
                    text: root.people.micName
                    onTextEdited: root.people.micName = text
                    Accessible.name: "Your name"
                }
                Item { Layout.fillWidth: true }
            }
            Rectangle { visible: root.people.showsMicRow; Layout.fillWidth: true; height: 1; color: Theme.separator }
            GridLayout {
                id: entry
                objectName: "people-export-entry"
                visible: root.people.offersExport
                readonly property bool wide: root.width >= 480
                columns: wide ? 3 : 1
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 10
                Layout.bottomMargin: 10
                columnSpacing: 12
                rowSpacing: 8
                RowLayout {
                    spacing: 8
                    Layout.minimumWidth: entry.wide ? 280 : 0
                    Layout.fillWidth: true
                    SymbolIcon {
                        Layout.alignment: Qt.AlignTop
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                        symbol: "square.and.arrow.up"
                        color: Theme.primary
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Text {
                            text: "Export data about a person"
                            color: Theme.primary
                            font.pixelSize: Theme.bodySize
                        }
                        Text {
                            Layout.fillWidth: true
                            text: "Enter the person's name exactly as it appears in your meeting library."
                            color: Theme.secondary
                            font.pixelSize: Theme.captionSize
                            wrapMode: Text.WordWrap
                            maximumLineCount: 2
                        }
                    }
                }
                Item { visible: entry.wide; Layout.minimumWidth: 12 }
                Button {
                    objectName: "people-export-data-entry"
                    Layout.alignment: Qt.AlignRight
                    text: "Export Person Data\u2026"
                    onClicked: root.people.beginExport()
                }
            }
            Rectangle { visible: root.people.offersExport; Layout.fillWidth: true; height: 1; color: Theme.separator }
        }
    }

    Loader {
        anchors.fill: parent
        active: root.people.content === "list"
        sourceComponent: KnownVoicesView {
            voices: root.people.voices.voices
            header: header
            Component.onCompleted: root.people.voices.voices.undoManager = root.undoManager
        }
    }
    ColumnLayout {
        anchors.fill: parent
        visible: root.people.content !== "list"
        spacing: 0
        Loader {
            Layout.fillWidth: true
            sourceComponent: header
        }
        EmptyState {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: root.people.content === "off" || root.people.content === "consent"
            title: root.people.unavailableTitle
            systemImage: "person.crop.circle.badge.questionmark"
            message: root.people.unavailableMessage
            titleA11yID: "speakerRecognitionOffPlaceholder"
            Button {
                objectName: "peopleOpenSpeakerSettings"
                text: "Open Settings"
                onClicked: root.people.openSettings()
            }
        }
        Item { Layout.fillHeight: true; visible: root.people.content === "header" }
    }

    PersonExportSheet {
        anchors.centerIn: parent
        sheet: root.people.exportSheet
        visible: root.people.exportSheet !== null
    }
}
