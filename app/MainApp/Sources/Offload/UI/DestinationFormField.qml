import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI

// One labelled field of a destination form, bound by name to the form's fields.
RowLayout {
    id: root
    required property QtObject form
    required property string field
    required property string label
    property string placeholder: ""
    property bool secure: false
    property bool readOnly: false
    property string help: ""
    default property alias trailing: trailingRow.data

    Layout.fillWidth: true
    spacing: 10
    Text {
        text: root.label
        color: Theme.primary
        font.pixelSize: Theme.bodySize
        Layout.preferredWidth: 180
        elide: Text.ElideRight
    }
    AccessibleTextField {
        identifier: "destinationField-" + root.field
        Layout.fillWidth: true
        value: root.form.fields[root.field] !== undefined ? root.form.fields[root.field] : ""
        placeholderText: root.placeholder
        echoMode: root.secure ? TextInput.Password : TextInput.Normal
        enabled: !root.readOnly
        Accessible.name: root.label
        ToolTip.text: root.help
        ToolTip.visible: root.help !== "" && hovered
        onEdited: (text) => root.form.setField(root.field, text)
    }
    RowLayout {
        id: trailingRow
        visible: children.length > 0
        spacing: 6
    }
}
