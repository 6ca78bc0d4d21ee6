import QtQuick
import Tallyhollow.UI

// One control of a list footer bar. With `menu` set it opens that menu and `triggered` is
// never emitted.
QtObject {
    property string name
    property string help        // the tooltip; empty: the name
    required property string a11yID
    property bool isEnabled: true
    property ObjectCommandsModel menu: null
    signal triggered()
}
