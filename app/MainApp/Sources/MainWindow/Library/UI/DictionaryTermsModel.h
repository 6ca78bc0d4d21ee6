#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <cstddef>
#include <vector>

class TerminologyStore;

// The terms table's rows: the store's filtered terms read in place. A keystroke moves only the
// rows the filter drops or brings back; the roles are made for the rows a view asks for.
class DictionaryTermsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the Dictionary section")

public:
    enum Role { termIDRole = Qt::UserRole + 1, canonicalTextRole, variantsRole, isEnabledRole, a11yLabelRole, chipsLabelRole };

    explicit DictionaryTermsModel(QObject* parent = nullptr);

    // Follows this store from now on; its lists must outlive the model or it must be followed
    // no longer (nullptr).
    void follow(TerminologyStore* store);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString termID(int row) const;

private:
    void entriesChanged();
    void visibleEntriesChanged();

    QPointer<TerminologyStore> m_store;
    std::vector<std::size_t> m_rows;  // positions in the store's entries
};
