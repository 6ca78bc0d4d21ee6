import QtQuick
import QtTest
import Tallyhollow.LiveCaptions

Item {
    id: host
    width: 720
    height: 200

    LiveCaptionsOverlay {
        id: overlay
        anchors.fill: parent
        captions: bench.captions
    }

    TestCase {
        name: "LiveCaptionsOverlay"
        when: windowShown

        function init() {
            bench.clear()
            bench.backend("")
        }

        function shownRows() {
            const column = findChild(overlay, "liveCaptionRows")
            const rows = []
            for (let i = 0; i < column.children.length; ++i) {
                const child = column.children[i]
                if (!child.visible || child.objectName === "")
                    continue
                if (child.objectName === "liveCaptionBackend")
                    rows.push("backend " + child.text)
                else if (child.speaker !== undefined)
                    rows.push(child.objectName + " " + child.speaker + ": " + child.text)
            }
            return rows
        }

        function captionTextOf(objectName) {
            const row = findChild(overlay, objectName)
            return findChild(row, "captionText")
        }

        function test_rowsOldestFinalFirstThenAppThenMicPartials() {
            bench.backend("Parakeet EOU \u00b7 EN")
            bench.finalLine("first", "mic", "Me")
            bench.finalLine("second", "app", "Remote")
            bench.finalLine("third", "app", "Ada")
            bench.partial("mic words", "mic")
            bench.partial("app words", "app")
            // The heading is a sentence, read aloud as it is shown.
            compare(findChild(overlay, "liveCaptionBackend").Accessible.name, "Live captions in English")
            compare(shownRows(), ["backend Live captions in English", "finalRow Remote: second", "finalRow Ada: third",
                                  "appPartialRow Remote: app words", "micPartialRow Me: mic words"])
            fuzzyCompare(captionTextOf("appPartialRow").color.a, 0.6, 0.01)
            fuzzyCompare(captionTextOf("micPartialRow").color.a, 0.6, 0.01)
            fuzzyCompare(captionTextOf("finalRow").color.a, 1.0, 0.01)
        }

        function test_longLinesStayInsideThePanelWithTheNewestRowsShown() {
            const words = "w14x15x19 w20 w24x25x33 w34 w38x39x43 w44 w12x13x17 w18 w22 x45 w46 w50x51 w14x15x19"
            bench.backend("Parakeet EOU \u00b7 EN")
            bench.finalLine(words, "mic", "Me")
            bench.finalLine(words, "app", "Remote")
            bench.partial(words, "app")
            bench.partial(words, "mic")
            const card = findChild(overlay, "liveCaptionCard")
            const mic = findChild(overlay, "micPartialRow")
            // Four wrapped rows are taller than the panel: the card fills it and no more.
            tryCompare(card, "height", overlay.height)
            compare(card.y, 0)
            const column = findChild(overlay, "liveCaptionRows")
            verify(column.implicitHeight + 28 > overlay.height)
            const bottom = mic.mapToItem(card, 0, mic.height).y
            verify(bottom <= card.height, "the newest row ends at " + bottom)
        }

        function test_noBackendRowWithoutABackendAndNoCardWithoutCaptions() {
            const card = findChild(overlay, "liveCaptionCard")
            bench.backend("Re-transcribe")
            verify(!card.visible)
            bench.backend("")
            bench.partial("hello", "mic")
            verify(card.visible)
            compare(shownRows(), ["micPartialRow Me: hello"])
        }

        function test_theCardFadesBetweenTwoAndFourSeconds() {
            const card = findChild(overlay, "liveCaptionCard")
            bench.finalLine("hello", "app", "Remote")
            tryCompare(card, "opacity", 1.0, 30000)
            const steps = [[1, 1.0], [2, 0.5], [1, 0.0]]  // at 1 s, 3 s and 4 s
            for (let i = 0; i < steps.length; ++i) {
                bench.advance(steps[i][0])
                tryVerify(() => Math.abs(card.opacity - steps[i][1]) < 0.001, 30000, "opacity " + steps[i][1])
            }
            bench.partial("again", "mic")  // a new event shows it whole at once
            tryCompare(card, "opacity", 1.0, 30000)
        }
    }
}
