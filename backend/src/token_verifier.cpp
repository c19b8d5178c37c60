/*
 * Verifies signed JSON Web Tokens and extracts the subject and expiry. verify splits the token
 * into three Base64url segments and checks the header's algorithm. It then checks the signature
 * over header and payload, and only after that the claims. HS256 uses the shared secret, while
 * RS256 and ES256 look up a public key by key id in a KeySet built from a JWKS document.
 * replace_keys swaps the whole KeySet behind a mutex-guarded shared pointer, and each verification
 * copies that pointer, so a set stays alive for checks already using it.
 */
#include "token_verifier.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>

#include <nlohmann/json.hpp>

#include "base64.h"

namespace nudo::backend {
namespace {

using nlohmann::json;

constexpr std::string_view kAudience = "authenticated";

// Lets unique_ptr free OpenSSL objects with their matching free functions.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

// Reads the bytes as a big-endian unsigned number into a new BIGNUM that the caller owns; null on
// failure.
BIGNUM* to_bn(const std::string& bytes) {
  return BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size()), nullptr);
}

// Returns a new public key that the caller must free, or null. The params and the context are
// freed here either way.
EVP_PKEY* key_from_params(const char* type, OSSL_PARAM_BLD* builder) {
  ParamPtr params(OSSL_PARAM_BLD_to_param(builder));
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  return key;
}

// An absent or non-string member reads as "", so hostile JSON cannot throw.
std::string string_member(const json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Nothing when the member is missing, is not a string, or is not valid Base64url.
std::optional<std::string> member_bytes(const json& jwk, const char* name) {
  const auto it = jwk.find(name);
  if (it == jwk.end() || !it->is_string()) return std::nullopt;
  return decode_base64url(it->get_ref<const std::string&>());
}

// Builds an RSA public key from the JWK's modulus n and exponent e.
EVP_PKEY* rsa_key(const json& jwk) {
  const auto n = member_bytes(jwk, "n");
  const auto e = member_bytes(jwk, "e");
  if (!n || !e) return nullptr;
  BnPtr modulus(to_bn(*n)), exponent(to_bn(*e));
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!modulus || !exponent || !builder ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get())) {
    return nullptr;
  }
  return key_from_params("RSA", builder.get());
}

// Only P-256 keys with 32-byte coordinates are accepted. The point is passed in uncompressed form:
// 0x04 followed by x and y, 65 bytes in all.
EVP_PKEY* p256_key(const json& jwk) {
  if (string_member(jwk, "crv") != "P-256") return nullptr;
  const auto x = member_bytes(jwk, "x");
  const auto y = member_bytes(jwk, "y");
  if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
  const std::string point = "\x04" + *x + *y;
  ParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1",
                                       0) ||
      !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size())) {
    return nullptr;
  }
  return key_from_params("EC", builder.get());
}

// JWS carries ES256 signatures as r || s; OpenSSL verifies the DER form.
std::optional<std::string> es256_to_der(const std::string& raw) {
  // r is the first 32 bytes and s the last 32.
  if (raw.size() != 64) return std::nullopt;
  EcdsaSigPtr sig(ECDSA_SIG_new());
  BIGNUM* r = to_bn(raw.substr(0, 32));
  BIGNUM* s = to_bn(raw.substr(32));
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so they are freed here on
  // every failure path; BN_free ignores null.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return std::nullopt;
  }
  unsigned char* der = nullptr;
  // i2d allocates the DER buffer because der starts out null; the buffer is released with
  // OPENSSL_free after copying.
  const int length = i2d_ECDSA_SIG(sig.get(), &der);
  if (length <= 0) return std::nullopt;
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

// Hashes with SHA-256 and is true only when EVP_DigestVerify returns 1. The const_cast is needed
// because the init call takes a non-const key.
bool verify_with_key(const EVP_PKEY* key, std::string_view data, const std::string& signature) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  return ctx &&
         EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr,
                              const_cast<EVP_PKEY*>(key)) == 1 &&
         EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

// Compares the lengths first, then the bytes with CRYPTO_memcmp, whose time does not depend on
// where the bytes differ.
bool hs256_matches(const std::string& secret, std::string_view data, const std::string& signature) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_length = 0;
  if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &mac_length)) {
    return false;
  }
  return signature.size() == mac_length && CRYPTO_memcmp(mac, signature.data(), mac_length) == 0;
}

// A segment that is not Base64url of a JSON object, invalid JSON included, reads as nothing.
std::optional<json> decode_segment(std::string_view segment) {
  const auto bytes = decode_base64url(segment);
  if (!bytes) return std::nullopt;
  json value = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return std::nullopt;
  return value;
}

// aud may be a single string or an array; either must contain "authenticated".
bool audience_matches(const json& claims) {
  const auto aud = claims.find("aud");
  if (aud == claims.end()) return false;
  if (aud->is_string()) return *aud == kAudience;
  if (!aud->is_array()) return false;
  for (const auto& entry : *aud) {
    if (entry.is_string() && entry == kAudience) return true;
  }
  return false;
}

// Checks run in this order, so the first failing claim decides the error. exp is required, and a
// token expires at exp itself: exp 1000 at now 1000 is expired. nbf is optional, but if present it
// must be a number no later than now. The returned expiry drops any fraction of exp.
std::variant<TokenClaims, TokenError> check_claims(const json& claims, int64_t now) {
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return TokenError::kMalformed;
  if (exp->get<double>() <= static_cast<double>(now)) return TokenError::kExpired;
  const auto nbf = claims.find("nbf");
  if (nbf != claims.end() && (!nbf->is_number() || nbf->get<double>() > static_cast<double>(now))) {
    return TokenError::kNotYetValid;
  }
  if (!audience_matches(claims)) return TokenError::kWrongAudience;
  const auto sub = claims.find("sub");
  if (sub == claims.end() || !sub->is_string() || sub->get_ref<const std::string&>().empty()) {
    return TokenError::kNoSubject;
  }
  return TokenClaims{sub->get<std::string>(), static_cast<int64_t>(exp->get<double>())};
}

}  // namespace

