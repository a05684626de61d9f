// The fixed sample that the browser preview starts from. Every person, address and account here
// is made up. Grillings of all three Stores sit in one snapshot so that switching the active
// Store shows a different queue without a back end.

import { kDeletionWording } from "../deletion_wording";
import type {
  AnswerDto,
  AttachmentMetadataDto,
  ChoiceAnswerResponseDto,
  DriveDto,
  DriveResultDto,
  DriveStatusDto,
  DriveTargetDto,
  DriveUsageReportDto,
  GrillingDeletionPolicyDto,
  GrillingDto,
  GrillingWorkspaceDto,
  HarnessAccountStatusDto,
  ModelCapabilityDto,
  ProviderConnectionDto,
  ProviderConnectionKindDto,
  ProviderRuntimeCapabilityDto,
  QuestionDto,
  QuestionPresentationDto,
  QuestionQueueRefDto,
  QuestionThreadDto,
  RuntimeSelectionDto,
  SpecOutcomeCapabilityDto,
  StoreActorProfileDto,
  StoreConfigurationDto,
  StoreConnectionDto,
} from "../../contract.gen";

export const kDemoWorkingFolder = "/private/tmp/tarnwick-demo-workspace";
export const kDemoChosenFolder = `${kDemoWorkingFolder}/chosen`;
export const kDemoWorkingFolderRecentId = "demo-context-root";
export const kDemoChosenFolderRecentId = "demo-chosen";

export const sampleIds = {
  stores: { local: "store-local", github: "store-github", linear: "store-linear" },
  providers: {
    claude: "provider-claude",
    anthropicKey: "provider-anthropic-key",
    chatgpt: "provider-chatgpt",
    openrouter: "provider-openrouter",
  },
  grillings: {
    // Local SQL Store (the active one)
    fieldSync: "grilling-field-sync",
    billingExport: "grilling-billing-export",
    searchTuning: "grilling-search-tuning",
    themeTokens: "grilling-theme-tokens",
    releaseNotes: "grilling-release-notes",
    auditRetention: "grilling-audit-retention",
    onboardingChecklist: "grilling-onboarding-checklist",
    // GitHub Store
    apiRateLimits: "grilling-api-rate-limits",
    cliTelemetry: "grilling-cli-telemetry",
    webhookRetries: "grilling-webhook-retries",
    // Linear Store
    roadmapIntake: "grilling-roadmap-intake",
  },
  specDrafts: { releaseNotes: "spec-draft-release-notes", apiRateLimits: "spec-draft-api-rate-limits" },
} as const;

const S = sampleIds.stores;
const P = sampleIds.providers;
const G = sampleIds.grillings;

// --- People ------------------------------------------------------------------------------

// The acting users of the Stores: the local profile name and the GitHub login of one person.
export const kLocalUser = "maren";
export const kGithubUser = "maren-example";
export const kLinearUser = "maren@example.com";

function avatar(initial: string, colour: string): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">` +
    `<circle cx="16" cy="16" r="16" fill="${colour}"/>` +
    `<text x="16" y="21" font-family="sans-serif" font-size="14" text-anchor="middle" fill="#fff">${initial}</text>` +
    `</svg>`;
  return `data:image/svg+xml,${encodeURIComponent(svg)}`;
}

export function initialsOf(name: string): string {
  const words = name.trim().split(/\s+/).filter((word) => word !== "");
  const letters = words.slice(0, 2).map((word) => Array.from(word)[0]!.toUpperCase());
  return letters.join("") || "?";
}

export function sampleActor(stableId: string, displayName: string): StoreActorProfileDto {
  return { stableId, displayName, avatar: avatar(initialsOf(displayName), "#7c5cff"), initials: initialsOf(displayName) };
}

// --- Runtime catalogue -------------------------------------------------------------------

const kClaudeLevels = ["low", "medium", "high", "xhigh", "max"];
const kCodexLevels = ["minimal", "low", "medium", "high", "xhigh", "max", "ultra"];

function model(id: string, displayName: string, reasoningLevels: string[]): ModelCapabilityDto {
  return { id, displayName, reasoningLevels: [...reasoningLevels], defaultReasoningLevel: "medium" };
}

// The models a connection of each provider offers in the preview.
export function sampleModelsFor(provider: string): ModelCapabilityDto[] {
  switch (provider) {
    case "anthropic_subscription":
    case "anthropic_api_key":
      return [model("opus", "Claude Opus", kClaudeLevels), model("sonnet", "Claude Sonnet", kClaudeLevels)];
    case "openai_subscription":
      return [model("gpt-5-codex", "GPT-5 Codex", ["low", "medium", "high", "xhigh"])];
    case "openrouter":
      return [model("openai/gpt-5", "OpenAI: GPT-5", ["minimal", "low", "medium", "high", "xhigh"])];
    default:
      return [];
  }
}

