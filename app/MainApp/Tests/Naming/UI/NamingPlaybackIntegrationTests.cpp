// A voice sample cut from a sealed recording plays through the test sound server for the
// length of its span; two quick clicks leave one file; closing the dialog deletes it.
#include "Naming/UI/SpeakerNamingDialogModel.h"

#include "StoreTestSupport.h"
#include "ProcessOutput.h"
#include "TemporaryFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace storetest;

namespace {

// How long a raw mono 16-bit capture holds sound above a floor, in seconds.
double soundingSeconds(const QByteArray& raw, double rate)
{
    const auto* data = reinterpret_cast<const std::int16_t*>(raw.constData());
    const std::size_t count = std::size_t(raw.size()) / 2;
    const std::size_t window = std::size_t(rate / 100);
    std::size_t loud = 0;
    for (std::size_t start = 0; start + window <= count; start += window) {
        double sum = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            const double v = data[i] / 32768.0;
            sum += v * v;
        }
        if (std::sqrt(sum / double(window)) > 0.05) {
            loud += window;
        }
    }
    return double(loud) / rate;
}


}  // namespace

TEST(NamingPlayback, ASealedSamplePlaysForItsSpanAndLeavesNoFileBehind)
{
    TemporaryFolder folder;
    const RecordingStore store(folder / "store", keyed(VaultRootKey::generate()));
    const auto tone = folder / "tone.wav";
    ASSERT_EQ(shell("sox -q -n -r 16000 -c 1 -b 16 " + quoted(tone) + " synth 6 sine 440 gain -6"), 0);
    const auto landed = store.ingest({{ArtifactKind::mix, tone, false}}, "weekly");
    ASSERT_EQ(landed.files.size(), 1U);
    const auto sealed = folder / "store" / landed.files.at(0).relPath;
    ASSERT_TRUE(RecordingStore::looksSealed(sealed));

    SpeakerNamingDialogInputs inputs;
    inputs.data.jobID = QUuid::createUuid();
    inputs.data.revision = QUuid::createUuid();
    inputs.data.mapping = {{"A", "A"}};
    inputs.data.segments = {{0.5, 2.5, "A"}, {3.0, 5.0, "A"}};
    inputs.data.audioPath = sealed;
    SpeakerNamingDialogModel::Presenter presenter;
    presenter.audioStore = &store;
    presenter.snippetFolder = folder / "snippets";
    presenter.scratchDir = folder / "scratch";
    SpeakerNamingDialogModel dialog(inputs, presenter);
    dialog.appeared();
    ASSERT_EQ(dialog.dialog().row(0).samples.size(), 2U);
    const std::string second = dialog.dialog().row(0).sampleKeys[1];
    const auto secondSample = dialog.dialog().row(0).samples[1];

    QProcess capture;
    capture.start("parec", {"--device=speakers.monitor", "--format=s16le", "--rate=48000", "--channels=1", "--raw",
                            "--latency-msec=20"});
    ASSERT_TRUE(capture.waitForStarted());
    QByteArray captured;
    ASSERT_TRUE(readOutputUntil(capture, captured, 4800));
    // From here the capture grows with the server's clock, however late a busy machine reads it.
    QElapsedTimer sinceHeard;
    sinceHeard.start();
    const qsizetype heardAt = captured.size();

    // Two quick clicks on different samples: only the second plays, only its file remains.
    dialog.play(0, 0);
    dialog.play(0, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.dialog().state().playingSampleID == second; }, 20000));
    QTest::qWait(300);  // a late cut of the first sample would land meanwhile
    EXPECT_EQ(namesIn(folder / "snippets").size(), 1U);
    ASSERT_TRUE(dialog.snippetFile());
    EXPECT_EQ(modeOf(*dialog.snippetFile()), 0600U);

    // It ends on its own, and its file goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.dialog().state().playingSampleID; }, 20000));
    EXPECT_TRUE(namesIn(folder / "snippets").empty());
    // Everything the server played until half a second after the end.
    const double captureSeconds = double(sinceHeard.elapsed()) / 1000 + 0.5;
    EXPECT_TRUE(readOutputUntil(capture, captured, heardAt + qsizetype(captureSeconds * 48000) * 2));

    // Closing while a sample plays stops it and deletes the file.
    dialog.play(0, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.dialog().state().playingSampleID.has_value(); }, 20000));
    ASSERT_EQ(namesIn(folder / "snippets").size(), 1U);
    dialog.disappeared();
    EXPECT_TRUE(namesIn(folder / "snippets").empty());
    EXPECT_FALSE(dialog.dialog().state().playingSampleID);

    capture.terminate();
    capture.waitForFinished();
    // The second sample's span, heard once and not cut short.
    EXPECT_NEAR(soundingSeconds(captured, 48000), secondSample.end - secondSample.start, 0.1);
}
