import QtQuick
import Tallyhollow.Ask

// Where the Ask page goes, loaded by name so a window built without it never needs its module.
AskSectionView {
    anchors.fill: parent
}
