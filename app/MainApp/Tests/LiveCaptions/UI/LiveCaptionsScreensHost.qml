import QtQuick
import Tallyhollow.LiveCaptions

// A desktop-like backdrop under the caption card, as it floats over other windows.
Window {
    width: 900
    height: 320
    color: "#3b4a5a"
    Rectangle {
        x: 40; y: 30; width: 500; height: 260; radius: 8
        color: "#f4f4f4"
        Text { x: 16; y: 12; text: "Some other application's window"; color: "#333"; font.pixelSize: 16 }
    }
    LiveCaptionsOverlay {
        x: 90
        y: 100
        width: 720
        height: 200
        captions: bench.captions
    }
}
