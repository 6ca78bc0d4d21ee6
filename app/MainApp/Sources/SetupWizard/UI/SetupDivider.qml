import QtQuick
import QtQuick.Layouts
import Tallyhollow.UI

Rectangle {
    Layout.fillWidth: true
    implicitHeight: 1
    color: Theme.separator
}
