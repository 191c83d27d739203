// An unprivileged member of the endpoint group, for tests of what such a member can do to the
// files the group shares (the configuration database's folder is writable by the whole group):
// a program runs through setpriv as uid and gid 65534 with the group beside them. That needs
// root, setpriv (util-linux) and the group; where one is missing, `why_not` says which, and
// tests run the program as this process's user or skip.
#pragma once

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace irvos::common::testing {

struct GroupMember {
    static constexpr uid_t kUid = 65534;

    std::string setpriv;  // empty when no member can be had
    gid_t group = 0;
    std::string why_not;

    bool available() const { return why_not.empty(); }

    // The program and arguments that run `program` as the member (as this process's user when
    // no member can be had), for a ChildProcess.
    std::pair<std::string, std::vector<std::string>> command(const std::string& program,
                                                             std::vector<std::string> arguments) const {
        if (!available()) {
            return {program, std::move(arguments)};
        }
        std::vector<std::string> all{"--reuid=" + std::to_string(kUid), "--regid=" + std::to_string(kUid),
                                     "--groups=" + std::to_string(group), "--", program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return {setpriv, std::move(all)};
    }

    // Makes `folder` what the installed system makes the database's folder: root's, the group's,
    // 2770 (nothing where no member can be had).
    void share(const std::filesystem::path& folder) const {
        if (available() && ::chown(folder.c_str(), 0, group) == 0) {
            ::chmod(folder.c_str(), 02770);
        }
    }
};

// The member of the endpoint group ($IRVOS_ENDPOINT_GROUP, else "plugdev").
inline GroupMember group_member() {
    GroupMember member;
    const char* configured = ::getenv("IRVOS_ENDPOINT_GROUP");
    const std::string name = configured != nullptr && *configured != '\0' ? configured : "plugdev";
    const struct group* entry = ::getgrnam(name.c_str());
    if (::geteuid() != 0) {
        member.why_not = "the tests do not run as root, so they cannot run a program as another account";
    } else if (entry == nullptr) {
        member.why_not = "the group \"" + name + "\" does not exist here";
    } else {
        member.group = entry->gr_gid;
        for (const char* candidate : {"/usr/bin/setpriv", "/bin/setpriv"}) {
            if (::access(candidate, X_OK) == 0) {
                member.setpriv = candidate;
                break;
            }
        }
        if (member.setpriv.empty()) {
            member.why_not = "setpriv (util-linux) is not installed";
        }
    }
    return member;
}

}  // namespace irvos::common::testing
