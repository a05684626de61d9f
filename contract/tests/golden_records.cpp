/*
 * Builds the golden records. Each pairs a name and the described type name with the exact compact
 * JSON that to_json must produce for a value built here. Shared parts are given once as a builder
 * function and a matching text constant, and larger texts are concatenated from smaller ones, so a
 * layout change in one part shows in every record that holds it. golden_records builds the list
 * once on first use. golden_fixture turns it into the pretty-printed array that the fixture test
 * compares with the checked-in file.
 */
#include "golden_records.h"

#include <limits>

#include "contract/requests.h"

namespace tarnwick::contract::testing {

namespace {

// Stores the type name from json::describe with the expected text, and moves the value into a
// lambda, so each Golden owns its value and renders it with to_json only when called; nothing is
// written while the list is built.
template <class T>
Golden golden(std::string name, T value, std::string expected) {
  return Golden{std::move(name), json::describe<T>().name, std::move(expected),
                [value = std::move(value)] { return to_json(value); }};
}

// --- Shared parts, each with its text -----------------------------------------------------

RuntimeSelectionDto selection() {
  // Positional initialisation follows the member order of RuntimeSelectionDto, which the text
  // below spells out: harness, provider, providerConnectionId, model, reasoningLevel.
  return {"codex", "openai_subscription", "4f7c2a9e-8d1b-4c3a-9e2f-1a2b3c4d5e6f", "gpt-5-codex",
          "high"};
}
// Spliced into every larger text that holds a runtime selection, so a change in the selection
// layout is made here once.
const std::string kGoldenSelection =
    R"({"harness":"codex","provider":"openai_subscription",)"
    R"("providerConnectionId":"4f7c2a9e-8d1b-4c3a-9e2f-1a2b3c4d5e6f","model":"gpt-5-codex",)"
    R"("reasoningLevel":"high"})";

// Only id and target are set; the text records the defaults of every other member: status "due",
// null optionals and superseded false.
DriveDto drive_not_run() { return DriveDto{.id = "d-1", .target = DriveTargetDto::kInitial}; }
const std::string kDriveNotRun =
    R"({"id":"d-1","target":"initial","threadId":null,"turn":null,"status":"due",)"
    R"("failureMessage":null,"execution":null,"superseded":false,"result":null})";

// Sets every member so that each key of DriveDto carries a value. The usage figures are
// positional: 1200 input, 300 cached input, 450 output and 120 reasoning output tokens, then 8125
// estimated USD micros, in that order in the text. The result is a question drive holding a
// spawned thread and two assessments, one still open and one resolved.
DriveDto drive_full() {
  return DriveDto{
      .id = "d-2",
      .target = DriveTargetDto::kQuestion,
      .thread_id = "t-1",
      .turn = 2,
      .status = DriveStatusDto::kFailed,
      .failure_message = "Agent stopped early.",
      .execution =
          DriveExecutionRecordDto{
              selection(), DriveUsageReportedDto{1200, 300, 450, 120, 8125,
                                                 DriveUsageScopeDto::kHarnessConversationTotal}},
      .superseded = true,
      .result = QuestionDriveResultDto{
          SpawnQuestionThreadResultDto{"t-1", "Rollout", "Who owns the rollout?", "ana",
                                       "Owned by platform."},
          {StillOpenAssessmentDto{"t-2", 1}, ResolvedAssessmentDto{"t-3", 4, "Settled."}}}};
}
// Variants are written as flat objects tagged by "kind" at each level: the result, its primary
// result and every related assessment. "usage" is tagged by "state" instead.
const std::string kDriveFull =
    R"({"id":"d-2","target":"question","threadId":"t-1","turn":2,"status":"failed",)"
    R"("failureMessage":"Agent stopped early.","execution":{"runtimeSelection":)" +
    kGoldenSelection +
    R"(,"usage":{"state":"reported","inputTokens":1200,"cachedInputTokens":300,)"
    R"("outputTokens":450,"reasoningOutputTokens":120,"estimatedUsdMicros":8125,)"
    R"("scope":"harnessConversationTotal"}},"superseded":true,"result":{"kind":"questionDrive",)"
    R"("primary":{"kind":"spawnQuestionThread","sourceThreadId":"t-1","title":"Rollout",)"
    R"("body":"Who owns the rollout?","routedTo":"ana","resolvedUnderstanding":"Owned by platform."},)"
    R"("relatedQuestionAssessments":[{"kind":"stillOpen","threadId":"t-2","turn":1},)"
    R"({"kind":"resolved","threadId":"t-3","turn":4,"understanding":"Settled."}]}})";

// The three ids stay fixed and only the status varies. execution_text writes the status string it
// is given, so a caller passes the wire spelling, e.g. kWaitingForConnection with
// "waiting_for_connection".
DriveExecutionDto execution(DriveExecutionStatusDto status) {
  return {"s-1", "g-1", "d-1", status};
}
std::string execution_text(std::string_view status) {
  return R"({"storeConnectionId":"s-1","grillingId":"g-1","driveId":"d-1","status":")" +
         std::string(status) + R"("})";
}

// Leaves choice_response, attachments, the warning and selected at their defaults, written as
// null, [], null and false.
AnswerDto answer_minimal() {
  return AnswerDto{.id = "ans-2", .answerer = "cy", .body = "Two.", .order = 4};
}
const std::string kAnswerMinimal =
    R"({"id":"ans-2","answerer":"cy","body":"Two.","choiceResponse":null,"attachments":[],)"
    R"("attachmentRejectionWarning":null,"order":4,"selected":false})";

// Sets every member: a choice response with custom text, one 512-byte attachment and a warning.
AnswerDto answer_full() {
  return AnswerDto{.id = "ans-1",
                   .answerer = "ben",
                   .body = "Three.",
                   .choice_response = ChoiceAnswerResponseDto{{"o-2"}, "Plus enterprise"},
                   .attachments = {{"a-2", "tiers.png", "image/png", 512}},
                   .attachment_rejection_warning = "One file was too large.",
                   .order = 3,
                   .selected = true};
}
// The attachment is written with the keys id, name, mediaType and sizeBytes, in the order of the
// positional initialiser above.
const std::string kAnswerFull =
    R"({"id":"ans-1","answerer":"ben","body":"Three.","choiceResponse":)"
    R"({"selectedOptionIds":["o-2"],"customResponse":"Plus enterprise"},)"
    R"("attachments":[{"id":"a-2","name":"tiers.png","mediaType":"image/png","sizeBytes":512}],)"
    R"("attachmentRejectionWarning":"One file was too large.","order":3,"selected":true})";

