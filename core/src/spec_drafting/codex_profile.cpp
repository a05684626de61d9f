/*
 * Defines the containment profile for codex spec runs: configuration overrides passed as "-c"
 * pairs, every known feature passed as "--disable", the features the catalogue must still report
 * enabled, and the environment names removed from each contained run. codex_spec_profile_args
 * builds the argument list that the probe appends after its subcommand words. The probe checks the
 * tool's catalogue against kFeatures and kReportedEnabled name by name, so changing either table
 * without matching the tool makes every probe fail. The containment environment sets nothing and
 * only removes names.
 */
#include "spec_drafting/codex_profile.h"

#include <algorithm>
#include <array>

#include "config/credential_variables.h"

namespace tarnwick::spec_drafting {

namespace {

// Each entry becomes the single value after one "-c", in this order. The network is disabled,
// approvals never happen, and project documents, skills, context blocks, developer instructions,
// servers, web search, update checks, analytics and telemetry exporters are switched off.
constexpr std::string_view kOverrides[] = {
    "permissions.tarnwick_spec={workspace_roots={read=true,write=false},network={enabled=false}}",
    R"(default_permissions="tarnwick_spec")",
    R"(approval_policy="never")",
    "allow_login_shell=false",
    R"(shell_environment_policy.inherit="none")",
    "project_doc_max_bytes=0",
    "skills.include_instructions=false",
    "include_environment_context=false",
    "include_permissions_instructions=false",
    "include_apps_instructions=false",
    "include_collaboration_mode_instructions=false",
    R"(developer_instructions="")",
    "mcp_servers={}",
    "tools.web_search=false",
    "check_for_update_on_startup=false",
    "analytics.enabled=false",
    R"(otel.exporter="none")",
    R"(otel.metrics_exporter="none")",
    R"(otel.trace_exporter="none")",
    "otel.log_user_prompt=false",
};
// Compilation fails if entries change without kCodexProfileOverrideCount following.
static_assert(std::size(kOverrides) == kCodexProfileOverrideCount);

// The array's size is fixed by kCodexFeatureCount. This order is the order of the "--disable"
// arguments, while the catalogue check only tests membership.
constexpr std::array<std::string_view, kCodexFeatureCount> kFeatures = {
    "apply_patch_freeform",
    "apply_patch_streaming_events",
    "apps",
    "apps_mcp_path_override",
    "artifact",
    "auth_elicitation",
    "browser_use",
    "browser_use_external",
    "browser_use_full_cdp_access",
    "chronicle",
    "code_mode",
    "code_mode_buffered_exec",
    "code_mode_host",
    "code_mode_only",
    "codex_git_commit",
    "collaboration_modes",
    "computer_use",
    "concurrent_reasoning_summaries",
    "current_time_reminder",
    "default_mode_request_user_input",
    "deferred_executor",
    "deferred_tool_world_state",
    "elevated_windows_sandbox",
    "enable_fanout",
    "enable_mcp_apps",
    "enable_request_compression",
    "exec_permission_approvals",
    "executed_tool_call_metadata",
    "executor_capability_discovery",
    "experimental_windows_sandbox",
    "external_agent_memory_import",
    "external_migration",
    "fast_mode",
    "goals",
    "guardian_approval",
    "guardianv2",
    "hooks",
    "image_detail_original",
    "image_generation",
    "in_app_browser",
    "in_app_updates",
    "item_ids",
    "js_repl",
    "js_repl_tools_only",
    "local_thread_store_compression",
    "mcp_2026_07_28",
    "memories",
    "mentions_v2",
    "multi_agent",
    "multi_agent_mode",
    "multi_agent_v2",
    "network_proxy",
    "non_prefixed_mcp_tool_names",
    "personality",
    "plugin_hooks",
    "plugin_sharing",
    "plugins",
    "prevent_idle_sleep",
    "realtime_conversation",
    "recommended_plugins",
    "remote_compaction_v2",
    "remote_control",
    "remote_models",
    "remote_plugin",
    "request_permissions_tool",
    "request_rule",
    "resize_all_images",
    "respect_system_proxy",
    "responses_websockets",
    "responses_websockets_v2",
    "rollout_budget",
    "runtime_metrics",
    "search_tool",
    "secret_auth_storage",
    "shell_snapshot",
    "shell_tool",
    "shell_zsh_fork",
    "skill_env_var_dependency_prompt",
    "skill_mcp_dependency_install",
    "skill_search",
    "sqlite",
    "standalone_web_search",
    "steer",
    "terminal_resize_reflow",
    "terminal_visualization_instructions",
    "token_budget",
    "tool_call_mcp_elicitation",
    "tool_search",
    "tool_search_always_defer_mcp_tools",
    "tool_suggest",
    "tui_app_server",
    "unavailable_dummy_tools",
    "undo",
    "unified_exec",
    "unified_exec_zsh_fork",
    "use_agent_identity",
    "use_legacy_landlock",
    "use_linux_sandbox_bwrap",
    "web_search_cached",
    "web_search_request",
    "workspace_dependencies",
    "workspace_owner_usage_nudge",
};

// These stay on whatever the switches say; the probe checks that they still do.
constexpr std::string_view kReportedEnabled[] = {
    "item_ids",
    "resize_all_images",
    "terminal_resize_reflow",
    "tool_search_always_defer_mcp_tools",
    "tui_app_server",
};

// Credentials, endpoints, proxies and log switches the application's own environment may carry;
// none of them may steer a contained run.
constexpr std::string_view kRemovedNames[] = {
    "OPENAI_API_KEY", "OPENROUTER_API_KEY", "CODEX_API_KEY", "OPENAI_BASE_URL", "OPENAI_ORG_ID",
    "OPENAI_PROJECT_ID", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "RUST_LOG",
    "CODEX_LOG", "DEBUG",
};
// Compilation fails if a name is added or dropped without updating this count.
static_assert(std::size(kRemovedNames) == 13);

}  // namespace

// Both spans view static tables, so they stay valid for the whole program.
std::span<const std::string_view, kCodexFeatureCount> codex_feature_names() { return kFeatures; }

std::span<const std::string_view> codex_features_reported_enabled() { return kReportedEnabled; }

// Emits each override as "-c" and its value, then each feature as "--disable" and its name, so the
// overrides always come before the feature switches.
std::vector<std::string> codex_spec_profile_args() {
  std::vector<std::string> args;
  args.reserve(kCodexProfileArgCount);
  for (std::string_view value : kOverrides) {
    args.emplace_back("-c");
    args.emplace_back(value);
  }
  for (std::string_view feature : kFeatures) {
    args.emplace_back("--disable");
    args.emplace_back(feature);
  }
  return args;
}

// `set` stays empty. containment_remove_list merges kRemovedNames with the GitHub token variables,
// `credential_variables` and every OTEL_ name present, sorted in byte order without duplicates.
SpecEnvironment codex_spec_containment_environment(
    const std::vector<std::string>& environment_names,
    const std::vector<std::string>& credential_variables) {
  SpecEnvironment env;
  env.remove = containment_remove_list(kRemovedNames, environment_names, credential_variables);
  return env;
}

// Reads the live environment names on each call, so names added since the last call are also
// removed.
SpecEnvironment codex_spec_containment_environment() {
  return codex_spec_containment_environment(process_environment_names(),
                                            config::credential_variables::names());
}

}  // namespace tarnwick::spec_drafting