export function harnessFor(provider: string): string {
  return provider === "openai_subscription" || provider === "openrouter" ? "codex" : "claude";
}

export function connectionKindFor(provider: string): ProviderConnectionKindDto | null {
  switch (provider) {
    case "anthropic_subscription":
    case "anthropic_api_key":
    case "openai_subscription":
      return provider;
    case "openrouter":
      return "openrouter_api_key";
    default:
      return null;
  }
}

export function defaultConnectionName(provider: string): string {
  switch (provider) {
    case "anthropic_subscription":
      return "Personal Claude";
    case "anthropic_api_key":
      return "Anthropic key";
    case "openai_subscription":
      return "Personal ChatGPT";
    default:
      return "Personal OpenRouter";
  }
}

export function sampleProviderCapability(
  providerConnectionId: string,
  provider: string,
  available = true,
): ProviderRuntimeCapabilityDto {
  return { providerConnectionId, provider, available, models: available ? sampleModelsFor(provider) : [] };
}

function providerConnection(
  id: string,
  name: string,
  provider: string,
  credentialStatus: ProviderConnectionDto["credentialStatus"],
  runtimeAvailable: boolean,
): ProviderConnectionDto {
  return {
    id,
    name,
    harness: harnessFor(provider),
    provider,
    kind: connectionKindFor(provider)!,
    credentialStatus,
    runtimeAvailable,
  };
}

const claudeOpus: RuntimeSelectionDto = {
  harness: "claude",
  provider: "anthropic_subscription",
  providerConnectionId: P.claude,
  model: "opus",
  reasoningLevel: "medium",
};
const claudeSonnet: RuntimeSelectionDto = { ...claudeOpus, model: "sonnet", reasoningLevel: "xhigh" };
const codexChatgpt: RuntimeSelectionDto = {
  harness: "codex",
  provider: "openai_subscription",
  providerConnectionId: P.chatgpt,
  model: "gpt-5-codex",
  reasoningLevel: "high",
};
const codexOpenrouter: RuntimeSelectionDto = {
  harness: "codex",
  provider: "openrouter",
  providerConnectionId: P.openrouter,
  model: "openai/gpt-5",
  reasoningLevel: "medium",
};

// --- Stores ------------------------------------------------------------------------------

// The preview's Stores delete as the real ones do, in the same words.
export function sampleDeletionPolicy(kind: StoreConfigurationDto["kind"]): GrillingDeletionPolicyDto {
  const mode = ({ sqlite: "permanent", github: "detachFromTarnwick", linear: "recoverable" } as const)[kind];
  return { ...kDeletionWording[mode] };
}

export const kLinearApiBase = "https://api.linear.app/graphql";

function sampleStores(): StoreConnectionDto[] {
  return [
    {
      id: S.local,
      name: "Local SQL file",
      currentUser: kLocalUser,
      currentActor: sampleActor("actor-maren-local", "Maren"),
      deletion: sampleDeletionPolicy("sqlite"),
      configuration: { kind: "sqlite", path: `${kDemoWorkingFolder}/tarnwick-grillings.sqlite`, profile: "Maren" },
      credentialRequired: false,
      credentialPresent: false,
      available: true,
      availabilityMessage: null,
      login: { state: "ready", message: null },
    },
    {
      id: S.github,
      name: "GitHub CLI",
      currentUser: kGithubUser,
      currentActor: { stableId: "actor-maren-github", displayName: "Maren", avatar: null, initials: "M" },
      deletion: sampleDeletionPolicy("github"),
      configuration: { kind: "github", owner: "example-org", repo: "grillings" },
      credentialRequired: true,
      credentialPresent: true,
      available: true,
      availabilityMessage: null,
      login: { state: "ready", message: null },
    },
    {
      id: S.linear,
      name: "Linear OAuth",
      currentUser: null,
      currentActor: null,
      deletion: sampleDeletionPolicy("linear"),
      configuration: {
        kind: "linear",
        teamId: "PLAT",
        apiBase: kLinearApiBase,
        credentialKind: "oauth_token",
        oauth: {
          clientId: "demo-linear-client",
          redirectUri: "http://127.0.0.1:48123/oauth/callback",
          authorizationEndpoint: "https://linear.app/oauth/authorize",
          tokenEndpoint: "https://api.linear.app/oauth/token",
        },
      },
      credentialRequired: true,
      credentialPresent: false,
      available: false,
      availabilityMessage: "Log in to Linear to reach this Store.",
      login: { state: "needs_login", message: "Log in to Linear to reach this Store." },
    },
  ];
}