// Sets only what has no default. The text shows the rest: empty lists, attachmentBytesUsed 0,
// isAuthor false, lifecycle "active", copyState "authoritative" and null optionals.
GrillingDto grilling_minimal() {
  return GrillingDto{.id = "g-1",
                     .store_connection_id = "s-1",
                     .title = "Launch plan",
                     .brief = "Plan the launch.",
                     .author = "ana",
                     .runtime_selection = selection()};
}
const std::string kGrillingMinimal =
    R"({"id":"g-1","storeConnectionId":"s-1","title":"Launch plan","brief":"Plan the launch.",)"
    R"("briefAttachments":[],"attachmentBytesUsed":0,"author":"ana","isAuthor":false,)"
    R"("runtimeSelection":)" +
    kGoldenSelection +
    R"(,"lifecycle":"active","copyState":"authoritative","copyStoreConnectionId":null,)"
    R"("pendingAnswerSelectionTurn":null,"threads":[],"drives":[],"outcome":null,"complete":false})";

// Covers an archived Grilling in a staged migration with one resolved thread of two questions: the
// first free-text and superseded, the second multiple-choice with both answers.
GrillingDto grilling_full() {
  QuestionDto free_text{.thread_id = "t-1",
                        .turn = 1,
                        .number = 1,
                        .presentation = FreeTextPresentationDto{},
                        .body = "How many tiers?",
                        .superseded = true};
  QuestionDto choice{
      .thread_id = "t-1",
      .turn = 2,
      .number = 2,
      .presentation =
          MultipleChoicePresentationDto{
              {{"o-1", "Two"}, {"o-2", "Three"}}, true, ChoiceSelectionModeDto::kMultiple},
      .body = "Which tiers?",
      .routed_to = "ben",
      .selected_answer_id = "ans-1",
      .produced_by_drive_id = "d-2",
      .answers = {answer_full(), answer_minimal()}};
  QuestionThreadDto thread{.id = "t-1",
                           .title = "Tiers",
                           .state = QuestionThreadStateDto::kResolved,
                           .understanding = "Three tiers.",
                           .resolution_source_drive_id = "d-2",
                           .questions = {free_text, choice}};
  return GrillingDto{.id = "g-2",
                     .store_connection_id = "s-1",
                     .title = "Pricing",
                     .brief = "Line one\nLine two",
                     .brief_attachments = {{"a-1", "notes.md", "text/markdown", 2048}},
                     .attachment_bytes_used = 2048,
                     .author = "ana",
                     .is_author = true,
                     .runtime_selection = selection(),
                     .lifecycle = GrillingLifecycleDto::kArchived,
                     .copy_state = StoreCopyStateDto::kMigrationStaged,
                     .copy_store_connection_id = "s-2",
                     .pending_answer_selection_turn = QuestionTurnDto{"t-1", 1},
                     .threads = {thread},
                     .drives = {drive_not_run()},
                     .outcome = "Raise prices.",
                     .complete = true};
}
// The brief literal in grilling_full holds a real newline, while this raw string holds a backslash
// and n, the escape the writer must produce. The presentation keys "allow_custom_response" and
// "selection_mode" and the values "free_text", "multiple_choice" and "migration_staged" are
// snake_case while the other keys are camelCase; the golden fixes the layout as it stands.
const std::string kGrillingFull =
    R"({"id":"g-2","storeConnectionId":"s-1","title":"Pricing","brief":"Line one\nLine two",)"
    R"("briefAttachments":[{"id":"a-1","name":"notes.md","mediaType":"text/markdown","sizeBytes":2048}],)"
    R"("attachmentBytesUsed":2048,"author":"ana","isAuthor":true,"runtimeSelection":)" +
    kGoldenSelection +
    R"(,"lifecycle":"archived","copyState":"migration_staged","copyStoreConnectionId":"s-2",)"
    R"("pendingAnswerSelectionTurn":{"threadId":"t-1","turn":1},"threads":[{"id":"t-1",)"
    R"("title":"Tiers","state":"resolved","understanding":"Three tiers.",)"
    R"("resolutionSourceDriveId":"d-2","superseded":false,"questions":[)"
    R"({"threadId":"t-1","turn":1,"number":1,"presentation":{"kind":"free_text"},)"
    R"("body":"How many tiers?","routedTo":null,"selectedAnswerId":null,"producedByDriveId":null,)"
    R"("superseded":true,"answers":[]},)"
    R"({"threadId":"t-1","turn":2,"number":2,"presentation":{"kind":"multiple_choice",)"
    R"("options":[{"id":"o-1","label":"Two"},{"id":"o-2","label":"Three"}],)"
    R"("allow_custom_response":true,"selection_mode":"multiple"},"body":"Which tiers?",)"
    R"("routedTo":"ben","selectedAnswerId":"ans-1","producedByDriveId":"d-2","superseded":false,)"
    R"("answers":[)" +
    kAnswerFull + "," + kAnswerMinimal + R"(]}]}],"drives":[)" + kDriveNotRun +
    R"(],"outcome":"Raise prices.","complete":true})";

// The text of GrillingDeletionPolicyDto::default_policy(). It is reused by each record that leaves
// deletion at its default or passes default_policy() directly, so a change there shows up in all
// of them.
const std::string kDefaultDeletion =
    R"({"mode":"unsupported","actionLabel":"Delete unavailable",)"
    R"("confirmation":"This Store does not support deleting Grillings.",)"
    R"("receipt":"The Grilling was not deleted.","retentionDays":null})";

// Leaves current user, actor, deletion, credential_required and available unset, so they are
// written as null, null, the default policy, false and false.
StoreConnectionDto store_sqlite() {
  return StoreConnectionDto{
      .id = "s-1",
      .name = "Local",
      .configuration = SqliteStoreConfigurationDto{"/home/ana/grillings.db", "default"},
      .credential_present = true,
      .availability_message = "The database file could not be opened.",
      .login = {std::string(kStoreLoginNotRequired), std::nullopt}};
}
// The configuration is written flat with its tag first:
// {"kind":"sqlite","path":...,"profile":...}.
const std::string kStoreSqlite =
    R"({"id":"s-1","name":"Local","currentUser":null,"currentActor":null,"deletion":)" +
    kDefaultDeletion +
    R"(,"configuration":{"kind":"sqlite","path":"/home/ana/grillings.db","profile":"default"},)"
    R"("credentialRequired":false,"credentialPresent":true,"available":false,)"
    R"("availabilityMessage":"The database file could not be opened.",)"
    R"("login":{"state":"not_required","message":null}})";

