#include "Support/ProgressiveDownloader.h"

#include "LoopbackHttpServer.h"
#include "TemporaryFolder.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::expected<void, DownloadError> download(const std::string& url, const std::filesystem::path& to,
                                            std::vector<double>* fractions = nullptr)
{
    auto task = ProgressiveDownloader::download(QUrl(QString::fromStdString(url)), to, [fractions](double f) {
        if (fractions) fractions->push_back(f);
    });
    return QCoro::waitFor(std::move(task));
}

TEST(ProgressiveDownloader, AnErrorAnswerFailsAndLeavesTheFileAlone)
{
    loopbackhttp::LoopbackHttpServer server;
    server.serve("/missing", 404, "<html>not here</html>");
    server.serve("/broken", 500, "oops");
    server.serve("/model.bin", 200, std::string(100'000, 'm'));
    TemporaryFolder folder;
    const auto destination = folder.path() / "deeper" / "model.bin";

    std::vector<double> fractions;
    ASSERT_TRUE(download(server.url("/model.bin"), destination, &fractions));  // the folder chain is made
    EXPECT_EQ(read(destination), std::string(100'000, 'm'));
    ASSERT_FALSE(fractions.empty());
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);

    struct Case {
        const char* path;
        int status;
    };
    for (const Case c : {Case {"/missing", 404}, Case {"/broken", 500}}) {
        const auto failed = download(server.url(c.path), destination);
        ASSERT_FALSE(failed) << c.path;
        EXPECT_EQ(failed.error().kind, DownloadError::Kind::httpStatus);
        EXPECT_EQ(failed.error().status, c.status);
        EXPECT_EQ(read(destination), std::string(100'000, 'm')) << "the good file stays";
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(destination.parent_path()), {}), 1);
}

}  // namespace
