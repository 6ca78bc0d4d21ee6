import QtQuick
import QtTest
import Tallyhollow.UI
import Tallyhollow.Library

// The Templates section over a real store: General's locked switches, a disabled template's
// Auto-detect, copies of copies, built-ins never edited, General refused off, the table's
// minimum width and the assembled prompt length.
Item {
    id: top
    width: 1100
    height: 700

    UndoManager { id: undo }
    Component {
        id: sectionComponent
        TemplatesSection {
            width: 1100
            height: 700
            context: bench.context
            undoManager: undo
        }
    }

    TestCase {
        name: "TemplatesSection"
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
            return null
        }
        function makeSection() {
            const section = createTemporaryObject(sectionComponent, top)
            tryVerify(() => section.model.contentKind === "table", 30000)
            return section
        }
        function row(section, predicate) {
            const rows = section.model.rows
            for (let i = 0; i < rows.length; ++i)
                if (predicate(rows[i]))
                    return rows[i]
            return null
        }
        function byName(section, name) {
            return row(section, r => r.name === name)
        }
        function inspectorOf(section) {
            tryVerify(() => named(section, "templates-inspector") !== null, 30000)
            return named(section, "templates-inspector").model
        }

        function test_a_generalSwitchesAreLocked() {
            const section = makeSection()
            const general = byName(section, "General")
            compare(general.id, "general")
            verify(general.enabledLocked && general.autoLocked)
            verify(general.enabledOn)
            compare(general.enabledHelp, "General stays available. Every meeting falls back to it.")
            section.model.selectRow("general")
            compare(section.model.deleteHelp, "Built-in templates can't be deleted. Duplicate this one instead.")
            verify(!section.model.canDelete)
            verify(section.model.canDuplicate)
        }

        function test_b_generalCannotBeTurnedOff() {
            const section = makeSection()
            section.model.toggleEnabled("general")
            tryVerify(() => section.model.failurePresented, 30000)
            compare(section.model.failureTitle, "Change Template Failed")
            compare(section.model.failureMessage, "The General template stays available. Every meeting falls back to it.")
            section.model.dismissFailure()
            verify(!section.model.failurePresented)
            verify(byName(section, "General").enabledOn, "the row stays on")
        }

        function test_c_copiesOfCopiesAreSelected() {
            const section = makeSection()
            section.model.duplicate("general")
            tryVerify(() => byName(section, "General copy") !== null, 30000)
            const copy = byName(section, "General copy")
            compare(section.model.selection, copy.id)
            verify(!copy.isBuiltIn)
            section.model.duplicate(copy.id)
            tryVerify(() => byName(section, "General copy copy") !== null, 30000)
            compare(section.model.selection, byName(section, "General copy copy").id)
        }

        function test_d_disabledTemplateCannotAutoDetect() {
            const section = makeSection()
            const copy = byName(section, "General copy")
            section.model.toggleEnabled(copy.id)
            tryVerify(() => !byName(section, "General copy").isEnabled, 30000)
            compare(undo.undoActionName, "Turn Off Template")
            const off = byName(section, "General copy")
            verify(off.autoLocked)
            verify(!off.autoOn)
            compare(off.autoHelp, "Enable this template first.")
            compare(off.a11yLabel, "General copy, disabled")
            undo.undo()
            tryVerify(() => byName(section, "General copy").isEnabled, 30000)
        }

        function test_e_builtInEditsAreNeverStored() {
            const section = makeSection()
            section.model.selectRow("general")
            const inspector = inspectorOf(section)
            verify(inspector.isBuiltIn)
            const field = named(section, "templates-name-field")
            verify(!field.enabled)
            inspector.name = "Renamed General"
            inspector.focusField("name")
            inspector.focusField("")
            section.model.closeInspector()
            wait(300)
            verify(byName(section, "General") !== null)
            verify(byName(section, "Renamed General") === null)
        }

        function test_f_userTemplateEditsCommitOnFocusLoss() {
            const section = makeSection()
            const copy = byName(section, "General copy copy")
            section.model.selectRow(copy.id)
            const inspector = inspectorOf(section)
            const name = named(section, "templates-name-field")
            const description = named(section, "templates-description-field")
            name.forceActiveFocus()
            inspector.name = "Board meeting"
            description.forceActiveFocus()
            tryVerify(() => byName(section, "Board meeting") !== null, 30000)
            compare(undo.undoActionName, "Edit Template")
            inspector.name = "  "
            compare(inspector.nameProblem, "Give the template a name.")
        }

        function test_g_tableNeverNarrowerThan600() {
            const section = makeSection()
            section.model.closeInspector()
            const table = named(section, "templates-table")
            section.width = 599
            tryCompare(table, "width", 599, 30000)
            compare(table.tableWidth, 600)
            compare(table.contentWidth, 600, "it scrolls sideways")
            section.width = 800
            tryCompare(table, "width", 800, 30000)
            compare(table.tableWidth, 800)
        }

        function test_h_assembledPromptLength() {
            const section = makeSection()
            section.model.beginAdd()
            const inspector = inspectorOf(section)
            compare(inspector.sections, "")
            compare(inspector.assembledLength, "Assembled prompt \u2248 2024 characters")
            inspector.sections = "x"
            compare(inspector.assembledLength, "Assembled prompt \u2248 2025 characters")
            inspector.name = "   "
            verify(!inspector.canAdd)
            compare(inspector.nameProblem, "", "the add form shows no problem lines")
        }
    }
}
