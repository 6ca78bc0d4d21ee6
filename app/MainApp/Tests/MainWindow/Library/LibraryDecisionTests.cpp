// The library sections' decisions without an event loop: Dictionary and Templates selection
// and inspector transitions, commit sets and merges, the deep link, the switch rules, the
// assembled prompt count and the People texts.
#include "MainWindow/Library/DictionarySectionState.h"
#include "MainWindow/Library/PeopleSectionPresentation.h"
#include "MainWindow/Library/TemplatesSectionState.h"

#include <gtest/gtest.h>

namespace {

using Field = DictionaryDraftField;
using Kind = DictionaryTermDeepLink::Resolution::Kind;

TerminologyEntryRow term(std::string id, std::string canonical, std::vector<std::string> spellings = {}, bool enabled = true)
{
    TerminologyEntryRow row;
    row.entry.id = std::move(id);
    row.entry.canonicalText = std::move(canonical);
    for (std::size_t i = 0; i < spellings.size(); ++i)
        row.entry.variants.push_back({row.entry.id + "-v" + std::to_string(i), spellings[i]});
    row.isEnabled = enabled;
    return row;
}

DictionaryEditorPresentation editing(const TerminologyEntryRow& row)
{
    return DictionaryEditorPresentation {row};
}

TEST(DictionaryTermDeepLink, ResolvesAgainstTheListedTerms)
{
    const std::vector<TerminologyEntryRow> listed {term("a", "Alpha"), term("b", "Beta")};
    struct Case { const char* name; std::optional<std::string> pending; std::vector<TerminologyEntryRow> list; Kind kind; };
    const Case cases[] = {
        {"no pending id", std::nullopt, listed, Kind::idle},
        {"listed", "b", listed, Kind::select},
        {"not loaded yet", "b", {}, Kind::waiting},
        {"not among the listed", "zzz", listed, Kind::missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = DictionaryTermDeepLink::resolve(c.pending, c.list);
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == Kind::select) {
            EXPECT_EQ(r.id, *c.pending);
        }
    }
}

// Runs applied in the order given, each at the positions it names, turn one filter's rows into
// the next one's; the runs are as few as the change allows.
TEST(DictionaryTableEdits, RunsTurnTheOldRowsIntoTheNewOnes)
{
    using Run = DictionaryTableEdits::Run;
    using Rows = std::vector<std::size_t>;
    struct Case { const char* name; Rows from; Rows to; std::size_t runs; };
    const Case cases[] = {
        {"unchanged", {1, 2, 3}, {1, 2, 3}, 0},
        {"narrowed in the middle", {0, 1, 2, 3, 4, 5}, {0, 4, 5}, 1},
        {"narrowed at both ends", {0, 1, 2, 3, 4, 5}, {2, 3}, 2},
        {"widened back", {2, 3}, {0, 1, 2, 3, 4, 5}, 2},
        {"from nothing", {}, {3, 7, 8}, 1},
        {"to nothing", {3, 7, 8}, {}, 1},
        {"one kept, the rest swapped", {0, 2, 4, 6}, {1, 2, 3, 5}, 4},
        {"disjoint", {0, 1}, {5, 6}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto runs = DictionaryTableEdits::between(c.from, c.to);
        EXPECT_EQ(runs.size(), c.runs);
        Rows rows = c.from;
        for (const auto& run : runs) {
            ASSERT_LE(run.first, run.last);
            const auto first = std::ptrdiff_t(run.first), end = std::ptrdiff_t(run.last) + 1;
            if (run.kind == Run::Kind::remove) {
                ASSERT_LE(run.last, rows.size() - 1);
                rows.erase(rows.begin() + first, rows.begin() + end);
            } else {
                ASSERT_LE(run.first, rows.size());
                rows.insert(rows.begin() + first, c.to.begin() + first, c.to.begin() + end);
            }
        }
        EXPECT_EQ(rows, c.to);
    }
}

TEST(DictionarySectionState, DeepLinkWaitsSelectsOrIsDropped)
{
    const auto kube = term("k", "Kubernetes", {"cooper netties"});
    const auto other = term("o", "Other");
    DictionarySectionState s;
    s.deepLink("k", {}, {});  // terms not loaded yet
    EXPECT_EQ(s.pendingTermID, "k");
    EXPECT_EQ(s.editor, std::nullopt);
    s.visibleEntriesChanged({kube, other}, {kube, other});
    EXPECT_EQ(s.pendingTermID, std::nullopt);
    EXPECT_EQ(s.selection, "k");
    EXPECT_EQ(s.editor, editing(kube));

    DictionarySectionState dropped;
    dropped.deepLink("k", {other}, {kube, other});  // its query lists another term only
    EXPECT_EQ(dropped.pendingTermID, std::nullopt);
    EXPECT_EQ(dropped.selection, std::nullopt);
}

TEST(DictionarySectionState, SelectionAndInspectorTransitions)
{
    const auto a = term("a", "Alpha");
    const auto b = term("b", "Beta");
    const std::vector<TerminologyEntryRow> all {a, b};
    DictionarySectionState s;

    s.selectInTable("a", all);
    EXPECT_EQ(s.editor, editing(a));
    s.beginAdd();  // Add Term while a term is selected
    EXPECT_EQ(s.selection, std::nullopt);
    EXPECT_EQ(s.editor, DictionaryEditorPresentation {});
    EXPECT_EQ(s.selectedEntry(all), std::nullopt);
    s.visibleEntriesChanged({b}, all);  // a filter while adding leaves the form open
    EXPECT_EQ(s.editor, DictionaryEditorPresentation {});
    s.added(b);
    EXPECT_EQ(s.selection, "b");
    EXPECT_EQ(s.editor, editing(b));

    s.visibleEntriesChanged({a}, all);  // the filter hides the selected term
    EXPECT_EQ(s.selection, std::nullopt);
    EXPECT_EQ(s.editor, std::nullopt);
    s.visibleEntriesChanged(all, all);  // clearing it does not bring them back
    EXPECT_EQ(s.selection, std::nullopt);

    s.selectInTable("gone", all);  // not loaded: closed, selection as written
    EXPECT_EQ(s.selection, "gone");
    EXPECT_EQ(s.editor, std::nullopt);

    s.selectInTable("a", all);
    s.deleted(b, true);  // deleting another term leaves the selection
    EXPECT_EQ(s.selection, "a");
    s.deleted(a, false);  // a failed deletion too
    EXPECT_EQ(s.selection, "a");
    s.deleted(a, true);
    EXPECT_EQ(s.selection, std::nullopt);
    EXPECT_EQ(s.editor, std::nullopt);

    s.selectInTable("a", all);
    s.closeInspector();
    EXPECT_EQ(s.selection, std::nullopt);
}

TEST(DictionarySectionState, OpenEditFollowsItsStoredRow)
{
    const auto a = term("a", "Alpha");
    auto paused = a;
    paused.isEnabled = false;
    DictionarySectionState s;
    s.selectInTable("a", {a});
    s.entriesChanged({paused});
    EXPECT_EQ(s.editor, editing(paused));
    s.entriesChanged({});  // no longer loaded: the editor stays
    EXPECT_EQ(s.editor, editing(paused));

    s.requestDelete(a);
    EXPECT_EQ(DictionarySectionPresentation::deleteTitle(s.deletionTarget), "Delete \"Alpha\"?");
    EXPECT_EQ(s.confirmDelete(), a);
    EXPECT_EQ(s.deletionTarget, std::nullopt);
    EXPECT_EQ(s.confirmDelete(), std::nullopt);
}

TEST(DictionarySectionPresentation, EmptyStateFollowsTheTypedFilter)
{
    EXPECT_EQ(DictionarySectionPresentation::emptyState("").title, "No Dictionary Terms");
    EXPECT_EQ(DictionarySectionPresentation::emptyState("").systemImage, "book.closed");
    EXPECT_EQ(DictionarySectionPresentation::emptyState("   ").title, "No Matching Terms");
    EXPECT_EQ(DictionarySectionPresentation::removeHelp(false), "Select a term first.");
    EXPECT_EQ(DictionarySectionPresentation::termAccessibilityLabel(term("p", "Paused one", {}, false)), "Paused one, paused");
}

TEST(DictionaryInspectorState, CommitsTheFieldsBeingLeft)
{
    const auto a = term("a", "Alpha", {"alfa"});
    auto s = DictionaryInspectorState::start(editing(a));
    EXPECT_EQ(s.draft, (DictionaryEntryDraft {"Alpha", "alfa", true}));
    EXPECT_EQ(s.focusChanged(Field::correctForm), std::nullopt);  // from no field: nothing
    s.draft.canonicalText = "Alpha2";
    const auto left = s.focusChanged(Field::recognizedSpellings);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->fields, std::set<Field> {Field::correctForm});
    EXPECT_EQ(left->owner, "a");
    EXPECT_EQ(left->draft.canonicalText, "Alpha2");
    const auto away = s.focusChanged(std::nullopt);
    ASSERT_TRUE(away);
    EXPECT_EQ(away->fields, std::set<Field> {Field::recognizedSpellings});

    // While adding nothing is committed, whatever happens.
    auto adding = DictionaryInspectorState::start(DictionaryEditorPresentation {});
    adding.draft.canonicalText = "New";
    adding.focusChanged(Field::correctForm);
    EXPECT_EQ(adding.focusChanged(Field::recognizedSpellings), std::nullopt);
    EXPECT_EQ(adding.commit({Field::correctForm, Field::recognizedSpellings}), std::nullopt);
}

TEST(DictionaryInspectorState, StoredRowMergesIntoUntouchedFieldsOnly)
{
    const auto a = term("a", "Alpha", {"alfa"});
    auto s = DictionaryInspectorState::start(editing(a));
    s.draft.variantsText = "alfa\nalpha typed";  // typed, not yet committed
    auto saved = term("a", "Alpha Prime", {"alfa"});
    EXPECT_EQ(s.presentationChanged(editing(a), editing(saved)), std::nullopt);
    EXPECT_EQ(s.draft.canonicalText, "Alpha Prime");
    EXPECT_EQ(s.draft.variantsText, "alfa\nalpha typed");
    EXPECT_EQ(s.draftOwner, "a");
}

TEST(DictionaryInspectorState, SwitchingTermsCommitsBothFieldsToTheTermLeft)
{
    const auto a = term("a", "Alpha", {"alfa"});
    const auto b = term("b", "Beta", {"betta"});
    auto s = DictionaryInspectorState::start(editing(a));
    s.draft.canonicalText = "Alpha edited";
    const auto sent = s.presentationChanged(editing(a), editing(b));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->owner, "a");
    EXPECT_EQ(sent->draft.canonicalText, "Alpha edited");
    EXPECT_EQ(sent->fields, (std::set<Field> {Field::correctForm, Field::recognizedSpellings}));
    EXPECT_EQ(s.draft.canonicalText, "Beta");
    EXPECT_EQ(s.draftOwner, "b");

