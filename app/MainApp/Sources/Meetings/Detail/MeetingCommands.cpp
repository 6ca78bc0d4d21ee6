#include "Meetings/Detail/MeetingCommands.h"

#include "Support/A11yID.h"

#include "Meetings/Operations/MeetingStagePresentation.h"
#include "Meetings/Operations/WorkspaceSwitcherPresentation.h"
#include "Meetings/Transcript/MeetingTranscriptService.h"

#include <algorithm>

namespace {

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Runs the callback when present; a command without one is drawn disabled anyway.
template <class F>
std::function<void()> performing(const F& callback)
{
    return [callback] {
        if (callback) {
            callback();
        }
    };
}

ObjectCommand command(QString title, QString symbol, bool enabled, std::function<void()> perform,
                      std::optional<QString> a11yID = std::nullopt, std::optional<QString> help = std::nullopt)
{
    ObjectCommand c;
    c.title = std::move(title);
    c.systemImage = std::move(symbol);
    c.isEnabled = enabled;
    c.perform = std::move(perform);
    c.a11yID = std::move(a11yID);
    c.help = std::move(help);
    return c;
}

std::optional<QString> text(const std::optional<std::string>& value)
{
    return value ? std::optional(q(*value)) : std::nullopt;
}

// A 12 by 12 rounded square in the workspace's colour, as an image source QML can draw.
QString swatchImage(WorkspaceColor color)
{
    return QStringLiteral("data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' width='12' height='12'>"
                          "<rect width='12' height='12' rx='3.333333' fill='%1'/></svg>")
        .arg(QString::fromLatin1(WorkspaceColors::code(color).data(), qsizetype(WorkspaceColors::code(color).size())));
}

std::optional<ObjectCommand> moveCommand(const MeetingRecord& record, const MeetingCommandActions& actions)
{
    if (!actions.move) {
        return std::nullopt;
    }
    const auto targets = MoveToWorkspaceMenu::targets(actions.moveTargets, record.workspaceID);
    if (targets.empty()) {
        return std::nullopt;
    }
    ObjectCommandGroup entries;
    for (const WorkspaceRecord& workspace : targets) {
        ObjectCommand entry = command(q(workspace.name), QStringLiteral("folder"), true,
                                      [move = actions.move, id = workspace.id] { move(id); },
                                      QStringLiteral("meetings-move-target-") + q(workspace.id.rawValue));
        entry.image = swatchImage(workspace.color);
        entries.push_back(std::move(entry));
    }
    return ObjectCommand::submenu(QStringLiteral("Move to Workspace"), QStringLiteral("folder"), {std::move(entries)},
                                  QStringLiteral("meetings-move-to-workspace"));
}

}  // namespace

std::vector<WorkspaceRecord> MoveToWorkspaceMenu::targets(const std::vector<WorkspaceRecord>& workspaces,
                                                          const WorkspaceID& source)
{
    std::vector<WorkspaceRecord> out;
    std::ranges::copy_if(workspaces, std::back_inserter(out), [&](const WorkspaceRecord& w) { return w.id != source; });
    return out;
}

