#pragma once

#include <string>

namespace nudo::backend {

// A refusal the client sees: an HTTP status and a sentence fit to show the user.
struct ApiError {
  int status = 500;
  std::string message;
};

}  // namespace nudo::backend
