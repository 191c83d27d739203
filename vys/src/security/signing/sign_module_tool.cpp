// The build's signing tool.
//   irvos_sign_module keygen <private key file> <public key file>
//       makes a 2048-bit RSA key pair (the private key file readable by its owner only)
//   irvos_sign_module sign <private key file> <module>
//       writes the module's signature file: its name up to and including the last dot, then "sig"
#include <cstdio>
#include <string>
#include <string_view>

#include "vys/src/security/signing/module_signing.h"

namespace {

using namespace irvos::vys::signing;

int fail(const std::string& message) {
    std::fprintf(stderr, "irvos_sign_module: %s\n", message.c_str());
    return 1;
}

int keygen(const char* private_path, const char* public_path) {
    const auto pair = generate_key_pair();
    if (!pair) return fail("cannot make a key pair");
    if (!write_file(private_path, pair->private_pem, 0600)) return fail(std::string("cannot write ") + private_path);
    if (!write_file(public_path, pair->public_pem, 0644)) return fail(std::string("cannot write ") + public_path);
    return 0;
}

int sign_module(const char* private_path, const char* module_path) {
    const auto key = read_file(private_path);
    if (!key) return fail(std::string("cannot read ") + private_path);
    const auto module = read_file(module_path);
    if (!module) return fail(std::string("cannot read ") + module_path);
    const auto signature_path = signature_path_for(module_path);
    if (!signature_path) return fail(std::string("no dot in the module's name: ") + module_path);
    const std::string signature =
        sign(std::string_view(reinterpret_cast<const char*>(key->data()), key->size()), *module);
    if (signature.empty()) return fail(std::string("cannot sign with ") + private_path);
    if (!write_file(*signature_path, signature)) return fail("cannot write " + signature_path->string());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (argc == 4 && command == "keygen") return keygen(argv[2], argv[3]);
    if (argc == 4 && command == "sign") return sign_module(argv[2], argv[3]);
    return fail("usage: irvos_sign_module keygen <private key> <public key> | sign <private key> <module>");
}
