import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tallyhollow.UI
import Tallyhollow.MainWindow.Home

// The bar at the top of Home that opens the search palette.
AbstractButton {
    id: root
    required property HomeSectionModel home

    objectName: "home-open-search"
    Accessible.name: root.home.searchLabel
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    onClicked: root.home.openSearch()
    background: Rectangle {
        radius: 8
        color: Theme.quaternaryFill
    }
    contentItem: RowLayout {
        spacing: 8
        SymbolIcon {
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            symbol: "magnifyingglass"
            color: Theme.secondary
        }
        Label {
            text: root.home.searchLabel
            color: Theme.secondary
            font.pixelSize: Theme.bodySize
        }
        Item { Layout.fillWidth: true }
        Label {
            text: "Ctrl+K"
            font.pixelSize: Theme.captionSize
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.4)
        }
    }
}