// A signed-in Linear connection: actor present, a recoverable policy with 30 retention days, and
// an OAuth configuration with all four endpoints.
StoreConnectionDto store_linear_oauth() {
  return StoreConnectionDto{
      .id = "s-2",
      .name = "Team Linear",
      .current_user = "u-42",
      .current_actor =
          StoreActorProfileDto{"u-42", "Ana Lopez", "https://avatars.example/ana.png", "AL"},
      .deletion = {DeletionModeDto::kRecoverable, "Move to trash",
                   "Move this Grilling to the trash?", "The Grilling is in the trash.", 30},
      .configuration =
          LinearStoreConfigurationDto{
              "team-7", "https://api.linear.app", std::string(kCredentialKindOauthToken),
              LinearOAuthConfigurationDto{"client-1", "http://127.0.0.1:53682/callback",
                                          "https://linear.app/oauth/authorize",
                                          "https://api.linear.app/oauth/token"}},
      .credential_required = true,
      .credential_present = true,
      .available = true,
      .login = {std::string(kStoreLoginReady), std::nullopt}};
}
// The nested "oauth" object follows "credentialKind", in table order.
const std::string kStoreLinearOauth =
    R"({"id":"s-2","name":"Team Linear","currentUser":"u-42","currentActor":{"stableId":"u-42",)"
    R"("displayName":"Ana Lopez","avatar":"https://avatars.example/ana.png","initials":"AL"},)"
    R"("deletion":{"mode":"recoverable","actionLabel":"Move to trash",)"
    R"("confirmation":"Move this Grilling to the trash?","receipt":"The Grilling is in the trash.",)"
    R"("retentionDays":30},"configuration":{"kind":"linear","teamId":"team-7",)"
    R"("apiBase":"https://api.linear.app","credentialKind":"oauth_token","oauth":{)"
    R"("clientId":"client-1","redirectUri":"http://127.0.0.1:53682/callback",)"
    R"("authorizationEndpoint":"https://linear.app/oauth/authorize",)"
    R"("tokenEndpoint":"https://api.linear.app/oauth/token"}},"credentialRequired":true,)"
    R"("credentialPresent":true,"available":true,"availabilityMessage":null,)"
    R"("login":{"state":"ready","message":null}})";

// Positional in table order: id, name, harness, provider, kind, credential status, runtime
// available.
ProviderConnectionDto provider() {
  return {"p-1",
          "OpenRouter",
          "codex",
          "openrouter",
          ProviderConnectionKindDto::kOpenrouterApiKey,
          ProviderCredentialStatusDto::kPresent,
          true};
}
const std::string kProvider =
    R"({"id":"p-1","name":"OpenRouter","harness":"codex","provider":"openrouter",)"
    R"("kind":"openrouter_api_key","credentialStatus":"present","runtimeAvailable":true})";

// The context root is empty and both lists are empty, written as null and [].
RuntimeCapabilityChainDto runtime_unavailable() {
  return {std::string(kRuntimeUnavailable), "No agent harness is installed.", std::nullopt, {}, {}};
}
const std::string kRuntimeUnavailableText =
    R"({"state":"unavailable","message":"No agent harness is installed.","contextRoot":null,)"
    R"("harnesses":[],"providerConnections":[]})";

// One harness and one provider connection with two models; the second model has no reasoning
// levels and no default, written as [] and null.
RuntimeCapabilityChainDto runtime_ready() {
  return {
      std::string(kRuntimeReady),
      "Ready.",
      "/home/ana/work",
      {{"codex", "Codex", {"openai_subscription", "openrouter"}, {"low", "medium", "high"}, true}},
      {{"p-1",
        "openrouter",
        true,
        {{"gpt-5-codex", "GPT-5 Codex", {"low", "high"}, "high"},
         {"o4-mini", "o4 mini", {}, std::nullopt}}}}};
}
const std::string kRuntimeReadyText =
    R"({"state":"ready","message":"Ready.","contextRoot":"/home/ana/work","harnesses":[)"
    R"({"id":"codex","displayName":"Codex","providers":["openai_subscription","openrouter"],)"
    R"("reasoningLevels":["low","medium","high"],"supportsResume":true}],)"
    R"("providerConnections":[{"providerConnectionId":"p-1","provider":"openrouter",)"
    R"("available":true,"models":[{"id":"gpt-5-codex","displayName":"GPT-5 Codex",)"
    R"("reasoningLevels":["low","high"],"defaultReasoningLevel":"high"},{"id":"o4-mini",)"
    R"("displayName":"o4 mini","reasoningLevels":[],"defaultReasoningLevel":null}]}]})";

// The visibility is written as the exact string given; parentNameWithOwner is null for a
// repository that is not a fork.
SpecRepositoryDto repository() {
  return {"github.com", "acme/plans", "PRIVATE", false, std::nullopt};
}
const std::string kRepository =
    R"({"host":"github.com","nameWithOwner":"acme/plans","visibility":"PRIVATE","isFork":false,)"
    R"("parentNameWithOwner":null})";

// A fork carries the parent's nameWithOwner.
SpecRepositoryDto fork() { return {"github.com", "ana/plans", "PUBLIC", true, "acme/plans"}; }
const std::string kFork =
    R"({"host":"github.com","nameWithOwner":"ana/plans","visibility":"PUBLIC","isFork":true,)"
    R"("parentNameWithOwner":"acme/plans"})";

// The GitHub destination nests the whole repository record under "repository", while the Linear
// destination holds its two ids directly.
SpecPublicationDestinationDto github_destination() {
  return GithubPublicationDestinationDto{repository()};
}
const std::string kGithubDestination = R"({"kind":"github","repository":)" + kRepository + "}";

SpecPublicationDestinationDto linear_destination() {
  return LinearPublicationDestinationDto{"s-2", "team-7"};
}
const std::string kLinearDestination =
    R"({"kind":"linear","storeConnectionId":"s-2","teamId":"team-7"})";

// Artifacts are tagged by "kind" and differ in their key: the GitHub one has a number, the Linear
// one an identifier.
SpecPublicationArtifactDto github_artifact() {
  return GithubIssueArtifactDto{42, "https://github.com/acme/plans/issues/42"};
}
const std::string kGithubArtifact =
    R"({"kind":"githubIssue","issueNumber":42,"issueUrl":"https://github.com/acme/plans/issues/42"})";

SpecPublicationArtifactDto linear_artifact() {
  return LinearIssueArtifactDto{"ENG-7", "https://linear.app/acme/issue/ENG-7"};
}
const std::string kLinearArtifact =
    R"({"kind":"linearIssue","issueIdentifier":"ENG-7","issueUrl":"https://linear.app/acme/issue/ENG-7"})";

