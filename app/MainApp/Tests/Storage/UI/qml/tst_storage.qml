import QtQuick
import QtQuick.Controls
import QtTest
import Tallyhollow.UI
import Tallyhollow.Storage

// The storage pane, its usage bar and its two sheets over the real pane model and inventory.
Item {
    id: top
    width: 900
    height: 800

    Component {
        id: paneComponent
        Flickable {
            property alias view: view
            property alias model: view.model
            width: 760
            height: 780
            contentHeight: view.implicitHeight
            StorageSettingsView { id: view; width: 700 }
        }
    }
    Component {
        id: barComponent
        StorageUsageBar { width: 600 }
    }
    Component {
        id: removeAllComponent
        RemoveAllDataSheet {
            property int removes: 0
            property int cancels: 0
            meetingCount: 1234
            savedVoiceCount: 5
            freedText: "1.2 GB"
            onRemove: removes++
            onCancel: cancels++
        }
    }
    Component {
        id: detailComponent
        StorageDetailSheet {}
    }

    TestCase {
        name: "Storage"
        when: windowShown

        function named(item, name) {
            if (!item)
                return null
            if (item.objectName === name)
                return item
            const kids = item.children !== undefined ? item.children : []
            for (let i = 0; i < kids.length; ++i) {
                const found = named(kids[i], name)
                if (found)
                    return found
            }
            if (item.contentItem && item.contentItem !== item) {
                const inContent = named(item.contentItem, name)
                if (inContent)
                    return inContent
            }
            return null
        }
        function measured(model) {
            tryVerify(() => !model.measuring && model.summary.indexOf("used") >= 0 && model.rows[0].sizeText !== "\u2026", 30000)
        }

        function test_bar_raises_a_small_segment_and_ties_give_from_the_earliest() {
            const model = bench.makePane({models: 995, logs: 5}, true)
            model.appeared()
            measured(model)
            const bar = createTemporaryObject(barComponent, top, {segments: model.segments, summary: model.summary})
            const track = named(bar, "storage-bar")
            tryVerify(() => named(bar, "storage-segment-logs") !== null, 30000)
            fuzzyCompare(named(bar, "storage-segment-logs").width, 0.012 * track.width, 0.01)
            fuzzyCompare(named(bar, "storage-segment-models").width, 0.988 * track.width, 0.01)

            const tied = bench.makePane({models: 495, recordings: 495, caches: 10}, true)
            tied.appeared()
            measured(tied)
            const other = createTemporaryObject(barComponent, top, {segments: tied.segments, summary: tied.summary})
            const width = named(other, "storage-bar").width
            tryVerify(() => named(other, "storage-segment-other") !== null, 30000)
            fuzzyCompare(named(other, "storage-segment-models").width, 0.493 * width, 0.01)
            fuzzyCompare(named(other, "storage-segment-recordings").width, 0.495 * width, 0.01)
            fuzzyCompare(named(other, "storage-segment-other").width, 0.012 * width, 0.01)
        }

        function test_bar_with_nothing_is_an_empty_track_and_a_hover_shows_the_popover() {
            const empty = createTemporaryObject(barComponent, top, {segments: [], summary: "Measuring\u2026"})
            compare(named(empty, "storage-bar").color, Theme.quaternaryFill)
            compare(named(empty, "storage-segment-models"), null)

            const model = bench.makePane({recordings: 3000000}, true)
            model.appeared()
            measured(model)
            const bar = createTemporaryObject(barComponent, top, {segments: model.segments, summary: model.summary})
            const segment = named(bar, "storage-segment-recordings")
            tryVerify(() => segment !== null, 30000)
            mouseMove(segment, segment.width / 2, segment.height / 2)
            tryCompare(bar, "hovered", "recordings", 30000)
            mouseMove(top, 5, top.height - 5)
            tryCompare(bar, "hovered", "", 30000)
        }

        function test_remove_all_needs_the_exact_word() {
            const sheet = createTemporaryObject(removeAllComponent, top)
            const field = named(sheet, "removeAllConfirmField")
            const confirm = named(sheet, "removeAllConfirm")
            verify(!confirm.enabled)
            for (const typed of ["remove", "Remove ", "REMOVE", " Remove", "Remov"]) {
                field.text = typed
                verify(!confirm.enabled, typed)
            }
            field.text = "Remove"
            verify(confirm.enabled)
            field.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(sheet.removes, 0)  // Return does not confirm
            mouseClick(named(sheet, "removeAllCancel"))
            compare(sheet.cancels, 1)
            compare(sheet.removes, 0)
            mouseClick(confirm)
            compare(sheet.removes, 1)
        }

        function test_detail_sheet_lists_largest_first_and_a_protected_row_blocks_removal() {
            const model = bench.makePane({models: 930002000}, true)
            model.open("models")
            tryVerify(() => model.detailOpen, 30000)
            compare(model.detailRows[0].id, "big")
            compare(model.detailRows[2].id, "small")
            const sheet = createTemporaryObject(detailComponent, top, {pane: model})
            const remove = named(sheet, "storage-detail-remove")
            verify(remove.visible)
            verify(!remove.enabled)
            compare(named(sheet, "storage-detail-selection").visible, false)

            model.select("big", false)
            verify(remove.enabled)
            compare(model.confirmTitle, "Remove 1 model?")
            model.select("diarizer", true)
            verify(!remove.enabled)  // one of them is in use
            compare(model.confirmTitle, "Remove 2 models?")
            model.select("diarizer", true)
            model.select("small", true)
            verify(remove.enabled)
            compare(model.selectionText, "2 selected \u00B7 900 MB")

            const removalsBefore = bench.removals
            const measurementsBefore = bench.measurements
            model.removeSelected()
            verify(!model.detailOpen)
            tryVerify(() => bench.removals === removalsBefore + 1, 30000)
            tryVerify(() => bench.measurements === measurementsBefore + 1, 30000)  // measured again after it

            model.open("recordings")
            tryVerify(() => model.detailOpen, 30000)
            model.select("m1", false)
            compare(model.confirmTitle, "Delete audio for 1 meeting?")
            compare(model.removalTitle, "Delete Audio")
            model.closeDetail()

            model.open("meetingText")
            tryVerify(() => model.detailOpen, 30000)
            const text = createTemporaryObject(detailComponent, top, {pane: model})
            verify(named(text, "storage-detail-open-meetings").visible)
            verify(!named(text, "storage-detail-remove").visible)
            compare(model.breakdown[0].note, "3 meetings")
            model.closeDetail()
        }

        function test_pane_reads_ellipsis_then_sizes_and_unknown() {
            bench.close()
            const flick = createTemporaryObject(paneComponent, top, {model: bench.makePane({logs: -1, models: 4000000}, true)})
            const model = flick.model
            tryVerify(() => model.summary === "Measuring\u2026", 30000)
            tryVerify(() => named(flick, "storage-size-models") !== null, 30000)
            compare(named(flick, "storage-size-models").text, "\u2026")
            bench.open()
            tryVerify(() => named(flick, "storage-size-models") && named(flick, "storage-size-models").text === "4 MB", 30000)
            tryVerify(() => named(flick, "storage-size-logs") && named(flick, "storage-size-logs").text === "Unknown", 30000)
            verify(model.summary.indexOf("4 MB used") === 0)
            verify(named(flick, "storage-category-open-models").visible)
            verify(!named(flick, "storage-category-open-caches").visible)
        }

        function test_pane_measures_after_a_move_ends_but_not_after_remove_all() {
            const flick = createTemporaryObject(paneComponent, top, {model: bench.makePane({models: 10}, false)})
            const model = flick.model
            measured(model)
            verify(!named(flick, "storage-category-open-models").visible)  // no provider, no sheets
            const before = bench.measurements
            model.moveRunningChanged(true)
            verify(!model.measuring)  // a move that starts changes nothing yet
            compare(bench.measurements, before)
            model.moveRunningChanged(false)
            tryVerify(() => bench.measurements === before + 1, 30000)
            tryVerify(() => !model.measuring, 30000)
            const calls = bench.removeAllCalls
            model.removeAllData()
            compare(bench.removeAllCalls, calls + 1)
            // One more move: exactly one more measurement, so remove-all started none.
            model.moveRunningChanged(true)
            model.moveRunningChanged(false)
            tryVerify(() => bench.measurements >= before + 2 && !model.measuring, 30000)
            compare(bench.measurements, before + 2)
            compare(model.meetingCount, 1234)
        }
    }
}
