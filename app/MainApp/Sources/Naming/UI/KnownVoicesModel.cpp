#include "Naming/UI/KnownVoicesModel.h"

#include "Meetings/People/SpeakerErasureService.h"
#include "Naming/UI/KnownVoicesFormatting.h"
#include "Naming/UI/RecognitionStatsModel.h"
#include "Support/UndoManager.h"
#include "UI/ObjectCommandsModel.h"
#include "UI/ToastCenter.h"
#include "UI/ToastPresentation.h"

#include <chrono>

namespace {

QString knownVoicesModelQ(const std::string& text) { return QString::fromStdString(text); }

VoiceTimestamp systemNow()
{
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

SpeakerErasing SpeakerErasing::over(SpeakerErasureService& service)
{
    QPointer<SpeakerErasureService> held(&service);
    SpeakerErasing erasing;
    erasing.plan = [held](std::string name, WorkspaceID workspace) -> QCoro::Task<std::optional<SpeakerErasurePlan>> {
        if (!held) {
            return []() -> QCoro::Task<std::optional<SpeakerErasurePlan>> { co_return std::nullopt; }();
        }
        return held->plan(std::move(name), std::move(workspace));
    };
    erasing.forget = [held](std::string name,
                            WorkspaceID workspace) -> QCoro::Task<std::optional<SpeakerErasureOutcome>> {
        if (!held) {
            return []() -> QCoro::Task<std::optional<SpeakerErasureOutcome>> { co_return std::nullopt; }();
        }
        return held->forget(std::move(name), std::move(workspace));
    };
    return erasing;
}

KnownVoicesModel::KnownVoicesModel(KnownVoicesInputs inputs, QObject* parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
{
    if (!m_inputs.clock) {
        m_inputs.clock = systemNow;
    }
    m_inspectorCommands = std::make_unique<ObjectCommandsModel>(ObjectCommandList {}, ObjectCommandPresentation::glyphs);
    m_contextCommands = std::make_unique<ObjectCommandsModel>(ObjectCommandList {}, ObjectCommandPresentation::glyphs);
    reload();
}

KnownVoicesModel::~KnownVoicesModel()
{
    ++m_planGeneration;
    if (m_inputs.onSelectionChange) {
        m_inputs.onSelectionChange(std::nullopt);  // the view went away
    }
}

// --- Rows ---------------------------------------------------------------------------------------

void KnownVoicesModel::reload()
{
    m_speakers = SpeakerMatcher::rankByRecency(m_inputs.matcher->loadDBOrNil().value_or(std::vector<StoredSpeaker> {}));
    Q_EMIT rowsChanged();
    refreshInspector();
    Q_EMIT modalChanged();  // the merge candidates follow the list
}

std::vector<StoredSpeaker> KnownVoicesModel::filteredSpeakers() const
{
    return KnownVoicesFormatting::filterSpeakers(m_speakers, m_filter);
}

QVariantList KnownVoicesModel::rows() const
{
    const VoiceTimestamp now = m_inputs.clock();
    QVariantList list;
    for (const StoredSpeaker& speaker : filteredSpeakers()) {
        list.push_back(QVariantMap {
            {QStringLiteral("name"), knownVoicesModelQ(speaker.name)},
            {QStringLiteral("isSynthetic"), speaker.isSynthetic},
            {QStringLiteral("lastHeard"), knownVoicesModelQ(KnownVoicesFormatting::lastUsedLabel(speaker.lastUsed, now))},
            {QStringLiteral("useCount"), QString::number(speaker.useCount)},
            {QStringLiteral("samples"), QString::number(speaker.embeddings.size())},
        });
    }
    return list;
}

void KnownVoicesModel::setFilter(const QString& filter)
{
    const std::string text = filter.toStdString();
    if (text == m_filter) {
        return;
    }
    m_filter = text;
    Q_EMIT rowsChanged();
}

QString KnownVoicesModel::totalText() const { return knownVoicesModelQ(PeopleListRules::totalCaption(m_speakers.size())); }

QStringList KnownVoicesModel::existingNames() const
{
    QStringList names;
    for (const StoredSpeaker& speaker : m_speakers) {
        names.push_back(knownVoicesModelQ(speaker.name));
    }
    return names;
}

// --- Selection and inspector ------------------------------------------------------------------------

const StoredSpeaker* KnownVoicesModel::selectedSpeaker() const
{
    if (!m_selection) {
        return nullptr;
    }
    for (const StoredSpeaker& speaker : m_speakers) {  // the whole list: the filter may hide the row
        if (speaker.name == *m_selection) {
            return &speaker;
        }
    }
    return nullptr;
}

void KnownVoicesModel::select(const QString& name)
{
    setSelection(name.isEmpty() ? std::nullopt : std::optional<std::string>(name.toStdString()));
}

void KnownVoicesModel::closeInspector() { setSelection(std::nullopt); }

void KnownVoicesModel::setSelection(std::optional<std::string> name)
{
    if (name == m_selection) {
        return;
    }
    m_selection = std::move(name);
    if (m_inputs.onSelectionChange) {
        m_inputs.onSelectionChange(m_selection);
    }
    refreshInspector();
    Q_EMIT footerChanged();
}

void KnownVoicesModel::refreshInspector()
{
    const StoredSpeaker* shown = selectedSpeaker();
    m_inspectorCommands->setCommands(shown ? personCommands(shown->name) : ObjectCommandList {});
    const std::optional<std::string> statsName = shown ? std::optional(shown->name) : std::nullopt;
    if (!shown) {
        m_inspectorStats.reset();
    } else if (!m_inspectorStats) {
        m_inspectorStats = std::make_unique<RecognitionStatsModel>(m_inputs.recognitionStatsLog, m_inputs.workspace,
                                                                   statsName, m_inputs.clock);
        m_inspectorStats->reload();
    } else {
        m_inspectorStats->setSpeakerName(statsName);
    }
    Q_EMIT selectionChanged();
}

QVariantMap KnownVoicesModel::inspected() const
{
    const StoredSpeaker* shown = selectedSpeaker();
    if (!shown) {
        return {};
    }
    return QVariantMap {
        {QStringLiteral("name"), knownVoicesModelQ(shown->name)},
        {QStringLiteral("samples"), QString::number(shown->embeddings.size())},
        {QStringLiteral("useCount"), QString::number(shown->useCount)},
        {QStringLiteral("lastHeard"), knownVoicesModelQ(KnownVoicesFormatting::lastUsedLabel(shown->lastUsed, m_inputs.clock()))},
        {QStringLiteral("isSynthetic"), shown->isSynthetic},
    };
}

void KnownVoicesModel::setUndoManager(UndoManager* manager)
{
    if (manager == m_undoManager) {
        return;
    }
    m_undoManager = manager;
    Q_EMIT undoManagerChanged();
}

// --- Commands -------------------------------------------------------------------------------------

ObjectCommandList KnownVoicesModel::personCommands(const std::string& name)
{
    QPointer<KnownVoicesModel> self(this);
    const auto merge = PeopleListRules::mergeCommand(m_speakers.size());
    ObjectCommandGroup first;
    ObjectCommand mergeInto;
    mergeInto.title = QStringLiteral("Merge Into\u2026");
    mergeInto.systemImage = QStringLiteral("arrow.trianglehead.merge");
    mergeInto.isEnabled = merge.enabled;
    if (merge.help) {
        mergeInto.help = knownVoicesModelQ(*merge.help);
    }
    mergeInto.perform = [self, name] {
        if (self) {
            self->beginMerge(knownVoicesModelQ(name));
        }
    };
    first.push_back(std::move(mergeInto));
    if (m_inputs.onExportPerson) {
        ObjectCommand exporting;
        exporting.title = QStringLiteral("Export Person Data\u2026");
        exporting.systemImage = QStringLiteral("square.and.arrow.up");
        exporting.perform = [self, name] {
            if (self && self->m_inputs.onExportPerson) {
                self->m_inputs.onExportPerson(name);
            }
        };
        first.push_back(std::move(exporting));
    }
    ObjectCommand forget;
    forget.title = QStringLiteral("Forget Person");
    forget.systemImage = QStringLiteral("person.crop.circle.badge.xmark");
    forget.role = ObjectCommand::Role::destructive;
    forget.perform = [self, name] {
        if (self) {
            self->beginForget(knownVoicesModelQ(name));
        }
    };
    return {std::move(first), {std::move(forget)}};
}

ObjectCommandsModel* KnownVoicesModel::commandsFor(const QString& name)
{
    if (name.isEmpty()) {
        m_contextCommands->setCommands({});
    } else {
        m_contextCommands->setCommands(personCommands(name.toStdString()));
    }
    return m_contextCommands.get();
}

// --- Rename -----------------------------------------------------------------------------------------

QVariantMap KnownVoicesModel::nameVerdict(const QString& draft, const QString& owner) const
{
    const std::string current = owner.toStdString();
    std::vector<std::string> others;
    for (const StoredSpeaker& speaker : m_speakers) {
        if (speaker.name != current) {
            others.push_back(speaker.name);
        }
    }
    const PersonNameEdit verdict = PersonNameEdit::verdict(draft.toStdString(), current, others);
    QVariantMap map;
    const bool taken = verdict.kind == PersonNameEdit::Kind::taken;
    map[QStringLiteral("taken")] = taken;
    map[QStringLiteral("name")] = knownVoicesModelQ(verdict.name);
    map[QStringLiteral("status")] = taken ? knownVoicesModelQ(verdict.name + " is already in People.") : QString();
    map[QStringLiteral("mergeTitle")] = taken ? knownVoicesModelQ("Merge Into " + verdict.name + "\u2026") : QString();
    const StoredSpeaker* shown = selectedSpeaker();
    if (taken) {
        map[QStringLiteral("footer")] =
            QStringLiteral("The name is not saved while another person has it. Merging keeps both people's voices.");
    } else if (shown && shown->isSynthetic) {
        map[QStringLiteral("footer")] = QStringLiteral("Synthetic: seeded for debugging, excluded from auto-naming.");
    } else {
        map[QStringLiteral("footer")] = QString();
    }
    return map;
}

QString KnownVoicesModel::leaveName(const QString& draft, const QString& owner)
{
    const std::string current = owner.toStdString();
    std::vector<std::string> others;
    for (const StoredSpeaker& speaker : m_speakers) {
        if (speaker.name != current) {
            others.push_back(speaker.name);
        }
    }
    const PersonNameEdit verdict = PersonNameEdit::verdict(draft.toStdString(), current, others);
    switch (verdict.kind) {
    case PersonNameEdit::Kind::rename:
        performRename(current, verdict.name, m_undoManager.data());
        return draft;
    case PersonNameEdit::Kind::empty:
        return owner;
    case PersonNameEdit::Kind::unchanged:
    case PersonNameEdit::Kind::taken:
        return draft;
    }
    return draft;
}

void KnownVoicesModel::performRename(const std::string& from, const std::string& to, UndoManager* undo)
{
    if (m_inputs.matcher->renameSpeaker(from, to) != SpeakerMatcher::RenameResult::renamed) {
        return;
    }
    reload();
    mutated();
    if (m_selection == from) {
        setSelection(to);
    }
    if (undo) {
        QPointer<UndoManager> manager(undo);
        undo->registerUndo(this, [from, to, manager](KnownVoicesModel& model, UndoManager::Filing) {
            model.performRename(to, from, manager.data());
        });
        undo->setActionName(QStringLiteral("Rename Person"));
    }
}

void KnownVoicesModel::mutated()
{
    if (m_inputs.onMutate) {
        m_inputs.onMutate();
    }
}

// --- Merge and forget -------------------------------------------------------------------------------

void KnownVoicesModel::setModal(std::optional<PeopleModal> modal)
{
    const bool targetChanged = [&] {
        const auto before = currentErasureTarget();
        const PeopleModal* next = modal ? &*modal : nullptr;
        const std::optional<ErasureTarget> after =
            next && next->asDelete() ? std::optional(next->asDelete()->target) : std::nullopt;
        return before != after;
    }();
    m_modal = std::move(modal);
    if (targetChanged) {
        restartPlanLoading();
    }
    Q_EMIT modalChanged();
}

std::optional<ErasureTarget> KnownVoicesModel::currentErasureTarget() const
{
    if (m_modal && m_modal->asDelete()) {
        return m_modal->asDelete()->target;
    }
    return std::nullopt;
}

QString KnownVoicesModel::modalKind() const
{
    if (!m_modal) {
        return {};
    }
    return m_modal->asMerge() ? QStringLiteral("merge") : QStringLiteral("delete");
}

QString KnownVoicesModel::mergeTitle() const
{
    return m_modal && m_modal->asMerge() ? knownVoicesModelQ(PeopleListRules::mergeTitle(m_modal->asMerge()->from)) : QString();
}

QString KnownVoicesModel::mergeCaption() const
{
    return m_modal && m_modal->asMerge() ? knownVoicesModelQ(PeopleListRules::mergeCaption(m_modal->asMerge()->from)) : QString();
}

QString KnownVoicesModel::mergeDestination() const
{
    return m_modal && m_modal->asMerge() ? knownVoicesModelQ(m_modal->asMerge()->destination) : QString();
}

void KnownVoicesModel::setMergeDestination(const QString& destination)
{
    if (!m_modal || !m_modal->asMerge()) {
        return;  // not merging: ignored
    }
    const std::string text = destination.toStdString();
    if (text == m_modal->asMerge()->destination) {
        return;
    }
    setModal(PeopleModal::merge(m_modal->asMerge()->from, text));
}

QStringList KnownVoicesModel::mergeCandidates() const
{
    const std::string from = m_modal && m_modal->asMerge() ? m_modal->asMerge()->from : std::string();
    QStringList names;
    for (const std::string& name : KnownVoicesFormatting::mergeCandidateNames(m_speakers, from)) {
        names.push_back(knownVoicesModelQ(name));
    }
    return names;
}

QString KnownVoicesModel::forgetTitle() const
{
    return knownVoicesModelQ(PeopleListRules::forgetConfirmation(currentErasureTarget(), m_inputs.erasure.has_value(), m_erasurePlan).title);
}

QString KnownVoicesModel::forgetButton() const
{
    return knownVoicesModelQ(PeopleListRules::forgetConfirmation(currentErasureTarget(), m_inputs.erasure.has_value(), m_erasurePlan)
                 .destructiveTitle);
}

QString KnownVoicesModel::forgetMessage() const
{
    return knownVoicesModelQ(PeopleListRules::forgetConfirmation(currentErasureTarget(), m_inputs.erasure.has_value(), m_erasurePlan)
                 .message);
}

void KnownVoicesModel::beginMerge(const QString& name) { setModal(PeopleModal::merge(name.toStdString())); }

void KnownVoicesModel::mergeInto(const QString& destination)
{
    if (m_selection) {
        setModal(PeopleModal::merge(*m_selection, destination.toStdString()));
    }
}

void KnownVoicesModel::applyMerge()
{
    if (!m_modal || !m_modal->asMerge() || m_modal->asMerge()->destination.empty()) {
        return;
    }
    const PeopleModal::Merge merge = *m_modal->asMerge();
    setModal(std::nullopt);
    (void)m_inputs.matcher->mergeSpeakers(merge.from, merge.destination);
    reload();
    mutated();
    setSelection(merge.destination);
}

void KnownVoicesModel::beginForget(const QString& name)
{
    m_erasurePlan.reset();
    setModal(PeopleModal::forget({name.toStdString(), m_inputs.workspace}));
}

void KnownVoicesModel::forgetSelected()
{
    if (m_selection) {
        beginForget(knownVoicesModelQ(*m_selection));
    }
}

void KnownVoicesModel::cancelModal() { setModal(std::nullopt); }

void KnownVoicesModel::restartPlanLoading()
{
    ++m_planGeneration;  // the superseded load drops its answer
    m_erasurePlan.reset();
    const auto target = currentErasureTarget();
    if (!target || !m_inputs.erasure) {
        return;
    }
    loadPlan(this, m_planGeneration, *target);
}

QCoro::Task<void> KnownVoicesModel::loadPlan(QPointer<KnownVoicesModel> self, std::uint64_t generation,
                                             ErasureTarget target)
{
    auto planning = self->m_inputs.erasure->plan(target.name, target.workspace);
    const std::optional<SpeakerErasurePlan> plan = co_await std::move(planning);
    if (!self || self->m_planGeneration != generation) {
        co_return;
    }
    self->m_erasurePlan = PeopleListRules::acceptedErasurePlan(plan, target, self->currentErasureTarget());
    Q_EMIT self->modalChanged();
}

void KnownVoicesModel::applyDelete()
{
    const auto target = currentErasureTarget();
    if (!target) {
        return;
    }
    setModal(std::nullopt);
    (void)performDelete(*target);
    if (m_selection == target->name) {
        setSelection(std::nullopt);
    }
}

std::optional<QCoro::Task<void>> KnownVoicesModel::performDelete(ErasureTarget target)
{
    if (m_inputs.erasure) {
        return forgetTask(this, *m_inputs.erasure, std::move(target), m_inputs.onMutate);
    }
    (void)m_inputs.matcher->deleteSpeaker(target.name);
    reload();
    mutated();
    return std::nullopt;
}

QCoro::Task<void> KnownVoicesModel::forgetTask(QPointer<KnownVoicesModel> self, SpeakerErasing erasure,
                                               ErasureTarget target, std::function<void()> onMutate)
{
    auto forgetting = erasure.forget(target.name, target.workspace);
    co_await std::move(forgetting);  // a refusal or failure stays with the service
    if (!self) {
        co_return;
    }
    self->reload();
    if (onMutate) {
        onMutate();
    }
}

// --- Footer, enrolment and inputs ---------------------------------------------------------------

PeopleListRules::FooterPresentation KnownVoicesModel::footer() const
{
    return PeopleListRules::footer(m_inputs.enrollment.has_value(), m_inputs.namingDialogActive,
                                   m_inputs.pipelineBusy, m_selection.has_value());
}

void KnownVoicesModel::openEnrollment()
{
    if (!m_inputs.enrollment || m_inputs.namingDialogActive || m_enrollment) {
        return;
    }
    QPointer<KnownVoicesModel> self(this);
    VoiceEnrollmentModel::Inputs inputs {
        .matcher = m_inputs.matcher,
        .diarizerFactory = m_inputs.enrollment->diarize,
        .audioStore = m_inputs.enrollment->audioStore,
        .onClose = [self] {
            if (self) {
                self->closeEnrollment();
            }
        },
        .onFinished = [self](std::vector<std::string> names) {
            if (self) {
                self->enrollmentFinished(names);
            }
        },
        .namingDialog = m_inputs.enrollment->namingDialog,
        .clock = m_inputs.clock,
    };
    m_enrollment = std::make_unique<VoiceEnrollmentModel>(std::move(inputs));
    Q_EMIT enrollmentChanged();
}

void KnownVoicesModel::closeEnrollment()
{
    if (!m_enrollment) {
        return;
    }
    // Deleted later: this may run inside the sheet's own call.
    m_enrollment.release()->deleteLater();
    Q_EMIT enrollmentChanged();
}

void KnownVoicesModel::enrollmentFinished(const std::vector<std::string>& savedNames)
{
    closeEnrollment();
    reload();
    if (m_inputs.toasts) {
        m_inputs.toasts->show(savedNames.empty() ? QStringLiteral("No voices saved")
                                                 : knownVoicesModelQ(ToastPresentation::peopleAdded(savedNames)));
    }
}

void KnownVoicesModel::setWorkspace(const WorkspaceID& workspace)
{
    if (workspace == m_inputs.workspace) {
        return;
    }
    m_inputs.workspace = workspace;
    if (m_modal && m_modal->asDelete()) {
        setModal(std::nullopt);  // a late plan for the old workspace is then dropped too
    }
}

void KnownVoicesModel::setNamingDialogActive(bool active)
{
    if (active != m_inputs.namingDialogActive) {
        m_inputs.namingDialogActive = active;
        Q_EMIT footerChanged();
    }
}

void KnownVoicesModel::setPipelineBusy(bool busy)
{
    if (busy != m_inputs.pipelineBusy) {
        m_inputs.pipelineBusy = busy;
        Q_EMIT footerChanged();
    }
}
