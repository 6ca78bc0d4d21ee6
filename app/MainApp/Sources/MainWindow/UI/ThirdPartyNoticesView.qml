import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow
import Tallyhollow.Settings

// The bundled open-source notices, or the loader's sentence when they could not be read.
Item {
    id: root
    signal done()
    implicitWidth: 700
    implicitHeight: 520

    ThirdPartyNoticesModel { id: notices }

    Loader {
        anchors.fill: parent
        sourceComponent: notices.loaded ? page : failure
    }
    Component {
        id: page
        ThirdPartyLicensesView {
            entries: notices.entries
            countLine: notices.countLine
            onDone: root.done()
        }
    }
    Component {
        id: failure
        ColumnLayout {
            spacing: 0
            EmptyState {
                Layout.fillWidth: true
                Layout.fillHeight: true
                title: "Third-Party Licenses"
                systemImage: "exclamationmark.triangle"
                message: notices.errorMessage
                titleA11yID: "third-party-licenses-unavailable"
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
    }
}
