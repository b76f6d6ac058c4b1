// Signatures of update packages: minisign-style Ed25519.
//
// The public key is the base64 text of a two-line key file: an untrusted
// comment, then base64 of "Ed", an 8-byte key id and the 32-byte key. A
// signature is the base64 text of a signature file: an untrusted comment,
// base64 of the algorithm ("Ed": the file itself is signed; "ED": its
// BLAKE2b-512 digest), the key id and 64 signature bytes, a trusted comment,
// and the global signature over the signature bytes and that comment.
// `verifyPackage` answers an empty text when the package is signed by the
// key, else one of the codes: "UPDATE_KEY_INVALID", "UPDATE_SIGNATURE_INVALID"
// (unreadable signature), "UPDATE_KEY_MISMATCH" (another key id),
// "UPDATE_SIGNATURE_MISMATCH" (the bytes or the comment do not verify).
// `verifyPackageFile` does the same for the file open at `fd`, read from its
// start in chunks (a legacy signature maps the file instead of copying it).
#pragma once

#include <string>
#include <string_view>

namespace corvanite::update {

std::string verifyPackage(std::string_view package, const std::string& signatureBase64,
                          const std::string& pubkeyBase64);
std::string verifyPackageFile(int fd, const std::string& signatureBase64, const std::string& pubkeyBase64);

}  // namespace corvanite::update
