import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.Library

// The templates: name with its Built-in badge, what it is for, and the Auto-detect and Enabled
// switches. Never narrower than 600 px: below that it scrolls sideways.
Flickable {
    id: root
    objectName: "templates-table"
    required property TemplatesSectionModel section
    readonly property real tableWidth: Math.max(600, width)

    contentWidth: tableWidth
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.horizontal: ScrollBar { policy: root.tableWidth > root.width ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

    readonly property real autoWidth: 76
    readonly property real enabledWidth: 66
    readonly property real nameWidth: Math.max(140, (tableWidth - autoWidth - enabledWidth - 24) * 0.36)

    Item {
        width: root.tableWidth
        height: root.height

        Row {
            id: header
            x: 12
            height: 24
            component HeaderText: Text {
                height: 24
                verticalAlignment: Text.AlignVCenter
                color: Theme.secondary
                font.pixelSize: Theme.captionSize
                font.weight: Font.Medium
            }
            HeaderText { width: root.nameWidth; text: "Template" }
            HeaderText { width: root.tableWidth - root.nameWidth - root.autoWidth - root.enabledWidth - 24; text: "What it's for" }
            HeaderText { width: root.autoWidth; text: "Auto-detect" }
            HeaderText { width: root.enabledWidth; text: "Enabled" }
        }
        Rectangle { y: header.height; width: parent.width; height: 1; color: Theme.separator }

        ListView {
            id: list
            objectName: "templates-rows"
            y: header.height + 1
            width: parent.width
            height: parent.height - y
            clip: true
            model: root.section.rows
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: rowItem
                required property var modelData
                required property int index
                objectName: "templates-row-" + modelData.id
                width: ListView.view.width
                height: 40
                readonly property bool selected: root.section.selection === modelData.id
                color: selected ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.12)
                                : index % 2 === 1 ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.03) : "transparent"
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: mouse => {
                        if (mouse.button === Qt.RightButton) {
                            rowMenu.rowID = rowItem.modelData.id
                            rowMenu.builtIn = rowItem.modelData.isBuiltIn
                            rowMenu.popup()
                            return
                        }
                        root.section.selectRow(rowItem.modelData.id)
                    }
                }
                Row {
                    x: 12
                    height: parent.height
                    Row {
                        width: root.nameWidth
                        height: parent.height
                        spacing: 5
                        Accessible.role: Accessible.StaticText
                        Accessible.name: rowItem.modelData.a11yLabel
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, root.nameWidth - (badge.visible ? badge.width + 10 : 5))
                            text: rowItem.modelData.name
                            elide: Text.ElideRight
                            color: rowItem.modelData.isEnabled ? Theme.primary : Theme.secondary
                            font.pixelSize: Theme.bodySize
                        }
                        Rectangle {
                            id: badge
                            anchors.verticalCenter: parent.verticalCenter
                            visible: rowItem.modelData.isBuiltIn
                            width: badgeText.implicitWidth + 10
                            height: badgeText.implicitHeight + 2
                            radius: height / 2
                            color: Theme.quaternaryFill
                            Accessible.ignored: true
                            Text {
                                id: badgeText
                                anchors.centerIn: parent
                                text: "Built-in"
                                color: Theme.secondary
                                font.pixelSize: 10
                            }
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: root.tableWidth - root.nameWidth - root.autoWidth - root.enabledWidth - 24
                        text: rowItem.modelData.description
                        wrapMode: Text.WordWrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: rowItem.modelData.isEnabled ? Theme.secondary : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.4)
                        font.pixelSize: Theme.captionSize
                    }
                    Item {
                        width: root.autoWidth
                        height: parent.height
                        Switch {
                            objectName: "templates-toggle-auto-detect"
                            anchors.verticalCenter: parent.verticalCenter
                            scale: 0.7
                            checked: rowItem.modelData.autoOn
                            enabled: !rowItem.modelData.autoLocked
                            Accessible.name: rowItem.modelData.autoLabel
                            ToolTip.text: rowItem.modelData.autoHelp
                            ToolTip.visible: autoHover.hovered
                            HoverHandler { id: autoHover }
                            onToggled: {
                                checked = Qt.binding(() => rowItem.modelData.autoOn)
                                root.section.toggleAutoDetect(rowItem.modelData.id)
                            }
                        }
                    }
                    Item {
                        width: root.enabledWidth
                        height: parent.height
                        Switch {
                            objectName: "templates-toggle-enabled"
                            anchors.verticalCenter: parent.verticalCenter
                            scale: 0.7
                            checked: rowItem.modelData.enabledOn
                            enabled: !rowItem.modelData.enabledLocked
                            Accessible.name: rowItem.modelData.enabledLabel
                            ToolTip.text: rowItem.modelData.enabledHelp
                            ToolTip.visible: enabledHover.hovered
                            HoverHandler { id: enabledHover }
                            onToggled: {
                                checked = Qt.binding(() => rowItem.modelData.enabledOn)
                                root.section.toggleEnabled(rowItem.modelData.id)
                            }
                        }
                    }
                }
            }
        }
    }

    Menu {
        id: rowMenu
        objectName: "templates-row-menu"
        property string rowID: ""
        property bool builtIn: true
        MenuItem {
            objectName: "templates-menu-duplicate"
            text: "Duplicate"
            icon.source: Theme.symbolUrl("plus.square.on.square")
            onTriggered: root.section.duplicate(rowMenu.rowID)
        }
        MenuSeparator { visible: !rowMenu.builtIn; height: visible ? implicitHeight : 0 }
        MenuItem {
            objectName: "templates-menu-delete"
            visible: !rowMenu.builtIn
            height: visible ? implicitHeight : 0
            text: "Delete"
            icon.source: Theme.symbolUrl("trash")
            onTriggered: root.section.requestDelete(rowMenu.rowID)
        }
    }
}
