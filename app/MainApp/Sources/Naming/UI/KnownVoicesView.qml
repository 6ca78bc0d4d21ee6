import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Naming

// The People list: filter, table of saved people, footer, inspector, and the merge, forget and
// enrolment flows. Decisions and texts come from the model.
Item {
    id: root
    required property KnownVoicesModel voices
    property Component header: null
    // The naming dialog the enrolment sheet shows; none: the sheet stops at its caption.
    property Component namingDialogView: null

    objectName: "people-list"

    readonly property var columns: [
        { title: "Name", width: 170 }, { title: "Last heard", width: 110 },
        { title: "Times used", width: 90 }, { title: "Samples", width: 75 }
    ]

    InspectorSplit {
        id: split
        anchors.fill: parent
        presented: root.voices.inspectorPresented
        minimumWidth: 240
        idealWidth: 300
        maximumWidth: 380
        onCollapsedByUser: root.voices.closeInspector()

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Loader {
                Layout.fillWidth: true
                active: root.header !== null
                visible: active
                sourceComponent: root.header
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 8
                SymbolIcon {
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                    symbol: "line.3.horizontal.decrease"
                    color: Theme.secondary
                    Accessible.ignored: true
                }
                TextField {
                    objectName: "people-filter"
                    Layout.preferredWidth: 220
                    placeholderText: "Filter people"
                    Accessible.name: "Filter people"
                    text: root.voices.filter
                    onTextChanged: if (text !== root.voices.filter) root.voices.filter = text
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                Label {
                    objectName: "people-total"
                    text: root.voices.totalText
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }

            Flickable {
                id: tableScroll
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: Math.max(width, 420)
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }

                ColumnLayout {
                    width: tableScroll.contentWidth
                    height: tableScroll.height
                    spacing: 0
                    Row {
                        Layout.leftMargin: 12
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        Repeater {
                            model: root.columns
                            Label {
                                required property var modelData
                                width: modelData.width
                                text: modelData.title
                                font.pixelSize: Theme.calloutSize
                                font.bold: true
                                color: Theme.secondary
                            }
                        }
                    }
                    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
                    ListView {
                        id: table
                        objectName: "people-table"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        clip: true
                        model: root.voices.rows
                        boundsBehavior: Flickable.StopAtBounds
                        delegate: Rectangle {
                            id: row
                            required property var modelData
                            required property int index
                            readonly property bool selected: modelData.name === root.voices.selection
                            objectName: "people-row-" + modelData.name
                            width: ListView.view.width
                            height: 26
                            color: selected ? palette.highlight
                                 : (index % 2 === 1 ? Theme.quaternaryFill : "transparent")
                            readonly property color ink: selected ? palette.highlightedText : Theme.primary
                            Row {
                                x: 12
                                anchors.verticalCenter: parent.verticalCenter
                                Row {
                                    width: root.columns[0].width
                                    spacing: 6
                                    Label {
                                        text: row.modelData.name
                                        elide: Text.ElideRight
                                        width: Math.min(implicitWidth, root.columns[0].width - (tag.visible ? tag.width + 6 : 0) - 8)
                                        color: row.ink
                                    }
                                    CapsuleTag {
                                        id: tag
                                        visible: row.modelData.isSynthetic
                                        title: "synthetic"
                                        ToolTip.text: "Seeded via debug RPC with a random embedding. Excluded from auto-naming. Delete to remove."
                                        ToolTip.visible: synthHover.hovered
                                        HoverHandler { id: synthHover }
                                    }
                                }
                                Label { width: root.columns[1].width; text: row.modelData.lastHeard; color: row.ink }
                                Label { width: root.columns[2].width; text: row.modelData.useCount; color: row.ink }
                                Label { width: root.columns[3].width; text: row.modelData.samples; color: row.ink }
                            }
                            MouseArea {
                                anchors.fill: parent
                                acceptedButtons: Qt.LeftButton | Qt.RightButton
                                onClicked: (mouse) => {
                                    root.voices.selection = row.modelData.name
                                    if (mouse.button === Qt.RightButton) {
                                        contextMenu.commands = root.voices.commandsFor(row.modelData.name)
                                        contextMenu.popup()
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Theme.separator }
            ListFooterBar {
                Layout.fillWidth: true
                add: root.voices.showsAdd ? addAction : null
                remove: removeAction
                Label {
                    objectName: "people-footer-trailing"
                    visible: text !== ""
                    text: root.voices.footerTrailing
                    color: Theme.secondary
                    font.pixelSize: Theme.captionSize
                }
            }
        }

        inspector: Loader {
            anchors.fill: parent
            active: root.voices.inspectorPresented
            sourceComponent: VoiceInspector { voices: root.voices }
        }
    }

    FooterAction {
        id: addAction
        name: "Add Person from Recording"
        a11yID: "people-add-voice"
        isEnabled: root.voices.addEnabled
        help: root.voices.addHelp
        onTriggered: root.voices.openEnrollment()
    }
    FooterAction {
        id: removeAction
        name: "Forget Person"
        a11yID: "people-delete-voice"
        isEnabled: root.voices.removeEnabled
        help: root.voices.removeHelp
        onTriggered: root.voices.forgetSelected()
    }

    CommandMenu { id: contextMenu; objectName: "people-context-menu" }

    Popup {
        id: mergePopup
        objectName: "people-merge-popup"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        visible: root.voices.modalKind === "merge"
        closePolicy: Popup.CloseOnEscape
        onClosed: if (root.voices.modalKind === "merge") root.voices.cancelModal()
        background: Rectangle { color: palette.window; border.color: Theme.separator; radius: 10 }
        contentItem: PeopleMergeSheet { voices: root.voices }
    }

    PeopleForgetAlert { voices: root.voices }

    Popup {
        id: enrollmentPopup
        objectName: "people-enrollment-popup"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        visible: root.voices.enrollment !== null
        closePolicy: Popup.NoAutoClose
        background: Rectangle { color: palette.window; border.color: Theme.separator; radius: 10 }
        contentItem: Loader {
            active: root.voices.enrollment !== null
            sourceComponent: VoiceEnrollmentView {
                enrollment: root.voices.enrollment
                namingDialogView: root.namingDialogView
            }
        }
    }
}
