#pragma once

#include "Audio/AudioMixerError.h"
#include "Capture/CaptureEvidence.h"
#include "Capture/CaptureFileError.h"

#include "AudioTapError.h"
#include "Support/JsonEncoding.h"

#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

using CaptureDate = jsonenc::Timestamp;
// Stands for "no date": before any recording and after a discard.
inline constexpr CaptureDate captureDistantPast{
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1}};

// A finished recording: the files the build step produced and what the capture kept and lost.
struct RecordingResult {
    std::filesystem::path mixPath;
    std::optional<std::filesystem::path> appPath;     // when converted and verified
    std::optional<std::filesystem::path> micPath;     // when it held samples
    std::optional<std::filesystem::path> rawAppPath;  // when still a usable file of the session folder
    double micDelay = 0;                              // seconds, as measured (the mix clamps its own copy)
    CaptureDate recordingStartDate = captureDistantPast;
    std::optional<CaptureEvidence> captureEvidence;

    friend bool operator==(const RecordingResult&, const RecordingResult&) = default;
};

// A stopped capture that produced no usable audio; call detection stores it with its start time.
struct UnusableCapture {
    CaptureDate startedAt = captureDistantPast;
    CaptureEvidence evidence;

    std::string userMessage() const { return "No audio data recorded"; }
    friend bool operator==(const UnusableCapture&, const UnusableCapture&) = default;
};

// What the build step expects of the raw app staging file, and the rate of every WAV it writes.
struct CaptureFormat {
    int channels = 1;
    int sampleRate = 16000;
    int targetRate = 16000;
    friend bool operator==(const CaptureFormat&, const CaptureFormat&) = default;
};

// The recorder's error. The first three cases are its own; the others carry, unchanged, the
// error of the step that failed underneath it.
struct RecorderError {
    enum class Kind {
        permissionDenied,  // refusal: the permission check blocked a manual recording
        notRecording,      // refusal: stop, retarget or discard of an idle recorder
        noAudioData,
        unusableCapture,  // a stopped capture produced no usable audio
        files,            // creating or locking the session folder, or writing its facts file
        capture,          // the capture session's error
        audio,            // writing the mix or reading it back
    };
    Kind kind = Kind::noAudioData;
    std::string permissionText;
    std::optional<UnusableCapture> unusable;
    std::optional<CaptureFileError> files;
    std::optional<audiotap::AudioTapError> capture;
    std::optional<AudioMixerError> audio;

    static RecorderError permissionDenied(std::string text);
    static RecorderError notRecording();
    static RecorderError noAudioData();
    static RecorderError unusableCaptureError(UnusableCapture capture);
    static RecorderError filesError(CaptureFileError error);
    static RecorderError captureError(audiotap::AudioTapError error);
    static RecorderError audioError(AudioMixerError error);

    bool isRefusal() const noexcept { return kind == Kind::permissionDenied || kind == Kind::notRecording; }
    std::string userMessage() const;
    friend bool operator==(const RecorderError&, const RecorderError&) = default;
};

std::string_view toString(RecorderError::Kind kind) noexcept;
std::ostream& operator<<(std::ostream& os, RecorderError::Kind kind);
std::ostream& operator<<(std::ostream& os, const RecorderError& error);