    // From adding to a term: the unsaved new term is dropped, nothing is sent.
    auto adding = DictionaryInspectorState::start(DictionaryEditorPresentation {});
    adding.draft.canonicalText = "Unsaved";
    EXPECT_EQ(adding.presentationChanged(DictionaryEditorPresentation {}, editing(b)), std::nullopt);
    EXPECT_EQ(adding.draft.canonicalText, "Beta");
}

TEST(DictionaryInspectorState, ProblemsAndAddButton)
{
    const std::vector<TerminologyEntryRow> entries {term("k", "Kubernetes", {"cooper netties"})};
    const DictionaryEditorPresentation add {};
    auto s = DictionaryInspectorState::start(add);
    EXPECT_EQ(s.problem(Field::correctForm, add, entries), std::nullopt);  // untouched new term
    EXPECT_FALSE(s.canAdd(false, entries));
    s.draft.canonicalText = "   ";
    EXPECT_EQ(s.problem(Field::correctForm, add, entries), std::nullopt);

    s.draft = {"Kubernetes", "kube", true};
    const auto conflict = s.problem(Field::correctForm, add, entries);
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->message, "Kubernetes is already in the Dictionary.");
    EXPECT_FALSE(s.canAdd(false, entries));
    s.draft = {"kubernetes", "kube", true};  // another letter case is another correct form
    EXPECT_EQ(s.problem(Field::correctForm, add, entries), std::nullopt);
    EXPECT_TRUE(s.canAdd(false, entries));
    EXPECT_FALSE(s.canAdd(true, entries));
    s.draft = {"Cube", "Cooper Netties", true};
    const auto spelling = s.problem(Field::recognizedSpellings, add, entries);
    ASSERT_TRUE(spelling);
    EXPECT_EQ(spelling->message, "\u201CCooper Netties\u201D is already recognized as Kubernetes.");

    // Editing: an emptied field complains at once.
    const auto edit = DictionaryEditorPresentation {entries[0]};
    auto e = DictionaryInspectorState::start(edit);
    e.draft.canonicalText = "";
    ASSERT_TRUE(e.problem(Field::correctForm, edit, entries));
    EXPECT_EQ(e.problem(Field::correctForm, edit, entries)->message, "Enter a correct form.");
    EXPECT_EQ(e.problem(Field::recognizedSpellings, edit, entries), std::nullopt);  // its own spellings
    // The switch follows the stored flag while editing, the draft while adding.
    e.draft.isEnabled = false;
    EXPECT_TRUE(e.isApplied(edit));
    s.draft.isEnabled = false;
    EXPECT_FALSE(s.isApplied(add));
}