// Pairs a Grilling id with the id of its outcome Drive.
SpecOutcomeRevisionDto revision() { return {"g-2", "d-8"}; }
const std::string kRevision = R"({"grillingId":"g-2","outcomeDriveId":"d-8"})";

// Only draft id, revision and state are set; editVersion defaults to 0 and the three optionals are
// null.
SpecDraftSummaryDto summary_minimal() {
  return SpecDraftSummaryDto{
      .draft_id = "sd-1", .revision = {"g-1", "d-9"}, .state = SpecDraftStateDto::kFailed};
}
const std::string kSummaryMinimal =
    R"({"draftId":"sd-1","revision":{"grillingId":"g-1","outcomeDriveId":"d-9"},"state":"failed",)"
    R"("editVersion":0,"publication":null,"publicationNotice":null,"failureReason":null})";

// Every optional is set: a pending publication and a historical-conflict notice naming two
// destinations.
SpecDraftSummaryDto summary_full() {
  return SpecDraftSummaryDto{
      .draft_id = "sd-2",
      .revision = revision(),
      .state = SpecDraftStateDto::kReady,
      .edit_version = 3,
      .publication = PublicationPendingDto{"pub-1", github_destination()},
      .publication_notice =
          HistoricalConflictNoticeDto{2, {github_destination(), linear_destination()}},
      .failure_reason = "The generator stopped."};
}
// "publication" is tagged by "state" and "publicationNotice" by "kind".
const std::string kSummaryFull =
    R"({"draftId":"sd-2","revision":)" + kRevision +
    R"(,"state":"ready","editVersion":3,"publication":{"state":"pending","publicationId":"pub-1",)"
    R"("destination":)" +
    kGithubDestination +
    R"(},"publicationNotice":{"kind":"historicalConflict","intentCount":2,)"
    R"("destinations":[)" +
    kGithubDestination + "," + kLinearDestination +
    R"(]},"failureReason":"The generator stopped."})";

// Only routing and authorship vary. queue_ref_text takes both as raw JSON, so a routed entry
// passes a quoted string such as R"("x")" and an unrouted one passes "null".
QuestionQueueRefDto queue_ref(std::optional<std::string> routed_to, bool is_author) {
  return {"s-1",    "g-1", "t-1", 2, "Launch plan", "Tiers", "Which tiers?", std::move(routed_to),
          is_author};
}
std::string queue_ref_text(std::string_view routed_to, std::string_view is_author) {
  return R"({"storeConnectionId":"s-1","grillingId":"g-1","threadId":"t-1","turn":2,)"
         R"("grillingTitle":"Launch plan","threadTitle":"Tiers","question":"Which tiers?",)"
         R"("routedTo":)" +
         std::string(routed_to) + R"(,"isAuthor":)" + std::string(is_author) + "}";
}

// Sets only the connections and the runtime. Everything else keeps its default, including sequence
// 0 and spec_effects with publish and reconcile both false.
GrillingWorkspaceDto workspace_without_store() {
  return GrillingWorkspaceDto{.store_connections = {store_sqlite()},
                              .provider_connections = {provider()},
                              .runtime = runtime_unavailable()};
}
const std::string kWorkspaceWithoutStore =
    R"({"sequence":0,"activeStoreConnectionId":null,"activeProviderConnectionId":null,"grillings":[],)"
    R"("archivedGrillings":[],"authoredGrillingIds":[],"pinnedGrillingIds":[],"routedThreads":[],)"
    R"("openPoolThreads":[],"storeFailures":[],"storeConnections":[)" +
    kStoreSqlite + R"(],"providerConnections":[)" + kProvider +
    R"(],"specDrafts":[],"specOutcomeCapabilities":[],)"
    R"("specEffects":{"publish":false,"reconcile":false},"runtime":)" +
    kRuntimeUnavailableText + "}";

GrillingWorkspaceDto workspace_full() {
  return GrillingWorkspaceDto{
      // Past 2^32: the number is written and read whole.
      .sequence = 4294967301,
      .active_store_connection_id = "s-1",
      .active_provider_connection_id = "p-1",
      .grillings = {grilling_minimal()},
      .archived_grillings = {grilling_full()},
      .authored_grilling_ids = {"g-2"},
      .pinned_grilling_ids = {"g-1"},
      .routed_threads = {queue_ref("ana", true)},
      .open_pool_threads = {queue_ref(std::nullopt, false)},
      .store_failures = {{"provider-connections", "The Provider Connections could not be read."}},
      .store_connections = {store_sqlite(), store_linear_oauth()},
      .provider_connections = {provider()},
      .spec_drafts = {summary_minimal(), summary_full()},
      .spec_outcome_capabilities = {{"g-2", "d-8", true}},
      .spec_effects = {true, false},
      .runtime = runtime_ready()};
}
// The sequence appears as the full decimal 4294967301, that is 2^32 + 5; a value cut to 32 bits
// would read 5.
const std::string kWorkspaceFull =
    R"({"sequence":4294967301,"activeStoreConnectionId":"s-1","activeProviderConnectionId":"p-1","grillings":[)" +
    kGrillingMinimal + R"(],"archivedGrillings":[)" + kGrillingFull +
    R"(],"authoredGrillingIds":["g-2"],"pinnedGrillingIds":["g-1"],"routedThreads":[)" +
    queue_ref_text(R"("ana")", "true") + R"(],"openPoolThreads":[)" +
    queue_ref_text("null", "false") +
    R"(],"storeFailures":[{"storeConnectionId":"provider-connections",)"
    R"("message":"The Provider Connections could not be read."}],"storeConnections":[)" +
    kStoreSqlite + "," + kStoreLinearOauth + R"(],"providerConnections":[)" + kProvider +
    R"(],"specDrafts":[)" + kSummaryMinimal + "," + kSummaryFull +
    R"(],"specOutcomeCapabilities":[{"grillingId":"g-2","outcomeDriveId":"d-8",)"
    R"("generationAvailable":true}],"specEffects":{"publish":true,"reconcile":false},"runtime":)" +
    kRuntimeReadyText + "}";

