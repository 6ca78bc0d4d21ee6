import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Detection

// The Record App picker in its own window: a title, a search over the running applications,
// the list to choose from, and Cancel / Start Recording. It loads the applications when shown
// and starts empty each time.
Item {
    id: root

    // Function returning the workspace the meeting is filed in, asked when Start is pressed.
    property var workspaceIDProvider: null

    signal startRecording(int pid, string appName, string title, string workspaceID, bool titleIsUserChosen)
    signal cancelled()

    implicitWidth: 420
    implicitHeight: 480

    AppPickerViewModel { id: picker }

    Component.onCompleted: picker.load()
    Component.onDestruction: picker.reset()

    function cancel() {
        picker.reset()
        root.cancelled()
    }

    function start() {
        if (!picker.canStart)
            return
        const request = picker.takeRequest(root.workspaceIDProvider ? root.workspaceIDProvider() : "")
        if (request.pid === undefined)
            return
        root.startRecording(request.pid, request.appName, request.title, request.workspaceID, request.titleIsUserChosen)
    }

    Shortcut { sequences: ["Return", "Enter"]; onActivated: root.start() }
    Shortcut { sequence: "Escape"; onActivated: root.cancel() }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.bottomMargin: 10
            spacing: 8

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                    text: qsTr("Title")
                    font.pixelSize: 11
                    opacity: 0.7
                }
                TextField {
                    objectName: "record-app-title-field"
                    Layout.fillWidth: true
                    placeholderText: picker.selectedAppName !== "" ? picker.selectedAppName : qsTr("Meeting title")
                    text: picker.meetingTitle
                    onTextEdited: picker.meetingTitle = text
                    Accessible.name: qsTr("Meeting title")
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                TextField {
                    objectName: "record-app-search-field"
                    Layout.fillWidth: true
                    placeholderText: qsTr("Search apps")
                    text: picker.query
                    onTextEdited: picker.query = text
                    Accessible.name: qsTr("Search apps")
                }
                ToolButton {
                    icon.name: "view-refresh"
                    icon.source: "qrc:/qt/qml/Tallyhollow/Detection/icons/refresh.svg"
                    display: AbstractButton.IconOnly
                    text: qsTr("Refresh")
                    ToolTip.visible: hovered
                    ToolTip.text: qsTr("Refresh apps")
                    Accessible.name: qsTr("Refresh apps")
                    onClicked: picker.load()
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.mid }

        ListView {
            id: list
            objectName: "record-app-list"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 240
            clip: true
            model: picker.visibleApps
            // The highlight follows the choice; only the user changes the choice. A list whose
            // rows change under a filter moves its current row by itself, which must not choose.
            keyNavigationEnabled: false
            currentIndex: {
                for (let i = 0; i < picker.visibleApps.length; ++i) {
                    if (picker.visibleApps[i].pid === picker.selectedPID)
                        return i
                }
                return -1
            }
            function step(by) {
                const count = picker.visibleApps.length
                if (count === 0)
                    return
                const next = currentIndex < 0 ? (by > 0 ? 0 : count - 1) : Math.max(0, Math.min(count - 1, currentIndex + by))
                picker.select(picker.visibleApps[next].pid)
            }
            Keys.onUpPressed: step(-1)
            Keys.onDownPressed: step(1)
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                width: ListView.view.width
                highlighted: modelData.pid === picker.selectedPID
                onClicked: picker.select(modelData.pid)
                text: modelData.name
                Accessible.name: modelData.name
                // Application icons keep their own colours.
                icon.color: "transparent"
                icon.width: 20
                icon.height: 20
                icon.name: modelData.icon && !modelData.icon.startsWith("/") ? modelData.icon : "application-x-executable"
                icon.source: modelData.icon && modelData.icon.startsWith("/") ? "file://" + modelData.icon
                                                                               : "qrc:/qt/qml/Tallyhollow/Detection/icons/app.svg"
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.mid }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Button {
                objectName: "record-app-cancel-button"
                text: qsTr("Cancel")
                onClicked: root.cancel()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "record-app-start-button"
                text: qsTr("Start Recording")
                highlighted: true
                enabled: picker.canStart
                onClicked: root.start()
            }
        }
    }
}