ProtocolTemplate tmpl(std::string id, std::string name, bool builtIn = false, bool enabled = true, bool autoDetect = true)
{
    ProtocolTemplate t;
    t.id = std::move(id);
    t.name = std::move(name);
    t.templateDescription = "A meeting where things happen";
    t.promptFragment = "## Notes";
    t.isBuiltIn = builtIn;
    t.isEnabled = enabled;
    t.autoDetect = autoDetect;
    return t;
}

TEST(TemplateSwitchCell, LockedGeneralAndDisabledTemplates)
{
    using K = TemplateSwitchCell::Kind;
    const auto general = tmpl("general", "General", true);
    const auto builtIn = tmpl("standup", "Standup", true);
    const auto off = tmpl("u1", "Mine", false, false, true);
    struct Case { const char* name; ProtocolTemplate t; K kind; bool on; bool disabled; const char* help; };
    const Case cases[] = {
        {"general enabled", general, K::enabled, true, true, "General stays available. Every meeting falls back to it."},
        {"general auto", general, K::autoDetect, true, true,
         "General always takes part. It is how detection answers \u201Cnone of the specific templates\u201D."},
        {"built-in", builtIn, K::autoDetect, true, false,
         "Let automatic detection choose this template. Fewer, clearer templates detect more reliably."},
        {"disabled enabled", off, K::enabled, false, false, "Offer this template when picking one for a meeting."},
        {"disabled auto", off, K::autoDetect, false, true, "Enable this template first."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TemplateSwitchCell::isOn(c.t, c.kind), c.on);
        EXPECT_EQ(TemplateSwitchCell::isDisabled(c.t, c.kind), c.disabled);
        EXPECT_EQ(TemplateSwitchCell::help(c.t, c.kind), c.help);
    }
    EXPECT_EQ(TemplateSwitchCell::a11yLabel(off, K::enabled), "Offer Mine when picking a template");
    EXPECT_EQ(TemplateRowPresentation::nameAccessibilityLabel(off), "Mine, disabled");
    EXPECT_EQ(TemplateRowPresentation::nameAccessibilityLabel(builtIn), "Standup, built-in");
}

