#include "CExceptionCatcher/TryBlock.h"

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <memory>
#include <typeinfo>

namespace audiotap {

namespace {

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

std::optional<AudioTapError> tryBlock(const std::function<void()>& operation) noexcept {
    try {
        if (operation) operation();
        return std::nullopt;
    } catch (const std::exception& exception) {
        try {
            return AudioTapError::guardedException(demangled(typeid(exception).name()), exception.what());
        } catch (...) {
            AudioTapError error;
            error.kind = AudioTapError::Kind::guardedException;
            error.code = 1;
            return error;
        }
    } catch (...) {
        try {
            return AudioTapError::guardedException("unknown exception", "");
        } catch (...) {
            AudioTapError error;
            error.kind = AudioTapError::Kind::guardedException;
            error.code = 1;
            return error;
        }
    }
}

}  // namespace audiotap