namespace MeetingCommands {



ObjectCommandList groups(const MeetingRecord& record, const MeetingCommandActions& a)
{
    ObjectCommandList groups;

    if (a.runStage) {
        if (const auto step = record.ladder.headline(); step && a.canRunStage && a.canRunStage(step->stage)) {
            if (const auto title = MeetingStagePresentation::actionTitle(*step)) {
                const MeetingStage stage = step->stage;
                groups.push_back({command(q(*title),
                                          stage == MeetingStage::speakers ? QStringLiteral("person.2.wave.2")
                                                                          : QStringLiteral("play"),
                                          true, [run = a.runStage, stage] { run(stage); },
                                          q(A11yID::meetingsRunStage(toString(stage))))});
            }
        }
    }

    ObjectCommandGroup open;
    open.push_back(command(QStringLiteral("Open in New Window"), QStringLiteral("macwindow.on.rectangle"),
                           bool(a.openInNewWindow), performing(a.openInNewWindow)));
    open.push_back(command(QStringLiteral("Export"), QStringLiteral("square.and.arrow.up"),
                           a.exportMeeting && (record.hasProtocol || record.hasTranscript), performing(a.exportMeeting),
                           QStringLiteral("meetings-export")));
    if (a.recording.kind == RecordingCommands::Kind::exportAudio) {
        open.push_back(command(QStringLiteral("Export Audio"), QStringLiteral("waveform"),
                               a.exportAudio && record.mixURL.has_value(), performing(a.exportAudio),
                               QStringLiteral("meetings-export-audio")));
    } else if (!a.recording.menu.empty()) {
        open.push_back(ObjectCommand::submenu(QStringLiteral("Recording"), QStringLiteral("recordingtape"),
                                              a.recording.menu));
    }
    groups.push_back(std::move(open));

    groups.push_back({
        command(QStringLiteral("Rename"), QStringLiteral("pencil"), bool(a.rename), performing(a.rename),
                QStringLiteral("meetings-rename")),
        command(QStringLiteral("Rename with AI"), QStringLiteral("sparkles"), a.renameWithAI && record.hasProtocol,
                performing(a.renameWithAI), QStringLiteral("meetings-rename-with-ai"), text(a.renameWithAIHelp)),
        command(QStringLiteral("Restore Previous Title"), QStringLiteral("arrow.uturn.backward"),
                a.restorePreviousTitle && record.autoTitle.has_value(), performing(a.restorePreviousTitle),
                QStringLiteral("meetings-restore-previous-title")),
    });

    groups.push_back({
        command(QStringLiteral("Edit Speakers\u2026"), QStringLiteral("person.2.wave.2"),
                a.editSpeakers && record.hasTranscript, performing(a.editSpeakers),
                QStringLiteral("meetings-edit-speakers"),
                QStringLiteral("Review and change speaker names in this transcript.")),
        command(QStringLiteral("Correct\u2026"), QStringLiteral("text.badge.checkmark"), bool(a.correct),
                performing(a.correct), QStringLiteral("meetings-correct"),
                q(a.correctHelp.value_or(correctHelp(false)))),
        command(QStringLiteral("Update Summary"), QStringLiteral("arrow.clockwise"),
                a.updateSummary && record.hasProtocol, performing(a.updateSummary),
                QStringLiteral("meetings-regenerate-summary"), text(a.updateSummaryHelp)),
    });

    if (auto move = moveCommand(record, a)) {
        groups.push_back({std::move(*move)});
    }

    ObjectCommand remove = command(QStringLiteral("Delete Permanently"), QStringLiteral("trash"), bool(a.deleteMeeting),
                                   performing(a.deleteMeeting), QStringLiteral("meetings-delete"));
    remove.role = ObjectCommand::Role::destructive;
    groups.push_back({std::move(remove)});
    return groups;
}

ObjectCommandList recording(const MeetingRecordingMenu& menu)
{
    if (!menu.canMove && !menu.canDownload && !menu.canExportAudio && !menu.needsDestinationSetup) {
        return {};
    }
    ObjectCommandGroup group;
    if (menu.transferRunning) {
        // The same title whether the running transfer is a move or a download.
        group.push_back(command(QStringLiteral("Cancel Move"), QStringLiteral("xmark.circle"), true,
                                performing(menu.cancel)));
    }
    if (menu.canMove && menu.destinationName) {
        group.push_back(command(QStringLiteral("Move to ") + q(*menu.destinationName), QStringLiteral("arrow.up.circle"),
                                true, performing(menu.moveNow)));
    }
    if (menu.needsDestinationSetup) {
        group.push_back(command(QStringLiteral("Set Up Destination"), QStringLiteral("externaldrive.badge.plus"), true,
                                performing(menu.setUpDestination)));
    }
    if (menu.canDownload) {
        group.push_back(
            command(QStringLiteral("Download"), QStringLiteral("arrow.down.circle"), true, performing(menu.download)));
    }
    if (menu.canExportAudio) {
        group.push_back(command(QStringLiteral("Export Audio"), QStringLiteral("waveform"), true,
                                performing(menu.downloadThenExport)));
    }
    return {std::move(group)};
}

bool canRedoOutputs(const MeetingRecord& record, const std::set<std::string>& titleSuggestionsInFlight,
                    const std::set<std::string>& summariesGenerating)
{
    return record.hasProtocol && !titleSuggestionsInFlight.contains(record.slug)
        && !summariesGenerating.contains(record.slug);
}

bool canRedoOutputs(const MeetingRecord& record, const MeetingTranscriptService& service)
{
    return canRedoOutputs(record, service.titleSuggestionsInFlight(), service.regeneratingSlugs());
}

std::string renameWithAIHelp(bool hasSummary)
{
    return hasSummary ? "Name this meeting again from its summary. The current title can be restored."
                      : "There is no summary yet. Generate it from the Summary tab first.";
}

std::string updateSummaryHelp(bool hasSummary)
{
    return hasSummary ? "Write this meeting's summary again from the stored transcript."
                      : "There is no summary yet. Generate it from the Summary tab first.";
}

std::string correctHelp(bool phraseSelected)
{
    return phraseSelected ? "Correct the selected transcript phrase."
                          : "Select a phrase within one transcript turn first.";
}

}  // namespace MeetingCommands