// --- Transcript builders -----------------------------------------------------------------

const freeText: QuestionPresentationDto = { kind: "free_text" };

function choices(
  options: [string, string][],
  mode: "single" | "multiple",
  allowCustom: boolean,
): QuestionPresentationDto {
  return {
    kind: "multiple_choice",
    options: options.map(([id, label]) => ({ id, label })),
    allow_custom_response: allowCustom,
    selection_mode: mode,
  };
}

function answer(
  id: string,
  answerer: string,
  body: string,
  order: number,
  extra: { selected?: boolean; choice?: ChoiceAnswerResponseDto; attachments?: AttachmentMetadataDto[] } = {},
): AnswerDto {
  return {
    id,
    answerer,
    body,
    choiceResponse: extra.choice ?? null,
    attachments: extra.attachments ?? [],
    attachmentRejectionWarning: null,
    order,
    selected: extra.selected ?? false,
  };
}

function question(
  threadId: string,
  turn: number,
  number: number,
  body: string,
  extra: {
    presentation?: QuestionPresentationDto;
    routedTo?: string | null;
    producedBy?: string | null;
    answers?: AnswerDto[];
    superseded?: boolean;
  } = {},
): QuestionDto {
  const answers = extra.answers ?? [];
  return {
    threadId,
    turn,
    number,
    presentation: extra.presentation ?? freeText,
    body,
    routedTo: extra.routedTo ?? null,
    selectedAnswerId: answers.find((entry) => entry.selected)?.id ?? null,
    producedByDriveId: extra.producedBy ?? null,
    superseded: extra.superseded ?? false,
    answers,
  };
}

function thread(
  id: string,
  title: string,
  questions: QuestionDto[],
  resolved: { understanding: string; sourceDriveId: string } | null = null,
): QuestionThreadDto {
  return {
    id,
    title,
    state: resolved === null ? "open" : "resolved",
    understanding: resolved?.understanding ?? null,
    resolutionSourceDriveId: resolved?.sourceDriveId ?? null,
    superseded: false,
    questions,
  };
}

function usage(inputTokens: number, outputTokens: number, estimatedUsdMicros: number | null): DriveUsageReportDto {
  return {
    state: "reported",
    inputTokens,
    cachedInputTokens: Math.floor(inputTokens / 2),
    outputTokens,
    reasoningOutputTokens: Math.floor(outputTokens / 3),
    estimatedUsdMicros,
    scope: "invocation",
  };
}

export function newDrive(
  id: string,
  target: DriveTargetDto,
  status: DriveStatusDto,
  runtime: RuntimeSelectionDto,
  extra: {
    threadId?: string;
    turn?: number;
    failureMessage?: string;
    usage?: DriveUsageReportDto | null;
    result?: DriveResultDto;
    executed?: boolean;
  } = {},
): DriveDto {
  const executed = extra.executed ?? status !== "due";
  return {
    id,
    target,
    threadId: extra.threadId ?? null,
    turn: extra.turn ?? null,
    status,
    failureMessage: extra.failureMessage ?? null,
    execution: executed ? { runtimeSelection: { ...runtime }, usage: extra.usage ?? null } : null,
    superseded: false,
    result: extra.result ?? null,
  };
}

interface GrillingFields {
  id: string;
  storeConnectionId: string;
  title: string;
  brief: string;
  author: string;
  runtimeSelection: RuntimeSelectionDto;
  threads?: QuestionThreadDto[];
  drives?: DriveDto[];
  outcome?: string;
  archived?: boolean;
  copyStoreConnectionId?: string;
  briefAttachments?: AttachmentMetadataDto[];
}

export function newGrilling(fields: GrillingFields): GrillingDto {
  const attachments = fields.briefAttachments ?? [];
  return {
    id: fields.id,
    storeConnectionId: fields.storeConnectionId,
    title: fields.title,
    brief: fields.brief,
    briefAttachments: attachments,
    attachmentBytesUsed: attachments.reduce((sum, entry) => sum + entry.sizeBytes, 0),
    author: fields.author,
    // Recomputed from the Store's acting user by `reproject`.
    isAuthor: false,
    runtimeSelection: { ...fields.runtimeSelection },
    lifecycle: fields.archived === true ? "archived" : "active",
    copyState: fields.copyStoreConnectionId === undefined ? "authoritative" : "inactive",
    copyStoreConnectionId: fields.copyStoreConnectionId ?? null,
    pendingAnswerSelectionTurn: null,
    threads: fields.threads ?? [],
    drives: fields.drives ?? [],
    outcome: fields.outcome ?? null,
    complete: fields.outcome !== undefined,
  };
}

