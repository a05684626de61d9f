/*
 * Turns each page command into one answer. Parameter refusals and reply helpers are defined first.
 * kBodies then pairs every entry of contract::kCommands with the body that runs it, and a
 * compile-time check holds that pairing to the table's order. dispatch finds the command, parses
 * its arguments into an object, and either answers a main-thread body at once or spawns a task
 * body whose reply goes through a shared sink. The surface keeps the registered runtime and
 * accounts under one mutex, and EventGate stops event delivery once shutdown closes it.
 */
#include "commands/command_surface.h"

#include <array>
#include <exception>
#include <utility>
#include <variant>

#include "base/log.h"
#include "commands/command_support.h"
#include "commands/store_login_commands.h"
#include "contract/commands.h"
#include "shell/app_config.h"

namespace tarnwick::commands {

// --- Parameters and answers --------------------------------------------------------------------

shell::FrameworkRefusal state_not_managed(std::string_view parameter, std::string_view command) {
  // The text names both the field and the command; for example, parameter "runtime" on
  // "get_grilling_workspace" yields "state not managed for field `runtime` on command
  // `get_grilling_workspace`".
  std::string text = "state not managed for field `";
  text += parameter;
  text += "` on command `";
  text += command;
  text += "`";
  return {std::move(text)};
}

// The reader's own message is appended after the colon, so the refusal reads "invalid args
// `request` for command `<name>`: <reader message>".
shell::FrameworkRefusal invalid_argument(std::string_view argument, std::string_view command,
                                         std::string_view reader_message) {
  std::string text = "invalid args `";
  text += argument;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reader_message;
  return {std::move(text)};
}

std::expected<session::ManagedGrillingRuntime, shell::FrameworkRefusal> runtime_parameter(
    const Invocation& invocation) {
  // This copies the optional under the surface mutex. It stays empty until register_runtime has
  // run, and every command that needs the runtime is then refused with state_not_managed.
  auto runtime = invocation.surface->runtime();
  if (!runtime) return Refused(state_not_managed("runtime", invocation.name));
  return std::move(*runtime);
}

std::expected<std::shared_ptr<const session::ManagedHarnessAccounts>, shell::FrameworkRefusal>
accounts_parameter(const Invocation& invocation) {
  // A null pointer means register_accounts has not been called yet (or was called with null), and
  // that case becomes a refusal, not an error reply.
  auto accounts = invocation.surface->accounts();
  if (!accounts) return Refused(state_not_managed("accounts", invocation.name));
  return accounts;
}

shell::CommandReply error_reply(const session::GrillingCommandError& error) {
  // The runtime error's code and message are carried into the page's error answer unchanged.
  return shell::CommandErr{error.code, error.message};
}

// The literal JSON null is the answer for void results and for a folder dialog the user cancelled.
shell::CommandReply null_reply() { return shell::CommandOk{"null"}; }

namespace {

// --- The table -------------------------------------------------------------------------------

// The body of each command of contract::kCommands, in the table's order; the name only lets the
// compiler check that order.
struct Body {
  // Only bodies_follow_the_table reads this field; dispatch looks up bodies by position, not by
  // name.
  std::string_view name;
  // A TaskBody is spawned as a coroutine on the task runtime, while a MainThreadBody is called
  // synchronously inside dispatch.
  std::variant<TaskBody, MainThreadBody> run;
};

using namespace contract;
using L = session::LocalGrillingRuntime;
using M = session::ManagedGrillingRuntime;
using G = session::Grillings;
using WF = session::WorkingFolders;
using SC = session::StoreConnections;

// Converts the request's raw UUID into the typed id that the provider-connection service takes.
config::ProviderConnectionId provider_id(const base::Uuid& id) {
  return config::ProviderConnectionId{id};
}

// Operations that take their request apart first.
constexpr auto add_sqlite_store = [](L& local, const AddSqliteStoreRequest& r) {
  return local.store_connections().add_sqlite_store(r);
};
// Import and rotate differ only in their names: storing replaces any credential already there.
constexpr auto import_store_credential = [](L& local, const StoreCredentialEnvironmentRequest& r) {
  return local.store_connections().import_store_credential(r);
};
// Answers the workspace as the new selection shows it.
constexpr auto select_active_store =
    [](L& local,
       const StoreConnectionIdRequest& r) -> session::RuntimeResult<GrillingWorkspaceDto> {
  // When selection fails, its error is returned and the workspace is not read. On success, the
  // workspace is read inside the same changing step, so the answer reflects the new selection.
  if (auto selected = local.store_connections().select_active_store(r); !selected) {
    return std::unexpected(std::move(selected).error());
  }
  return local.workspace();
};
constexpr auto activate_recent_folder = [](L& local, const ActivateRecentWorkingFolderRequest& r) {
  // The service takes only the recent folder's id, so the rest of the request is dropped.
  return local.working_folders().activate_recent_working_folder(r.recent_id);
};
// This lambda takes the managed runtime, not the local one, because awaited invokes its step on
// the ManagedGrillingRuntime outside the lock and awaits the result.
constexpr auto reconcile_publication = [](M& runtime, const ReconcileSpecPublicationRequest& r) {
  return runtime.reconcile_spec_publication(r.publication_id);
};
constexpr auto reconcile_publication_intent = [](M& runtime,
                                                 const ReconcileSpecPublicationRequest& r) {
  return runtime.reconcile_spec_publication_intent(r.publication_id);
};
constexpr auto add_openai_subscription = [](L& local, const AddProviderConnectionRequest& r) {
  // Both subscription commands share one reader; the lambda alone fixes the connection kind.
  return local.provider_connections().add_provider_connection(
      r.name, config::ProviderConnectionKind::kOpenAiSubscription);
};
constexpr auto add_anthropic_subscription = [](L& local, const AddProviderConnectionRequest& r) {
  return local.provider_connections().add_provider_connection(
      r.name, config::ProviderConnectionKind::kAnthropicSubscription);
};
constexpr auto add_openrouter = [](L& local, const AddApiKeyConnectionRequest& r) {
  return local.provider_connections().add_openrouter_provider(r.name, r.api_key);
};
constexpr auto add_anthropic_api_key = [](L& local, const AddApiKeyConnectionRequest& r) {
  return local.provider_connections().add_anthropic_api_key_provider(r.name, r.api_key);
};
constexpr auto rotate_provider = [](L& local, const RotateProviderCredentialRequest& r) {
  // Only the id is converted; the api key passes through as read.
  return local.provider_connections().rotate_provider(provider_id(r.provider_connection_id),
                                                      r.api_key);
};
constexpr auto remove_provider = [](L& local, const ProviderConnectionIdRequest& r) {
  // Removal needs only the typed id of the connection.
  return local.provider_connections().remove_provider(provider_id(r.provider_connection_id));
};

// The array size is fixed to kCommands.size(), so a missing row leaves an empty name that fails
// the static_assert below. The wrapper on each row decides how it runs. awaited awaits a
// managed-runtime step. changing runs under the lock and emits a snapshot. changing_quietly runs
// under the lock without a snapshot. inspecting only reads under the lock. The import and rotate
// credential rows deliberately share import_store_credential.
constexpr std::array<Body, kCommands.size()> kBodies{{
    // Questions and answers
    {"begin_grilling", &awaited<&read_begin_grilling_request, &M::begin>},
    {"submit_grilling_answer", &awaited<&read_submit_answer_request, &M::submit_answer>},
    {"select_grilling_answer", &changing<&read_select_answer_request, &G::select_answer>},
    {"claim_grilling_thread", &changing<&read_claim_thread_request, &G::claim_thread>},
    {"reopen_grilling_thread", &changing<&read_claim_thread_request, &G::reopen_thread>},
    // Drive control
    {"drive_grilling_again", &awaited<&read_question_turn_request, &M::drive_again>},
    {"retry_grilling_drive", &awaited<&read_retry_drive_request, &M::retry_drive>},
    {"redrive_grilling_outcome", &awaited<&read_redrive_outcome_request, &M::redrive_outcome>},
    {"cancel_grilling_drive", &cancel_grilling_drive},
    {"update_grilling_runtime", &changing<&read_update_runtime_request, &G::update_runtime>},
    // Workspace, refresh, lifecycle and placement
    {"get_grilling_workspace", &get_grilling_workspace},
    {"get_grilling_detail", &changing<&read_grilling_location_request, &G::detail>},
    {"refresh_grillings", &refresh_grillings},
    {"recover_grillings", &recover_grillings},
    {"archive_grilling", &changing<&read_archive_grilling_request, &G::archive_grilling>},
    {"restore_grilling", &changing<&read_restore_grilling_request, &G::restore_grilling>},
    {"delete_grilling", &changing<&read_delete_grilling_request, &G::delete_grilling>},
    {"migrate_grilling", &changing<&read_migrate_grilling_request, &G::migrate>},
    {"pin_grilling", &changing<&read_pin_grilling_request, &G::pin_grilling>},
    {"unpin_grilling", &changing<&read_unpin_grilling_request, &G::unpin_grilling>},
    // Working folders
    {"pick_grilling_context_root", &pick_grilling_context_root},
    {"list_recent_working_folders", &list_recent_working_folders},
    {"list_grilling_recent_working_folders",
     &inspecting<&read_list_grilling_recent_working_folders_request,
                 &WF::grilling_recent_working_folders>},
    {"activate_recent_working_folder",
     &changing_quietly<&read_activate_recent_working_folder_request, activate_recent_folder>},
    {"activate_grilling_recent_working_folder",
     &changing_quietly<&read_activate_grilling_recent_working_folder_request,
                       &WF::activate_grilling_recent_working_folder>},
    {"get_grilling_working_folder",
     &inspecting<&read_grilling_location_request, &WF::working_folder>},
    {"update_grilling_working_folder",
     &changing<&read_update_working_folder_request, &WF::update_working_folder>},
    // Specs
    {"read_spec_draft", &awaited<&read_read_spec_draft_request, &M::read_spec_draft>},
    {"prepare_spec_draft", &awaited<&read_prepare_spec_draft_request, &M::prepare_spec_draft>},
    {"prepare_spec_publication",
     &awaited<&read_prepare_spec_publication_request, &M::prepare_spec_publication>},
    {"confirm_spec_publication",
     &awaited<&read_confirm_spec_publication_request, &M::confirm_spec_publication>},
    {"reconcile_spec_publication",
     &awaited<&read_reconcile_spec_publication_request, reconcile_publication>},
    {"reconcile_spec_publication_intent",
     &awaited<&read_reconcile_spec_publication_request, reconcile_publication_intent>},
    {"get_spec_auto_publication_settings", &get_spec_auto_publication_settings},
    {"set_spec_auto_publication",
     &awaited<&read_strict_set_spec_auto_publication_request, &M::set_spec_auto_publication>},
    {"pick_spec_auto_publication_github_folder", &pick_spec_auto_publication_github_folder},
    // Store Connections and their credentials
    {"list_store_connections", &list_store_connections},
    {"store_connection_status", &store_connection_status},
    {"select_active_store", &changing<&read_store_connection_id_request, select_active_store>},
    {"add_sqlite_store_connection", &changing<&read_add_sqlite_store_request, add_sqlite_store>},
    {"add_github_store_connection",
     &changing<&read_add_github_store_request, &SC::add_github_store>},
    {"add_linear_store_connection",
     &changing<&read_add_linear_store_request, &SC::add_linear_store>},
    {"update_local_store_actor_profile",
     &changing<&read_update_local_actor_profile_request, &SC::update_local_actor_profile>},
    {"remove_store_connection", &changing<&read_store_connection_id_request, &SC::remove_store>},
    {"import_store_credential_from_environment",
     &changing<&read_store_credential_environment_request, import_store_credential>},
    {"rotate_store_credential_from_environment",
     &changing<&read_store_credential_environment_request, import_store_credential>},
    {"clear_store_credential",
     &changing<&read_store_connection_id_request, &SC::clear_store_credential>},
    {"begin_github_store_login", &begin_github_store_login},
    {"begin_linear_store_login", &begin_linear_store_login},
    {"refresh_linear_store_login", &refresh_linear_store_login},
    // Provider Connections, harness accounts and capabilities
    {"list_provider_connections", &list_provider_connections},
    {"provider_connection_status", &provider_connection_status},
    {"select_active_provider_connection", &select_active_provider_connection},
    {"add_openai_subscription_connection",
     &changing<&read_add_provider_connection_request, add_openai_subscription>},
    {"add_anthropic_subscription_connection",
     &changing<&read_add_provider_connection_request, add_anthropic_subscription>},
    {"add_openrouter_connection", &changing<&read_add_api_key_connection_request, add_openrouter>},
    {"add_anthropic_api_key_connection",
     &changing<&read_add_api_key_connection_request, add_anthropic_api_key>},
    {"rotate_provider_credential",
     &changing<&read_rotate_provider_credential_request, rotate_provider>},
    {"remove_provider_connection",
     &changing<&read_provider_connection_id_request, remove_provider>},
    {"get_harness_accounts", &get_harness_accounts},
    {"recheck_harness_accounts", &recheck_harness_accounts},
    {"get_runtime_capabilities", &get_runtime_capabilities},
    // The application
    {"open_login_url", &open_login_url},
    {"reload_tarnwick_window", &reload_tarnwick_window},
    {"check_for_tarnwick_update", &check_for_tarnwick_update},
    {"apply_tarnwick_update", &apply_tarnwick_update},
}};

consteval bool bodies_follow_the_table() {
  // Compares the names index by index, so two swapped rows fail the check just as a missing row
  // does.
  for (std::size_t i = 0; i < kBodies.size(); ++i) {
    if (kBodies[i].name != kCommands[i].name) return false;
  }
  return true;
}
// This guarantees the position-based lookup in dispatch reaches the right body for every command.
static_assert(bodies_follow_the_table(), "one body per command, in the order of kCommands");

}  // namespace

// --- The surface ---------------------------------------------------------------------------------

void EventGate::emit(std::string_view event, std::string_view payload_json) {
  // Holding the mutex while emitting means close cannot clear the platform in the middle of a
  // call. Once close has run, every later emit does nothing.
  std::lock_guard lock(mutex_);
  if (platform_ != nullptr) platform_->emit(event, payload_json);
}

void EventGate::close() {
  std::lock_guard lock(mutex_);
  // After this, events from tasks still running are dropped instead of reaching the platform.
  platform_ = nullptr;
}

CommandSurface::CommandSurface(async::Runtime& tasks, shell::Platform& platform)
    : tasks_(tasks), platform_(platform), events_(std::make_shared<EventGate>(platform)) {}

void CommandSurface::shutdown() {
  // Events are closed before drives are cancelled, so anything a cancelled drive emits is dropped.
  // When no runtime was registered, only the gate is closed.
  events_->close();
  if (auto runtime = this->runtime()) runtime->cancel_all_drives();
}

void CommandSurface::register_runtime(session::ManagedGrillingRuntime runtime) {
  std::lock_guard lock(mutex_);
  // emplace replaces any runtime registered earlier; copies already handed out by runtime() keep
  // working independently.
  runtime_.emplace(std::move(runtime));
}

std::optional<session::ManagedGrillingRuntime> CommandSurface::runtime() const {
  std::lock_guard lock(mutex_);
  // Callers get their own copy and use it after the lock is released, so the mutex is never held
  // across a command's work.
  return runtime_;
}

void CommandSurface::register_accounts(
    std::shared_ptr<const session::ManagedHarnessAccounts> accounts) {
  std::lock_guard lock(mutex_);
  accounts_ = std::move(accounts);
}

std::shared_ptr<const session::ManagedHarnessAccounts> CommandSurface::accounts() const {
  std::lock_guard lock(mutex_);
  return accounts_;
}

void CommandSurface::dispatch(shell::CommandRequest request, shell::ReplySink reply) {
  // An unknown name is answered with command_not_found, and no body runs.
  const contract::CommandEntry* command = contract::find_command(request.name);
  if (command == nullptr) {
    reply(shell::command_not_found(request.name));
    return;
  }
  // The page writes its arguments with JSON.stringify; anything else is the caller's fault.
  json::Value args = json::Value::Object{};
  // An empty argument string counts as an empty object. A string like "[1]" parses but is not an
  // object, so it is refused with an invalid_type message naming "a map".
  if (!request.args.empty()) {
    auto parsed = json::parse(request.args);
    if (!parsed) {
      reply(invalid_argument("args", command->name, parsed.error().message));
      return;
    }
    if (!parsed->is_object()) {
      reply(invalid_argument("args", command->name,
                             json::errors::invalid_type(*parsed, "a map").message));
      return;
    }
    args = std::move(*parsed);
  }
  Invocation invocation{command->name, std::move(args), this};

  // find_command returns a pointer into kCommands, so subtracting data() gives that command's
  // index. The static_assert guarantees the kBodies entry at the same index is its body.
  const auto& run = kBodies[static_cast<std::size_t>(command - contract::kCommands.data())].run;
  // A main-thread body answers before dispatch returns, and no task is spawned.
  if (const auto* body = std::get_if<MainThreadBody>(&run)) {
    reply((*body)(invocation));
    return;
  }
  const TaskBody body = std::get<TaskBody>(run);
  // The sink is shared so that a task the runtime refuses to start can still be answered here.
  auto sink = std::make_shared<shell::ReplySink>(std::move(reply));
  const bool started =
      tasks_.spawn([body, sink, name = invocation.name,
                    invocation = std::move(invocation)]() mutable -> asio::awaitable<void> {
        // The answer starts as runtime_unavailable, so a body that throws before producing an
        // answer still replies with that error.
        shell::CommandReply answer = error_reply(session::runtime_unavailable());
        try {
          auto run = body(std::move(invocation));
          answer = co_await std::move(run);
        } catch (...) {
          // A body that throws still answers, so the page's call never hangs.
          base::log::error("command " + std::string(name) +
                           " threw: " + base::log::current_exception_text());
        }
        (*sink)(std::move(answer));
      });
  // When spawn reports it did not start the task, the page is answered here with
  // runtime_unavailable.
  if (!started) (*sink)(error_reply(session::runtime_unavailable()));
}

void CommandSurface::handle_menu_event(std::string_view id) {
  // The app-refresh menu item runs kAppRefreshScript in the main window by its label. A false
  // result is only logged.
  if (id == shell::kMenuAppRefreshRequest) {
    // The page reloads its own data; the window itself stays as it is.
    if (!platform_.evaluate_script(shell::kMainWindow.label, kAppRefreshScript)) {
      base::log::warning("Tarnwick reload request found no main webview window");
    }
    return;
  }
  if (id == shell::kMenuRefreshStores) {
    // With no runtime registered, the store-refresh menu item does nothing.
    auto runtime = this->runtime();
    if (!runtime) return;
    tasks_.spawn([runtime = std::move(*runtime)]() -> asio::awaitable<void> {
      // The refresh result is discarded; a menu item has no caller to answer.
      auto refresh = runtime.refresh();
      (void)co_await std::move(refresh);
    });
  }
}

}  // namespace tarnwick::commands
