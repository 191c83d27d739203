/*
 * Treats two profiles as the same when normalized name and correction code agree, and builds the
 * displayed text from those two values.
 */
#include "common/profile.h"

#include <functional>
#include <utility>

#include "common/internal/unicode_text.h"

using irvos::common::internal::nfc;

Profile::Profile(std::string name, std::int64_t correction) : name_(std::move(name)), correction_(correction) {}

Profile::~Profile() = default;

std::string Profile::description() const {
    switch (correction_) {
        case kNoCorrection:
            return name_;
        case kGlasses:
            return name_ + " - Glasses";
        case kLenses:
            return name_ + " - Lenses";
        default:
            return name_ + " - Unknown correction";
    }
}

bool Profile::isEqual(const Profile* other) const {
    return other != nullptr && correction_ == other->correction_ && nfc(name_) == nfc(other->name_);
}

std::int64_t Profile::hash() const {
    // Codes 1 and 2 get different suffixes, but unknown codes 7 and 8 share one, so they hash
    // alike while isEqual still separates them.
    return static_cast<std::int64_t>(std::hash<std::string>{}(nfc(description())));
}
