// The Ask page's sign-in record in the freedesktop Secret Service (GNOME Keyring, KWallet),
// through libsecret.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "nudo/credential_store.h"

namespace nudo::platform {

class SecretServiceStore final : public CredentialStore {
 public:
  // Records of the "app.nudo.Session" schema are told apart by `account`; the app keeps one.
  explicit SecretServiceStore(std::string account = "default");

  // Asks the service for the record once, reporting why it could not answer.
  Status probe();

  std::optional<std::string> load() override;
  Status store(std::string_view record) override;
  Status clear() override;

 private:
  std::string account_;
};

// The Secret Service store when the service answers; otherwise a store that keeps the record in
// memory for this run, so that the user signs in again next time instead of the record being
// written anywhere in the clear.
std::unique_ptr<CredentialStore> make_credential_store();

}  // namespace nudo::platform
