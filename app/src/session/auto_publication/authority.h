#pragma once

// The in-memory authority behind the automatic-publication setting. The setting may only change
// to a destination the application has just verified and shown, so changes redeem one-use
// tokens: a GitHub capability (issued by a folder inspection) or a Linear selection (issued by a
// settings read). A settings epoch counts the changes begun, so that a token issued before a
// change, and an automatic publication that started before one, are refused as stale.
//
// Nothing here is saved: every token and counter starts afresh with the application.
//
// Threads: one state per application, shared by handle; any thread may call it. The counters are
// atomics read without a lock; the attempt lock and the vault lock are each held for one
// operation only, except the claim guard, which its caller holds across one locked runtime step.
// Lock order: the attempt lock, then the runtime lock. The vault lock is never held together
// with the attempt lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "async/poisoning_mutex.h"
#include "base/uuid.h"
#include "config/publication_destination.h"
#include "config/workspace_settings.h"
#include "contract/contract.h"
#include "session/auto_publication/linear_publisher.h"
#include "session/runtime/local_runtime.h"
#include "spec_publication/records/draft.h"

namespace tarnwick::session {

// "spec_auto_publication_stale".
GrillingCommandError auto_publication_stale();

struct GithubCapability {
  std::filesystem::path folder;
  config::GitHubRepositoryIdentity repository;
  std::string account_login;
  std::uint64_t epoch = 0;
  std::uint64_t settings_read_generation = 0;
  std::uint64_t github_inspection_generation = 0;
};

struct LinearSelection {
  LinearAuthorityDescriptor descriptor;
  LinearAuthorityProof proof;
  std::uint64_t epoch = 0;
  std::uint64_t settings_read_generation = 0;
};

struct SelectorVault {
  // At most one entry.
  std::map<base::Uuid, GithubCapability> github_capabilities;
  // One per Linear option the latest settings read offered.
  std::map<base::Uuid, LinearSelection> linear_selections;
};

class SpecAutoPublicationAuthorityState;

// One settings change in flight, from begin_attempt until it is dropped.
class SpecAutoPublicationSettingAttempt {
 public:
  SpecAutoPublicationSettingAttempt(SpecAutoPublicationSettingAttempt&& other) noexcept
      : state_(std::exchange(other.state_, nullptr)), epoch_(other.epoch_) {}
  SpecAutoPublicationSettingAttempt(const SpecAutoPublicationSettingAttempt&) = delete;
  SpecAutoPublicationSettingAttempt& operator=(const SpecAutoPublicationSettingAttempt&) = delete;
  SpecAutoPublicationSettingAttempt& operator=(SpecAutoPublicationSettingAttempt&&) = delete;
  ~SpecAutoPublicationSettingAttempt();

  std::uint64_t epoch() const { return epoch_; }

 private:
  friend class SpecAutoPublicationAuthorityState;
  SpecAutoPublicationSettingAttempt(SpecAutoPublicationAuthorityState* state, std::uint64_t epoch)
      : state_(state), epoch_(epoch) {}

  SpecAutoPublicationAuthorityState* state_;
  std::uint64_t epoch_;
};

using SpecAutoPublicationClaimGuard = async::PoisoningMutex<std::monostate>::Guard;

class SpecAutoPublicationAuthorityState {
 public:
  SpecAutoPublicationAuthorityState() = default;
  SpecAutoPublicationAuthorityState(const SpecAutoPublicationAuthorityState&) = delete;
  SpecAutoPublicationAuthorityState& operator=(const SpecAutoPublicationAuthorityState&) = delete;

  // The attempt must not outlive the state.
  [[nodiscard]] RuntimeResult<SpecAutoPublicationSettingAttempt> begin_attempt();
  // Stale while a settings change is in flight.
  [[nodiscard]] RuntimeResult<std::uint64_t> stable_epoch();
  // Holds the attempt lock until dropped, so no settings change can begin meanwhile; stale when
  // one is in flight or one began since `epoch` was read.
  [[nodiscard]] RuntimeResult<SpecAutoPublicationClaimGuard> claim_guard(std::uint64_t epoch);
  // Each empties the tokens it supersedes and answers the new generation.
  [[nodiscard]] RuntimeResult<std::uint64_t> begin_settings_read();
  [[nodiscard]] RuntimeResult<std::uint64_t> begin_github_inspection();
  [[nodiscard]] RuntimeResult<void> clear_all();
  // Redeeming any token, valid or not, ends every other one.
  [[nodiscard]] RuntimeResult<GithubCapability> take_github_capability(const base::Uuid& id,
                                                                       std::uint64_t attempt_epoch);
  [[nodiscard]] RuntimeResult<LinearSelection> take_linear_selection(const base::Uuid& id,
                                                                     std::uint64_t attempt_epoch);

  // Runs `step` with the vault under its lock; how tokens are issued.
  template <class Step>
  [[nodiscard]] auto with_vault(Step&& step)
      -> RuntimeResult<std::invoke_result_t<Step, SelectorVault&>> {
    auto done = vault_.with_lock(std::forward<Step>(step));
    if (!done) return std::unexpected(runtime_unavailable());
    if constexpr (std::is_void_v<std::invoke_result_t<Step, SelectorVault&>>) {
      return {};
    } else {
      return std::move(*done);
    }
  }

  std::uint64_t epoch() const { return epoch_.load(); }
  std::uint64_t active_attempt() const { return active_attempt_.load(); }
  std::uint64_t settings_read_generation() const { return settings_read_generation_.load(); }
  std::uint64_t github_inspection_generation() const {
    return github_inspection_generation_.load();
  }

 private:
  friend class SpecAutoPublicationSettingAttempt;
  void release(std::uint64_t epoch);

  async::PoisoningMutex<std::monostate> attempt_lock_;
  async::PoisoningMutex<SelectorVault> vault_;
  std::atomic<std::uint64_t> epoch_{0};
  std::atomic<std::uint64_t> active_attempt_{0};
  std::atomic<std::uint64_t> settings_read_generation_{0};
  std::atomic<std::uint64_t> github_inspection_generation_{0};
};

// --- Verdicts and the projection for the interface ----------------------------------------------

using AutoPublicationBlockedReason = contract::SpecAutoPublicationBlockedReasonDto;

// The reason and the command error ("spec_auto_publication_linear_unavailable") of a probe
// failure.
std::pair<AutoPublicationBlockedReason, GrillingCommandError> linear_error_reason(
    LinearAuthorityProbeError error);

// A proof, or the reason it does not stand for the descriptor.
using LinearVerdict = std::variant<LinearAuthorityProof, AutoPublicationBlockedReason>;
LinearVerdict validate_linear_proof(
    const LinearAuthorityDescriptor& descriptor,
    const std::expected<LinearAuthorityProof, LinearAuthorityProbeError>& probed);

// `verdicts` runs parallel to `descriptors`; `active_github_login` is the login of the public
// GitHub host.
contract::SpecAutoPublicationSettingDto project_setting(
    const config::SpecAutoPublicationSetting& setting,
    const std::vector<LinearAuthorityDescriptor>& descriptors,
    const std::vector<LinearVerdict>& verdicts, bool github_available, bool github_signed_out,
    const std::optional<std::string>& active_github_login);

// The stored form of a reason; none for one no block records.
std::optional<spec_publication::records::SpecAutomaticPublicationBlockedReason> stored_reason(
    AutoPublicationBlockedReason reason);

}  // namespace tarnwick::session