// Short reason for log notes; any value outside the enum reads "invalid".
const char* describe(TokenError error) {
  switch (error) {
    case TokenError::kMalformed:
      return "malformed";
    case TokenError::kUnsupportedAlgorithm:
      return "unsupported algorithm";
    case TokenError::kUnknownKey:
      return "unknown key";
    case TokenError::kBadSignature:
      return "bad signature";
    case TokenError::kExpired:
      return "expired";
    case TokenError::kNotYetValid:
      return "not yet valid";
    case TokenError::kWrongAudience:
      return "wrong audience";
    case TokenError::kNoSubject:
      return "no subject";
  }
  return "invalid";
}

void KeySet::PkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

// Returns an empty set for a document without a keys array. Keys that lack a kid, have a use other
// than sig, or have an unsupported type or curve are skipped. The algorithm comes from the key
// type, and a later key with the same kid replaces an earlier one.
KeySet KeySet::from_jwks(std::string_view jwks_json) {
  KeySet set;
  const json document = json::parse(jwks_json, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object() || !document.contains("keys") || !document["keys"].is_array()) {
    return set;
  }
  for (const auto& jwk : document["keys"]) {
    if (!jwk.is_object() || string_member(jwk, "kid").empty()) continue;
    if (jwk.contains("use") && string_member(jwk, "use") != "sig") continue;
    const std::string kty = string_member(jwk, "kty");
    EVP_PKEY* key = kty == "RSA" ? rsa_key(jwk) : kty == "EC" ? p256_key(jwk) : nullptr;
    if (!key) continue;
    const std::string algorithm = kty == "RSA" ? "RS256" : "ES256";
    set.keys_[string_member(jwk, "kid")] = {algorithm, std::shared_ptr<EVP_PKEY>(key, PkeyFree{})};
  }
  return set;
}

// Both the id and the algorithm must match, so a token's header cannot pair an RSA key with ES256
// or an EC key with RS256.
const EVP_PKEY* KeySet::find(const std::string& key_id, const std::string& algorithm) const {
  const auto it = keys_.find(key_id);
  if (it == keys_.end() || it->second.algorithm != algorithm) return nullptr;
  return it->second.key.get();
}

TokenVerifier::TokenVerifier(std::string hs256_secret) : secret_(std::move(hs256_secret)) {}

// The new set is built before taking the lock, which is held only for the pointer swap.
void TokenVerifier::replace_keys(KeySet keys) {
  auto shared = std::make_shared<const KeySet>(std::move(keys));
  std::lock_guard lock(keys_mutex_);
  keys_ = std::move(shared);
}

// failure starts as kBadSignature and becomes kUnknownKey only when no key is found, the one case
// in which authenticate fetches new keys. HS256 with no secret configured counts as a bad
// signature, not an unknown key, so it never leads to a fetch.
bool TokenVerifier::signature_matches(const std::string& algorithm, const std::string& key_id,
                                      std::string_view signed_part, const std::string& signature,
                                      TokenError& failure) const {
  failure = TokenError::kBadSignature;
  if (algorithm == "HS256")
    return !secret_.empty() && hs256_matches(secret_, signed_part, signature);
  // Copying the pointer under the lock keeps this set alive even if replace_keys installs another
  // during verification. Before any keys are set the pointer is null, which reads as an unknown
  // key.
  std::shared_ptr<const KeySet> keys;
  {
    std::lock_guard lock(keys_mutex_);
    keys = keys_;
  }
  const EVP_PKEY* key = keys ? keys->find(key_id, algorithm) : nullptr;
  if (!key) {
    failure = TokenError::kUnknownKey;
    return false;
  }
  if (algorithm == "RS256") return verify_with_key(key, signed_part, signature);
  const auto der = es256_to_der(signature);
  return der && verify_with_key(key, signed_part, *der);
}

std::variant<TokenClaims, TokenError> TokenVerifier::verify(std::string_view token,
                                                            int64_t now) const {
  // A token must have exactly two dots: "a.b" and "a.b.c.d" are both malformed.
  const auto first_dot = token.find('.');
  const auto second_dot = token.find('.', first_dot + 1);
  if (first_dot == std::string_view::npos || second_dot == std::string_view::npos ||
      token.find('.', second_dot + 1) != std::string_view::npos) {
    return TokenError::kMalformed;
  }
  const auto header = decode_segment(token.substr(0, first_dot));
  const auto claims = decode_segment(token.substr(first_dot + 1, second_dot - first_dot - 1));
  const auto signature = decode_base64url(token.substr(second_dot + 1));
  if (!header || !claims || !signature) return TokenError::kMalformed;

  const std::string algorithm = string_member(*header, "alg");
  if (algorithm != "HS256" && algorithm != "RS256" && algorithm != "ES256") {
    return TokenError::kUnsupportedAlgorithm;
  }
  const std::string key_id = string_member(*header, "kid");
  TokenError failure{};
  // The signed part is the header and the payload with the dot between them.
  if (!signature_matches(algorithm, key_id, token.substr(0, second_dot), *signature, failure)) {
    return failure;
  }
  // Claims are checked only after the signature holds.
  return check_claims(*claims, now);
}

}  // namespace nudo::backend
