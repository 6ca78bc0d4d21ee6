// A recording process for the crash tests: records until it is killed.
// Usage: capture_recording_child <capture folder> <primary pid> <microphone source>
#include "Capture/DualSourceRecorder.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/prctl.h>

int main(int argc, char** argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
    QCoreApplication application(argc, argv);
    if (argc != 4) return 2;
    DualSourceRecorder recorder(argv[1]);
    RecordingStart request;
    request.primaryPID = std::atoi(argv[2]);
    request.micDeviceUID = argv[3];
    const auto started = recorder.start(request);
    if (!started) {
        std::printf("failed %s\n", started.error().userMessage().c_str());
        std::fflush(stdout);
        return 1;
    }
    std::printf("recording %s\n", recorder.sessionDirectory()->c_str());
    std::fflush(stdout);
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&] { recorder.persistCaptureProgress(); });
    progress.start(100);
    return application.exec();
}
