#include "Cleanup/TerminologyStore.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Support/UndoManager.h"
#include "TemporaryFolder.h"

#include <qcoro/qcorotask.h>

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

void PrintTo(const DictionaryFailure& failure, std::ostream* os);
void PrintTo(const DictionaryFailure& failure, std::ostream* os)
{
    *os << failure.title << ": " << failure.message;
}

void PrintTo(const TerminologyEntry& entry, std::ostream* os);
void PrintTo(const TerminologyEntry& entry, std::ostream* os)
{
    *os << entry.id << " " << entry.canonicalText;
    for (const auto& variant : entry.variants) {
        *os << " [" << variant.id << " " << variant.text << "]";
    }
}

namespace {

class TerminologyStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const MeetingsDatabase::DatabaseKey key {3, 1, 4};
        database = MeetingsDatabase::open(folder / "meetings.sqlite", &key).value();
        store = std::make_unique<TerminologyStore>(database, [] { return WorkspaceID::personal(); });
    }

    TerminologyEntryRow add(std::string canonical, std::string spellings)
    {
        auto added = QCoro::waitFor(store->create(DictionaryEntryDraft {std::move(canonical), std::move(spellings), true}));
        EXPECT_TRUE(added);
        return added.value_or(TerminologyEntryRow {});
    }

    // Undo and redo start writes nobody waits for; a reload asked meanwhile is skipped.
    void settle()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !store->isMutating(); }, 30'000));
        QCoro::waitFor(store->reload());
    }

    std::vector<TerminologyEntryRow> stored() { return database->terminologyEntries(WorkspaceID::personal()).value(); }

    TemporaryFolder folder;
    std::shared_ptr<MeetingsDatabase> database;
    std::unique_ptr<TerminologyStore> store;
};

TEST_F(TerminologyStoreTest, NotifiesOnlyOnChange)
{
    add("Kubernetes", "cooper netties");
    QSignalSpy entries(store.get(), &TerminologyStore::entriesChanged);
    QSignalSpy visible(store.get(), &TerminologyStore::visibleEntriesChanged);
    QSignalSpy search(store.get(), &TerminologyStore::searchTextChanged);
    QSignalSpy loading(store.get(), &TerminologyStore::isLoadingChanged);

    QCoro::waitFor(store->reload());  // the same list again
    EXPECT_EQ(entries.count(), 0);
    EXPECT_EQ(loading.count(), 2);

    store->setSearchText("kube");
    store->setSearchText("kube");
    EXPECT_EQ(search.count(), 1);
    EXPECT_EQ(visible.count(), 0);  // still the one term
    store->setSearchText("nothing like it");
    EXPECT_EQ(visible.count(), 1);
    EXPECT_TRUE(store->visibleEntries().empty());
    EXPECT_EQ(store->entries().size(), 1U);
}

TEST_F(TerminologyStoreTest, WritesRunInCallOrderAndLoadsWaitForThem)
{
    QSignalSpy mutating(store.get(), &TerminologyStore::isMutatingChanged);
    auto first = store->create(DictionaryEntryDraft {"Beta", "beeta", true});
    auto second = store->create(DictionaryEntryDraft {"alpha", "alfa", true});
    auto reload = store->reload();  // asked while writing: skipped
    EXPECT_TRUE(store->isMutating());
    QCoro::waitFor(std::move(first));
    const auto added = QCoro::waitFor(std::move(second));
    QCoro::waitFor(std::move(reload));
    ASSERT_TRUE(added);
    EXPECT_FALSE(store->isMutating());
    EXPECT_GE(mutating.count(), 2);
    // Sorted by the locale, case-insensitively.
    ASSERT_EQ(store->entries().size(), 2U);
    EXPECT_EQ(store->entries()[0].entry.canonicalText, "alpha");
    EXPECT_EQ(stored().size(), 2U);

    // The second change was asked last, so its text is what the database keeps.
    const auto beta = *store->entry(store->entries()[1].entry.id);
    auto change1 = store->update(beta, DictionaryEntryDraft {"Beta", "beeta\nbetta", true}, nullptr);
    auto change2 = store->update(beta, DictionaryEntryDraft {"Beta", "bayta", true}, nullptr);
    QCoro::waitFor(std::move(change1));
    QCoro::waitFor(std::move(change2));
    const auto kept = database->terminologyEntries(WorkspaceID::personal()).value();
    EXPECT_EQ(kept[1].entry.variants.size(), 1U);
    EXPECT_EQ(kept[1].entry.variants[0].text, "bayta");
}

