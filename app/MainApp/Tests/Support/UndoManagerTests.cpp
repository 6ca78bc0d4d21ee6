#include "Support/UndoManager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// A value whose every change registers its own reversal, as an editor would.
class Counter : public QObject {
public:
    explicit Counter(UndoManager& undo) : m_undo(undo) {}
    int value = 0;

    void set(int next, const QString& name = QStringLiteral("Change Value"))
    {
        const int previous = value;
        value = next;
        m_undo.registerUndo(this, [previous](Counter& counter, UndoManager::Filing) { counter.set(previous, {}); });
        if (!name.isEmpty()) {
            m_undo.setActionName(name);
        }
    }

private:
    UndoManager& m_undo;
};

TEST(UndoManager, UndoAndRedoWalkTheListsAndKeepTheGroupsNames)
{
    UndoManager undo;
    Counter counter(undo);
    counter.set(1, "Type");
    counter.set(2, "Paste");
    EXPECT_EQ(undo.undoActionName(), "Paste");
    EXPECT_FALSE(undo.canRedo());

    undo.undo();
    EXPECT_EQ(counter.value, 1);
    EXPECT_EQ(undo.undoActionName(), "Type");
    EXPECT_EQ(undo.redoActionName(), "Paste") << "the counter-step inherits the name of the group it reverses";

    undo.undo();
    EXPECT_EQ(counter.value, 0);
    EXPECT_FALSE(undo.canUndo());
    undo.undo();  // nothing left: no effect
    EXPECT_EQ(counter.value, 0);

    undo.redo();
    EXPECT_EQ(counter.value, 1);
    EXPECT_TRUE(undo.canRedo()) << "registering during a redo keeps the rest of the redo list";
    EXPECT_EQ(undo.undoActionName(), "Type");
    EXPECT_EQ(undo.redoActionName(), "Paste");

    counter.set(5, "Delete");
    EXPECT_FALSE(undo.canRedo()) << "a fresh edit clears the redo list";
    EXPECT_EQ(undo.undoActionName(), "Delete");
    undo.undo();
    undo.undo();
    EXPECT_EQ(counter.value, 0);
}

TEST(UndoManager, AHandlerThatFinishesLaterFilesItsCounterStepWhereItBelongs)
{
    UndoManager undo;
    QObject target;
    std::optional<UndoManager::Filing> later;
    int undone = 0, redone = 0;
    const auto redoStep = [&](QObject&, UndoManager::Filing) { ++redone; };
    undo.registerUndo(&target, [&](QObject&, UndoManager::Filing filing) { ++undone; later = filing; });
    undo.setActionName("Rename Speaker");

    undo.undo();
    EXPECT_EQ(undone, 1);
    EXPECT_FALSE(undo.canRedo()) << "nothing filed until the handler finishes";
    ASSERT_TRUE(later);

    QObject unrelated;
    undo.registerUndo(&unrelated, [](QObject&, UndoManager::Filing) {});
    undo.setActionName("Typing");
    later->registerUndo(&target, redoStep);  // the asynchronous undo is done now
    EXPECT_EQ(undo.redoActionName(), "Rename Speaker");
    EXPECT_EQ(undo.undoActionName(), "Typing") << "filed to the redo list, the undo list untouched";

}

TEST(UndoManager, ALateCounterStepOfARedoGoesToTheUndoListAndKeepsTheRedoList)
{
    UndoManager undo;
    QObject target;
    std::optional<UndoManager::Filing> later;
    for (const char* name : {"One", "Two"}) {
        undo.registerUndo(&target, [&](QObject&, UndoManager::Filing filing) {
            filing.registerUndo(&target, [&](QObject&, UndoManager::Filing redoFiling) { later = redoFiling; });
        });
        undo.setActionName(name);
    }
    undo.undo();
    undo.undo();
    EXPECT_EQ(undo.redoActionName(), "One");

    undo.redo();  // "One" starts, finishes later
    EXPECT_FALSE(undo.canUndo());
    ASSERT_TRUE(later);
    later->registerUndo(&target, [](QObject&, UndoManager::Filing) {});
    EXPECT_EQ(undo.undoActionName(), "One");
    EXPECT_EQ(undo.redoActionName(), "Two");
}

TEST(UndoManager, GroupsOfADestroyedTargetAreDropped)
{
    UndoManager undo;
    auto gone = std::make_unique<QObject>();
    QObject stays;
    int ran = 0;
    undo.registerUndo(&stays, [&](QObject&, UndoManager::Filing) { ++ran; });
    undo.setActionName("Kept");
    undo.registerUndo(gone.get(), [&](QObject&, UndoManager::Filing) { ADD_FAILURE() << "ran on a destroyed target"; });
    undo.setActionName("Lost");
    QSignalSpy changed(&undo, &UndoManager::stateChanged);

    gone.reset();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(undo.undoActionName(), "Kept");
    undo.undo();
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(undo.canUndo());
}

TEST(UndoManager, NotifiesOnlyWhenWhatItShowsChanged)
{
    UndoManager undo;
    QObject target;
    QSignalSpy changed(&undo, &UndoManager::stateChanged);
    undo.setActionName("Nothing to name");
    EXPECT_EQ(changed.count(), 0);
    undo.registerUndo(&target, [](QObject&, UndoManager::Filing) {});
    EXPECT_EQ(changed.count(), 1);
    undo.setActionName("Move");
    EXPECT_EQ(changed.count(), 2);
    undo.setActionName("Move");
    EXPECT_EQ(changed.count(), 2);
    undo.removeAllActions();
    undo.removeAllActions();
    EXPECT_EQ(changed.count(), 3);
}

}  // namespace
