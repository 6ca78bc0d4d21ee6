import QtQuick
import QtQuick.Controls

// A one-line field whose text assistive technologies and UI automation can set with the same
// effect as typing: every change of the text, however it came, is reported through `edited`.
// The owner binds `value` and writes `edited`'s text back; a new `value` replaces the text only
// when it differs. `identifier` becomes the field's object name once, when it is made.
TextField {
    id: root
    property string value
    required property string identifier
    signal edited(string text)

    // Declared, so the field is an accessible element even before a screen reader asks.
    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText

    Component.onCompleted: {
        objectName = identifier
        text = value
    }
    onValueChanged: if (text !== value) text = value
    onTextChanged: if (text !== value) edited(text)
}