TEST_F(TerminologyStoreTest, UndoAndRedoOfAChangeKeepIds)
{
    const auto original = add("Kubernetes", "cooper netties\nkube");
    UndoManager undo;
    const auto changed = QCoro::waitFor(
        store->update(original, DictionaryEntryDraft {"Kubernetes", "Cooper  Netties\nk8s", true}, &undo));
    ASSERT_TRUE(changed);
    EXPECT_EQ(undo.undoActionName(), "Change Recognized Spellings");
    EXPECT_EQ(changed->entry.variants[0].id, original.entry.variants[0].id);

    undo.undo();
    settle();
    const auto restored = store->entries().front();
    EXPECT_EQ(restored.entry, original.entry);  // same term id, same spelling ids and texts
    EXPECT_EQ(undo.redoActionName(), "Change Recognized Spellings");
    undo.redo();
    settle();
    EXPECT_EQ(store->entries().front().entry, changed->entry);
    EXPECT_EQ(undo.undoActionName(), "Change Recognized Spellings");

    struct Case {
        DictionaryEntryDraft draft;
        const char* name;
    };
    const Case names[] = {
        {{"Kubernetes ", "Cooper  Netties\nk8s", true}, "Change Correct Form"},  // typed with a trailing space
        {{"K8s", "k8s", true}, "Change Term"},
        {{"K8s", "k8s", false}, "Change Term"},
    };
    for (const Case& c : names) {
        const auto current = store->entries().front();
        ASSERT_TRUE(QCoro::waitFor(store->update(current, c.draft, &undo)));
        EXPECT_EQ(undo.undoActionName(), c.name);
    }
}

TEST_F(TerminologyStoreTest, PauseUndoRedoAndDelete)
{
    const auto term = add("iOS", "ios");
    UndoManager undo;
    ASSERT_TRUE(QCoro::waitFor(store->setEnabled(term.entry.id, false, &undo)));
    EXPECT_FALSE(store->entries().front().isEnabled);
    EXPECT_EQ(undo.undoActionName(), "Pause Term");
    undo.undo();
    settle();
    EXPECT_TRUE(store->entries().front().isEnabled);
    EXPECT_EQ(undo.redoActionName(), "Pause Term");
    undo.redo();
    settle();
    EXPECT_FALSE(stored().front().isEnabled);

    // A term the database has but the list lacks: the list is read again.
    const auto other = database->createOrMergeTerminologyEntry("Kube", {"kube"}, WorkspaceID::personal(), true, {}).value();
    EXPECT_TRUE(QCoro::waitFor(store->setEnabled(other.entry.id, false, nullptr)));
    EXPECT_EQ(store->entries().size(), 2U);

    EXPECT_TRUE(QCoro::waitFor(store->remove(term)));
    EXPECT_EQ(store->entries().size(), 1U);
    EXPECT_FALSE(QCoro::waitFor(store->remove(term)));
    ASSERT_TRUE(store->failure());
    EXPECT_EQ(*store->failure(), (DictionaryFailure {"Delete Failed", "Couldn't delete this term. Try again."}));
    EXPECT_FALSE(QCoro::waitFor(store->setEnabled(term.entry.id, true, nullptr)));
    EXPECT_EQ(store->failure()->title, "Resume Failed");
}

TEST_F(TerminologyStoreTest, RefusalsBecomeAlertsAndMergesKeepOneRow)
{
    const auto first = add("Kubernetes", "cooper netties");
    const auto merged = add("Kubernetes", "kube");
    EXPECT_EQ(merged.entry.id, first.entry.id);
    ASSERT_EQ(store->entries().size(), 1U);
    EXPECT_EQ(store->entries()[0].entry.variants.size(), 2U);

    // The database names the spelling as it stores it.
    EXPECT_FALSE(QCoro::waitFor(store->create(DictionaryEntryDraft {"Kube", "KUBE", true})));
    ASSERT_TRUE(store->failure());
    EXPECT_EQ(*store->failure(),
              (DictionaryFailure {"Add Term Failed", "\xE2\x80\x9Ckube\xE2\x80\x9D is already recognized as Kubernetes."}));
    store->clearFailure();
    EXPECT_FALSE(QCoro::waitFor(store->create(DictionaryEntryDraft {"Kube", " ", true})));  // cannot be saved
    EXPECT_FALSE(store->failure());
}

}  // namespace
