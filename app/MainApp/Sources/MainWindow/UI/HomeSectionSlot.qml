import QtQuick
import Tallyhollow.MainWindow.Home

// Where the Home section goes: the dashboard, loaded by name so a window built without it never
// needs its module.
HomeSectionView {
    anchors.fill: parent
}