TEST(TemplatesSectionPresentation, HelpTextsAndWidth)
{
    EXPECT_EQ(TemplateRowPresentation::deleteHelp(std::nullopt), "Select a template first.");
    EXPECT_EQ(TemplateRowPresentation::deleteHelp(tmpl("general", "General", true)),
              "Built-in templates can't be deleted. Duplicate this one instead.");
    EXPECT_EQ(TemplateRowPresentation::deleteHelp(tmpl("u", "Mine")), "Delete the selected template.");
    EXPECT_FALSE(TemplatesSectionPresentation::canDelete(tmpl("general", "General", true), false));
    EXPECT_TRUE(TemplatesSectionPresentation::canDelete(tmpl("u", "Mine"), false));
    EXPECT_FALSE(TemplatesSectionPresentation::canDelete(tmpl("u", "Mine"), true));
    EXPECT_EQ(TemplatesSectionPresentation::tableWidth(599), 600);
    EXPECT_EQ(TemplatesSectionPresentation::tableWidth(800), 800);
    EXPECT_EQ(TemplatesSectionPresentation::emptyState(" ").title, "No Matching Templates");
    EXPECT_EQ(TemplatesSectionPresentation::deleteTitle(tmpl("u", "Mine")), "Delete \"Mine\"?");
}

