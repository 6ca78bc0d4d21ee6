// Meetings moved between two computers, each a data folder with a keyring of its own: computer
// A makes a transfer code in the guide's transfer step; its meetings and envelope are copied to
// B, whose restore page takes the code and whose next start opens them. Each computer runs as a
// child of this test under scripts/with-own-test-services --keyring.
#include "SetupGuideFixture.h"
#include "SetupWizard/UI/SetupGuideComposition.h"

#include "Meetings/Database/MeetingsDatabase.h"
#include "Meetings/Database/MeetingsStoreOpener.h"
#include "Vault/MeetingsStoreLayout.h"
#include "Vault/MeetingsVaultFailure.h"

#include "EventLoopWait.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using setuptest::SetupGuideFixture;

constexpr const char* phaseVariable = "TALLYHOLLOW_TEST_TRANSFER_PHASE";
constexpr const char* folderVariable = "TALLYHOLLOW_TEST_TRANSFER_FOLDER";

// One start of the application's vault and meetings store in `home`.
struct Computer {
    Environment environment;
    AppPaths paths;
    VaultComposition vault;
    std::optional<MeetingsVaultFailure> failure;
    std::shared_ptr<MeetingsDatabase> database;

    explicit Computer(const fs::path& home)
        : environment(withHome(home))
        , paths(AppPaths::resolve(environment, PlatformFolders::fromSystem(environment)))
        , vault((fs::create_directories(paths.dataDir),
                 VaultComposition::resolveAtStartup(environment, paths.vaultDB, paths.transferEnvelope,
                                                    VaultCustody::desktop(PlatformFolders::fromSystem(environment)))))
    {
        if (vault.failure) {
            failure = meetingsVaultFailure(*vault.failure);
            return;
        }
        auto opened = MeetingsStoreOpener::open(MeetingsStoreLayout::from(paths), vault.databaseKey);
        failure = opened.failure();
        database = opened.database();
    }

    static Environment withHome(const fs::path& home)
    {
        Environment environment = AppPaths::processEnvironment();
        environment["HOME"] = home.string();
        environment["XDG_DATA_HOME"] = (home / "share").string();
        environment["XDG_CONFIG_HOME"] = (home / "config").string();
        environment[AppPaths::dataDirVariable] = (home / "data").string();
        return environment;
    }
};

std::string readCode(const fs::path& file)
{
    std::ifstream in(file);
    std::string code;
    std::getline(in, code);
    return code;
}