// The order of the calls below is the order of the fixture's entries, so adding, moving or
// renaming one changes the checked-in fixture and means rewriting it.
std::vector<Golden> build() {
  using S = DriveExecutionStatusDto;
  std::vector<Golden> out;
  // Each Golden is moved in, keeping its lambda's captured value without another copy.
  auto add = [&out](Golden g) { out.push_back(std::move(g)); };

  // Conventions and runtime selection.
  add(golden("runtime selection", selection(), kGoldenSelection));
  // The grilling id goes through parse_uuid and is written back as the same lowercase hyphenated
  // text.
  add(golden("update runtime request",
             UpdateRuntimeRequest{"s-1", *base::parse_uuid("9b2e4c6a-1d3f-4a5b-8c7d-0e1f2a3b4c5d"),
                                  selection()},
             R"({"storeConnectionId":"s-1","grillingId":"9b2e4c6a-1d3f-4a5b-8c7d-0e1f2a3b4c5d",)"
             R"("runtimeSelection":)" +
                 kGoldenSelection + "}"));

  // Drives.
  add(golden("drive that has not run", drive_not_run(), kDriveNotRun));
  add(golden("drive with every member", drive_full(), kDriveFull));
  // Empty optional figures are written as null, not left out.
  add(golden(
      "usage reported without optional figures",
      DriveUsageReportDto{DriveUsageReportedDto{10, std::nullopt, 20, std::nullopt, std::nullopt,
                                                DriveUsageScopeDto::kInvocation}},
      R"({"state":"reported","inputTokens":10,"cachedInputTokens":null,"outputTokens":20,)"
      R"("reasoningOutputTokens":null,"estimatedUsdMicros":null,"scope":"invocation"})"));
  // A unit variant writes only its tag.
  add(golden("usage unavailable", DriveUsageReportDto{DriveUsageUnavailableDto{}},
             R"({"state":"unavailable"})"));
  // Each initial question carries its own routing, null in the first and a name in the second.
  add(golden(
      "result initial questions",
      DriveResultDto{InitialQuestionsResultDto{{{"t-1", "Scope", "What is in scope?", std::nullopt},
                                                {"t-2", "Owner", "Who decides?", "ana"}}}},
      R"({"kind":"initialQuestions","questions":[{"threadId":"t-1","title":"Scope",)"
      R"("body":"What is in scope?","routedTo":null},{"threadId":"t-2","title":"Owner",)"
      R"("body":"Who decides?","routedTo":"ana"}]})"));
  add(golden(
      "result next question",
      DriveResultDto{NextQuestionResultDto{"t-1", "And the budget?", std::nullopt}},
      R"({"kind":"nextQuestion","threadId":"t-1","body":"And the budget?","routedTo":null})"));
  // A spawned thread with no routing writes "routedTo":null and still carries
  // resolvedUnderstanding.
  add(golden("result spawned thread without routing",
             DriveResultDto{SpawnQuestionThreadResultDto{"t-1", "Budget", "How much?", std::nullopt,
                                                         "Scope is settled."}},
             R"({"kind":"spawnQuestionThread","sourceThreadId":"t-1","title":"Budget",)"
             R"("body":"How much?","routedTo":null,"resolvedUnderstanding":"Scope is settled."})"));
  add(golden("result resolved understanding",
             DriveResultDto{ResolvedUnderstandingResultDto{"t-2", "Ana decides."}},
             R"({"kind":"resolvedUnderstanding","threadId":"t-2","body":"Ana decides."})"));
  // An empty assessment list is written as [].
  add(golden(
      "result question drive without assessments",
      DriveResultDto{QuestionDriveResultDto{ResolvedUnderstandingResultDto{"t-1", "Done."}, {}}},
      R"({"kind":"questionDrive","primary":{"kind":"resolvedUnderstanding",)"
      R"("threadId":"t-1","body":"Done."},"relatedQuestionAssessments":[]})"));
  add(golden("result outcome", DriveResultDto{GrillingOutcomeResultDto{"Ship in May."}},
             R"({"kind":"grillingOutcome","body":"Ship in May."})"));
  // execution() and execution_text() must be given the same status.
  add(golden("drive execution", execution(S::kWaitingForConnection),
             execution_text("waiting_for_connection")));
  add(golden("progress with summary",
             DriveProgressDto{"s-1", "g-1", "d-1", 7, "Lese die Übersicht — ✓"},
             R"({"storeConnectionId":"s-1","grillingId":"g-1","driveId":"d-1","sequence":7,)"
             R"("summary":"Lese die Übersicht — ✓"})"));
  // The largest std::uint64_t, 18446744073709551615, is written in full, and an empty summary is
  // written as null.
  add(golden("progress at the end of a stream, largest sequence",
             DriveProgressDto{"s-1", "g-1", "d-1", std::numeric_limits<std::uint64_t>::max(),
                              std::nullopt},
             R"({"storeConnectionId":"s-1","grillingId":"g-1","driveId":"d-1",)"
             R"("sequence":18446744073709551615,"summary":null})"));

  // Grillings and their command results.
  add(golden("grilling without optionals", grilling_minimal(), kGrillingMinimal));
  add(golden("grilling with every member", grilling_full(), kGrillingFull));
  // A choice response without custom text writes customResponse as null.
  add(golden("choice response without free text", ChoiceAnswerResponseDto{{"o-1"}, std::nullopt},
             R"({"selectedOptionIds":["o-1"],"customResponse":null})"));
  add(golden("begin grilling", BeginGrillingResponse{grilling_minimal(), execution(S::kRunning)},
             R"({"grilling":)" + kGrillingMinimal + R"(,"initialDrive":)" +
                 execution_text("running") + "}"));
  // An alternative answer schedules no Drive, so scheduledDriveId is null; the selected answer
  // below carries "d-3".
  add(golden(
      "answer kept as alternative",
      SubmitAnswerResponse{answer_minimal(), AnswerDispositionDto::kAlternative, std::nullopt},
      R"({"answer":)" + kAnswerMinimal +
          R"(,"disposition":"alternative","scheduledDriveId":null})"));
  add(golden(
      "answer selected with a Drive",
      SubmitAnswerResponse{answer_full(), AnswerDispositionDto::kSelected, "d-3"},
      R"({"answer":)" + kAnswerFull + R"(,"disposition":"selected","scheduledDriveId":"d-3"})"));
  // An empty warning string is written as "" and not as null.
  add(golden("retry with empty warning", RetryDriveResponse{"", execution(S::kIncompatibleRuntime)},
             R"({"warning":"","execution":)" + execution_text("incompatible_runtime") + "}"));
  // Names the Grilling and the source and destination connections.
  add(golden("migration", MigrationResponse{"g-1", "s-1", "s-2"},
             R"({"grillingId":"g-1","sourceStoreConnectionId":"s-1",)"
             R"("destinationStoreConnectionId":"s-2"})"));

  // Store connections.
  add(golden("sqlite store not connected", store_sqlite(), kStoreSqlite));
  add(golden("linear store with oauth", store_linear_oauth(), kStoreLinearOauth));
  // Built inline with needs_login and the default deletion policy; credentialRequired stays false
  // while credentialPresent is true.
  add(golden("github store",
             StoreConnectionDto{.id = "s-4",
                                .name = "Repo",
                                .configuration = GithubStoreConfigurationDto{"acme", "plans"},
                                .credential_present = true,
                                .available = true,
                                .login = {std::string(kStoreLoginNeedsLogin), std::nullopt}},
             R"({"id":"s-4","name":"Repo","currentUser":null,"currentActor":null,"deletion":)" +
                 kDefaultDeletion +
                 R"(,"configuration":{"kind":"github","owner":"acme","repo":"plans"},)"
                 R"("credentialRequired":false,"credentialPresent":true,"available":true,)"
                 R"("availabilityMessage":null,"login":{"state":"needs_login","message":null}})"));
  // A Linear API-key connection whose sign-in failed. oauth is null, credentialPresent is false by
  // default and the detach policy has no retention days. Both the login message and the response
  // message are set.
  add(golden(
      "refreshed linear sign-in that failed",
      RefreshLinearStoreLoginResponse{
          StoreConnectionDto{
              .id = "s-3",
              .name = "Keyed Linear",
              .current_user = "u-7",
              .current_actor = StoreActorProfileDto{"u-7", "Ben", std::nullopt, "B"},
              .deletion = {DeletionModeDto::kDetachFromTarnwick, "Remove from Tarnwick",
                           "Remove this Grilling from Tarnwick?",
                           "The Grilling was removed from Tarnwick.", std::nullopt},
              .configuration =
                  LinearStoreConfigurationDto{"team-7", "https://api.linear.app",
                                              std::string(kCredentialKindApiKey), std::nullopt},
              .credential_required = true,
              .available = true,
              .login = {std::string(kStoreLoginFailed), "The sign-in was refused."}},
          "The sign-in failed."},
      R"({"store":{"id":"s-3","name":"Keyed Linear","currentUser":"u-7","currentActor":{)"
      R"("stableId":"u-7","displayName":"Ben","avatar":null,"initials":"B"},"deletion":{)"
      R"("mode":"detachFromTarnwick","actionLabel":"Remove from Tarnwick",)"
      R"("confirmation":"Remove this Grilling from Tarnwick?",)"
      R"("receipt":"The Grilling was removed from Tarnwick.","retentionDays":null},)"
      R"("configuration":{"kind":"linear","teamId":"team-7","apiBase":"https://api.linear.app",)"
      R"("credentialKind":"api_key","oauth":null},"credentialRequired":true,)"
      R"("credentialPresent":false,"available":true,"availabilityMessage":null,)"
      R"("login":{"state":"failed","message":"The sign-in was refused."}},)"
      R"("message":"The sign-in failed."})"));
  // The connection id here is not the id of any store connection record in this list.
  add(golden("store failure",
             StoreFailureDto{"provider-connections", "The Provider Connections could not be read."},
             R"({"storeConnectionId":"provider-connections",)"
             R"("message":"The Provider Connections could not be read."})"));
  // A permanent deletion with no retention days and no warning, both written as null.
  add(golden("deletion without clean-up warning",
             DeleteGrillingResponse{
                 "s-1",
                 "g-1",
                 {DeletionModeDto::kPermanent, "Delete", "Delete this Grilling for good?",
                  "The Grilling was deleted.", std::nullopt},
                 std::nullopt},
             R"({"storeConnectionId":"s-1","grillingId":"g-1","deletion":{"mode":"permanent",)"
             R"("actionLabel":"Delete","confirmation":"Delete this Grilling for good?",)"
             R"("receipt":"The Grilling was deleted.","retentionDays":null},)"
             R"("localCleanupWarning":null})"));
  // Passes default_policy() directly, so the deletion text is kDefaultDeletion.
  add(golden("deletion with clean-up warning",
             DeleteGrillingResponse{"s-1", "g-1", GrillingDeletionPolicyDto::default_policy(),
                                    "The working-folder binding could not be removed."},
             R"({"storeConnectionId":"s-1","grillingId":"g-1","deletion":)" + kDefaultDeletion +
                 R"(,"localCleanupWarning":"The working-folder binding could not be removed."})"));
  // The query string keeps & as is in the JSON text.
  add(golden(
      "linear sign-in start",
      LinearStoreLoginResponse{"https://linear.app/oauth/authorize?client_id=client-1&state=x"},
      R"({"authorizationUrl":"https://linear.app/oauth/authorize?client_id=client-1&state=x"})"));

  // Providers, capabilities, accounts, working folders, updates.
  add(golden("provider connection", provider(), kProvider));
  add(golden("runtime unavailable", runtime_unavailable(), kRuntimeUnavailableText));
  add(golden("runtime ready", runtime_ready(), kRuntimeReadyText));
  // A harness that is not installed writes its four optional details as null.
  add(golden("harness not installed",
             HarnessAccountStatusDto{"claude", HarnessAccountStateDto::kNotInstalled},
             R"({"harnessId":"claude","state":"not_installed","identity":null,"plan":null,)"
             R"("cliVersion":null,"signInCommand":null})"));
  add(golden("harness connected",
             HarnessAccountStatusDto{"codex", HarnessAccountStateDto::kConnected, "ana@example.com",
                                     "pro", "0.46.0", "codex login"},
             R"({"harnessId":"codex","state":"connected","identity":"ana@example.com",)"
             R"("plan":"pro","cliVersion":"0.46.0","signInCommand":"codex login"})"));
  // recentId is null for the machine default and set for a bound folder.
  add(golden(
      "machine default working folder",
      WorkingFolderDto{"/home/ana/work", true, WorkingFolderSourceDto::kMachineDefault,
                       std::nullopt},
      R"({"path":"/home/ana/work","available":true,"source":"machineDefault","recentId":null})"));
  add(golden("bound working folder",
             WorkingFolderDto{"/srv/plans", false, WorkingFolderSourceDto::kBound, "r-1"},
             R"({"path":"/srv/plans","available":false,"source":"bound","recentId":"r-1"})"));
  add(golden("recent working folder", RecentWorkingFolderDto{"r-1", "plans"},
             R"({"id":"r-1","label":"plans"})"));
  add(golden("picked folder", WorkingFolderPickerSelectionDto{"/srv/plans", std::nullopt},
             R"({"path":"/srv/plans","recentId":null})"));
  // Both the full and the short commit strings are written as given.
  add(golden("available update",
             AvailableUpdateDto{"0123456789abcdef0123456789abcdef01234567", "0123456"},
             R"({"commit":"0123456789abcdef0123456789abcdef01234567","commitShort":"0123456"})"));

  // Automatic spec publication.
  add(golden("automatic publication off",
             SpecAutoPublicationSettingsDto{
                 SpecAutoPublicationOffDto{},
                 GithubSetupBlockedDto{SpecAutoPublicationBlockedReasonDto::kGithubCliUnavailable},
                 {}},
             R"({"setting":{"state":"off"},"github":{"state":"blocked",)"
             R"("reason":"githubCliUnavailable"},"linear":[]})"));
  // Linear options are listed in the order given: an available one, then a blocked one with its
  // reason.
  add(golden("automatic publication to github",
             SpecAutoPublicationSettingsDto{
                 SpecAutoPublicationEnabledDto{
                     GithubAutoPublicationDestinationDto{"github.com", "acme/plans", "ana"},
                     AuthorityHealthyDto{}},
                 GithubSetupAvailableDto{"ana"},
                 {LinearOptionAvailableDto{"sel-1", "s-2", "Team Linear", "team-7", "Ana Lopez"},
                  LinearOptionBlockedDto{"s-3", "Keyed Linear", "team-8",
                                         SpecAutoPublicationBlockedReasonDto::kLinearSignedOut}}},
             R"({"setting":{"state":"enabled","destination":{"kind":"github","host":"github.com",)"
             R"("nameWithOwner":"acme/plans","accountLogin":"ana"},"status":{"state":"healthy"}},)"
             R"("github":{"state":"availableToChooseFolder","accountLogin":"ana"},"linear":[)"
             R"({"state":"available","selectionId":"sel-1","storeConnectionId":"s-2",)"
             R"("connectionName":"Team Linear","teamId":"team-7","actorDisplayName":"Ana Lopez"},)"
             R"({"state":"blocked","storeConnectionId":"s-3","connectionName":"Keyed Linear",)"
             R"("teamId":"team-8","reason":"linearSignedOut"}]})"));
  // A setting on its own, enabled for Linear but blocked by an actor mismatch.
  add(golden("automatic publication to linear, blocked",
             SpecAutoPublicationSettingDto{SpecAutoPublicationEnabledDto{
                 LinearAutoPublicationDestinationDto{"s-2", "Team Linear", "team-7", "Ana Lopez"},
                 AuthorityBlockedDto{SpecAutoPublicationBlockedReasonDto::kLinearActorMismatch}}},
             R"({"state":"enabled","destination":{"kind":"linear","storeConnectionId":"s-2",)"
             R"("connectionName":"Team Linear","teamId":"team-7","actorDisplayName":"Ana Lopez"},)"
             R"("status":{"state":"blocked","reason":"linearActorMismatch"}})"));
  add(golden("github folder inspection",
             SpecAutoPublicationGithubInspectionDto{"cap-1", "github.com", "acme/plans", "ana"},
             R"({"capabilityId":"cap-1","host":"github.com","nameWithOwner":"acme/plans",)"
             R"("accountLogin":"ana"})"));
  // The strict request is tagged by "state"; the off variant writes only the tag.
  add(golden("set request off", StrictSetSpecAutoPublicationRequest{SetSpecAutoPublicationOff{}},
             R"({"state":"off"})"));
  add(golden("set request github",
             StrictSetSpecAutoPublicationRequest{SetSpecAutoPublicationGithub{"cap-1"}},
             R"({"state":"github","capabilityId":"cap-1"})"));
  add(golden("set request linear",
             StrictSetSpecAutoPublicationRequest{SetSpecAutoPublicationLinear{"sel-1"}},
             R"({"state":"linear","selectionId":"sel-1"})"));

  // Spec drafts and publications.
  add(golden("queued draft", SpecDraftDto{.draft_id = "sd-1", .revision = {"g-1", "d-9"}},
             R"({"draftId":"sd-1","revision":{"grillingId":"g-1","outcomeDriveId":"d-9"},)"
             R"("state":"queued","editVersion":0,"title":null,"body":null})"));
  // The body literal holds real newlines, written as \n escapes in the text.
  add(golden("ready draft",
             SpecDraftDto{"sd-2", revision(), SpecDraftStateDto::kReady, 3, "Pricing tiers",
                          "# Tiers\n\nThree."},
             R"({"draftId":"sd-2","revision":)" + kRevision +
                 R"(,"state":"ready","editVersion":3,"title":"Pricing tiers",)"
                 R"("body":"# Tiers\n\nThree."})"));
  add(golden("draft summary without optionals", summary_minimal(), kSummaryMinimal));
  add(golden("draft summary with every member", summary_full(), kSummaryFull));
  // Publication summaries are tagged by "state"; of these, only published, reconciled and conflict
  // carry artifacts.
  add(golden(
      "publication pending",
      SpecPublicationSummaryDto{PublicationPendingDto{"pub-1", github_destination()}},
      R"({"state":"pending","publicationId":"pub-1","destination":)" + kGithubDestination + "}"));
  add(golden("publication published",
             SpecPublicationSummaryDto{
                 PublicationPublishedDto{"pub-1", github_destination(), github_artifact()}},
             R"({"state":"published","publicationId":"pub-1","destination":)" + kGithubDestination +
                 R"(,"artifact":)" + kGithubArtifact + "}"));
  add(golden(
      "publication unknown",
      SpecPublicationSummaryDto{PublicationUnknownDto{"pub-1", linear_destination()}},
      R"({"state":"unknown","publicationId":"pub-1","destination":)" + kLinearDestination + "}"));
  add(golden("publication checked absent",
             SpecPublicationSummaryDto{PublicationCheckedAbsentDto{"pub-1", linear_destination()}},
             R"({"state":"checkedAbsent","publicationId":"pub-1","destination":)" +
                 kLinearDestination + "}"));
  add(golden("publication reconciled",
             SpecPublicationSummaryDto{
                 PublicationReconciledDto{"pub-1", linear_destination(), linear_artifact()}},
             R"({"state":"reconciled","publicationId":"pub-1","destination":)" +
                 kLinearDestination + R"(,"artifact":)" + kLinearArtifact + "}"));
  // A conflict lists every artifact given, here one of each kind.
  add(golden("publication conflict",
             SpecPublicationSummaryDto{PublicationConflictDto{
                 "pub-1", github_destination(), {github_artifact(), linear_artifact()}}},
             R"({"state":"conflict","publicationId":"pub-1","destination":)" + kGithubDestination +
                 R"(,"artifacts":[)" + kGithubArtifact + "," + kLinearArtifact + "]}"));
  // Notices are tagged by "kind".
  add(golden("automatic publication blocked notice",
             SpecDraftPublicationNoticeDto{AutomaticBlockedNoticeDto{
                 linear_destination(), SpecAutoPublicationBlockedReasonDto::kLinearTeamMismatch}},
             R"({"kind":"automaticBlocked","destination":)" + kLinearDestination +
                 R"(,"reason":"linearTeamMismatch"})"));
  // Uses the fork repository; an absent snapshot review is written as null.
  add(golden("preview without snapshot review",
             SpecPublicationPreviewDto{"cap-2", "sd-2", revision(), 3, fork(), "ana",
                                       "Pricing tiers", "Three.", std::nullopt},
             R"({"capabilityId":"cap-2","draftId":"sd-2","revision":)" + kRevision +
                 R"(,"editVersion":3,"repository":)" + kFork +
                 R"(,"activeGithubLogin":"ana","title":"Pricing tiers","body":"Three.",)"
                 R"("contextSnapshot":null})"));
  // The same preview with the base repository and a full snapshot review.
  add(golden("preview with snapshot review",
             SpecPublicationPreviewDto{
                 "cap-2", "sd-2", revision(), 3, repository(), "ana", "Pricing tiers", "Three.",
                 SpecContextSnapshotReviewDto{"aaaaaaa", "bbbbbbb", true, true, "docs", 12, 40960}},
             R"({"capabilityId":"cap-2","draftId":"sd-2","revision":)" + kRevision +
                 R"(,"editVersion":3,"repository":)" + kRepository +
                 R"(,"activeGithubLogin":"ana","title":"Pricing tiers","body":"Three.",)"
                 R"("contextSnapshot":{"generatedHeadOid":"aaaaaaa","currentHeadOid":"bbbbbbb",)"
                 R"("currentVerified":true,"changed":true,"scope":"docs","documentCount":12,)"
                 R"("totalBytes":40960}})"));
  // An unread folder has no current head, written as null, with zero documents and zero bytes.
  add(golden("snapshot review of an unread folder",
             SpecContextSnapshotReviewDto{"aaaaaaa", std::nullopt, false, true, "docs", 0, 0},
             R"({"generatedHeadOid":"aaaaaaa","currentHeadOid":null,"currentVerified":false,)"
             R"("changed":true,"scope":"docs","documentCount":0,"totalBytes":0})"));
  add(golden("confirmation pending", ConfirmSpecPublicationResultDto{ConfirmPendingDto{"pub-1"}},
             R"({"state":"pending","publicationId":"pub-1"})"));
  // The confirmed issue is nested as {"number","url"}, while the reconciliation results write
  // issueNumber and issueUrl at the top level.
  add(golden("confirmation published",
             ConfirmSpecPublicationResultDto{
                 ConfirmPublishedDto{"pub-1", {42, "https://github.com/acme/plans/issues/42"}}},
             R"({"state":"published","publicationId":"pub-1","issue":{"number":42,)"
             R"("url":"https://github.com/acme/plans/issues/42"}})"));
  add(golden("confirmation unknown", ConfirmSpecPublicationResultDto{ConfirmUnknownDto{"pub-1"}},
             R"({"state":"unknown","publicationId":"pub-1"})"));
  add(golden("reconciliation published",
             SpecReconciliationResultDto{ReconciliationPublishedDto{
                 "pub-1", 42, "https://github.com/acme/plans/issues/42", repository()}},
             R"({"state":"published","publicationId":"pub-1","issueNumber":42,)"
             R"("issueUrl":"https://github.com/acme/plans/issues/42","repository":)" +
                 kRepository + "}"));
  add(golden("reconciliation not found",
             SpecReconciliationResultDto{ReconciliationNotFoundDto{"pub-1", repository()}},
             R"({"state":"notFound","publicationId":"pub-1","repository":)" + kRepository + "}"));
  // A conflict lists the issue URLs in the order given.
  add(golden(
      "reconciliation conflict",
      SpecReconciliationResultDto{ReconciliationConflictDto{
          "pub-1",
          {"https://github.com/acme/plans/issues/42", "https://github.com/acme/plans/issues/43"},
          repository()}},
      R"({"state":"conflict","publicationId":"pub-1","issueUrls":[)"
      R"("https://github.com/acme/plans/issues/42","https://github.com/acme/plans/issues/43"],)"
      R"("repository":)" +
          kRepository + "}"));
  add(golden("reconciliation unknown",
             SpecReconciliationResultDto{ReconciliationUnknownDto{"pub-1", repository()}},
             R"({"state":"unknown","publicationId":"pub-1","repository":)" + kRepository + "}"));

  // The workspace.
  add(golden("workspace without a store", workspace_without_store(), kWorkspaceWithoutStore));
  add(golden("workspace with every list", workspace_full(), kWorkspaceFull));
  // A refresh that started nothing writes "drives":[].
  add(golden("refresh that started nothing",
             RefreshGrillingsResponse{workspace_without_store(), {}},
             R"({"workspace":)" + kWorkspaceWithoutStore + R"(,"drives":[]})"));
  add(golden("refresh that started a Drive",
             RefreshGrillingsResponse{workspace_without_store(), {execution(S::kRunning)}},
             R"({"workspace":)" + kWorkspaceWithoutStore + R"(,"drives":[)" +
                 execution_text("running") + "]}"));
  return out;
}

}  // namespace

// Built on the first call and kept for the life of the program; later calls return the same
// vector, and the initialisation of the function-local static runs once even if first calls race.
const std::vector<Golden>& golden_records() {
  static const std::vector<Golden> goldens = build();
  return goldens;
}

// Writes the records as a pretty-printed JSON array of objects with the keys name, type and text;
// the expected JSON goes in as an escaped string value, not as a nested object.
std::string golden_fixture(const std::vector<Golden>& goldens) {
  json::Writer writer(json::Style::kPretty);
  writer.begin_array();
  for (const auto& golden : goldens) {
    writer.begin_object();
    writer.key("name");
    writer.string(golden.name);
    writer.key("type");
    writer.string(golden.type);
    writer.key("text");
    writer.string(golden.expected);
    writer.end_object();
  }
  writer.end_array();
  auto text = std::move(writer).finish();
  // A failed finish yields an empty string, which the fixture test rejects before comparing;
  // otherwise a final newline is added.
  return text ? *text + "\n" : std::string();
}

}  // namespace tarnwick::contract::testing
