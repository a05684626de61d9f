#pragma once

#include <cstdint>

namespace tarnwick::spec_publication::linear {

// Why a Linear publisher could not be built or one of its operations failed. The numbers are
// part of the interface: the credential custody maps them to its own errors by number.
enum class LinearSpecPublisherError : std::uint8_t {
  kInvalidCredential = 0,
  kInvalidEndpoint = 1,
  kInvalidDestination = 2,
  kTimedOut = 3,
  kTransportFailed = 4,
  kHttpStatus = 5,
  kGraphqlErrors = 6,
  kInvalidResponse = 7,
  kAuthorityMismatch = 8,
  kIssueNotCreated = 9,
  kUnexpectedIssue = 10,
  kInternalFailure = 11,
};

}  // namespace tarnwick::spec_publication::linear
