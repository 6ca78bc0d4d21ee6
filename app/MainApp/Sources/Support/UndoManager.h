#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

// A window's undo and redo lists. Each registration is one group; the action name names the
// newest group. Registering while an undo runs files the counter-step to the redo list, while a
// redo runs to the undo list, and otherwise to the undo list, clearing the redo list. Groups
// hold their targets weakly: a group whose target is destroyed is dropped from both lists.
class UndoManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY stateChanged)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY stateChanged)
    Q_PROPERTY(QString undoActionName READ undoActionName NOTIFY stateChanged)
    Q_PROPERTY(QString redoActionName READ redoActionName NOTIFY stateChanged)

public:
    enum class List { undo, redo };

    // Where a handler that finishes later files its counter-step: to the list it would have
    // gone to had it been registered while the handler ran. Copyable; does nothing once the
    // manager is gone.
    class Filing {
    public:
        template <class T, class F>
        void registerUndo(T* target, F&& handler) const
        {
            if (m_manager) {
                m_manager->file(m_list, target, wrap<T>(std::forward<F>(handler)), m_actionName, ClearsRedo::no);
            }
        }

    private:
        friend class UndoManager;
        Filing(UndoManager* manager, List list, QString actionName)
            : m_manager(manager), m_list(list), m_actionName(std::move(actionName)) {}
        QPointer<UndoManager> m_manager;
        List m_list;
        QString m_actionName;
    };

    explicit UndoManager(QObject* parent = nullptr);
    ~UndoManager() override;

    bool canUndo() const noexcept { return !m_undo.empty(); }
    bool canRedo() const noexcept { return !m_redo.empty(); }
    QString undoActionName() const { return m_undo.empty() ? QString() : m_undo.back().actionName; }
    QString redoActionName() const { return m_redo.empty() ? QString() : m_redo.back().actionName; }
    bool isUndoing() const noexcept { return m_running == Running::undo; }
    bool isRedoing() const noexcept { return m_running == Running::redo; }

    // `handler(target, filing)` runs when the group is undone or redone and `target` still lives.
    template <class T, class F>
    void registerUndo(T* target, F&& handler)
    {
        const Running running = m_running;
        const List list = running == Running::undo ? List::redo : List::undo;
        file(list, target, wrap<T>(std::forward<F>(handler)), running == Running::none ? QString() : m_runningName,
             running == Running::none ? ClearsRedo::yes : ClearsRedo::no);
    }
    // Names the group registered last (the newest one of the list it went to).
    void setActionName(const QString& name);

    Q_INVOKABLE void undo();
    Q_INVOKABLE void redo();
    Q_INVOKABLE void removeAllActions();

Q_SIGNALS:
    void stateChanged();

private:
    using Handler = std::function<void(QObject*, Filing)>;
    enum class ClearsRedo { no, yes };
    enum class Running { none, undo, redo };
    struct Group {
        QPointer<QObject> target;
        Handler handler;
        QString actionName;
    };
    struct Snapshot {
        bool canUndo, canRedo;
        QString undoName, redoName;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    template <class T, class F>
    static Handler wrap(F&& handler)
    {
        return [h = std::forward<F>(handler)](QObject* target, Filing filing) { h(*static_cast<T*>(target), filing); };
    }
    void file(List list, QObject* target, Handler handler, const QString& actionName, ClearsRedo clears);
    void run(List from);
    void dropDestroyedTargets();
    Snapshot snapshot() const { return {canUndo(), canRedo(), undoActionName(), redoActionName()}; }
    void notifyIfChanged(const Snapshot& before);

    std::vector<Group> m_undo;  // newest last
    std::vector<Group> m_redo;
    List m_lastFiled = List::undo;
    Running m_running = Running::none;
    QString m_runningName;
};