TEST(TemplatesSectionState, SelectionFollowsTheListAndNewTemplatesOpen)
{
    const auto general = tmpl("general", "General", true);
    const auto mine = tmpl("u", "Mine");
    TemplatesSectionState s;
    s.selectInTable("u", {general, mine});
    EXPECT_EQ(s.editor, TemplateEditorPresentation {mine});
    auto edited = mine;
    edited.name = "Mine, renamed";
    s.templatesChanged({general, edited});
    EXPECT_EQ(s.editor, TemplateEditorPresentation {edited});
    s.visibleTemplatesChanged({general});
    EXPECT_EQ(s.selection, std::nullopt);
    EXPECT_EQ(s.editor, std::nullopt);
    s.beginAdd();
    s.visibleTemplatesChanged({});
    EXPECT_EQ(s.editor, TemplateEditorPresentation {});  // the add form stays
    auto copy = tmpl("c", "General copy");
    s.opened(copy);
    EXPECT_EQ(s.selection, "c");
}

TEST(TemplateInspectorState, BuiltInsNeverCommitAndMergesKeepTyping)
{
    const auto general = tmpl("general", "General", true);
    EXPECT_EQ(TemplateInspectorState::editableID(TemplateEditorPresentation {general}), std::nullopt);
    EXPECT_EQ(TemplateInspectorState::editableID(TemplateEditorPresentation {}), std::nullopt);
    auto builtIn = TemplateInspectorState::start(TemplateEditorPresentation {general});
    builtIn.draft.name = "";
    builtIn.focusChanged(TemplateDraftField::name);
    EXPECT_EQ(builtIn.focusChanged(std::nullopt), std::nullopt);
    EXPECT_EQ(builtIn.problem(TemplateDraftField::name, TemplateEditorPresentation {general}), std::nullopt);

    const auto a = tmpl("a", "A");
    auto s = TemplateInspectorState::start(TemplateEditorPresentation {a});
    s.focusChanged(TemplateDraftField::description);
    s.draft.templateDescription = "typed";
    const auto left = s.focusChanged(TemplateDraftField::name);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->fields, std::set<TemplateDraftField> {TemplateDraftField::description});
    EXPECT_EQ(left->owner, "a");

    s.draft.name = "A edited";
    auto newer = a;
    newer.promptFragment = "## Changed elsewhere";
    newer.templateDescription = "typed";
    EXPECT_EQ(s.presentationChanged(TemplateEditorPresentation {a}, TemplateEditorPresentation {newer}), std::nullopt);
    EXPECT_EQ(s.draft.name, "A edited");
    EXPECT_EQ(s.draft.promptFragment, "## Changed elsewhere");

    s.isBaseExpanded = true;
    const auto b = tmpl("b", "B");
    const auto sent = s.presentationChanged(TemplateEditorPresentation {newer}, TemplateEditorPresentation {b});
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->owner, "a");
    EXPECT_EQ(sent->fields.size(), 3U);
    EXPECT_EQ(s.draft.name, "B");
    EXPECT_FALSE(s.isBaseExpanded);

    auto adding = TemplateInspectorState::start(TemplateEditorPresentation {});
    adding.draft = {"   ", "", "## S"};
    EXPECT_FALSE(adding.canAdd(false));
    EXPECT_EQ(adding.problem(TemplateDraftField::name, TemplateEditorPresentation {}), std::nullopt);
    adding.draft.name = "Named";
    EXPECT_TRUE(adding.canAdd(false));
    EXPECT_FALSE(adding.canAdd(true));
}

