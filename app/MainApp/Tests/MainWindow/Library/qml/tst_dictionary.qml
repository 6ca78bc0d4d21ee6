import QtQuick
import QtTest
import Tallyhollow.UI
import Tallyhollow.Library

// The Dictionary section over a real store: texts, commits on focus loss, Return, the pane
// going away and another term being shown, pausing with undo, deleting and deep links.
Item {
    id: top
    width: 1000
    height: 700

    UndoManager { id: undo }
    Component {
        id: sectionComponent
        DictionarySection {
            width: 1000
            height: 700
            context: bench.context
            undoManager: undo
        }
    }

    TestCase {
        name: "DictionarySection"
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
            verify(section)
            tryVerify(() => !section.model.isLoading && section.model.contentKind !== "loading", 30000)
            return section
        }
        function inspectorOf(section) {
            tryVerify(() => named(section, "dictionary-inspector") !== null, 30000)
            return named(section, "dictionary-inspector").model
        }
        function rowNamed(section, canonical) {
            const entries = section.model.entries
            for (let i = 0; i < entries.length; ++i)
                if (entries[i].canonicalText === canonical)
                    return entries[i]
            return null
        }
        function addTerm(section, canonical, spellings) {
            section.model.beginAdd()
            const inspector = inspectorOf(section)
            inspector.correctForm = canonical
            inspector.spellings = spellings
            verify(inspector.canAdd, "Add Term enabled for " + canonical)
            inspector.add()
            tryVerify(() => rowNamed(section, canonical) !== null, 30000)
            tryCompare(section.model, "editorKind", "edit", 30000)
            return rowNamed(section, canonical)
        }
        function cleanup() {
            undo.removeAllActions()
        }

        function test_a_emptyAndBlankFilterTexts() {
            const section = makeSection()
            compare(section.model.contentKind, "empty")
            compare(section.model.emptyTitle, "No Dictionary Terms")
            compare(section.model.emptySymbol, "book.closed")
            section.model.searchText = "   "
            compare(section.model.emptyTitle, "No Matching Terms")
            compare(section.model.emptyMessage, "No term or recognized spelling matches this filter.")
        }

        function test_b_addShowsConflictsAndSelectsTheNewTerm() {
            const section = makeSection()
            const kube = addTerm(section, "Kubernetes", "cooper netties")
            compare(section.model.selection, kube.id)
            section.model.beginAdd()
            compare(section.model.selection, "")
            compare(section.model.deleteHelp, "Select a term first.")
            const inspector = inspectorOf(section)
            compare(inspector.correctFormProblem, "", "an untouched new term shows no complaint")
            inspector.correctForm = "Kubernetes"
            inspector.spellings = "Cooper Netties"
            compare(inspector.correctFormProblem, "Kubernetes is already in the Dictionary.")
            compare(inspector.correctFormFooter, "Not saved while another term has this correct form.")
            compare(inspector.spellingsProblem, "\u201CCooper Netties\u201D is already recognized as Kubernetes.")
            verify(!inspector.canAdd)
            inspector.cancelAdd()
            compare(section.model.editorKind, "")
        }

        function test_c_leavingTheFieldCommitsTheCorrectForm() {
            const section = makeSection()
            const postgres = addTerm(section, "Postgres", "post gress")
            const inspector = inspectorOf(section)
            const field = named(section, "dictionary-term-field")
            const spellings = named(section, "dictionary-variants-field")
            field.forceActiveFocus()
            inspector.correctForm = "PostgreSQL"
            spellings.forceActiveFocus()  // focus leaves the correct form: {correctForm} is committed
            tryVerify(() => rowNamed(section, "PostgreSQL") !== null, 30000)
            compare(undo.undoActionName, "Change Correct Form")
            compare(inspector.correctForm, "PostgreSQL")

            // An emptied correct form complains at once and is not saved when left.
            field.forceActiveFocus()
            inspector.correctForm = ""
            compare(inspector.correctFormProblem, "Enter a correct form.")
            spellings.forceActiveFocus()
            wait(200)
            verify(rowNamed(section, "PostgreSQL") !== null)
        }

        function test_d_returnCommitsTheCorrectForm() {
            const section = makeSection()
            addTerm(section, "Grafana", "graph anna")
            const field = named(section, "dictionary-term-field")
            field.forceActiveFocus()
            inspectorOf(section).correctForm = "Grafana Labs"
            keyClick(Qt.Key_Return)  // focus stays in the field: only Return commits
            tryVerify(() => rowNamed(section, "Grafana Labs") !== null, 30000)
        }

        function test_e_closingThePaneCommitsBothFields() {
            const section = makeSection()
            const term = addTerm(section, "Ansible", "an sible")
            const inspector = inspectorOf(section)
            inspector.spellings = "an sible\nand symbol"  // typed, field never left
            section.model.closeInspector()
            tryVerify(() => {
                const row = rowNamed(section, "Ansible")
                return row !== null && row.variants.length === 2
            }, 30000)
            compare(undo.undoActionName, "Change Recognized Spellings")
            compare(section.model.selection, "")
        }

        function test_f_showingAnotherTermCommitsTheOneLeft() {
            const section = makeSection()
            const first = addTerm(section, "Terraform", "terra form")
            const second = addTerm(section, "Vault", "vol t")
            section.model.selectRow(first.id)
            const inspector = inspectorOf(section)
            compare(inspector.correctForm, "Terraform")
            inspector.correctForm = "Terraform Cloud"
            section.model.selectRow(second.id)
            compare(inspector.correctForm, "Vault", "the draft shows the new term")
            tryVerify(() => rowNamed(section, "Terraform Cloud") !== null, 30000)
        }

        function test_g_pauseIsUndone() {
            const section = makeSection()
            const term = addTerm(section, "Jenkins", "jen kins")
            const inspector = inspectorOf(section)
            compare(inspector.appliedFooter, "Applied to future transcripts.")
            compare(section.model.pauseTitle(term.id), "Pause")
            section.model.togglePause(term.id)
            tryVerify(() => !rowNamed(section, "Jenkins").isEnabled, 30000)
            compare(undo.undoActionName, "Pause Term")
            compare(inspector.appliedFooter, "Kept, but not applied to future transcripts.")
            compare(section.model.pauseTitle(term.id), "Resume")
            undo.undo()
            tryVerify(() => rowNamed(section, "Jenkins").isEnabled, 30000)
            compare(undo.redoActionName, "Pause Term")
        }

        function test_h_deleteAsksByName() {
            const section = makeSection()
            const term = addTerm(section, "Kafka", "kaf ka")
            section.model.requestDelete(term.id)
            verify(section.model.deletionPresented)
            compare(section.model.deletionTitle, "Delete \"Kafka\"?")
            section.model.dismissDelete()
            verify(rowNamed(section, "Kafka") !== null, "cancelling deletes nothing")
            section.model.requestDelete(term.id)
            section.model.confirmDelete()
            tryVerify(() => rowNamed(section, "Kafka") === null, 30000)
            compare(section.model.editorKind, "", "deleting the selected term closes the inspector")
        }

        function test_i_deepLinksWaitSelectOrAreDropped() {
            const section = makeSection()
            const redis = addTerm(section, "Redis", "red is")
            const nginx = addTerm(section, "Nginx", "engine x")
            section.model.closeInspector()

            bench.showTerm(redis.id, "engine")  // its query lists another term only: dropped
            compare(section.model.searchText, "engine")
            compare(section.model.selection, "")

            bench.showTerm(redis.id, "no such thing")  // lists nothing: waits
            compare(section.model.contentKind, "empty")
            section.model.searchText = ""
            tryCompare(section.model, "selection", redis.id, 30000)

            bench.showTerm(nginx.id, "engine")
            compare(section.model.selection, nginx.id)
            compare(section.model.editorKind, "edit")
        }

        function test_j_requestBeforeTheSectionExistsIsHandedToIt() {
            const first = sectionComponent.createObject(top)
            tryVerify(() => !first.model.isLoading && first.model.contentKind !== "loading", 30000)
            const redisID = rowNamed(first, "Redis").id
            first.destroy()
            wait(50)
            bench.showTerm(redisID, "red")  // no section on screen: kept
            const section = makeSection()
            tryCompare(section.model, "selection", redisID, 30000)
            compare(section.model.searchText, "red")
        }
    }
}
