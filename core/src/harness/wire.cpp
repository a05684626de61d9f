#include "harness/wire.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "base/unicode.h"

namespace tarnwick::harness {

namespace json = base::json;
using grilling::ChoiceSelectionMode;

// --- Record tables ------------------------------------------------------------------------

inline auto json_table(json::Tag<WireResultKind>) {
  return json::names<WireResultKind>(
      "WireResultKind", {{"initial_questions", WireResultKind::kInitialQuestions},
                         {"initial_questions_with_title", WireResultKind::kInitialQuestions},
                         {"next_question", WireResultKind::kNextQuestion},
                         {"spawn_question_thread", WireResultKind::kSpawnQuestionThread},
                         {"resolved_understanding", WireResultKind::kResolvedUnderstanding},
                         {"grilling_outcome", WireResultKind::kGrillingOutcome},
                         {"question_drive", WireResultKind::kQuestionDrive}});
}

inline auto json_table(json::Tag<WireAnswerMode>) {
  return json::names<WireAnswerMode>("WireAnswerMode",
                                     {{"free_text", WireAnswerMode::kFreeText},
                                      {"multiple_choice", WireAnswerMode::kMultipleChoice}});
}

namespace {

// The selection mode is the Grilling's own type; its reply names are declared here rather than
// through a table on that type.
struct SelectionModeCodec {
  static const json::NameTable<ChoiceSelectionMode>& table() {
    // Never destroyed, like every record table: a worker may still use it while the process exits.
    static const auto& instance =
        *new json::NameTable<ChoiceSelectionMode>(json::names<ChoiceSelectionMode>(
            "ChoiceSelectionMode", {{"single", ChoiceSelectionMode::kSingle},
                                    {"multiple", ChoiceSelectionMode::kMultiple}}));
    return instance;
  }
  static std::expected<ChoiceSelectionMode, json::Error> read(const json::Value& value) {
    return table().read(value);
  }
  static void write(json::Writer& writer, ChoiceSelectionMode value) {
    table().write(writer, value);
  }
};

// Members of the two tagged records are held before their variant is known, and a held
// enumeration of the form {"name": {}} reads like {"name": null}.
template <class Inner, class E>
struct HeldEnumCodec {
  static std::expected<E, json::Error> read(const json::Value& value) {
    if (value.is_object() && value.as_object().size() == 1) {
      const json::Member& only = value.as_object().front();
      if (only.value.is_object() && only.value.as_object().empty()) {
        return Inner::read(json::Value(json::Value::Object{json::Member{only.key, nullptr}}));
      }
    }
    return Inner::read(value);
  }
  static void write(json::Writer& writer, const E& value) { Inner::write(writer, value); }
};

using AnswerModeCodec = json::Codec<WireAnswerMode>;
using HeldAnswerMode = HeldEnumCodec<AnswerModeCodec, WireAnswerMode>;
using HeldSelectionMode = HeldEnumCodec<SelectionModeCodec, ChoiceSelectionMode>;

}  // namespace

inline auto json_table(json::Tag<WireGeneratedQuestion>) {
  using T = WireGeneratedQuestion;
  return json::record<T>(
      "WireGeneratedQuestion", json::field("title", &T::title), json::field("body", &T::body),
      json::field("routed_to", &T::routed_to),
      json::field("answer_mode", &T::answer_mode).or_default(WireAnswerMode::kFreeText),
      json::field("options", &T::options).or_default(),
      json::field("allow_custom_response", &T::allow_custom_response).or_default(false),
      json::field<SelectionModeCodec>("selection_mode", &T::selection_mode)
          .or_default(ChoiceSelectionMode::kSingle));
}

namespace wire_question_drive_primary {

inline auto json_table(json::Tag<NextQuestion>) {
  using T = NextQuestion;
  return json::record<T>(
      "NextQuestion", json::field("thread_id", &T::thread_id), json::field("body", &T::body),
      json::field("routed_to", &T::routed_to),
      json::field<HeldAnswerMode>("answer_mode", &T::answer_mode)
          .or_default(WireAnswerMode::kFreeText),
      json::field("options", &T::options).or_default(),
      json::field("allow_custom_response", &T::allow_custom_response).or_default(false),
      json::field<HeldSelectionMode>("selection_mode", &T::selection_mode)
          .or_default(ChoiceSelectionMode::kSingle));
}

inline auto json_table(json::Tag<SpawnQuestionThread>) {
  using T = SpawnQuestionThread;
  return json::record<T>(
      "SpawnQuestionThread", json::field("thread_id", &T::thread_id),
      json::field("title", &T::title), json::field("body", &T::body),
      json::field("routed_to", &T::routed_to),
      json::field("resolved_understanding", &T::resolved_understanding),
      json::field<HeldAnswerMode>("answer_mode", &T::answer_mode)
          .or_default(WireAnswerMode::kFreeText),
      json::field("options", &T::options).or_default(),
      json::field("allow_custom_response", &T::allow_custom_response).or_default(false),
      json::field<HeldSelectionMode>("selection_mode", &T::selection_mode)
          .or_default(ChoiceSelectionMode::kSingle));
}

inline auto json_table(json::Tag<ResolvedUnderstanding>) {
  using T = ResolvedUnderstanding;
  return json::record<T>("ResolvedUnderstanding", json::field("thread_id", &T::thread_id),
                         json::field("body", &T::body),
                         json::field("resolved_understanding", &T::resolved_understanding));
}

inline auto json_table(json::Tag<WireQuestionDrivePrimary>) {
  return json::inner_tagged<WireQuestionDrivePrimary>(
      "WireQuestionDrivePrimary", "kind", json::fields<NextQuestion>("next_question"),
      json::fields<SpawnQuestionThread>("spawn_question_thread"),
      json::fields<ResolvedUnderstanding>("resolved_understanding"));
}

}  // namespace wire_question_drive_primary

namespace wire_related_question_assessment {

template <class T>
auto assessment_table(std::string name) {
  return json::record<T>(std::move(name), json::field("thread_id", &T::thread_id),
                         json::field("turn", &T::turn),
                         json::field("understanding", &T::understanding));
}

inline auto json_table(json::Tag<StillOpen>) { return assessment_table<StillOpen>("StillOpen"); }
inline auto json_table(json::Tag<Resolved>) { return assessment_table<Resolved>("Resolved"); }

inline auto json_table(json::Tag<WireRelatedQuestionAssessment>) {
  return json::inner_tagged<WireRelatedQuestionAssessment>("WireRelatedQuestionAssessment", "kind",
                                                           json::fields<StillOpen>("still_open"),
                                                           json::fields<Resolved>("resolved"));
}

}  // namespace wire_related_question_assessment

inline auto json_table(json::Tag<WireResult>) {
  using T = WireResult;
  return json::record<T>(
      "WireResult", json::field("kind", &T::kind),
      json::field("grilling_title", &T::grilling_title),
      json::field("questions", &T::questions).or_default(), json::field("thread_id", &T::thread_id),
      json::field("body", &T::body), json::field("routed_to", &T::routed_to),
      json::field("title", &T::title),
      json::field("resolved_understanding", &T::resolved_understanding),
      json::field("answer_mode", &T::answer_mode).or_default(WireAnswerMode::kFreeText),
      json::field("options", &T::options).or_default(),
      json::field("allow_custom_response", &T::allow_custom_response).or_default(false),
      json::field<SelectionModeCodec>("selection_mode", &T::selection_mode)
          .or_default(ChoiceSelectionMode::kSingle),
      json::field("primary", &T::primary),
      json::field("related_question_assessments", &T::related_question_assessments).or_default());
}

// --- Text to value tree -------------------------------------------------------------------

namespace {

constexpr std::array<std::string_view, 14> kResultKeys = {"kind",
                                                          "grilling_title",
                                                          "questions",
                                                          "thread_id",
                                                          "body",
                                                          "routed_to",
                                                          "title",
                                                          "resolved_understanding",
                                                          "answer_mode",
                                                          "options",
                                                          "allow_custom_response",
                                                          "selection_mode",
                                                          "primary",
                                                          "related_question_assessments"};
constexpr std::array<std::string_view, 7> kQuestionKeys = {
    "title",         "body", "routed_to", "answer_mode", "options", "allow_custom_response",
    "selection_mode"};
// Position of "questions" in the reply's array form.
constexpr std::size_t kQuestionsPosition = 2;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (auto known : keys) {
    if (known == key) return true;
  }
  return false;
}

// Builds the value tree of a reply from nlohmann's event parser, which does not recurse, so that
// values of members the reply does not define can be dropped unbuilt and at any depth. Every
// other value is held with duplicates and number kinds kept, at most kMaxWireDepth deep, for the
// record tables to read.
class ReplyTreeBuilder {
 public:
  using Json = nlohmann::json;

