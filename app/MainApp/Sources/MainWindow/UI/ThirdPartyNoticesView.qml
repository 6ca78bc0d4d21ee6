import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow

// The bundled open-source notices, or the loader's sentence when they could not be read.
Item {
    id: root
    signal done()
    implicitWidth: 700
    implicitHeight: 520

    ThirdPartyNoticesModel { id: notices }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Loader {
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: notices.loaded ? list : failure
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Item { Layout.fillWidth: true }
            Button {
                objectName: "third-party-licenses-done"
                text: "Done"
                highlighted: true
                onClicked: root.done()
            }
        }
    }
    Component {
        id: failure
        EmptyState {
            title: "Third-Party Licenses"
            systemImage: "exclamationmark.triangle"
            message: notices.errorMessage
            titleA11yID: "third-party-licenses-unavailable"
        }
    }
    Component {
        id: list
        ListView {
            objectName: "third-party-licenses-list"
            clip: true
            spacing: 16
            model: notices.entries
            header: Text {
                width: ListView.view.width
                padding: 20
                text: "Tallyhollow includes software and models from these projects."
                color: Theme.secondary
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
            }
            delegate: ColumnLayout {
                required property var modelData
                width: ListView.view.width - 40
                x: 20
                spacing: 4
                Text { text: modelData.name; color: Theme.primary; font.pixelSize: 14; font.weight: Font.DemiBold }
                Text { text: modelData.license; color: Theme.secondary; font.pixelSize: Theme.captionSize }
                Text {
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: modelData.copyright
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: modelData.notice
                    color: Theme.primary
                    font.pixelSize: Theme.captionSize
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