// --- Grillings ---------------------------------------------------------------------------

function fieldSync(): GrillingDto {
  const conflicts = "thread-field-sync-conflicts";
  const storage = "thread-field-sync-storage";
  return newGrilling({
    id: G.fieldSync,
    storeConnectionId: S.local,
    title: "Offline sync for the field app",
    brief:
      "Field technicians lose signal in basements and plant rooms. The app must keep working offline and sync " +
      "when the connection returns.\n\n- Forms, photos and signatures are captured offline.\n- Nothing a " +
      "technician entered may be lost silently.",
    author: kLocalUser,
    runtimeSelection: claudeOpus,
    briefAttachments: [{ id: "attachment-field-sync-notes", name: "site-visit-notes.md", mediaType: "text/markdown", sizeBytes: 2048 }],
    threads: [
      thread(conflicts, "Conflict handling", [
        question(conflicts, 1, 1, "When the same form was edited offline on two devices, which copy should win?", {
          presentation: choices(
            [
              ["last-write", "Last write wins"],
              ["ask-person", "Ask the technician to merge"],
              ["server-wins", "Server copy wins"],
            ],
            "single",
            true,
          ),
          producedBy: "drive-field-sync-1",
        }),
      ]),
      thread(storage, "Storage budget", [
        question(storage, 1, 2, "How much storage may the app use on one device?", {
          producedBy: "drive-field-sync-1",
          answers: [
            answer("answer-field-sync-storage-1", "tobias", "Up to **200 MB**. Older photos can be downloaded again.", 1, {
              selected: true,
            }),
            answer("answer-field-sync-storage-2", "ines", "Keep it under 100 MB on the older company phones.", 2),
          ],
        }),
        question(storage, 2, 3, "When the budget is reached, what may be evicted first?", {
          presentation: choices(
            [
              ["uploaded-photos", "Photos already uploaded"],
              ["old-drafts", "Drafts older than 30 days"],
              ["map-tiles", "Cached map tiles"],
            ],
            "multiple",
            false,
          ),
          routedTo: "tobias",
          producedBy: "drive-field-sync-2",
        }),
      ]),
    ],
    drives: [
      newDrive("drive-field-sync-1", "initial", "succeeded", claudeOpus, {
        usage: usage(18_234, 1_402, 41_250),
        result: {
          kind: "initialQuestions",
          questions: [
            { threadId: conflicts, title: "Conflict handling", body: "When the same form was edited offline on two devices, which copy should win?", routedTo: null },
            { threadId: storage, title: "Storage budget", body: "How much storage may the app use on one device?", routedTo: null },
          ],
        },
      }),
      newDrive("drive-field-sync-2", "question", "succeeded", claudeOpus, {
        threadId: storage,
        turn: 1,
        usage: usage(21_870, 988, 38_400),
        result: {
          kind: "questionDrive",
          primary: { kind: "nextQuestion", threadId: storage, body: "When the budget is reached, what may be evicted first?", routedTo: "tobias" },
          relatedQuestionAssessments: [{ kind: "stillOpen", threadId: conflicts, turn: 1 }],
        },
      }),
    ],
  });
}

export const kInterruptedDriveMessage = "Codex exited before its output was saved. No Grilling data was lost.";
export const kNoFirstQuestionMessage = "Codex exited before writing this Grilling's first Question.";

function billingExport(): GrillingDto {
  const format = "thread-billing-format";
  return newGrilling({
    id: G.billingExport,
    storeConnectionId: S.local,
    title: "Usage-based billing export",
    brief: "Finance wants a monthly export of metered usage per customer that their accounting tool can import as is.",
    author: kLocalUser,
    runtimeSelection: codexChatgpt,
    threads: [
      thread(format, "Export format", [
        question(format, 1, 1, "Which format does the accounting tool import without manual clean-up?", {
          producedBy: "drive-billing-export-1",
          answers: [
            answer("answer-billing-format-1", kLocalUser, "CSV with one row per invoice line and ISO 8601 dates.", 1, {
              selected: true,
            }),
          ],
        }),
      ]),
    ],
    drives: [
      newDrive("drive-billing-export-1", "initial", "succeeded", codexChatgpt, { usage: usage(9_412, 611, null) }),
      newDrive("drive-billing-export-2", "question", "interrupted", codexChatgpt, {
        threadId: format,
        turn: 1,
        failureMessage: kInterruptedDriveMessage,
        usage: { state: "unavailable" },
      }),
    ],
  });
}

