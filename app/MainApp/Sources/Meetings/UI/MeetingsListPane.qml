import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Meetings
import Tallyhollow.UI

// The left column of the Meetings section: the filter, the multi-selection list of meetings and
// the Add and Delete footer. Every decision is the section's.
Item {
    id: root

    required property MeetingsSectionModel section

    objectName: "meetings-list-pane"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 7
            Layout.bottomMargin: 7
            spacing: 8
            Label {
                text: "\u2261"
                color: Theme.secondary
                Accessible.ignored: true
            }
            TextField {
                id: filterField
                objectName: "meetings-filter"
                Layout.fillWidth: true
                placeholderText: "Filter these meetings"
                background: null
                text: root.section.filter
                onTextEdited: root.section.filter = filterField.text
                Accessible.name: "Filter these meetings"
            }
            Label {
                objectName: "meetings-filter-count"
                visible: root.section.filterCountLabel !== ""
                text: root.section.filterCountLabel
                font.pixelSize: Theme.captionSize
                color: Theme.secondary
            }
        }
        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.separator }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list
                objectName: "meetings-list"
                anchors.fill: parent
                clip: true
                visible: !root.section.showsNoMatches
                model: root.section.rows
                reuseItems: true
                keyNavigationEnabled: false  // the section moves the selection
                Keys.onUpPressed: event => list.positionViewAtIndex(
                    root.section.step(-1, (event.modifiers & Qt.ShiftModifier) !== 0), ListView.Contain)
                Keys.onDownPressed: event => list.positionViewAtIndex(
                    root.section.step(1, (event.modifiers & Qt.ShiftModifier) !== 0), ListView.Contain)
                ScrollBar.vertical: ScrollBar {}
                delegate: MeetingRow {
                    width: ListView.view.width
                    section: root.section
                }
            }
            EmptyState {
                anchors.fill: parent
                visible: root.section.showsNoMatches
                title: "No Matching Meetings"
                systemImage: "line.3.horizontal.decrease"
                message: "No meeting matches this filter."
                titleA11yID: "meetings-no-matches"
            }
        }

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.separator }
        ListFooterBar {
            Layout.fillWidth: true
            add: FooterAction {
                name: "Add Meeting from File"
                a11yID: "meetings-add-from-file"
                isEnabled: root.section.canAddFromFile
                onTriggered: root.section.addFromFile()
            }
            remove: FooterAction {
                name: "Delete Meeting"
                help: root.section.deleteHelp
                a11yID: "meetings-delete-selected"
                isEnabled: root.section.deleteEnabled
                onTriggered: root.section.requestDeleteSelected()
            }
        }
    }
}
