/*
 * Encrypts and decrypts byte strings with AES-256-GCM through OpenSSL's EVP interface. Sealing
 * overwrites the caller's buffer and appends the tag; opening splits that same layout and gives a
 * new string. Both run the same order on a context of their own: choose the cipher, set the nonce
 * length, load key and nonce, feed the associated data, process the body, finish. No state
 * outlives a call, so the caller must supply a fresh nonce for each message sealed under a key.
 */
#include "util/aes_gcm.hpp"

#include <climits>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace vantrel::util {
namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* uc(const void* p) { return static_cast<const unsigned char*>(p); }

// Feeds the associated data in pieces OpenSSL's int lengths can take.
bool feed_aad(EVP_CIPHER_CTX* ctx, std::string_view aad, bool encrypt) {
    while (!aad.empty()) {
        int n = aad.size() > INT_MAX ? INT_MAX : static_cast<int>(aad.size());
        int out = 0;
        // A null output pointer is what tells OpenSSL that these bytes are associated data: they
        // count towards the tag and give no output.
        int rc = encrypt ? EVP_EncryptUpdate(ctx, nullptr, &out, uc(aad.data()), n)
                         : EVP_DecryptUpdate(ctx, nullptr, &out, uc(aad.data()), n);
        if (rc != 1) return false;
        aad.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Status aes256_gcm_seal_in_place(const AesGcmKey& key, const AesGcmNonce& nonce,
                                std::string_view associated_data, std::string& buffer) {
    if (buffer.size() > static_cast<std::size_t>(INT_MAX)) return make_error("aes-gcm: input too large");
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return make_error("aes-gcm: no cipher context");
    // The nonce length has to be set after the cipher is chosen and before the nonce is loaded,
    // hence the two init calls.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        !feed_aad(ctx.get(), associated_data, true)) {
        return make_error("aes-gcm: cipher set-up failed");
    }
    auto* data = reinterpret_cast<unsigned char*>(buffer.data());
    // Stays 0 for an empty buffer, so the final call still gets a valid position and the result is
    // the tag alone.
    int out = 0;
    // GCM is a stream mode: the ciphertext has the plaintext's length, so
    // the buffer can be overwritten as it is read.
    if (!buffer.empty() && EVP_EncryptUpdate(ctx.get(), data, &out, data, static_cast<int>(buffer.size())) != 1) {
        return make_error("aes-gcm: encryption failed");
    }
    int tail = 0;
    // Final adds no bytes in GCM but completes the tag, which can be read only after it.
    if (EVP_EncryptFinal_ex(ctx.get(), data + out, &tail) != 1) return make_error("aes-gcm: encryption failed");
    std::array<unsigned char, kAesGcmTagBytes> tag{};
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
        return make_error("aes-gcm: encryption failed");
    }
    buffer.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    return {};
}

Result<std::string> aes256_gcm_open(const AesGcmKey& key, const AesGcmNonce& nonce,
                                    std::string_view associated_data,
                                    std::span<const std::uint8_t> sealed) {
    // Exactly 16 bytes is a valid input, an empty message with its tag; 15 bytes are refused with
    // the same text as a wrong tag.
    if (sealed.size() < kAesGcmTagBytes) return make_error("aes-gcm: authentication failed");
    const std::size_t body = sealed.size() - kAesGcmTagBytes;
    if (body > static_cast<std::size_t>(INT_MAX)) return make_error("aes-gcm: input too large");
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return make_error("aes-gcm: no cipher context");
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        !feed_aad(ctx.get(), associated_data, false)) {
        return make_error("aes-gcm: cipher set-up failed");
    }
    std::string plain(body, '\0');
    auto* out_p = reinterpret_cast<unsigned char*>(plain.data());
    int out = 0;
    // This already writes plaintext, though the tag is compared only in the final call, so `plain`
    // must not be returned before that.
    if (body > 0 && EVP_DecryptUpdate(ctx.get(), out_p, &out, sealed.data(), static_cast<int>(body)) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return make_error("aes-gcm: authentication failed");
    }
    std::array<unsigned char, kAesGcmTagBytes> tag{};
    std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end(), tag.begin());
    int tail = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out_p + out, &tail) != 1) {
        // Unauthenticated plaintext must not survive the failure.
        OPENSSL_cleanse(plain.data(), plain.size());
        return make_error("aes-gcm: authentication failed");
    }
    return plain;
}

}  // namespace vantrel::util
