// For tests of what happens when giving a file its group fails: a group that the process is
// not a member of, and the calling thread without CAP_CHOWN, so chown to that group fails as it
// does for an ordinary user, even when the tests run as root.
#pragma once

#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace irvos::access::testing {

// Takes CAP_CHOWN out of the calling thread's effective set while it lives; it stays permitted,
// so it comes back at the end.
class WithoutChown {
public:
    WithoutChown() {
        if (syscall(SYS_capget, &header_, saved_) == 0) {
            __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
            reduced[0].effective &= ~(1u << CAP_CHOWN);
            changed_ = syscall(SYS_capset, &header_, reduced) == 0;
        }
    }
    ~WithoutChown() {
        if (changed_) {
            syscall(SYS_capset, &header_, saved_);
        }
    }
    WithoutChown(const WithoutChown&) = delete;
    WithoutChown& operator=(const WithoutChown&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool changed_ = false;
};

// The name of a group that exists here and that the process is not a member of, if any.
inline std::optional<std::string> foreign_group() {
    std::vector<gid_t> own(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    own.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(own.size()), own.data()), 0)));
    own.push_back(getegid());
    std::optional<std::string> found;
    setgrent();
    while (const group* entry = getgrent()) {
        if (std::find(own.begin(), own.end(), entry->gr_gid) == own.end()) {
            found = entry->gr_name;
            break;
        }
    }
    endgrent();
    return found;
}

}  // namespace irvos::access::testing