function searchTuning(): GrillingDto {
  return newGrilling({
    id: G.searchTuning,
    storeConnectionId: S.local,
    title: "Search relevance tuning",
    brief: "Support says exact product codes rank below long marketing pages. Find out what relevance should mean for our catalogue search.",
    author: kLocalUser,
    runtimeSelection: codexOpenrouter,
    drives: [
      newDrive("drive-search-tuning-1", "initial", "failed", codexOpenrouter, { failureMessage: kNoFirstQuestionMessage }),
    ],
  });
}

function themeTokens(): GrillingDto {
  const contrast = "thread-theme-contrast";
  return newGrilling({
    id: G.themeTokens,
    storeConnectionId: S.local,
    title: "Design tokens for the dark theme",
    brief: "The dark theme grew by copy and paste. Decide which colour tokens exist and who may add new ones.",
    author: kLocalUser,
    runtimeSelection: claudeSonnet,
    threads: [
      thread(contrast, "Contrast rules", [
        question(contrast, 1, 1, "Which contrast ratio must body text reach against every surface?", {
          producedBy: "drive-theme-tokens-1",
          answers: [answer("answer-theme-contrast-1", "ines", "At least 7:1 for body text, 4.5:1 for secondary text.", 1, { selected: true })],
        }),
      ]),
    ],
    drives: [
      newDrive("drive-theme-tokens-1", "initial", "succeeded", claudeSonnet, { usage: usage(7_300, 540, 19_900) }),
      newDrive("drive-theme-tokens-2", "question", "running", claudeSonnet, { threadId: contrast, turn: 1 }),
    ],
  });
}

const kReleaseOutcome =
  "## Release notes from merged work\n\n" +
  "Release notes are written **for customers first**. Each merged pull request carries a one-line customer " +
  "note; the release manager edits the collected notes once per release.\n\n" +
  "1. Pull requests without a customer-visible change say so explicitly.\n" +
  "2. Internal details go to the changelog, not to the release notes.\n";

function releaseNotes(): GrillingDto {
  const audience = "thread-release-audience";
  const source = "thread-release-source";
  const audienceUnderstanding = "Release notes address customers first; internal details belong in the changelog.";
  const sourceUnderstanding = "Each merged pull request carries a one-line customer note that the release manager edits.";
  return newGrilling({
    id: G.releaseNotes,
    storeConnectionId: S.local,
    title: "Release notes from merged work",
    brief: "Release notes are assembled by hand the night before each release. Decide where they come from and who they are for.",
    author: kLocalUser,
    runtimeSelection: claudeSonnet,
    outcome: kReleaseOutcome,
    threads: [
      thread(
        audience,
        "Audience",
        [
          question(audience, 1, 1, "Who reads the release notes first?", {
            presentation: choices(
              [
                ["customers", "Customers"],
                ["support", "Support team"],
                ["engineers", "Engineers"],
              ],
              "single",
              true,
            ),
            producedBy: "drive-release-notes-1",
            answers: [
              answer("answer-release-audience-1", kLocalUser, "Customers", 1, {
                selected: true,
                choice: { selectedOptionIds: ["customers"], customResponse: null },
              }),
            ],
          }),
        ],
        { understanding: audienceUnderstanding, sourceDriveId: "drive-release-notes-2" },
      ),
      thread(
        source,
        "Source of truth",
        [
          question(source, 1, 2, "Where should the text of a release note be written first?", {
            producedBy: "drive-release-notes-1",
            answers: [
              answer("answer-release-source-1", "tobias", "In the pull request description, under a *Customer note* heading.", 1, {
                selected: true,
              }),
            ],
          }),
        ],
        { understanding: sourceUnderstanding, sourceDriveId: "drive-release-notes-3" },
      ),
    ],
    drives: [
      newDrive("drive-release-notes-1", "initial", "succeeded", claudeSonnet, { usage: usage(6_020, 702, 22_300) }),
      newDrive("drive-release-notes-2", "question", "succeeded", claudeSonnet, {
        threadId: audience,
        turn: 1,
        usage: usage(8_110, 233, 17_800),
        result: { kind: "resolvedUnderstanding", threadId: audience, body: audienceUnderstanding },
      }),
      newDrive("drive-release-notes-3", "question", "succeeded", claudeSonnet, {
        threadId: source,
        turn: 1,
        usage: usage(8_940, 251, 18_600),
        result: { kind: "resolvedUnderstanding", threadId: source, body: sourceUnderstanding },
      }),
      newDrive("drive-release-notes-outcome", "outcome", "succeeded", claudeSonnet, {
        usage: usage(12_480, 1_910, 64_100),
        result: { kind: "grillingOutcome", body: kReleaseOutcome },
      }),
    ],
  });
}

