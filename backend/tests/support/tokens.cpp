/*
 * Builds signed JSON Web Tokens and the matching public keys for tests. Each token is the
 * base64url header, a dot, the base64url claims, a dot and a signature over the first two parts.
 * sign_hs256 makes that signature with an HMAC secret, and SigningKey::sign makes it with an RSA
 * or P-256 key the object generates itself. SigningKey::jwk publishes the public half of that same
 * key under the same kid, so a verifier holding the key set can check tokens from sign.
 * access_claims supplies a claim set dated from unix_now that expires one hour later.
 */
#include "tokens.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <chrono>
#include <stdexcept>

#include "base64.h"

namespace nudo::backend::testing {
namespace {

using nlohmann::json;

// dump() without an indent gives compact JSON, so the signed bytes are exactly the text that
// appears in the token.
std::string signing_input(const json& header, const json& claims) {
  return encode_base64url(header.dump()) + "." + encode_base64url(claims.dump());
}

// Reads one big-number parameter as unsigned big-endian bytes with no leading zero bytes, the form
// JWK uses for n and e; for the common exponent 65537 this gives three bytes.
std::string bn_param(const EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1) throw std::runtime_error("key parameter");
  std::string bytes(static_cast<size_t>(BN_num_bytes(value)), '\0');
  BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
  BN_free(value);
  return bytes;
}

// OpenSSL signs ECDSA in DER; JWS wants r || s, 32 bytes each.
std::string der_to_raw(const std::string& der) {
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  if (!sig) throw std::runtime_error("ECDSA signature");
  std::string raw(64, '\0');
  // BN_bn2binpad left-pads each value to 32 bytes; r or s can have fewer significant bytes, and
  // without the padding the fixed 64-byte layout would shift.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  ECDSA_SIG_free(sig);
  return raw;
}

}  // namespace

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Times are whole seconds since the epoch: with now at 1000, iat is 1000 and exp is 4600.
json access_claims(const std::string& subject) {
  const int64_t now = unix_now();
  return {{"aud", "authenticated"}, {"exp", now + 3600},       {"iat", now},
          {"sub", subject},         {"role", "authenticated"}, {"email", "user@example.org"}};
}

std::string sign_hs256(const json& claims, const std::string& secret) {
  const std::string input = signing_input({{"alg", "HS256"}, {"typ", "JWT"}}, claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // HMAC with SHA-256 writes a 32-byte MAC and sets length to 32, which is why only length bytes
  // of mac are encoded.
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
  return input + "." + encode_base64url(std::string(reinterpret_cast<char*>(mac), length));
}

SigningKey::SigningKey(Kind kind, std::string key_id) : kind_(kind), key_id_(std::move(key_id)) {
  // A fresh key is generated for each object, so tokens from one SigningKey verify only against
  // that object's own jwk.
  key_ = kind == Kind::kRsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  if (!key_) throw std::runtime_error("key generation failed");
}

SigningKey::~SigningKey() { EVP_PKEY_free(key_); }

std::string SigningKey::sign(const json& claims) const {
  const json header{
      {"alg", kind_ == Kind::kRsa ? "RS256" : "ES256"}, {"kid", key_id_}, {"typ", "JWT"}};
  const std::string input = signing_input(header, claims);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_);
  // This first call, with a null output buffer, only asks for the maximum signature size. The
  // second call writes the signature and sets length to its real size, which for DER-encoded ECDSA
  // can be shorter, hence the resize below.
  EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                 input.size());
  std::string signature(length, '\0');
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  EVP_MD_CTX_free(ctx);
  signature.resize(length);
  // ES256 needs the raw 64-byte form; RS256 keeps the 256-byte signature of the 2048-bit key
  // unchanged.
  if (kind_ == Kind::kP256) signature = der_to_raw(signature);
  return input + "." + encode_base64url(signature);
}

json SigningKey::jwk() const {
  if (kind_ == Kind::kRsa) {
    return {{"kty", "RSA"},
            {"kid", key_id_},
            {"alg", "RS256"},
            {"use", "sig"},
            {"n", encode_base64url(bn_param(key_, OSSL_PKEY_PARAM_RSA_N))},
            {"e", encode_base64url(bn_param(key_, OSSL_PKEY_PARAM_RSA_E))}};
  }
  // An uncompressed P-256 public point is one prefix byte followed by 32-byte x and 32-byte y, 65
  // bytes in all, which is why x is taken from offset 1 and y from offset 33.
  unsigned char point[65];
  size_t length = 0;
  EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length);
  const std::string bytes(reinterpret_cast<char*>(point), length);
  return {{"kty", "EC"},
          {"kid", key_id_},
          {"alg", "ES256"},
          {"use", "sig"},
          {"crv", "P-256"},
          {"x", encode_base64url(bytes.substr(1, 32))},
          {"y", encode_base64url(bytes.substr(33, 32))}};
}

}  // namespace nudo::backend::testing