TEST(TemplatePromptLength, CountsGraphemeClustersOfTheAssembledPrompt)
{
    struct Case { const char* name; const char* base; const char* sections; std::int64_t count; };
    const Case cases[] = {
        {"empty sections drop the placeholder", "ab{TEMPLATE}cd", "", 4},
        {"one letter more", "ab{TEMPLATE}cd", "x", 5},
        {"every placeholder", "{TEMPLATE}-{TEMPLATE}", "xy", 5},
        {"other placeholders stay", "{TRANSCRIPT}{TEMPLATE}", "", 12},
        {"a family emoji is one character", "{TEMPLATE}", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},
        {"e with a combining accent", "{TEMPLATE}", "e\xCC\x81", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TemplatePromptLength::assembledCount(c.base, c.sections), c.count);
    }
}

TEST(PeopleSectionPresentation, ContentAndOffMessage)
{
    using C = PeopleSectionPresentation::Content;
    EXPECT_EQ(PeopleSectionPresentation::content(false, 4, true), C::recognitionOff);
    EXPECT_EQ(PeopleSectionPresentation::content(true, 3, true), C::consentOutdated);
    EXPECT_EQ(PeopleSectionPresentation::content(true, 4, true), C::savedVoices);
    EXPECT_EQ(PeopleSectionPresentation::content(true, 5, false), C::headerOnly);

    const std::string lead = "Voices are separated within each meeting, and the names you give them stay with that meeting. ";
    struct Case { std::int64_t count; std::string message; };
    const Case cases[] = {
        {0, lead + "Turn on recognizing people across meetings in Settings \u2192 Speakers to reuse a name automatically."},
        {-2, lead + "Turn on recognizing people across meetings in Settings \u2192 Speakers to reuse a name automatically."},
        {1, lead + "1 saved voice is kept but no longer used."},
        {2, lead + "2 saved voices are kept but no longer used."},
        {1234, lead + "1234 saved voices are kept but no longer used."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(PeopleSectionPresentation::offMessage(c.count), c.message);
    }
}

TEST(PersonExportSheet, TrimsTheNameAndIgnoresReturnWhileExporting)
{
    struct Case { const char* typed; std::optional<std::string> trimmed; };
    const Case cases[] = {{"", std::nullopt}, {"  \n ", std::nullopt}, {"a", "a"}, {"  Ada Lovelace \n", "Ada Lovelace"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(PersonExportFormFormatting::trimmedName(c.typed), c.trimmed);
    }

    PersonExportSheetState s;
    EXPECT_EQ(s.begin(), std::nullopt);
    s.edit("  Ada  ");
    EXPECT_TRUE(s.canExport());
    EXPECT_EQ(s.begin(), "Ada");
    EXPECT_FALSE(s.canExport());
    EXPECT_EQ(s.begin(), std::nullopt);  // Return during the export
    s.finished(false, "Ada doesn't appear in any meeting, so there is nothing to export.");
    EXPECT_EQ(s.errorMessage, "Ada doesn't appear in any meeting, so there is nothing to export.");
    EXPECT_EQ(s.name, "  Ada  ");  // the typed text stays
    s.edit("  Ada L");
    EXPECT_EQ(s.errorMessage, std::nullopt);
    s.begin();
    s.finished(false, std::nullopt);
    EXPECT_EQ(s.errorMessage, "The export could not be written.");
}

}  // namespace
