#pragma once

// SHA-1 digests as upper-case hexadecimal text, the form in which passwords
// are kept and login proofs are made.

#include <string>
#include <string_view>

namespace varnel {

// The SHA-1 digest of the text's bytes: 40 upper-case hexadecimal digits.
std::string SecureHashHex(std::string_view text);

// What the rest of the system calls; the same as SecureHashHex.
std::string HashPassword(std::string_view text);

// Compares two digests or proofs in time that depends only on their lengths,
// so a login check reveals nothing about how much of a proof was right.
bool HashEquals(std::string_view a, std::string_view b);

}  // namespace varnel
