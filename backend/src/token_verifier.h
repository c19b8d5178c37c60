#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

typedef struct evp_pkey_st EVP_PKEY;

namespace nudo::backend {

// What a verified Supabase access token says about its bearer.
struct TokenClaims {
  std::string subject;  // the user's id
  int64_t expires_at = 0;
};

enum class TokenError {
  kMalformed,
  kUnsupportedAlgorithm,
  kUnknownKey,  // signed with a key this verifier has not loaded (yet)
  kBadSignature,
  kExpired,
  kNotYetValid,
  kWrongAudience,
  kNoSubject,
};

const char* describe(TokenError error);

// Public keys of an auth project, by key id, as published in its JWKS document.
class KeySet {
 public:
  // Keeps the RS256 and ES256 (P-256) signing keys it understands and skips the rest.
  static KeySet from_jwks(std::string_view jwks_json);

  const EVP_PKEY* find(const std::string& key_id, const std::string& algorithm) const;
  size_t size() const { return keys_.size(); }

 private:
  struct PkeyFree {
    void operator()(EVP_PKEY* key) const;
  };
  struct Entry {
    std::string algorithm;
    std::shared_ptr<EVP_PKEY> key;
  };
  std::map<std::string, Entry> keys_;
};

// Checks access tokens locally: signature (HS256 with the project's secret, or RS256/ES256 with
// its published keys), expiry, not-before and the audience "authenticated".
class TokenVerifier {
 public:
  explicit TokenVerifier(std::string hs256_secret);

  std::variant<TokenClaims, TokenError> verify(std::string_view token, int64_t now) const;

  void replace_keys(KeySet keys);

 private:
  bool signature_matches(const std::string& algorithm, const std::string& key_id,
                         std::string_view signed_part, const std::string& signature,
                         TokenError& failure) const;

  std::string secret_;
  mutable std::mutex keys_mutex_;
  std::shared_ptr<const KeySet> keys_;
};

}  // namespace nudo::backend
