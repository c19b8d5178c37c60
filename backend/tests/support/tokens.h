#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

typedef struct evp_pkey_st EVP_PKEY;

namespace nudo::backend::testing {

int64_t unix_now();

// Claims of a Supabase access token for `subject`, valid for the next hour.
nlohmann::json access_claims(const std::string& subject = "0b6f1a2e-4c3d-4e5f-8a9b-1c2d3e4f5a6b");

std::string sign_hs256(const nlohmann::json& claims, const std::string& secret);

// A key pair as an auth project would hold it, able to sign tokens and publish itself.
class SigningKey {
 public:
  enum class Kind { kRsa, kP256 };
  SigningKey(Kind kind, std::string key_id);
  ~SigningKey();

  std::string sign(const nlohmann::json& claims) const;
  nlohmann::json jwk() const;  // the public half, as a JWKS entry

 private:
  Kind kind_;
  std::string key_id_;
  EVP_PKEY* key_ = nullptr;
};

}  // namespace nudo::backend::testing