function auditRetention(): GrillingDto {
  const scope = "thread-audit-scope";
  const storage = "thread-audit-storage";
  const exportThread = "thread-audit-export";
  return newGrilling({
    id: G.auditRetention,
    storeConnectionId: S.local,
    title: "Audit log retention",
    brief: "Auditors asked how long we keep audit logs and who can read them. Settle the retention rules.",
    author: "tobias",
    runtimeSelection: claudeOpus,
    threads: [
      thread(scope, "Which events count", [
        question(scope, 1, 1, "Which events must always reach the audit log, even when logging is sampled?", {
          routedTo: kLocalUser,
          producedBy: "drive-audit-retention-1",
        }),
      ]),
      thread(storage, "Where logs live", [
        question(storage, 1, 2, "Where should audit logs older than 90 days be kept?", {
          presentation: choices(
            [
              ["cold-storage", "Cold object storage"],
              ["warehouse", "The data warehouse"],
              ["delete", "Nowhere: delete them"],
            ],
            "single",
            false,
          ),
          producedBy: "drive-audit-retention-1",
          answers: [
            answer("answer-audit-storage-1", "ines", "Cold object storage", 1, {
              choice: { selectedOptionIds: ["cold-storage"], customResponse: null },
            }),
          ],
        }),
      ]),
      thread(exportThread, "Export for auditors", [
        question(exportThread, 1, 3, "In which format do the auditors want the yearly export?", {
          routedTo: "ines",
          producedBy: "drive-audit-retention-1",
        }),
      ]),
    ],
    drives: [newDrive("drive-audit-retention-1", "initial", "succeeded", claudeOpus, { usage: usage(5_800, 820, 20_100) })],
  });
}

function onboardingChecklist(): GrillingDto {
  const owner = "thread-onboarding-owner";
  return newGrilling({
    id: G.onboardingChecklist,
    storeConnectionId: S.local,
    title: "Onboarding checklist for new hires",
    brief: "New hires wait days for accounts. Decide who owns the onboarding checklist.",
    author: kLocalUser,
    runtimeSelection: claudeOpus,
    archived: true,
    threads: [
      thread(owner, "Checklist owner", [
        question(owner, 1, 1, "Who owns the checklist: the hiring manager or the people team?", {
          producedBy: "drive-onboarding-checklist-1",
          answers: [answer("answer-onboarding-owner-1", kLocalUser, "The hiring manager, with a template from the people team.", 1, { selected: true })],
        }),
      ]),
    ],
    drives: [
      newDrive("drive-onboarding-checklist-1", "initial", "succeeded", claudeOpus, { usage: usage(4_900, 480, 15_300) }),
      // Paused while the Grilling is archived.
      newDrive("drive-onboarding-checklist-2", "question", "due", claudeOpus, { threadId: owner, turn: 1 }),
    ],
  });
}

const kRateLimitOutcome =
  "## Public API rate limits\n\n" +
  "Limits apply **per API token**, not per IP address. Every response carries the remaining budget in " +
  "`X-RateLimit-Remaining`; a client over its budget receives `429` with a `Retry-After` header.\n";

function apiRateLimits(): GrillingDto {
  const unit = "thread-rate-limit-unit";
  const understanding = "Limits are counted per API token; shared office IP addresses must not throttle each other.";
  return newGrilling({
    id: G.apiRateLimits,
    storeConnectionId: S.github,
    title: "Public API rate limits",
    brief: "Partners hit undocumented limits. Decide what we limit, how clients learn their budget and what happens above it.",
    author: kGithubUser,
    runtimeSelection: codexChatgpt,
    outcome: kRateLimitOutcome,
    threads: [
      thread(
        unit,
        "What is limited",
        [
          question(unit, 1, 1, "Should limits count per API token or per IP address?", {
            producedBy: "drive-api-rate-limits-1",
            answers: [answer("answer-rate-limit-unit-1", "noor", "Per token. Whole partner offices share one IP address.", 1, { selected: true })],
          }),
        ],
        { understanding, sourceDriveId: "drive-api-rate-limits-2" },
      ),
    ],
    drives: [
      newDrive("drive-api-rate-limits-1", "initial", "succeeded", codexChatgpt, { usage: usage(10_200, 905, null) }),
      newDrive("drive-api-rate-limits-2", "question", "succeeded", codexChatgpt, {
        threadId: unit,
        turn: 1,
        usage: usage(11_020, 300, null),
        result: { kind: "resolvedUnderstanding", threadId: unit, body: understanding },
      }),
      newDrive("drive-api-rate-limits-outcome", "outcome", "succeeded", codexChatgpt, {
        usage: usage(13_300, 1_450, null),
        result: { kind: "grillingOutcome", body: kRateLimitOutcome },
      }),
    ],
  });
}

