#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>

// Reads a child's standard output into `captured` until it holds `bytes`, at most `limitMs`;
// answers whether it does. For recorders such as parec, whose output trails the sound.
inline bool readOutputUntil(QProcess& child, QByteArray& captured, qsizetype bytes, int limitMs = 60'000)
{
    QElapsedTimer waited;
    waited.start();
    while (captured.size() < bytes && waited.elapsed() < limitMs) {
        child.waitForReadyRead(50);
        captured += child.readAllStandardOutput();
    }
    return captured.size() >= bytes;
}
