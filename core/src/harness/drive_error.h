#pragma once

// The failures of the Drive steps both agent harnesses share. None carries a text: each harness
// turns a kind into a failure of its own.

namespace tarnwick::harness {

enum class DriveProtocolError {
  kConnectionMismatch,
  kProviderMismatch,
  kWriteFailed,  // the prompt's snapshot could not be written as JSON
  kAttachmentFailed,
  kInvalidStructuredResult,

  // The harness adapters know the same kinds by these names.
  kPromptFailed = kWriteFailed,
  kAttachmentsFailed = kAttachmentFailed,
  kInvalidResult = kInvalidStructuredResult,
};

using DriveError = DriveProtocolError;

}  // namespace tarnwick::harness