function cliTelemetry(): GrillingDto {
  const consent = "thread-telemetry-consent";
  return newGrilling({
    id: G.cliTelemetry,
    storeConnectionId: S.github,
    title: "Opt-in CLI telemetry",
    brief: "We know little about how the CLI is used. Decide whether and how to collect usage data with consent.",
    author: "noor",
    runtimeSelection: codexOpenrouter,
    threads: [
      thread(consent, "Consent", [
        question(consent, 1, 1, "How does a person opt in: a prompt on first run, or a config flag only?", {
          routedTo: kGithubUser,
          producedBy: "drive-cli-telemetry-1",
        }),
      ]),
    ],
    drives: [newDrive("drive-cli-telemetry-1", "initial", "succeeded", codexOpenrouter, { usage: usage(6_700, 512, 9_800) })],
  });
}

function webhookRetries(): GrillingDto {
  const backoff = "thread-webhook-backoff";
  return newGrilling({
    id: G.webhookRetries,
    storeConnectionId: S.github,
    title: "Webhook retry policy",
    brief: "Failed webhooks are retried forever. Decide when to stop and how to tell the receiver.",
    author: kGithubUser,
    runtimeSelection: codexChatgpt,
    copyStoreConnectionId: S.linear,
    threads: [
      thread(backoff, "Back-off", [
        question(backoff, 1, 1, "After how many failed attempts should a webhook be parked?", { producedBy: "drive-webhook-retries-1" }),
      ]),
    ],
    drives: [newDrive("drive-webhook-retries-1", "initial", "succeeded", codexChatgpt, { usage: usage(5_100, 410, null) })],
  });
}

function roadmapIntake(): GrillingDto {
  const triage = "thread-roadmap-triage";
  const owners = "thread-roadmap-owners";
  return newGrilling({
    id: G.roadmapIntake,
    storeConnectionId: S.linear,
    title: "Roadmap intake from support",
    brief: "Support requests reach the roadmap through hallway conversations. Decide how they enter the planning cycle.",
    author: "ines",
    runtimeSelection: claudeOpus,
    threads: [
      thread(triage, "Triage cadence", [
        question(triage, 1, 1, "How often should support requests be triaged for the roadmap?", {
          presentation: choices(
            [
              ["weekly", "Weekly"],
              ["fortnightly", "Every two weeks"],
              ["monthly", "Monthly"],
            ],
            "single",
            true,
          ),
          producedBy: "drive-roadmap-intake-1",
        }),
      ]),
      thread(owners, "Owners", [
        question(owners, 1, 2, "Who decides that a request is declined?", { routedTo: "jonah", producedBy: "drive-roadmap-intake-1" }),
      ]),
    ],
    drives: [newDrive("drive-roadmap-intake-1", "initial", "succeeded", claudeOpus, { usage: usage(6_200, 690, 21_000) })],
  });
}

// --- Workspace ---------------------------------------------------------------------------

// The Question a thread is waiting on: its last one that is not superseded.
export function currentQuestion(entry: QuestionThreadDto): QuestionDto | undefined {
  for (let index = entry.questions.length - 1; index >= 0; index -= 1) {
    if (!entry.questions[index]!.superseded) return entry.questions[index];
  }
  return undefined;
}

// The member lists that the back end derives from the Grillings and the Stores' acting users,
// recomputed after every change so that the sample stays one consistent snapshot.
export function reproject(workspace: GrillingWorkspaceDto): void {
  const users = new Map(workspace.storeConnections.map((store) => [store.id, store.currentUser]));
  const all = [...workspace.grillings, ...workspace.archivedGrillings];
  for (const grilling of all) {
    const user = users.get(grilling.storeConnectionId) ?? null;
    grilling.isAuthor = user !== null && grilling.author === user;
  }
  workspace.authoredGrillingIds = all.filter((grilling) => grilling.isAuthor).map((grilling) => grilling.id);

  const routed: QuestionQueueRefDto[] = [];
  const openPool: QuestionQueueRefDto[] = [];
  for (const grilling of workspace.grillings) {
    const user = users.get(grilling.storeConnectionId) ?? null;
    for (const entry of grilling.threads) {
      if (entry.state === "resolved") continue;
      const current = currentQuestion(entry);
      if (current === undefined) continue;
      const ref: QuestionQueueRefDto = {
        storeConnectionId: grilling.storeConnectionId,
        grillingId: grilling.id,
        threadId: entry.id,
        turn: current.turn,
        grillingTitle: grilling.title,
        threadTitle: entry.title,
        question: current.body,
        routedTo: current.routedTo,
        isAuthor: grilling.isAuthor,
      };
      if (current.routedTo === null) openPool.push(ref);
      else if (user !== null && current.routedTo === user) routed.push(ref);
    }
  }
  workspace.routedThreads = routed;
  workspace.openPoolThreads = openPool;

  const capabilities: SpecOutcomeCapabilityDto[] = [];
  for (const grilling of all) {
    if (!grilling.isAuthor || grilling.outcome === null) continue;
    const candidates = grilling.drives.filter(
      (item) =>
        !item.superseded &&
        item.target === "outcome" &&
        item.status === "succeeded" &&
        item.result?.kind === "grillingOutcome" &&
        item.execution !== null,
    );
    if (candidates.length === 1) {
      capabilities.push({ grillingId: grilling.id, outcomeDriveId: candidates[0]!.id, generationAvailable: true });
    }
  }
  workspace.specOutcomeCapabilities = capabilities;
}

