#pragma once
// AES-256-GCM (12-byte nonce, 16-byte tag) through OpenSSL.
//
// Error texts never carry key or plaintext bytes: callers replace them with
// their own texts anyway, and a key must not leak through a log line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::util {

inline constexpr std::size_t kAesGcmKeyBytes = 32;
inline constexpr std::size_t kAesGcmNonceBytes = 12;
inline constexpr std::size_t kAesGcmTagBytes = 16;

using AesGcmKey = std::array<std::uint8_t, kAesGcmKeyBytes>;
using AesGcmNonce = std::array<std::uint8_t, kAesGcmNonceBytes>;

// Encrypts `buffer` in place and appends the tag to it.
Status aes256_gcm_seal_in_place(const AesGcmKey& key, const AesGcmNonce& nonce,
                                std::string_view associated_data, std::string& buffer);

// Opens ciphertext followed by its tag. Fails when the input is shorter than
// a tag or the tag does not check; no plaintext is returned then.
Result<std::string> aes256_gcm_open(const AesGcmKey& key, const AesGcmNonce& nonce,
                                    std::string_view associated_data,
                                    std::span<const std::uint8_t> sealed);

}  // namespace vantrel::util
