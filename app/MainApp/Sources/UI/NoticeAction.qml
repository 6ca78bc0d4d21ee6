import QtQuick

// One button of a section notice.
QtObject {
    required property string title
    property string a11yID
    signal triggered()
}
