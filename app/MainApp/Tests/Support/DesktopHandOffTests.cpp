// Handing addresses and folders to the desktop through xdg-open, and saying so when nothing took
// them. The desktop's programs are scripts on a PATH of the test's own: xdg-open notes what it was
// given, xdg-mime answers with the default handler the test sets (or none).
#include "Support/Platform/DesktopHandOff.h"

#include "TemporaryFolder.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

class DesktopHandOffTest : public ::testing::Test {
protected:
    DesktopHandOffTest()
        : m_savedPath(qgetenv("PATH"))
    {
        fs::create_directories(m_folder / "bin");
        qputenv("PATH", QByteArray::fromStdString((m_folder / "bin").string()));
    }
    ~DesktopHandOffTest() override { qputenv("PATH", m_savedPath); }

    void script(const std::string& name, const std::string& body)
    {
        const fs::path path = m_folder / "bin" / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    // An xdg-open that writes its argument where the test reads it.
    void desktopOpener()
    {
        // Written whole before it appears under its name, so the test never reads half of it.
        const std::string partial = (m_folder / "opened.part").string();
        script("xdg-open", "printf '%s' \"$1\" > '" + partial + "' && /bin/mv '" + partial + "' '" + opened().string() + "'");
    }
    fs::path opened() const { return m_folder / "opened"; }
    // Opens `url`; what it reported by the time `settled` holds (or the deadline passed).
    template <class Settled>
    std::optional<DesktopHandOffError> open(const QUrl& url, Settled settled)
    {
        auto failure = std::make_shared<std::optional<DesktopHandOffError>>();
        DesktopHandOff::open(url, [failure](const DesktopHandOffError& error) { *failure = error; });
        (void)QTest::qWaitFor([&] { return failure->has_value() || settled(); }, 30'000);  // the caller checks what came
        return *failure;
    }
    std::optional<DesktopHandOffError> failureOf(const QUrl& url)
    {
        return open(url, [] { return false; });
    }
    std::optional<std::string> openedWith()
    {
        if (!QTest::qWaitFor([&] { return fs::exists(opened()); }, 30'000)) {
            return std::nullopt;
        }
        std::ifstream in(opened());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TemporaryFolder m_folder;
    QByteArray m_savedPath;
};

}  // namespace

TEST(DesktopHandOffError, NamesWhatCouldNotBeOpenedAndWhereItIs)
{
    TemporaryFolder folder;
    const QString folderPath = QString::fromStdString(folder.path().string());
    struct Case {
        QUrl url;
        DesktopHandOffError::Kind kind;
        std::string target;
        std::string message;
    };
    const Case cases[] = {
        {QUrl(QStringLiteral("https://tallyhollow.example/help")), DesktopHandOffError::Kind::webPage,
         "https://tallyhollow.example/help", "No web browser opened the page. It is at https://tallyhollow.example/help."},
        {QUrl(QStringLiteral("mailto:support@tallyhollow.example?subject=Tallyhollow%20feedback")),
         DesktopHandOffError::Kind::mail, "support@tallyhollow.example",
         "No mail app opened a new message. Write to support@tallyhollow.example."},
        {QUrl::fromLocalFile(folderPath), DesktopHandOffError::Kind::folder, folder.path().string(),
         "No file manager opened the folder. It is " + folder.path().string() + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const DesktopHandOffError error = DesktopHandOffError::about(c.url);
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.target, c.target);
        EXPECT_EQ(error.userMessage(), c.message);
    }
}

TEST_F(DesktopHandOffTest, FailsWithTheAddressWhenTheDesktopHasNoOpenerOrNoHandler)
{
    const QUrl page(QStringLiteral("https://tallyhollow.example/releases#1-2"));
    // No xdg-open at all.
    auto result = failureOf(page);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, DesktopHandOffError::about(page));

    // xdg-open is there but the desktop has no program for web pages: it would start and do nothing.
    desktopOpener();
    script("xdg-mime", "exit 0");
    result = failureOf(page);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->kind, DesktopHandOffError::Kind::webPage);
    EXPECT_FALSE(fs::exists(opened()));
}

TEST_F(DesktopHandOffTest, HandsTheAddressToTheDesktopWhenAProgramIsSetForIt)
{
    desktopOpener();
    script("xdg-mime", "[ \"$3\" = x-scheme-handler/mailto ] && echo mail-app.desktop; exit 0");
    const QUrl mail(QStringLiteral("mailto:support@tallyhollow.example?subject=Tallyhollow%20feedback%20(1.2)"));
    ASSERT_FALSE(open(mail, [&] { return fs::exists(opened()); }));
    EXPECT_EQ(openedWith(), mail.toString(QUrl::FullyEncoded).toStdString());
}

TEST_F(DesktopHandOffTest, ShowingAFolderWithoutAFileManagerSaysWhichFolder)
{
    // No org.freedesktop.FileManager1 on the bus and no xdg-open: the failure names the item's folder.
    const fs::path file = m_folder / "export.md";
    std::ofstream(file) << "notes";
    std::optional<DesktopHandOffError> failure;
    DesktopHandOff::showItems({file}, [&](const DesktopHandOffError& error) { failure = error; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, 30'000));
    EXPECT_EQ(failure->kind, DesktopHandOffError::Kind::folder);
    EXPECT_EQ(failure->target, m_folder.path().string());
}