  bool null() { return scalar(json::Value(nullptr)); }
  bool boolean(bool value) { return scalar(json::Value(value)); }
  bool number_integer(Json::number_integer_t value) {
    // Only "-0" arrives here as zero (other non-negative integers are unsigned); it is not an
    // integer of the reply's kind.
    if (value == 0) return scalar(json::Value(-0.0));
    return scalar(json::Value(static_cast<std::int64_t>(value)));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return scalar(json::Value(static_cast<std::uint64_t>(value)));
  }
  bool number_float(Json::number_float_t value, const std::string&) {
    if (!std::isfinite(value) && !skipping()) return false;  // out of range
    return scalar(json::Value(static_cast<double>(value)));
  }
  bool string(std::string& value) { return scalar(json::Value(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  bool key(std::string& key) {
    if (skip_depth_ > 0) return true;
    Frame& frame = frames_.back();
    const bool defined = frame.role == Role::kResult     ? listed(kResultKeys, key)
                         : frame.role == Role::kQuestion ? listed(kQuestionKeys, key)
                                                         : true;
    frame.skip_next = !defined;
    frame.key = std::move(key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  std::optional<json::Value> take() && { return std::move(root_); }

 private:
  enum class Role { kResult, kResultArray, kQuestions, kQuestion, kOther };

  struct Frame {
    Role role = Role::kOther;
    json::Value value;
    std::string key;
    bool skip_next = false;
  };

  bool skipping() const {
    return skip_depth_ > 0 || (!frames_.empty() && frames_.back().skip_next);
  }

  bool scalar(json::Value value) {
    if (skip_depth_ > 0) return true;
    if (!frames_.empty() && frames_.back().skip_next) {
      frames_.back().skip_next = false;
      return true;
    }
    attach(std::move(value));
    return true;
  }

  bool open(bool is_object) {
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    if (!frames_.empty() && frames_.back().skip_next) {
      frames_.back().skip_next = false;
      skip_depth_ = 1;
      return true;
    }
    if (frames_.size() + 1 > kMaxWireDepth) return false;
    Frame frame;
    frame.role = role_of_child(is_object);
    frame.value =
        is_object ? json::Value(json::Value::Object{}) : json::Value(json::Value::Array{});
    frames_.push_back(std::move(frame));
    return true;
  }

  bool close() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    json::Value done = std::move(frames_.back().value);
    frames_.pop_back();
    attach(std::move(done));
    return true;
  }

  Role role_of_child(bool is_object) const {
    if (frames_.empty()) return is_object ? Role::kResult : Role::kResultArray;
    const Frame& parent = frames_.back();
    switch (parent.role) {
      case Role::kResult:
        return !is_object && parent.key == "questions" ? Role::kQuestions : Role::kOther;
      case Role::kResultArray:
        return !is_object && parent.value.as_array().size() == kQuestionsPosition ? Role::kQuestions
                                                                                  : Role::kOther;
      case Role::kQuestions:
        return is_object ? Role::kQuestion : Role::kOther;
      default:
        return Role::kOther;
    }
  }

  void attach(json::Value value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& parent = frames_.back();
    if (parent.value.is_object()) {
      parent.value.as_object().push_back(json::Member{std::move(parent.key), std::move(value)});
    } else {
      parent.value.as_array().push_back(std::move(value));
    }
  }

  std::vector<Frame> frames_;
  std::size_t skip_depth_ = 0;
  std::optional<json::Value> root_;
};

std::optional<json::Value> reply_tree(std::string_view answer) {
  // nlohmann's parser would step over a byte order mark; a reply must not start with one.
  if (answer.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  ReplyTreeBuilder builder;
  try {
    if (!nlohmann::json::sax_parse(answer.begin(), answer.end(), &builder)) return std::nullopt;
  } catch (...) {
    // The exception's text may quote the reply, which is the user's: say only that it failed.
    base::log::warning("an agent reply could not be parsed: the parser threw");
    return std::nullopt;
  }
  return std::move(builder).take();
}

}  // namespace

std::expected<WireResult, WireReadError> parse_wire_result(std::string_view answer) {
  auto tree = reply_tree(answer);
  if (!tree || !(tree->is_object() || tree->is_array())) return std::unexpected(WireReadError{});
  auto result = json::read<WireResult>(*tree);
  if (!result) return std::unexpected(WireReadError{});
  return std::move(*result);
}

// --- Questions ----------------------------------------------------------------------------

std::expected<GeneratedQuestionPresentation, DriveProtocolError> parse_generated_presentation(
    WireAnswerMode answer_mode, std::vector<std::string> options, bool allow_custom_response,
    ChoiceSelectionMode selection_mode) {
  constexpr auto kRefused = DriveProtocolError::kInvalidStructuredResult;
  if (answer_mode == WireAnswerMode::kFreeText) {
    if (!options.empty()) return std::unexpected(kRefused);
    return generated_question_presentation::FreeText{};
  }
  if (options.size() < 2 || options.size() > 8) return std::unexpected(kRefused);
  std::vector<std::string> folded;
  for (std::string& option : options) {
    option = std::string(base::trim_white_space(option));
    if (option.empty()) return std::unexpected(kRefused);
    std::string lower = base::to_lower(option);
    for (const auto& earlier : folded) {
      if (earlier == lower) return std::unexpected(kRefused);
    }
    folded.push_back(std::move(lower));
  }
  return generated_question_presentation::MultipleChoice{std::move(options), allow_custom_response,
                                                         selection_mode};
}

std::expected<GeneratedQuestion, DriveProtocolError>
WireGeneratedQuestion::try_into_generated() && {
  auto presentation = parse_generated_presentation(answer_mode, std::move(options),
                                                   allow_custom_response, selection_mode);
  if (!presentation) return std::unexpected(presentation.error());
  return GeneratedQuestion{std::move(title), std::move(body), std::move(routed_to),
                           std::move(*presentation)};
}

std::expected<std::vector<GeneratedQuestion>, DriveProtocolError> try_into_generated_questions(
    std::vector<WireGeneratedQuestion> questions) {
  std::vector<GeneratedQuestion> out;
  out.reserve(questions.size());
  for (auto& question : questions) {
    auto generated = std::move(question).try_into_generated();
    if (!generated) return std::unexpected(generated.error());
    out.push_back(std::move(*generated));
  }
  return out;
}

}  // namespace tarnwick::harness