// Runs this test program's phase test for `phase` on `home` under a keyring of its own.
void runPhase(const char* phase, const fs::path& home)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(phaseVariable), QString::fromLatin1(phase));
    environment.insert(QString::fromLatin1(folderVariable), QString::fromStdString(home.string()));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QString::fromUtf8(TALLYHOLLOW_OWN_SERVICES),
                {QStringLiteral("--keyring"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=TransferPhase.*")});
    ASSERT_TRUE(child.waitForFinished(120'000));
    const QByteArray output = child.readAll();
    ASSERT_EQ(child.exitCode(), 0) << phase << "\n" << output.toStdString();
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << phase << "\n" << output.toStdString();
}

void copyMeetings(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to / "data");
    for (const auto& entry : fs::directory_iterator(from / "data")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("vault.sqlite") || name == "transfer-envelope.json") {
            fs::copy_file(entry.path(), to / "data" / name, fs::copy_options::overwrite_existing);
        }
    }
}

// A computer with meetings makes a code in the transfer step and writes it where the test reads it.
void makeCode(const fs::path& home)
{
    Computer computer(home);
    ASSERT_EQ(computer.failure, std::nullopt);
    ASSERT_TRUE(computer.database && !computer.database->isInMemory());

    SetupGuideFixture fixture;
    SetupGuideServices services = fixture.services();
    auto vault = SetupGuideComposition::vaultServices(computer.vault, computer.paths);
    services.transfer = vault.transfer;
    services.unlock = vault.unlock;
    SetupGuideModel model(std::move(services));
    model.start();
    model.advance();
    model.advance();
    ASSERT_EQ(model.step(), SetupGuideModel::Step::Transfer);  // a vault key: the transfer page is offered
    model.getTransferCode();
    TransferCodeSheetModel* sheet = model.transferSheet();
    ASSERT_NE(sheet, nullptr);
    const std::string code = sheet->groupedCode().toStdString();
    sheet->setSavedTheCode(true);
    sheet->done();
    ASSERT_TRUE(waitUntil([&] { return model.transferSheet() == nullptr; }));
    EXPECT_TRUE(fixture.hasCode);
    ASSERT_TRUE(fs::exists(computer.paths.transferEnvelope));
    std::ofstream(home / "code.txt") << code << "\n";
}

std::string spacedLowerCase(std::string code)
{
    for (char& c : code) {
        c = c == '-' ? ' ' : char(std::tolower(static_cast<unsigned char>(c)));
    }
    return code;
}

void unlockWithCode(const fs::path& home)
{
    const fs::path envelope = home / "data" / "transfer-envelope.json";
    {
        Computer computer(home);
        ASSERT_EQ(computer.failure, MeetingsVaultFailure::keyMissingButVaultExists);

        SetupGuideFixture fixture;
        fixture.archiveFailed = true;
        SetupGuideServices services = fixture.services();
        auto vault = SetupGuideComposition::vaultServices(computer.vault, computer.paths);
        services.transfer = vault.transfer;
        services.unlock = vault.unlock;
        SetupGuideModel model(std::move(services));
        model.start();
        ASSERT_EQ(model.page(), SetupGuideModel::Page::Restore);

        const auto attempt = [&](const std::string& typed) {
            model.setTypedCode(QString::fromStdString(typed));
            model.submitCode();
            EXPECT_TRUE(waitUntil([&] { return !model.unlocking(); }));
            return model.restoreProblem().toStdString();
        };
        const std::string code = readCode(home / "code.txt");
        const std::string foreignCode = readCode(home / "foreign-code.txt");
        const auto kept = home / "kept-envelope.json";
        fs::copy_file(envelope, kept);

        EXPECT_EQ(attempt("00000-00000-00000-00000"), "That code did not unlock these meetings. Check it and try again.");
        fs::remove(envelope);
        EXPECT_TRUE(attempt(code).starts_with("This copy is missing the small file a transfer code opens."));
        std::ofstream(envelope) << "{\"not\": \"an envelope\"";
        EXPECT_EQ(attempt(code), "The file that holds the key is damaged, so no code can open it.");
        fs::copy_file(home / "foreign-envelope.json", envelope, fs::copy_options::overwrite_existing);
        EXPECT_TRUE(attempt(foreignCode).starts_with("That code opened a key for other meetings, not these."));
        EXPECT_EQ(fixture.relaunches, 0);

        fs::copy_file(kept, envelope, fs::copy_options::overwrite_existing);
        EXPECT_EQ(attempt(spacedLowerCase(code)), "");
        EXPECT_EQ(fixture.relaunches, 1);
    }
    // The next start, with the same keyring, opens the meetings.
    Computer next(home);
    EXPECT_EQ(next.failure, std::nullopt);
    ASSERT_TRUE(next.database);
    EXPECT_FALSE(next.database->isInMemory());
}

}  // namespace

TEST(TransferPhase, Run)
{
    const QByteArray phase = qgetenv(phaseVariable);
    if (phase.isEmpty()) {
        GTEST_SKIP() << "a phase of TransferBetweenComputers, run by it";
    }
    const fs::path home = qEnvironmentVariable(folderVariable).toStdString();
    if (phase == "make") {
        makeCode(home);
    } else if (phase == "unlock") {
        unlockWithCode(home);
    } else {
        FAIL() << "unknown phase " << phase.toStdString();
    }
}

TEST(TransferBetweenComputers, ACodeMadeInTheGuideUnlocksTheCopy)
{
    TemporaryFolder root;
    const fs::path a = root.path() / "a", b = root.path() / "b", other = root.path() / "other";
    ASSERT_NO_FATAL_FAILURE(runPhase("make", a));
    ASSERT_NO_FATAL_FAILURE(runPhase("make", other));
    copyMeetings(a, b);
    fs::copy_file(a / "code.txt", b / "code.txt");
    fs::copy_file(other / "data" / "transfer-envelope.json", b / "foreign-envelope.json");
    fs::copy_file(other / "code.txt", b / "foreign-code.txt");
    ASSERT_NO_FATAL_FAILURE(runPhase("unlock", b));
}
