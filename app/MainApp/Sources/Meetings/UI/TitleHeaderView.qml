import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Meetings
import Tallyhollow.UI

// The meeting's title, editable in place, over its subtitle line. Commits on Return and when
// the field loses focus; Escape puts the title back.
ColumnLayout {
    id: root

    required property MeetingDocumentController document

    spacing: 6

    TextField {
        id: field
        objectName: "meetings-title-field"
        Layout.fillWidth: true
        placeholderText: qsTr("Meeting title")
        text: root.document.draftTitle
        font.pixelSize: 20
        font.bold: true
        background: null
        leftPadding: 0
        onTextEdited: root.document.draftTitle = text
        onAccepted: root.document.commitTitle()
        onActiveFocusChanged: root.document.setTitleFocused(activeFocus)
        Keys.onEscapePressed: {
            root.document.cancelTitleEdit()
            field.focus = false
        }
        Connections {
            target: root.document
            function onTitleFocusGenerationChanged() { field.forceActiveFocus() }
        }
    }
    Label {
        objectName: "meetings-subtitle"
        text: root.document.subtitle
        font.pixelSize: Theme.calloutSize
        color: Theme.secondary
        Layout.fillWidth: true
        elide: Text.ElideRight
    }
}
