// The certificate and private key of the secure web socket. An installation makes its own: when
// the key file is missing, a new key is generated (file mode 0600) with a self-signed
// certificate for localhost beside it. Files that are present are used as they are, after a
// check that they can be read and belong together.
#pragma once

#include <filesystem>
#include <string>

namespace irvos::ws_srv {

struct TlsFilesStatus {
    bool ok = false;
    bool key_generated = false;
    bool certificate_generated = false;
    std::string error;  // one line naming the file and what is wrong with it, when !ok
};

[[nodiscard]] TlsFilesStatus ensure_tls_files(const std::filesystem::path& certificate,
                                              const std::filesystem::path& key);

}  // namespace irvos::ws_srv
