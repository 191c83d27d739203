// A user's calibration profile: a name and a vision correction. Immutable once built; held as
// std::shared_ptr<const Profile> where it is shared.
#pragma once

#include <cstdint>
#include <string>

class Profile {
public:
    // Correction codes as the database and the engine's clients carry them; any other value is
    // accepted, stored and described as an unknown correction.
    static constexpr std::int64_t kNoCorrection = 0;
    static constexpr std::int64_t kGlasses = 1;
    static constexpr std::int64_t kLenses = 2;

    Profile(std::string name, std::int64_t correction);
    virtual ~Profile();
    Profile(const Profile&) = default;
    Profile& operator=(const Profile&) = delete;

    const std::string& name() const { return name_; }
    std::int64_t correction() const { return correction_; }

    // As shown to the user: the name alone, or followed by " - Glasses", " - Lenses" or
    // " - Unknown correction".
    virtual std::string description() const;

    // True for another profile whose name is the same Unicode text (canonically equivalent
    // spellings are equal) and whose correction is the same; false for nothing.
    virtual bool isEqual(const Profile* other) const;

    // A hash of description() as Unicode text: equal profiles hash equal.
    virtual std::int64_t hash() const;

    friend bool operator==(const Profile& a, const Profile& b) { return a.isEqual(&b); }

private:
    const std::string name_;
    const std::int64_t correction_;
};
