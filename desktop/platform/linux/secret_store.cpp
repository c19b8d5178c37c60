#include "secret_store.h"

#include <libsecret/secret.h>

#include <utility>

namespace nudo::platform {

namespace {

const SecretSchema kSchema = {"app.nudo.Session",
                              SECRET_SCHEMA_NONE,
                              {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Wipes the secret's memory before freeing it.
struct PasswordFree {
  void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

Status failure(std::string_view what, const ErrorPtr& error) {
  return Status::failure(std::string(what) + ": " + (error ? error->message : "unknown error"));
}

struct Lookup {
  PasswordPtr password;
  ErrorPtr error;
};

Lookup lookup(const std::string& account) {
  GError* error = nullptr;
  PasswordPtr password(
      secret_password_lookup_sync(&kSchema, nullptr, &error, "account", account.c_str(), nullptr));
  return {std::move(password), ErrorPtr(error)};
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string account) : account_(std::move(account)) {}

Status SecretServiceStore::probe() {
  const Lookup result = lookup(account_);
  return result.error ? failure("The keyring did not answer", result.error) : Status();
}

std::optional<std::string> SecretServiceStore::load() {
  const Lookup result = lookup(account_);
  if (!result.password) return std::nullopt;
  return std::string(result.password.get());
}

Status SecretServiceStore::store(std::string_view record) {
  if (record.find('\0') != std::string_view::npos) {
    return Status::failure("The sign-in record holds a NUL character");
  }
  const std::string text(record);
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, "Nudo sign-in", text.c_str(),
                                 nullptr, &error, "account", account_.c_str(), nullptr);
  ErrorPtr owned(error);
  return stored ? Status() : failure("Could not save the sign-in in the keyring", owned);
}

Status SecretServiceStore::clear() {
  GError* error = nullptr;
  // False without an error means nothing was stored, which is what clearing asks for.
  secret_password_clear_sync(&kSchema, nullptr, &error, "account", account_.c_str(), nullptr);
  ErrorPtr owned(error);
  return owned ? failure("Could not remove the sign-in from the keyring", owned) : Status();
}

std::unique_ptr<CredentialStore> make_credential_store() {
  auto keyring = std::make_unique<SecretServiceStore>();
  if (keyring->probe().ok()) return keyring;
  return std::make_unique<MemoryCredentialStore>();
}

}  // namespace nudo::platform