export function sampleWorkspace(): GrillingWorkspaceDto {
  const workspace: GrillingWorkspaceDto = {
    sequence: 0,
    activeStoreConnectionId: S.local,
    activeProviderConnectionId: P.claude,
    grillings: [
      fieldSync(),
      billingExport(),
      searchTuning(),
      themeTokens(),
      releaseNotes(),
      auditRetention(),
      apiRateLimits(),
      cliTelemetry(),
      webhookRetries(),
      roadmapIntake(),
    ],
    archivedGrillings: [onboardingChecklist()],
    authoredGrillingIds: [],
    pinnedGrillingIds: [G.fieldSync],
    routedThreads: [],
    openPoolThreads: [],
    storeFailures: [],
    storeConnections: sampleStores(),
    providerConnections: [
      providerConnection(P.claude, "Personal Claude", "anthropic_subscription", "native_login", true),
      providerConnection(P.anthropicKey, "Anthropic key", "anthropic_api_key", "missing", false),
      providerConnection(P.chatgpt, "Personal ChatGPT", "openai_subscription", "native_login", true),
      providerConnection(P.openrouter, "Personal OpenRouter", "openrouter", "present", true),
    ],
    specDrafts: [
      {
        draftId: sampleIds.specDrafts.releaseNotes,
        revision: { grillingId: G.releaseNotes, outcomeDriveId: "drive-release-notes-outcome" },
        state: "ready",
        editVersion: 1,
        publication: null,
        publicationNotice: null,
        failureReason: null,
      },
      {
        draftId: sampleIds.specDrafts.apiRateLimits,
        revision: { grillingId: G.apiRateLimits, outcomeDriveId: "drive-api-rate-limits-outcome" },
        state: "ready",
        editVersion: 2,
        publication: {
          state: "published",
          publicationId: "publication-api-rate-limits",
          destination: {
            kind: "github",
            repository: {
              host: "github.com",
              nameWithOwner: "example-org/grillings",
              visibility: "private",
              isFork: false,
              parentNameWithOwner: null,
            },
          },
          artifact: { kind: "githubIssue", issueNumber: 17, issueUrl: "https://github.com/example-org/grillings/issues/17" },
        },
        publicationNotice: null,
        failureReason: null,
      },
    ],
    specOutcomeCapabilities: [],
    specEffects: { publish: true, reconcile: true },
    runtime: {
      state: "ready",
      message: "Claude Code and OpenAI Codex are ready on this machine.",
      contextRoot: kDemoWorkingFolder,
      harnesses: [
        {
          id: "codex",
          displayName: "OpenAI Codex",
          providers: ["openai_subscription", "openrouter"],
          reasoningLevels: [...kCodexLevels],
          supportsResume: true,
        },
        {
          id: "claude",
          displayName: "Claude Code",
          providers: ["anthropic_subscription", "anthropic_api_key"],
          reasoningLevels: [...kClaudeLevels],
          supportsResume: true,
        },
      ],
      providerConnections: [
        sampleProviderCapability(P.claude, "anthropic_subscription"),
        sampleProviderCapability(P.anthropicKey, "anthropic_api_key", false),
        sampleProviderCapability(P.chatgpt, "openai_subscription"),
        sampleProviderCapability(P.openrouter, "openrouter"),
      ],
    },
  };
  reproject(workspace);
  return workspace;
}

export function sampleHarnessAccounts(): HarnessAccountStatusDto[] {
  return [
    {
      harnessId: "claude",
      state: "connected",
      identity: "maren@example.com",
      plan: "Max",
      cliVersion: "2.0.14",
      signInCommand: "claude /login",
    },
    {
      harnessId: "codex",
      state: "connected",
      identity: "maren@example.com",
      plan: "Plus",
      cliVersion: "0.46.0",
      signInCommand: "codex login",
    },
  ];
}
