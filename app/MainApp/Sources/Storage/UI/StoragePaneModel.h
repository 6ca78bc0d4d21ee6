#pragma once

#include "Storage/StorageDetail.h"
#include "Storage/StoragePanePresentation.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class StorageInventory;

// What the Settings window hands the storage pane.
struct StoragePaneInput {
    // Runs on a worker: removals touch the disk and the database.
    std::function<void(StorageCategory, const std::set<std::string>&)> onRemove;
    std::function<void()> onRemoveAllData;  // main thread
    StorageInventory* inventory = nullptr;
    std::shared_ptr<const StorageDetailProvider> detail;  // none: no detail sheets
    std::function<StorageMeetingCounts()> counts;        // runs on a worker
    std::function<void(StorageCategory)> onShowInFolder;
    std::function<void()> onOpenMeetings;
    QObject* destinationsModel = nullptr;  // the storage destinations' model, when the build has one
};

// The storage pane's view model: the inventory's rows and bar, the detail sheet of one
// category and the remove-all sheet's figures. Main thread; contents and counts are read on
// workers and the sheets open when they are ready.
class StoragePaneModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created in C++")
    Q_PROPERTY(QVariantList rows READ rows NOTIFY presentationChanged)
    Q_PROPERTY(QVariantMap exportsRow READ exportsRow NOTIFY presentationChanged)
    Q_PROPERTY(QVariantList segments READ segments NOTIFY presentationChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY presentationChanged)
    Q_PROPERTY(QString freedText READ freedText NOTIFY presentationChanged)
    Q_PROPERTY(bool measuring READ isMeasuring NOTIFY measuringChanged)
    Q_PROPERTY(int meetingCount READ meetingCount NOTIFY countsChanged)
    Q_PROPERTY(int savedVoiceCount READ savedVoiceCount NOTIFY countsChanged)
    Q_PROPERTY(QObject* destinationsModel READ destinationsModel CONSTANT)
    Q_PROPERTY(bool detailOpen READ detailOpen NOTIFY detailChanged)
    Q_PROPERTY(QString detailSymbol READ detailSymbol NOTIFY detailChanged)
    Q_PROPERTY(QString detailHeader READ detailHeader NOTIFY detailChanged)
    Q_PROPERTY(QString detailExplanation READ detailExplanation NOTIFY detailChanged)
    Q_PROPERTY(QStringList detailColumns READ detailColumns NOTIFY detailChanged)
    Q_PROPERTY(QVariantList detailRows READ detailRows NOTIFY detailChanged)
    Q_PROPERTY(QVariantList breakdown READ breakdown NOTIFY detailChanged)
    Q_PROPERTY(QString selectionText READ selectionText NOTIFY detailChanged)
    Q_PROPERTY(bool showsRemoval READ showsRemoval NOTIFY detailChanged)
    Q_PROPERTY(QString removalTitle READ removalTitle NOTIFY detailChanged)
    Q_PROPERTY(bool removalEnabled READ removalEnabled NOTIFY detailChanged)
    Q_PROPERTY(bool showsShowInFolder READ showsShowInFolder NOTIFY detailChanged)
    Q_PROPERTY(bool showsOpenMeetings READ showsOpenMeetings NOTIFY detailChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY detailChanged)
    Q_PROPERTY(QString confirmMessage READ confirmMessage NOTIFY detailChanged)
    Q_PROPERTY(QString sortColumn READ sortColumn NOTIFY detailChanged)
    Q_PROPERTY(bool sortAscending READ sortAscending NOTIFY detailChanged)
public:
    explicit StoragePaneModel(StoragePaneInput input, QObject* parent = nullptr);
    ~StoragePaneModel() override;

    QVariantList rows() const;
    QVariantMap exportsRow() const;
    QVariantList segments() const;
    QString summary() const { return QString::fromStdString(m_shown.summary); }
    QString freedText() const { return QString::fromStdString(m_shown.freedText); }
    int meetingCount() const { return static_cast<int>(m_counts.meetings); }
    int savedVoiceCount() const { return static_cast<int>(m_counts.savedVoices); }
    QObject* destinationsModel() const { return m_input.destinationsModel; }

    bool detailOpen() const { return m_detail.has_value(); }
    QString detailSymbol() const;
    QString detailHeader() const { return QString::fromStdString(m_sheet.header); }
    QString detailExplanation() const;
    QStringList detailColumns() const;
    QVariantList detailRows() const;
    QVariantList breakdown() const;
    QString selectionText() const { return QString::fromStdString(m_sheet.selectionText); }
    bool showsRemoval() const { return m_sheet.showsRemoval; }
    QString removalTitle() const { return QString::fromStdString(m_sheet.removalTitle); }
    bool removalEnabled() const { return m_sheet.removalEnabled; }
    bool showsShowInFolder() const { return m_sheet.showsShowInFolder; }
    bool showsOpenMeetings() const { return m_sheet.showsOpenMeetings; }
    QString confirmTitle() const { return QString::fromStdString(m_sheet.confirmTitle); }
    QString confirmMessage() const { return QString::fromStdString(m_sheet.confirmMessage); }
    QString sortColumn() const { return m_sortColumn; }
    bool sortAscending() const { return m_sortAscending; }

    // The pane came on screen: measure again and count the library.
    Q_INVOKABLE void appeared();
    // A move of recordings to a destination ran; measure again when it has ended.
    Q_INVOKABLE void moveRunningChanged(bool running);
    // Reads the category's content on a worker; the sheet opens when it is there.
    Q_INVOKABLE void open(const QString& category);
    Q_INVOKABLE void closeDetail();
    Q_INVOKABLE void select(const QString& id, bool extend);
    Q_INVOKABLE void sortBy(const QString& column);
    // The confirmed removal: the sheet closes, the items go on a worker, then the sizes again.
    Q_INVOKABLE void removeSelected();
    Q_INVOKABLE void showInFolder();
    Q_INVOKABLE void openMeetings();
    Q_INVOKABLE void removeAllData();

    bool isMeasuring() const;

Q_SIGNALS:
    void presentationChanged();
    void measuringChanged();
    void countsChanged();
    void detailChanged();
    void measured();

private:
    void refresh();
    void refreshSheet();
    void measure();

    StoragePaneInput m_input;
    StoragePanePresentation m_shown;
    StorageMeetingCounts m_counts;
    std::optional<StorageDetailContent> m_detail;
    std::set<std::string> m_selection;
    StorageDetailSheetPresentation m_sheet;
    QString m_sortColumn = QStringLiteral("size");
    bool m_sortAscending = false;
    bool m_moveRunning = false;
    std::uint64_t m_opening = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The pane for the Settings window's storage tab.
std::unique_ptr<QObject> makeStoragePane(StoragePaneInput input);
