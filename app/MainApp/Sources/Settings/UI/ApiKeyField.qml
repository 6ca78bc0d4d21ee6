import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.Settings

// A masked field for one API key. What is typed is saved when editing ends; clearing the
// field deletes the key. A save that fails says why under the field.
ColumnLayout {
    id: root

    required property ApiKeyFieldModel model
    property alias placeholderText: field.placeholderText

    spacing: 4

    Component.onCompleted: root.model.load()

    TextField {
        id: field
        objectName: "apiKeyTextField"
        Layout.fillWidth: true
        echoMode: TextInput.Password
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
        enabled: !root.model.busy
        text: root.model.text
        onEditingFinished: root.model.save(text)
    }

    Label {
        objectName: "apiKeyErrorLabel"
        visible: root.model.errorText.length > 0
        text: root.model.errorText
        color: "#b3261e"
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
