import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// The one place where destinations are managed: the list with the active one, each one's
// test and search, adding, editing and disconnecting. The forms replace the list in place.
Pane {
    id: root
    property var model: null
    signal done()

    objectName: "destinationsSheet"
    padding: 0
    implicitWidth: Math.max(540, pages.item ? pages.item.implicitWidth : 0)
    implicitHeight: Math.max(340, pages.item ? pages.item.implicitHeight : 0)

    // The page is made afresh for each route; a form gets its model once, when made, so a
    // page on its way out never sees the next page's form.
    property string shownPage: ""
    property QtObject shownForm: null
    function showPage() {
        const page = root.model ? root.model.page : "list"
        const form = root.model ? root.model.form : null
        if (page === root.shownPage && form === root.shownForm) return
        root.shownPage = page
        root.shownForm = form
        const files = { "s3": "S3FormSheet.qml", "sftp": "SFTPFormSheet.qml", "external": "ExternalVolumeFormSheet.qml" }
        if (files[page] !== undefined && form !== null) {
            pages.sourceComponent = undefined
            pages.setSource(files[page], { form: form })
        } else {
            pages.source = ""
            pages.sourceComponent = page === "missing" ? missingPage : listPage
        }
    }
    Component.onCompleted: {
        if (root.model) root.model.resetSheet()
        root.showPage()
    }
    onModelChanged: root.showPage()
    Connections {
        target: root.model
        function onSheetChanged() { root.showPage() }
    }

    Loader {
        id: pages
        anchors.fill: parent
        onLoaded: if (item.back) item.back.connect(() => root.model.showList())
    }

    Component {
        id: missingPage
        Item {
            implicitWidth: 540
            implicitHeight: 340
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 12
                StatusLine {
                    Layout.alignment: Qt.AlignHCenter
                    tone: StatusTone.Attention
                    text: "This destination is no longer available."
                }
                Button {
                    objectName: "destinationBackButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: "\u2039 Destinations"
                    flat: true
                    onClicked: root.model.showList()
                }
            }
        }
    }

    Component {
        id: listPage
        ColumnLayout {
            spacing: 0
            implicitWidth: 560
            implicitHeight: Math.max(340, 200 + list.contentHeight)

            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 4
                Text {
                    text: "Destinations"
                    font.pixelSize: Theme.bodySize + 2
                    font.bold: true
                    color: Theme.primary
                }
                Text {
                    text: "Select a destination to manage it. The radio chooses where new recordings move."
                    font.pixelSize: Theme.captionSize
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
            SectionNotice {
                a11yID: "destinationsError"
                visible: root.model.errorMessage !== ""
                message: root.model.errorMessage
                Layout.fillWidth: true
                Layout.margins: visible ? 16 : 0
                Layout.preferredHeight: visible ? implicitHeight : 0
            }
            EmptyState {
                objectName: "destinationsEmpty"
                visible: root.model.destinations.length === 0
                title: "No Destinations"
                systemImage: "externaldrive.badge.plus"
                message: "Add a folder, S3 bucket or SFTP server to store recordings outside this computer."
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            ListView {
                id: list
                objectName: "destinationsList"
                visible: root.model.destinations.length > 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 8
                clip: true
                focus: true
                model: root.model.destinations
                Keys.onReturnPressed: if (root.model.selection !== "") root.model.showEdit(root.model.selection)
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    readonly property bool selected: root.model.selection === modelData.id
                    objectName: "destination-row-" + modelData.id
                    width: ListView.view.width
                    implicitHeight: rowContent.implicitHeight + 8 + 12
                    radius: 6
                    color: selected ? Qt.rgba(Theme.system.highlight.r, Theme.system.highlight.g,
                                              Theme.system.highlight.b, 0.18) : "transparent"

                    MouseArea {
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: (mouse) => {
                            root.model.select(row.modelData.id)
                            list.forceActiveFocus()
                            if (mouse.button === Qt.RightButton) {
                                rowMenu.commands = root.model.rowCommands(row.modelData.id)
                                rowMenu.popup()
                            }
                        }
                        onDoubleClicked: root.model.showEdit(row.modelData.id)
                    }
                    CommandMenu { id: rowMenu; objectName: "destinationRowMenu" }

                    RowLayout {
                        id: rowContent
                        x: 8
                        y: 4 + 6
                        width: parent.width - 16
                        spacing: 12
                        ToolButton {
                            objectName: "destination-radio-" + row.modelData.id
                            Layout.alignment: Qt.AlignTop
                            flat: true
                            padding: 2
                            display: AbstractButton.IconOnly
                            icon.source: Theme.symbolUrl(row.modelData.active ? "largecircle.fill.circle" : "circle")
                            icon.color: row.modelData.active ? Theme.system.highlight : Theme.secondary
                            icon.width: 16
                            icon.height: 16
                            Accessible.name: "Make " + row.modelData.name + " the active destination"
                            ToolTip.text: "Make this the active destination"
                            ToolTip.visible: hovered
                            ToolTip.delay: 600
                            onClicked: root.model.chooseActive(row.modelData.id)
                        }
                        SymbolIcon {
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 2
                            Layout.preferredWidth: 20
                            Layout.preferredHeight: 20
                            symbol: row.modelData.symbol
                            color: Theme.secondary
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 3
                            RowLayout {
                                spacing: 6
                                Text { text: row.modelData.name; color: Theme.primary; font.pixelSize: Theme.bodySize }
                                Rectangle {
                                    objectName: "destinationActiveBadge"
                                    visible: row.modelData.active
                                    implicitWidth: badge.implicitWidth + 10
                                    implicitHeight: badge.implicitHeight + 2
                                    radius: height / 2
                                    color: "transparent"
                                    border.width: 1
                                    border.color: Qt.rgba(Theme.system.highlight.r, Theme.system.highlight.g,
                                                          Theme.system.highlight.b, 0.5)
                                    Text {
                                        id: badge
                                        anchors.centerIn: parent
                                        text: "Active"
                                        font.pixelSize: Theme.captionSize - 1
                                        color: Theme.system.highlight
                                    }
                                }
                            }
                            Text {
                                text: row.modelData.subtitle
                                color: Theme.secondary
                                font.pixelSize: Theme.captionSize
                                elide: Text.ElideMiddle
                                Layout.fillWidth: true
                            }
                            StatusLine {
                                objectName: "destinationTestLine"
                                visible: row.modelData.testing || row.modelData.status !== ""
                                tone: row.modelData.testing ? StatusTone.InProgress
                                    : row.modelData.statusReady ? StatusTone.Ready : StatusTone.Attention
                                text: row.modelData.testing ? "Testing connection\u2026" : row.modelData.status
                                Layout.fillWidth: true
                            }
                            Text {
                                objectName: "destinationSearchLine"
                                visible: text !== ""
                                text: row.modelData.scanning ? "Finding moved recordings\u2026"
                                    : row.modelData.report !== undefined ? row.modelData.report : ""
                                color: Theme.secondary
                                font.pixelSize: Theme.captionSize
                                wrapMode: Text.Wrap
                                Layout.fillWidth: true
                            }
                        }
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
            ListFooterBar {
                Layout.fillWidth: true
                add: FooterAction {
                    name: "Add Destination"
                    help: "Add a destination."
                    a11yID: "addDestinationButton"
                    menu: root.model.addCommands
                }
                remove: FooterAction {
                    name: "Disconnect Destination"
                    help: root.model.removeHelp
                    a11yID: "removeDestinationButton"
                    isEnabled: root.model.removeEnabled
                    onTriggered: root.model.requestDisconnect()
                }
                menuA11yID: "destinationMoreMenu"
                menuEnabled: root.model.moreEnabled
                menuCommands: root.model.selectedCommands
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.separator }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                Item { Layout.fillWidth: true }
                Button {
                    objectName: "destinationsDoneButton"
                    text: "Done"
                    highlighted: true
                    onClicked: root.done()
                }
            }
            Keys.onReturnPressed: root.done()
        }
    }

    Connections {
        target: root.model
        function onSheetChanged() {
            if (root.model.confirmsDisconnect && !confirm.visible) confirm.open()
        }
    }
    Dialog {
        id: confirm
        objectName: "destinationDisconnectDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "Disconnect destination?"
        width: 400
        closePolicy: Popup.CloseOnEscape
        onRejected: root.model.cancelDisconnect()
        contentItem: Text {
            objectName: "destinationDisconnectMessage"
            text: root.model ? root.model.disconnectMessage : ""
            wrapMode: Text.Wrap
            color: Theme.primary
            font.pixelSize: Theme.calloutSize
        }
        footer: DialogButtonBox {
            Button {
                objectName: "destinationDisconnectCancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            Button {
                objectName: "destinationDisconnectConfirm"
                text: "Disconnect"
                palette.buttonText: Theme.red
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: {
                    confirm.close()
                    root.model.confirmDisconnect()
                }
            }
        }
    }
}
