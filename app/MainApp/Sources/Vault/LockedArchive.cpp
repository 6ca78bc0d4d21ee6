#include "Vault/LockedArchive.h"

#include "Vault/VaultLog.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <ostream>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

fs::path withSuffix(const fs::path& path, std::string_view suffix)
{
    fs::path result = path;
    result += suffix;
    return result;
}

// Never replaces what is already at `to`.
int moveNoReplace(const fs::path& from, const fs::path& to)
{
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}

}  // namespace

std::string LockedArchive::Failure::userMessage() const
{
    switch (kind) {
    case Kind::nothingToSetAside:
        return "There is no encrypted meetings database to set aside.";
    case Kind::archiveIncomplete:
        return "The set-aside folder does not hold the meetings database.";
    case Kind::liveVaultInTheWay:
        return "A meetings database is already in place, so the set-aside meetings cannot be put back.";
    case Kind::envelopeInTheWay:
        return "A transfer-envelope.json is already in place, so the set-aside meetings cannot be put back.";
    case Kind::fileSystem:
        return "Couldn't move " + path.string() + " (" + std::strerror(systemError) + ").";
    }
    return {};
}

std::ostream& operator<<(std::ostream& os, const LockedArchive::Failure& failure)
{
    return os << failure.userMessage();
}

LockedArchive::LockedArchive(MeetingsStoreLayout layout, fs::path transferEnvelope)
    : m_layout(std::move(layout))
    , m_transferEnvelope(std::move(transferEnvelope))
{
}

std::string LockedArchive::stamp(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

std::optional<std::chrono::sys_seconds> LockedArchive::parseStamp(std::string_view stamp)
{
    if (stamp.size() != 15 || stamp[8] != '-') {
        return std::nullopt;
    }
    auto number = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (stamp[i] < '0' || stamp[i] > '9') {
                return std::nullopt;
            }
            value = value * 10 + (stamp[i] - '0');
        }
        return value;
    };
    const auto year = number(0, 4), month = number(4, 2), day = number(6, 2);
    const auto hour = number(9, 2), minute = number(11, 2), second = number(13, 2);
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                           std::chrono::day(unsigned(*day))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute)
        + std::chrono::seconds(*second);
}

std::expected<void, LockedArchive::Failure> LockedArchive::moveAll(const std::vector<Move>& moves)
{
    for (std::size_t i = 0; i < moves.size(); ++i) {
        if (moveNoReplace(moves[i].from, moves[i].to) == 0) {
            continue;
        }
        const Failure failure{Failure::Kind::fileSystem, errno, moves[i].from};
        for (std::size_t j = i; j-- > 0;) {
            if (moveNoReplace(moves[j].to, moves[j].from) != 0) {
                qCCritical(vaultLog).noquote() << logging::Line("vault_archive_rollback_failed")
                                                      .field("file", moves[j].from.filename().string())
                                                      .field("errno", errno);
            }
        }
        return std::unexpected(failure);
    }
    return {};
}

std::expected<LockedArchive::Entry, LockedArchive::Failure> LockedArchive::setAside(
    std::chrono::system_clock::time_point now) const
{
    if (!present(m_layout.vault)) {
        return std::unexpected(Failure{Failure::Kind::nothingToSetAside});
    }
    const std::string when = stamp(now);
    const std::string name = std::string(folderPrefix) + when;
    const fs::path folder = m_layout.vault.parent_path() / name;

    const bool existed = present(folder);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return std::unexpected(Failure{Failure::Kind::fileSystem, error.value(), folder});
    }

    std::vector<Move> moves;
    for (const fs::path& file : {m_layout.vault, withSuffix(m_layout.vault, "-wal"), withSuffix(m_layout.vault, "-shm"),
                                 m_transferEnvelope}) {
        if (present(file)) {
            moves.push_back({file, folder / file.filename()});
        }
    }
    if (auto moved = moveAll(moves); !moved) {
        if (!existed) {
            fs::remove(folder, error);  // only when empty again
        }
        return std::unexpected(moved.error());
    }
    qCInfo(vaultLog).noquote() << QStringLiteral("locked meetings set aside as %1").arg(QString::fromStdString(name));
    return Entry{folder, when};
}

std::expected<void, LockedArchive::Failure> LockedArchive::recover(const Entry& entry) const
{
    if (present(m_layout.vault)) {
        return std::unexpected(Failure{Failure::Kind::liveVaultInTheWay});
    }
    if (!present(entry.directory / m_layout.vault.filename())) {
        return std::unexpected(Failure{Failure::Kind::archiveIncomplete});
    }
    const fs::path archivedEnvelope = entry.directory / m_transferEnvelope.filename();
    if (present(archivedEnvelope) && present(m_transferEnvelope)) {
        return std::unexpected(Failure{Failure::Kind::envelopeInTheWay});
    }
    std::vector<Move> moves;
    for (const fs::path& file : {m_layout.vault, withSuffix(m_layout.vault, "-wal"), withSuffix(m_layout.vault, "-shm"),
                                 m_transferEnvelope}) {
        const fs::path archived = entry.directory / file.filename();
        if (present(archived)) {
            moves.push_back({archived, file});
        }
    }
    if (auto moved = moveAll(moves); !moved) {
        return std::unexpected(moved.error());
    }
    std::error_code ignored;
    fs::remove_all(entry.directory, ignored);
    qCInfo(vaultLog, "set-aside meetings recovered");
    return {};
}

std::optional<LockedArchive::Entry> LockedArchive::mostRecent() const
{
    const fs::path folder = m_layout.vault.parent_path();
    std::optional<std::string> greatest;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(folderPrefix) && (!greatest || name > *greatest)) {
            greatest = name;
        }
    }
    if (error || !greatest) {
        return std::nullopt;
    }
    return Entry{folder / *greatest, greatest->substr(folderPrefix.size())};
}
