// The object wrapper's error: one of fifteen cases, made from the client interface's result
// codes by VeyraError::from. It is what the wrapper's throwing operations throw (creating an
// API or device object, listing devices, writing the display area). Two errors compare (and
// hash) equal exactly when they are the same case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

#include "src/api/irvos_api.h"

class VeyraError : public std::exception {
public:
    enum Case : uint8_t {
        noError,
        internalError,
        notSupported,
        notAvailable,
        connectionFailed,
        timedOut,
        allocationFailed,
        invalidParameter,
        calibrationAlreadyStarted,
        calibrationNotStarted,
        alreadySubscribed,
        notSubscribed,
        bufferTooSmall,  // never made by from()
        operationFailed,
        firmwareNoResponse,  // never made by from()
    };

    VeyraError(Case value) noexcept : value_(value) {}  // NOLINT(google-explicit-constructor): a case is an error

    // The case of a result code; codes without a case of their own (2, 14 to 17, negative and
    // unknown codes) are internalError.
    static VeyraError from(int32_t code) noexcept;  // an irvos_error_t

    constexpr Case value() const noexcept { return value_; }
    // The case's name, such as "operationFailed".
    const char* what() const noexcept override;

    friend bool operator==(const VeyraError& a, const VeyraError& b) noexcept {
        return a.value_ == b.value_;
    }

private:
    Case value_;
};

template <>
struct std::hash<VeyraError> {
    size_t operator()(const VeyraError& error) const noexcept { return std::hash<int>{}(error.value()); }
};
