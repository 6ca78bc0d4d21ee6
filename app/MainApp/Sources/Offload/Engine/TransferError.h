#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

// Why a move or fetch of one recording file did not complete. `other` carries the sentence of a
// failure the engine does not name (a destination's or the database's).
struct TransferError {
    enum class Kind {
        cancelled,
        inUse,
        sameLocation,
        missingFile,
        localSourceMissing,
        localSourceUnreadable,
        notConfigured,
        destinationUnavailable,
        verificationFailed,
        other,
    };
    Kind kind = Kind::other;
    std::string sentence {};  // only for `other`; empty means the caller's own fallback

    static TransferError of(Kind kind) { return {kind, {}}; }
    bool isCancelled() const noexcept { return kind == Kind::cancelled; }
    // True for the cases the destination and offload error name; `other` falls back.
    bool isOffloadCase() const noexcept { return kind != Kind::other && kind != Kind::cancelled; }
    // The case's sentence; for `other`, its own sentence or `fallback`.
    std::string userMessage(std::string_view fallback = {}) const;
    friend bool operator==(const TransferError&, const TransferError&) = default;
};

std::string_view toString(TransferError::Kind kind);
std::ostream& operator<<(std::ostream& os, const TransferError& error);
