#include "Support/UndoManager.h"

#include <algorithm>

UndoManager::UndoManager(QObject* parent)
    : QObject(parent)
{
}

UndoManager::~UndoManager() = default;

void UndoManager::file(List list, QObject* target, Handler handler, const QString& actionName, ClearsRedo clears)
{
    if (!target) {
        return;
    }
    const Snapshot before = snapshot();
    if (clears == ClearsRedo::yes) {
        m_redo.clear();
    }
    (list == List::undo ? m_undo : m_redo).push_back(Group{target, std::move(handler), actionName});
    m_lastFiled = list;
    // One connection per target however many groups it has.
    // A group aimed at the manager itself dies with the lists; its own `destroyed` arrives after
    // this class's destructor and must not call back into it.
    if (target != this) {
        connect(target, &QObject::destroyed, this, &UndoManager::dropDestroyedTargets, Qt::UniqueConnection);
    }
    notifyIfChanged(before);
}

void UndoManager::setActionName(const QString& name)
{
    std::vector<Group>& list = m_lastFiled == List::undo ? m_undo : m_redo;
    if (list.empty()) {
        return;
    }
    const Snapshot before = snapshot();
    list.back().actionName = name;
    notifyIfChanged(before);
}

void UndoManager::undo()
{
    run(List::undo);
}

void UndoManager::redo()
{
    run(List::redo);
}

void UndoManager::run(List from)
{
    std::vector<Group>& list = from == List::undo ? m_undo : m_redo;
    if (list.empty() || m_running != Running::none) {
        return;
    }
    const Snapshot before = snapshot();
    Group group = std::move(list.back());
    list.pop_back();
    notifyIfChanged(before);
    if (!group.target) {
        return;
    }
    m_running = from == List::undo ? Running::undo : Running::redo;
    m_runningName = group.actionName;
    group.handler(group.target.data(),
                  Filing(this, from == List::undo ? List::redo : List::undo, group.actionName));
    m_running = Running::none;
    m_runningName.clear();
}

void UndoManager::removeAllActions()
{
    const Snapshot before = snapshot();
    m_undo.clear();
    m_redo.clear();
    notifyIfChanged(before);
}

void UndoManager::dropDestroyedTargets()
{
    // Guards are cleared before `destroyed` is emitted, so the dying target reads as null here.
    const Snapshot before = snapshot();
    const auto dead = [](const Group& group) { return group.target.isNull(); };
    std::erase_if(m_undo, dead);
    std::erase_if(m_redo, dead);
    notifyIfChanged(before);
}

void UndoManager::notifyIfChanged(const Snapshot& before)
{
    if (snapshot() != before) {
        Q_EMIT stateChanged();
    }
}
