#pragma once

#include "UI/ObjectCommand.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <vector>

// A command list as QML menus read it: one row per entry (dividers included), a child model per
// submenu, and `trigger` to run a button's command.
class ObjectCommandsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built from commands in C++")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // Capitalised: QML reads enumerators only by an upper-case first letter.
    enum class Kind { Divider, Button, Submenu };
    Q_ENUM(Kind)
    enum Roles {
        KindRole = Qt::UserRole + 1,
        TitleRole,
        SymbolRole,
        ImageSourceRole,
        DestructiveRole,
        EnabledRole,
        TooltipRole,
        ObjectNameRole,
    };

    explicit ObjectCommandsModel(QObject* parent = nullptr);
    ObjectCommandsModel(ObjectCommandList groups, ObjectCommandPresentation presentation, QObject* parent = nullptr);
    ~ObjectCommandsModel() override;

    // Replaces the commands; the owner calls this whenever its state changes.
    void setCommands(ObjectCommandList groups);
    void setPresentation(ObjectCommandPresentation presentation);

    int count() const noexcept { return int(m_entries.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // One row as a map of its roles, for menus built in script.
    Q_INVOKABLE QVariantMap entry(int row) const;
    // The commands of a submenu row, owned by this model; null for any other row.
    Q_INVOKABLE ObjectCommandsModel* submenu(int row) const;
    // Runs the command of an enabled button row; nothing for any other row.
    Q_INVOKABLE void trigger(int row);

Q_SIGNALS:
    void countChanged();

private:
    void rebuild();
    const ObjectCommand* command(int row) const;

    ObjectCommandList m_groups;
    ObjectCommandPresentation m_presentation = ObjectCommandPresentation::glyphs;
    std::vector<ObjectCommandEntry> m_entries;
    std::vector<std::unique_ptr<ObjectCommandsModel>> m_submenus;  // one per row, null for non-submenus
};
