import QtQuick
import QtTest
import Tallyhollow.Workspaces

// Manage Workspaces and its removal sheet, over the real stores: the rows with their counts,
// moving a workspace's meetings into Personal, and deleting everything after the confirmation,
// with the sheet's buttons off while the removal runs.
TestCase {
    id: testCase
    name: "workspaces"
    when: windowShown
    width: 420
    height: 640
    // A TestCase is hidden by default and a hidden item takes no clicks; shown, the window's
    // own buttons take a real click, as the sheets (popups on the window's overlay) always did.
    visible: true

    Component {
        id: viewComponent
        ManageWorkspacesView {
            model: bench.model
        }
    }

    // By object name among the items, their views' delegates and the sheets (popups) they hold.
    function named(object, name) {
        if (!object)
            return null
        if (object.objectName === name)
            return object
        const data = object.data
        for (let i = 0; data && i < data.length; ++i) {
            const found = named(data[i], name)
            if (found)
                return found
        }
        if (object.contentItem && object.contentItem !== object && object.contentItem.parent !== object)
            return named(object.contentItem, name)
        return null
    }

    function shownWindow() {
        bench.reset()
        const view = createTemporaryObject(viewComponent, testCase)
        verify(view)
        tryVerify(() => named(view, "workspace-manage-counts-client") !== null
                  && named(view, "workspace-manage-counts-client").text === "2 meetings \u00B7 0 people \u00B7 1 term", 30000)
        return view
    }

    function openRemoval(view) {
        bench.model.select("client")
        const remove = named(view, "workspace-remove")
        verify(remove)
        verify(remove.enabled)
        mouseClick(remove)
        const sheet = named(view, "workspace-removal-sheet")
        tryVerify(() => sheet.visible, 30000)
        return sheet
    }

    function test_a_rowsShowTheirCountsAndPersonalCannotBeDeleted() {
        const view = shownWindow()
        compare(named(view, "workspace-manage-counts-personal").text, "Empty")
        bench.model.select("personal")
        verify(!named(view, "workspace-remove").enabled)
    }

    function test_b_movingIntoPersonalKeepsTheMeetingsAndTheirRecordings() {
        const view = shownWindow()
        const sheet = openRemoval(view)
        compare(named(sheet, "workspace-removal-title").text, "Delete \"Client work\"?")
        compare(named(sheet, "workspace-removal-sentence").text, "It holds 2 meetings, 0 saved voices and 1 dictionary term.")
        verify(named(sheet, "workspace-removal-move").checked)

        mouseClick(named(sheet, "workspace-removal-continue"))
        tryVerify(() => !sheet.visible, 30000)
        compare(bench.storedWorkspaces(), ["personal"])
        compare(bench.meetingsIn("personal"), 2)
        verify(bench.recordingExists("a"))
        tryCompare(bench, "activeWorkspace", "personal", 30000)
        tryVerify(() => named(view, "workspace-manage-row-client") === null, 30000)
        tryCompare(named(view, "workspace-manage-counts-personal"), "text", "2 meetings \u00B7 0 people \u00B7 1 term", 30000)
    }

    function test_c_deletingEverythingAsksFirstAndLocksTheSheetWhileItRuns() {
        const view = shownWindow()
        const sheet = openRemoval(view)
        mouseClick(named(sheet, "workspace-removal-delete-all"))
        verify(bench.model.removalDeletes)
        mouseClick(named(sheet, "workspace-removal-continue"))
        tryVerify(() => bench.model.removalConfirmStep, 30000)
        const remove = named(sheet, "workspace-removal-delete")
        verify(!remove.enabled, "not before the box is ticked")
        mouseClick(named(sheet, "workspace-removal-confirm-toggle"))
        tryVerify(() => remove.enabled, 30000)

        bench.holdRemoval = true
        mouseClick(remove)
        tryVerify(() => bench.model.removalRunning, 30000)
        verify(!remove.enabled, "a second click starts nothing")
        verify(!named(sheet, "workspace-removal-cancel-delete").enabled)
        verify(!named(sheet, "workspace-removal-confirm-toggle").enabled)
        verify(sheet.visible)
        bench.holdRemoval = false

        tryVerify(() => !sheet.visible, 30000)
        compare(bench.storedWorkspaces(), ["personal"])
        compare(bench.meetingsIn("personal"), 0)
        compare(bench.meetingsIn("client"), 0)
        verify(!bench.recordingExists("a"))
        verify(!bench.recordingExists("b"))
    }

    function test_d_cancelLeavesEverythingAsItWas() {
        const view = shownWindow()
        const sheet = openRemoval(view)
        mouseClick(named(sheet, "workspace-removal-cancel"))
        tryVerify(() => !sheet.visible, 30000)
        compare(bench.storedWorkspaces().length, 2)
        compare(bench.meetingsIn("client"), 2)
        verify(named(view, "workspace-manage-row-client"))
    }
}
