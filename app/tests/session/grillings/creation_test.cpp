/*
 * Tests three steps of beginning a Grilling. provisional_title takes a title from the Brief's
 * first non-blank line, falling back to the first file's name; the result is cut to 120 bytes
 * without splitting a UTF-8 character. decode_attachments checks the client's files for count,
 * total size, encoded length, strict base64 and declared size, and stops at the first failure. The
 * begin_deferred tests use a runtime loaded through RuntimeFixture. They check that validation
 * runs in a fixed order, and that the working-folder binding is saved before the store persists
 * anything. They also check that the initial Drive either starts or is left due when the runner
 * cannot run it now.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../test_support/runtime_test_support.h"
#include "base/base64.h"
#include "session/grillings/projection.h"
#include "session/runtime/local_runtime.h"

namespace tarnwick::session {
namespace {

// All three attachment errors share the code "invalid_attachment" and differ only in message.
// kLimits covers count, total size, encoded length and a refused name. kUnreadable covers
// malformed base64. kChanged means the decoded byte count differs from the declared size.
const GrillingCommandError kLimits{
    "invalid_attachment", "One or more attached files do not meet this Grilling's file limits."};
const GrillingCommandError kUnreadable{"invalid_attachment",
                                       "One or more attached files could not be read."};
const GrillingCommandError kChanged{
    "invalid_attachment", "One or more attached files changed while they were being read."};

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Builds a well-formed input: the declared size is the real byte count and the content is standard
// base64. Such a file fails only on count, total size or name.
contract::AttachmentInputDto file(std::string name, std::string content,
                                  std::string media_type = "text/plain") {
  const std::uint64_t size = content.size();
  return {"client-" + name, std::move(name), std::move(media_type), size,
          base::base64_encode(content)};
}

// Pairs any declared size with raw base64 text, so a case can make the two disagree or supply
// malformed encoding.
contract::AttachmentInputDto declared(std::uint64_t size, std::string content_base64) {
  return {"client", "f.txt", "text/plain", size, std::move(content_base64)};
}

// Gives a one-byte text attachment; only its name matters to provisional_title.
grilling::FileAttachment attachment(std::string name) {
  return *grilling::FileAttachment::make(std::move(name), "text/plain", {'x'});
}

// --- provisional_title ------------------------------------------------------------------------

struct TitleCase {
  const char* label;
  std::string brief;
  std::vector<std::string> files;
  std::string expected;
};

// Worked examples of the 120-byte cut. Characters of two, three and four bytes keep 60, 40 and 30
// of them. With "a" followed by 50 three-byte characters, 1 + 3×39 = 118 bytes fit and a 40th
// would reach 121, so it is dropped whole.
TEST(ProvisionalTitle, FollowsTheFirstNonBlankLineThenTheFirstFile) {
  const std::vector<TitleCase> cases = {
      {"single line", "Plan the release", {}, "Plan the release"},
      {"first non-blank line, words joined, later lines ignored",
       "\n \t\r\n  Four \t words   in\t\ta line  \r\nSecond line counts not",
       {},
       "Four words in a line"},
      {"Unicode white space separates words", "\u3000Alpha\u00A0beta\u2003gamma", {},
       "Alpha beta gamma"},
      {"a lone carriage return is white space", "one\rtwo", {}, "one two"},
      {"zero-width space is not white space", "a\u200Bb c", {}, "a\u200Bb c"},
      {"blank Brief takes the first file's cleaned name", " \r\n\t\n ", {"dir/notes.md", "b.txt"},
       "notes.md"},
      {"empty Brief without files", "", {}, "Attached files"},
      {"blank Brief without files", "   \n\r\n", {}, "Attached files"},
      {"200 ASCII letters keep 120", repeat("a", 200), {}, repeat("a", 120)},
      {"two-byte characters keep 60", repeat("\u00E9", 100), {}, repeat("\u00E9", 60)},
      {"three-byte characters keep 40", repeat("\u20AC", 100), {}, repeat("\u20AC", 40)},
      {"four-byte characters keep 30", repeat("\U0001F600", 40), {}, repeat("\U0001F600", 30)},
      {"a character crossing 120 bytes is dropped whole", "a" + repeat("\u20AC", 50), {},
       "a" + repeat("\u20AC", 39)},
      {"exactly 120 bytes stay", repeat("b", 120), {}, repeat("b", 120)},
      {"a long file name is cut too", "", {repeat("n", 150)}, repeat("n", 120)},
  };
  for (const auto& c : cases) {
    std::vector<grilling::FileAttachment> files;
    for (const auto& name : c.files) files.push_back(attachment(name));
    EXPECT_EQ(provisional_title(c.brief, files), c.expected) << c.label;
  }
}

// --- decode_attachments -------------------------------------------------------------------------

struct DecodeFailure {
  const char* label;
  std::vector<contract::AttachmentInputDto> inputs;
  GrillingCommandError expected;
};

// The rows follow the order in which decode_attachments checks its rules. Count is refused even
// for tiny files. A declared total of 10,000 + 7,000 = 17,000 is over 16,384 even though the
// content is invalid. A maximum value plus 2 would wrap to 1 if summed naively, yet it is still
// refused. The last two rows show that input order decides which error is reported.
TEST(DecodeAttachments, RefusesByTheFirstRuleBroken) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<DecodeFailure> cases = {
      {"six files, however small",
       {file("1", "a"), file("2", "b"), file("3", "c"), file("4", "d"), file("5", "e"),
        file("6", "f")},
       kLimits},
      {"declared sizes 10,000 + 7,000 are refused before any decoding",
       {declared(10'000, "!!!!"), declared(7'000, "!!!!")},
       kLimits},
      {"declared sizes overflow 64 bits", {declared(max, "YQ=="), declared(2, "YWI=")}, kLimits},
      {"base64 of 21,849 characters", {declared(3, std::string(21'849, 'A'))}, kLimits},
      {"final padding missing", {declared(1, "YQ=")}, kUnreadable},
      {"no padding at all", {declared(1, "YQ")}, kUnreadable},
      {"non-zero trailing bits", {declared(1, "YR==")}, kUnreadable},
      {"URL-safe alphabet", {declared(1, "-w==")}, kUnreadable},
      {"white space inside", {declared(3, "YW Jj")}, kUnreadable},
      {"decodes to 2 bytes, declared 3", {declared(3, "YWI=")}, kChanged},
      {"the file's name is refused", {file("..", "abc")}, kLimits},
      {"the first bad file ends decoding", {file("good.txt", "abc"), declared(1, "YQ=")},
       kUnreadable},
      {"a read fault before a size fault wins by order",
       {declared(1, "YQ="), declared(3, "YWI=")},
       kUnreadable},
  };
  for (const auto& c : cases) {
    auto decoded = decode_attachments(c.inputs);
    ASSERT_FALSE(decoded.has_value()) << c.label;
    EXPECT_EQ(decoded.error(), c.expected) << c.label;
  }
}

// Names are cut to their last path part, with backslash separators too. A media type is trimmed
// and lowercased, and one that cannot be parsed becomes application/octet-stream. Each decoded
// file gets its own id.
TEST(DecodeAttachments, KeepsEveryFileInOrderWithItsCleanedNameAndType) {
  auto decoded = decode_attachments({file("C:\\docs\\a.md", "alpha", " Text/Markdown "),
                                     file("b.bin", std::string("\0\1\2", 3), "not a type")});
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->size(), 2u);
  const auto& a = (*decoded)[0];
  const auto& b = (*decoded)[1];
  EXPECT_EQ(a.name, "a.md");
  EXPECT_EQ(a.media_type, "text/markdown");
  EXPECT_EQ(a.content, (std::vector<std::uint8_t>{'a', 'l', 'p', 'h', 'a'}));
  EXPECT_EQ(b.name, "b.bin");
  EXPECT_EQ(b.media_type, "application/octet-stream");
  EXPECT_EQ(b.content, (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_NE(a.id, b.id);
}

// The exact limits: no files at all, five files, and one file of 16,384 bytes are all accepted.
TEST(DecodeAttachments, AcceptsTheLimitsExactly) {
  EXPECT_TRUE(decode_attachments({}).has_value());

  auto five = decode_attachments(
      {file("1", "a"), file("2", "b"), file("3", "c"), file("4", "d"), file("5", "e")});
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(five->size(), 5u);

  // 16,384 bytes are 21,848 characters of base64, the longest text accepted.
  const auto full = file("full.bin", std::string(16'384, 'z'));
  // Base64 turns each 3 bytes into 4 characters. 16,384 bytes make ceil(16,384 / 3) = 5,462
  // groups, or 21,848 characters. That is why the 21,849-character row above is refused.
  ASSERT_EQ(full.content_base64.size(), 21'848u);
  auto one = decode_attachments({full});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ((*one)[0].content.size(), 16'384u);

  // One byte more in total is over the Grilling's limit.
  auto over = decode_attachments({full, file("one.txt", "x")});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), kLimits);
}


// --- begin_deferred -----------------------------------------------------------------------------

using test_support::kLevel;
using test_support::kModel;
using test_support::RuntimeFixture;

// Used for a missing working folder, explicit or default, and also when the binding file cannot be
// written.
const GrillingCommandError kContextRootUnavailable{
    "context_root_unavailable", "Choose an available working folder before beginning this Grilling."};

// The title is left empty. The test below shows that a title the client supplies does not become
// the Grilling's title either.
contract::BeginGrillingRequest begin_request(std::string brief = "Plan the launch") {
  contract::BeginGrillingRequest request;
  request.title = "";
  request.brief = std::move(brief);
  request.model = std::string(kModel);
  request.reasoning_level = std::string(kLevel);
  return request;
}

// The bindings file's bytes, or none when it does not exist.
std::optional<std::string> bindings_file(const RuntimeFixture& f) {
  std::ifstream in(f.config_dir() / config::kGrillingContextRootsFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One loaded runtime with a store "Local" and an active codex connection, ready to begin.
struct BeginFixture {
  RuntimeFixture f;
  LocalGrillingRuntime* runtime = nullptr;

  BeginFixture() {
    f.add_provider();
    runtime = &f.load();
  }
  store::MemoryStore& local() { return f.store("Local"); }
};

// Breaks one check of begin_deferred (on the runtime, the fixture or the request).
struct Breaker {
  const char* label;
  std::function<void(BeginFixture&, contract::BeginGrillingRequest&)> apply;
  GrillingCommandError expected;
};

// These breakers must stay in the order in which begin_deferred runs its checks.
// EachCheckWinsOverEveryLaterOneAndNothingIsWritten depends on that order to expect only the first
// breaker's error.
std::vector<Breaker> breakers_in_check_order() {
  const std::string missing = "/nonexistent-tarnwick-folder";
  return {
      {"explicit working folder missing",
       [missing](BeginFixture&, auto& r) { r.context_root = missing; }, kContextRootUnavailable},
      {"no active store",
       [](BeginFixture& b, auto&) {
         ASSERT_TRUE(b.runtime->workspace_settings().select_store_connection(std::nullopt));
       },
       {"active_store_connection_unavailable",
        "Choose an Authoritative Grilling Store before beginning a Grilling."}},
      {"no active Provider Connection",
       [](BeginFixture& b, auto&) {
         ASSERT_TRUE(b.runtime->workspace_settings().select_provider_connection(std::nullopt));
       },
       {"active_provider_connection_unavailable",
        "Choose a Provider Connection before beginning a Grilling."}},
      {"active Provider Connection not configured",
       [](BeginFixture& b, auto&) {
         // A newly generated id that was never configured, so the selection names an unknown
         // connection. This gives a different message from having no selection at all.
         ASSERT_TRUE(b.runtime->workspace_settings().select_provider_connection(
             config::ProviderConnectionId::new_v4()));
       },
       {"active_provider_connection_unavailable",
        "The selected Provider Connection is unavailable."}},
      {"model not offered",
       [](BeginFixture&, auto& r) { r.model = "model-z"; },
       {"incompatible_runtime",
        "That model and reasoning combination is unavailable for the selected Provider "
        "Connection."}},
      {"attachment unreadable",
       [](BeginFixture&, auto& r) { r.attachments = {declared(1, "YQ=")}; }, kUnreadable},
      {"Brief blank without files",
       [](BeginFixture&, auto& r) {
         r.brief = " \r\n\t ";
         r.attachments.clear();
       },
       {"brief_required", "Add a Brief or attach at least one file before beginning a Grilling."}},
      {"runner refuses the selection",
       [](BeginFixture& b, auto&) { b.f.control->compatible = false; },
       {"incompatible_runtime",
        "That Harness, Provider, model, and reasoning combination is unavailable."}},
      {"active store not connected",
       [](BeginFixture& b, auto&) {
         // The open fails and the rebuild leaves Local without an open store while it is still the
         // selected store.
         b.f.fail_open("Local");
         ASSERT_TRUE(b.runtime->rebuild());
       },
       {"store_connection_unavailable", "The Store Connection is unavailable."}},
      {"default working folder missing",
       [missing](BeginFixture& b, auto& r) {
         // Clears the request's folder so that the default is used, then points the default at a
         // path that does not exist.
         r.context_root.reset();
         test_support::RuntimeInternals::default_context_root(b.runtime->working_folders()) =
             missing;
       },
       kContextRootUnavailable},
  };
}

// For each breaker, that one and every later one are applied, and only its own error may come
// back. The store, the bindings file and the in-memory bindings must all stay as they were.
TEST(BeginDeferred, EachCheckWinsOverEveryLaterOneAndNothingIsWritten) {
  const auto breakers = breakers_in_check_order();
  for (std::size_t first = 0; first < breakers.size(); ++first) {
    SCOPED_TRACE(breakers[first].label);
    BeginFixture b;
    auto request = begin_request();
    // Later checks are broken first, so an earlier breaker's change wins where two touch the
    // same thing (no Provider Connection at all over an unknown one).
    for (std::size_t i = breakers.size(); i-- > first;) breakers[i].apply(b, request);
    // Both the on-disk bytes and the in-memory config are captured, so a failed begin is shown to
    // write neither.
    const auto bindings_before = bindings_file(b.f);
    const auto bindings_in_memory = b.runtime->working_folders().roots().config();

    auto begun = b.runtime->grillings().begin_deferred(std::move(request));

    ASSERT_FALSE(begun.has_value());
    EXPECT_EQ(begun.error(), breakers[first].expected);
    EXPECT_TRUE(b.local().grillings().empty());
    EXPECT_EQ(b.local().calls().persists, 0u);
    EXPECT_EQ(bindings_file(b.f), bindings_before);
    EXPECT_EQ(b.runtime->working_folders().roots().config(), bindings_in_memory);
  }
}

struct CapabilityCase {
  const char* label;
  // Edits the chain whose first entry is the active connection's (available, kModel at kLevel
  // and "low").
  std::function<void(contract::RuntimeCapabilityChainDto&)> edit;
  std::string level;
  bool accepted;
};

// The first capability entry whose provider kind and connection id match the active connection and
// which is available decides alone. Later matching entries are never consulted. Reasoning levels
// are compared case-sensitively, and a level is checked only against the requested model's list.
TEST(BeginDeferred, UsesTheFirstAvailableCapabilityEntryOfTheConnection) {
  const std::vector<CapabilityCase> cases = {
      {"offered level", [](auto&) {}, std::string(kLevel), true},
      {"level offered for another model only",
       [](auto& chain) {
         chain.provider_connections[0].models.push_back({"model-b", "B", {"xhigh"}, std::nullopt});
       },
       "xhigh", false},
      {"level compared case-sensitively", [](auto&) {}, "High", false},
      {"unavailable entry is skipped, a later available one is used",
       [](auto& chain) {
         auto later = chain.provider_connections[0];
         later.models[0].reasoning_levels = {"xhigh"};
         chain.provider_connections[0].available = false;
         chain.provider_connections.push_back(later);
       },
       "xhigh", true},
      {"entry of another provider kind is skipped",
       [](auto& chain) {
         auto first = chain.provider_connections[0];
         first.provider = "openrouter";
         first.models[0].reasoning_levels = {"xhigh"};
         chain.provider_connections.insert(chain.provider_connections.begin(), first);
       },
       "xhigh", false},
      {"entry of another connection id is skipped",
       [](auto& chain) {
         auto first = chain.provider_connections[0];
         first.provider_connection_id = config::ProviderConnectionId::new_v4().to_string();
         first.models[0].reasoning_levels = {"xhigh"};
         chain.provider_connections.insert(chain.provider_connections.begin(), first);
       },
       "xhigh", false},
      {"a later matching entry is not consulted",
       [](auto& chain) {
         auto later = chain.provider_connections[0];
         later.models[0].reasoning_levels = {"xhigh"};
         chain.provider_connections.push_back(later);
       },
       "xhigh", false},
      {"no entry remains",
       [](auto& chain) { chain.provider_connections[0].available = false; },
       std::string(kLevel), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BeginFixture b;
    // The chain starts with exactly one entry, which is what lets every edit work on index 0.
    ASSERT_EQ(b.runtime->connected().capability_chain().provider_connections.size(), 1u);
    // Edits the runtime's own capability chain in place, so begin_deferred sees the change.
    c.edit(test_support::RuntimeInternals::capability_chain(b.runtime->connected()));
    auto request = begin_request();
    request.reasoning_level = c.level;
    auto begun = b.runtime->grillings().begin_deferred(std::move(request));
    if (c.accepted) {
      ASSERT_TRUE(begun.has_value()) << begun.error().code;
      EXPECT_EQ(begun->response.grilling.runtime_selection.reasoning_level, c.level);
    } else {
      ASSERT_FALSE(begun.has_value());
      EXPECT_EQ(begun.error().code, "incompatible_runtime");
      EXPECT_EQ(begun.error().message,
                "That model and reasoning combination is unavailable for the selected Provider "
                "Connection.");
    }
  }
}

TEST(BeginDeferred, CreatesTheGrillingAndStartsItsInitialDriveWhenTheRunnerCanRun) {
  BeginFixture b;
  auto request = begin_request("\n  Plan   the\tlaunch \r\nDetails follow");
  // The client's title is ignored: the expected title comes from the Brief's first line with its
  // blanks collapsed, while the Brief itself is kept byte for byte.
  request.title = "A title the client chose";
  request.attachments = {file("notes.md", "hello", "text/markdown")};

  auto begun = b.runtime->grillings().begin_deferred(std::move(request));

  ASSERT_TRUE(begun.has_value()) << begun.error().code << ": " << begun.error().message;
  const contract::GrillingDto& dto = begun->response.grilling;
  const std::string local_id = b.f.store_id("Local");
  EXPECT_EQ(dto.title, "Plan the launch");
  EXPECT_EQ(dto.brief, "\n  Plan   the\tlaunch \r\nDetails follow");
  EXPECT_EQ(dto.store_connection_id, local_id);
  EXPECT_EQ(dto.author, "ada");
  EXPECT_TRUE(dto.is_author);
  ASSERT_EQ(dto.brief_attachments.size(), 1u);
  EXPECT_EQ(dto.brief_attachments[0].name, "notes.md");
  // Five is the byte length of "hello", the only attachment.
  EXPECT_EQ(dto.attachment_bytes_used, 5u);
  EXPECT_EQ(dto.runtime_selection,
            (contract::RuntimeSelectionDto{"codex", "openai_subscription",
                                           b.f.selection().provider_connection,
                                           std::string(kModel), std::string(kLevel)}));
  ASSERT_EQ(dto.drives.size(), 1u);
  EXPECT_EQ(dto.drives[0].status, contract::DriveStatusDto::kRunning);

  const contract::DriveExecutionDto& initial = begun->response.initial_drive;
  EXPECT_EQ(initial.store_connection_id, local_id);
  EXPECT_EQ(initial.grilling_id, dto.id);
  EXPECT_EQ(initial.drive_id, dto.drives[0].id);
  EXPECT_EQ(initial.status, contract::DriveExecutionStatusDto::kRunning);
  ASSERT_TRUE(begun->prepared.has_value());
  // The prepared execution handed back for running projects to the same DTO the response reports
  // as the initial Drive.
  EXPECT_EQ(project_execution(begun->prepared->execution), initial);

  // The store holds it with the Drive started, and the folder binding is saved.
  ASSERT_EQ(b.local().grillings().size(), 1u);
  const auto& [id, stored] = *b.local().grillings().begin();
  EXPECT_EQ(id.to_string(), dto.id);
  EXPECT_EQ(stored.brief.title, "Plan the launch");
  // The binding holds the canonical path of the default folder, both in memory and in the file
  // reloaded from disk.
  const auto canonical = std::filesystem::canonical(b.f.default_root()).string();
  EXPECT_EQ(test_support::RuntimeInternals::roots(b.runtime->working_folders()).binding(id),
            canonical);
  auto reloaded = config::GrillingContextRoots::load_or_initialize(b.f.config_dir());
  ASSERT_TRUE(reloaded.has_value());
  EXPECT_EQ(reloaded->binding(id), canonical);
}

// A symlinked folder is resolved, so the binding records the target's canonical path rather than
// the link.
TEST(BeginDeferred, AnExplicitFolderIsBoundByItsCanonicalPath) {
  BeginFixture b;
  const auto target = b.f.dir().path() / "project";
  std::filesystem::create_directories(target);
  const auto link = b.f.dir().path() / "project-link";
  std::filesystem::create_directory_symlink(target, link);
  auto request = begin_request();
  request.context_root = link.string();

  auto begun = b.runtime->grillings().begin_deferred(std::move(request));

  ASSERT_TRUE(begun.has_value()) << begun.error().code;
  auto id = grilling::GrillingId::parse(begun->response.grilling.id);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(test_support::RuntimeInternals::roots(b.runtime->working_folders()).binding(*id),
            std::filesystem::canonical(target).string());
}

TEST(BeginDeferred, ABlankBriefWithAFileIsTitledByTheFile) {
  BeginFixture b;
  auto request = begin_request(" \n\t");
  request.attachments = {file("docs/spec draft.txt", "abc")};
  auto begun = b.runtime->grillings().begin_deferred(std::move(request));
  ASSERT_TRUE(begun.has_value()) << begun.error().code;
  // The directory part "docs/" is dropped from the file's name, as decode_attachments does.
  EXPECT_EQ(begun->response.grilling.title, "spec draft.txt");
  EXPECT_EQ(begun->response.grilling.brief, " \n\t");
}

struct HeldBackCase {
  const char* label;
  std::function<void(BeginFixture&)> hold;
};

TEST(BeginDeferred, CreatesTheGrillingWaitingWhenTheRunnerCannotRunNow) {
  // The runner taken out keeps the lease open for the length of the case.
  BoxedDriveRunner leased;
  const std::vector<HeldBackCase> cases = {
      {"another Drive holds the runner",
       [&leased](BeginFixture& b) {
         leased = b.runtime->connected().lease_runner(b.runtime->provider_connections().metadata());
       }},
      {"the Provider Connection is not signed in",
       [](BeginFixture& b) { b.f.control->connected = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    BeginFixture b;
    c.hold(b);

    auto begun = b.runtime->grillings().begin_deferred(begin_request());

    ASSERT_TRUE(begun.has_value()) << begun.error().code;
    EXPECT_FALSE(begun->prepared.has_value());
    EXPECT_EQ(begun->response.initial_drive.status,
              contract::DriveExecutionStatusDto::kWaitingForConnection);
    ASSERT_EQ(b.local().grillings().size(), 1u);
    const auto& stored = b.local().grillings().begin()->second;
    ASSERT_EQ(stored.drives.size(), 1u);
    // The Grilling is stored with its Drive still due and its binding saved, so it can be run
    // later instead of being refused now.
    EXPECT_TRUE(is_live_due(stored.drives[0]));
    EXPECT_EQ(b.runtime->working_folders().roots().config().bindings.size(), 1u);
    leased.reset();
  }
}

// The binding is saved before the store persists. A failed persist, counted once, therefore leaves
// the binding on disk even though no Grilling exists.
TEST(BeginDeferred, TheBindingIsSavedFirstAndStaysWhenTheStoreRefusesTheGrilling) {
  BeginFixture b;
  b.local().fail_next_save();

  auto begun = b.runtime->grillings().begin_deferred(begin_request());

  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error(),
            (GrillingCommandError{"store_operation_failed", "The Store operation failed."}));
  EXPECT_TRUE(b.local().grillings().empty());
  EXPECT_EQ(b.local().calls().persists, 1u);
  auto reloaded = config::GrillingContextRoots::load_or_initialize(b.f.config_dir());
  ASSERT_TRUE(reloaded.has_value());
  ASSERT_EQ(reloaded->config().bindings.size(), 1u);
  EXPECT_EQ(reloaded->config().bindings.begin()->second,
            std::filesystem::canonical(b.f.default_root()).string());
}

// Replacing the bindings file with a directory makes the save fail. The command stops with the
// working-folder error before calling the store, and the in-memory bindings stay empty.
TEST(BeginDeferred, ABindingThatCannotBeSavedStopsBeforeTheStore) {
  BeginFixture b;
  // A folder where the file belongs: the atomic replace cannot put the file there.
  const auto file_path = b.f.config_dir() / config::kGrillingContextRootsFile;
  std::filesystem::remove(file_path);
  std::filesystem::create_directory(file_path);

  auto begun = b.runtime->grillings().begin_deferred(begin_request());

  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error(), kContextRootUnavailable);
  EXPECT_EQ(b.local().calls().persists, 0u);
  EXPECT_TRUE(b.local().grillings().empty());
  EXPECT_TRUE(b.runtime->working_folders().roots().config().bindings.empty());
}

// A Grilling whose creation succeeded stays stored with its initial Drive due. Because no Drive
// was started, recovery has nothing pending.
TEST(BeginDeferred, APrepareFailureLeavesTheGrillingDueInItsStore) {
  BeginFixture b;
  // The create goes through; marking the initial Drive Running does not.
  b.local().fail_next_save(1);

  auto begun = b.runtime->grillings().begin_deferred(begin_request());

  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error(),
            (GrillingCommandError{"store_operation_failed", "The Store operation failed."}));
  ASSERT_EQ(b.local().grillings().size(), 1u);
  EXPECT_TRUE(is_live_due(b.local().grillings().begin()->second.drives.at(0)));
  // Nothing was started, so nothing waits for recovery.
  EXPECT_TRUE(b.runtime->grillings().recovery().pending.empty());
}

}  // namespace
}  // namespace tarnwick::session
